// SPDX-License-Identifier: Apache-2.0
// Orthogonal collocation matrices: the cached copy-out that every call after
// the first makes, against memcpy of the same bytes, and the first build
// (of order N^3) for N = 5, 20 and 40.
#include "registry.h"

#include <cstring>
#include <string>

namespace morvane::bench {

namespace {

// Outputs A (N x N), B (N x N), x (N); the cache in the workspace.
void collocationFrame(HostFrame& f, int64_t n) {
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    f.output(nn, {n, n});
    f.output(nn, {n, n});
    f.output(static_cast<std::size_t>(n), {n});
    f.workspace(2 * nn + static_cast<std::size_t>(n) + 1);
    f.callMode(0.0);
}

// A fresh workspace for every call: the host's zeroed cache mark.
class FirstBuild {
public:
    explicit FirstBuild(int64_t n) : p_(procedure("SU55IF_COL_MAT")) {
        collocationFrame(frame_, n);
        frame_.finish();
    }
    void iterate() {
        frame_.workspaceData()[0] = 0.0;
        frame_.call(p_);
        benchmark::DoNotOptimize(frame_.outputData(1));
        benchmark::ClobberMemory();
    }

private:
    MorvaneProcedure* p_;
    HostFrame frame_;
};

// The same number of bytes (2N^2 + N doubles) in one block, from the
// frame's workspace into its outputs.  The copy starts at the workspace's
// first element, so both ends sit on 64-byte boundaries: the block copy at
// its best, which is the limit the copy-out is held against.
class CacheCopyBaseline {
public:
    explicit CacheCopyBaseline(int64_t n)
        : bytes_((2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n) +
                  static_cast<std::size_t>(n)) * sizeof(double)) {
        collocationFrame(frame_, n);
        frame_.finish();
    }
    void iterate() {
        double* to = frame_.outputData(1);
        const double* from = frame_.workspaceData();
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

void registerColumn() {
    for (int64_t n : {int64_t{5}, int64_t{20}, int64_t{40}}) {
        const std::string size = "N=" + std::to_string(n);
        const std::size_t bytes = (2 * static_cast<std::size_t>(n * n) + static_cast<std::size_t>(n)) * 8;
        Case base;
        base.name = "memcpy/colmat/" + size;
        base.procedure = "memcpy";
        base.size = size + " (" + std::to_string(bytes) + " B)";
        addBaseline<CacheCopyBaseline>(base, n);

        Case c;
        c.name = "SU55IF_COL_MAT/cached/" + size;
        c.procedure = "SU55IF_COL_MAT cached";
        c.size = size + ", mode 0";
        c.baseline = base.name;
        if (n == 40) {
            // At least 0.5 of memcpy throughput: time at most twice.
            c.maxRatio = 2.0;
            c.targetText = "SU55IF_COL_MAT cached copy-out N=40 >= 0.5 of memcpy";
        }
        // Every call after the first: the copy of the cache into the outputs.
        addCase<SingleFrame<MorvaneProcedure>>(c, {"SU55IF_COL_MAT"}, procedure("SU55IF_COL_MAT"),
                                               [n](HostFrame& f) { collocationFrame(f, n); });
    }
    for (int64_t n : {int64_t{5}, int64_t{20}, int64_t{40}}) {
        Case c;
        c.name = "SU55IF_COL_MAT/build/N=" + std::to_string(n);
        c.procedure = "SU55IF_COL_MAT first build";
        c.size = "N=" + std::to_string(n) + ", mode 0";
        c.buildsEveryCall = true;
        addCase<FirstBuild>(c, {"SU55IF_COL_MAT"}, n);
    }
}

}  // namespace morvane::bench
