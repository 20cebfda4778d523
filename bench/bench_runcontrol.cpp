// SPDX-License-Identifier: Apache-2.0
// Tear variables: the scalar pass-through, and the vector copy against
// memcpy of the same bytes between the arrays of the frame.  Run
// information and stream tracking, with the library linked to a host whose
// options handler answers every request.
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
}

// memcpy between the very arrays of the procedure's frame.
class CopyBaseline {
public:
    explicit CopyBaseline(std::size_t n) : bytes_(n * 8) {
        tearVectorFrame(frame_, n);
        frame_.finish();
    }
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

// The host side of the requests: a handler that answers the run mode (18),
// the current time (31, advancing by a step of 0.01 s per request, as an
// integrator moves on), the communication interval (32) and the solution
// mode (35), and a sink that drops every line.
class Host final : public QVXOptionsHandler, public MessageSink {
public:
    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** /*text*/) override {
        switch (number) {
        case 18: *integerResult = 1; return 2;
        case 31: time_ += 0.01; *doubleResult = time_; return 2;
        case 32: *doubleResult = 10.0; return 2;
        case 35: *integerResult = 0; return 2;
        default: return -1;
        }
    }
    void putLine(const char* line) override { benchmark::DoNotOptimize(line); }
    void endMessage(int32_t code) override { benchmark::DoNotOptimize(code); }

private:
    double time_ = 0.0;
};

Host& host() {
    static Host h;
    return h;
}

// Hands the host's record to the loaded library (once is enough; again is
// harmless).
void linkHost() {
    using Initialize = int32_t(const DLLInitializationData*);
    auto* initialize = reinterpret_cast<Initialize*>(Library::shared().symbol("HXInitialize"));
    if (!initialize) return;
    DLLInitializationData record{};
    record.version = 1;
    record.messageSink = &host();
    record.optionsHandler = &host();
    initialize(&record);
}

using Frame = SingleFrame<MorvaneProcedure>;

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
        addCase<Frame>(c, {"SU55IF_TEARVECTOR1D"}, procedure("SU55IF_TEARVECTOR1D"),
                       [n](HostFrame& f) { tearVectorFrame(f, n); });
    }

    linkHost();
    {
        Case c;
        c.name = "SU55IF_SIMINFO";
        c.procedure = "SU55IF_SIMINFO";
        c.size = "2 requests, mode 0";
        addCase<Frame>(c, {"SU55IF_SIMINFO", "HXInitialize"}, procedure("SU55IF_SIMINFO"),
                       [](HostFrame& f) {
                           f.output(1);
                           f.output(1);
                           f.workspace(2);
                           f.callMode(0.0);
                       });
    }
    for (const char* name : {"SU55IF_GTRNMOD", "SU55IF_SPSOLMOD"}) {
        Case c;
        c.name = name;
        c.procedure = name;
        c.size = "1 request, mode 0";
        addCase<Frame>(c, {name, "HXInitialize"}, procedure(name), [](HostFrame& f) {
            f.output(1);
            f.callMode(0.0);
        });
    }
    {
        Case c;
        c.name = "SU55IF_TRCKRSTM";
        c.procedure = "SU55IF_TRCKRSTM";
        c.size = "steady stream, mode 0";
        addCase<Frame>(c, {"SU55IF_TRCKRSTM", "HXInitialize"}, procedure("SU55IF_TRCKRSTM"),
                       [](HostFrame& f) {
                           f.real(2.0);   // rate
                           f.real(10.0);  // quantity
                           f.output(1);
                           f.workspace(6);
                           f.callMode(0.0);
                       });
    }
}

}  // namespace morvane::bench
