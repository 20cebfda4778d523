// Tear variables: the scalar pass-through, and the vector copy against
// memcpy of the same bytes between buffers of the same size.
#include "registry.h"

#include <cstring>
#include <string>
#include <vector>

namespace morvane::bench {

namespace {

// The host's profile values: smooth and non-trivial, so nothing is special
// about the bytes copied.
std::vector<double> profile(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 1.0 / (1.0 + static_cast<double>(i) * 0.001);
    return v;
}

class TearScalar {
public:
    TearScalar() : p_(procedure("SU55IF_TEARSCALAR")) {
        frame_.real(0.731);
        frame_.output(1);
        frame_.derivatives(1, 1);
        frame_.callMode(4.0);
        frame_.finish();
    }
    void iterate() {
        frame_.call(p_);
        benchmark::DoNotOptimize(*frame_.outputData(1));
    }

private:
    MorvaneProcedure* p_;
    HostFrame frame_;
};

// Outputs only (call mode 0): the evaluation a host makes at every residual;
// an n x n identity would dwarf the copy it goes with.
void tearVectorFrame(HostFrame& f, std::size_t n) {
    f.realArray(profile(n));
    f.output(n, {static_cast<int64_t>(n)});
    f.callMode(0.0);
    f.finish();
}

class TearVector {
public:
    explicit TearVector(std::size_t n) : p_(procedure("SU55IF_TEARVECTOR1D")) { tearVectorFrame(frame_, n); }
    void iterate() {
        frame_.call(p_);
        benchmark::DoNotOptimize(frame_.outputData(1));
        benchmark::ClobberMemory();
    }

private:
    MorvaneProcedure* p_;
    HostFrame frame_;
};

// memcpy between the very arrays of the procedure's frame.
class CopyBaseline {
public:
    explicit CopyBaseline(std::size_t n) : bytes_(n * 8) { tearVectorFrame(frame_, n); }
    void iterate() {
        double* to = frame_.outputData(1);
        const unsigned char* from = frame_.inputCell(1);
        benchmark::DoNotOptimize(to);
        benchmark::DoNotOptimize(from);
        std::memcpy(to, from, bytes_);
        benchmark::ClobberMemory();
    }

private:
    std::size_t bytes_;
    HostFrame frame_;
};

}  // namespace

void registerRunControl() {
    Case scalar;
    scalar.name = "SU55IF_TEARSCALAR";
    scalar.procedure = "SU55IF_TEARSCALAR";
    scalar.size = "1, mode 4, 1x1";
    addCase<TearScalar>(scalar, {"SU55IF_TEARSCALAR"});

    for (std::size_t n : {std::size_t{16}, std::size_t{1024}, std::size_t{65536}}) {
        const std::string size = "n=" + std::to_string(n);
        Case base;
        base.name = "memcpy/tear/" + size;
        base.procedure = "memcpy";
        base.size = size + " (" + std::to_string(n * 8) + " B)";
        addBaseline<CopyBaseline>(base, n);

        Case c;
        c.name = "SU55IF_TEARVECTOR1D/" + size;
        c.procedure = "SU55IF_TEARVECTOR1D";
        c.size = size + ", mode 0";
        c.baseline = base.name;
        if (n == 65536) {
            // At least 0.8 of memcpy throughput: time at most 1/0.8.
            c.maxRatio = 1.0 / 0.8;
            c.targetText = "SU55IF_TEARVECTOR1D n=65536 >= 0.8 of memcpy throughput";
        }
        addCase<TearVector>(c, {"SU55IF_TEARVECTOR1D"}, n);
    }
}

}  // namespace morvane::bench
