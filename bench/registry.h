// The list of measured cases, in the order of the printed table.
//
// A case is a fixture type: its constructor builds the argument frames (not
// timed) and iterate() makes the calls of one timed iteration.  Each case is
// run twice over: once by Google Benchmark for its time, and once by the
// allocation probe, which counts the heap allocations of the first
// iteration and of the iterations after it.
//
// A case whose entry points the library does not export (yet) is listed in
// the table with a note and is neither timed nor probed.
#pragma once

#include "alloc_count.h"
#include "host_frame.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::bench {

struct AllocationProbe {
    uint64_t firstIteration = 0;
    uint64_t laterIterations = 0;
    int laterCount = 0;
};

struct Case {
    std::string name;       // stable benchmark name
    std::string procedure;  // first table column
    std::string size;       // second table column
    std::string baseline;   // name of the baseline case, empty for none
    double callsPerIteration = 1.0;
    bool isBaseline = false;
    bool buildsEveryCall = false;  // allocations expected in every call
    // Target: this case's time per call at most maxRatio times its
    // baseline's (0: no target).  targetText says it in the table.
    double maxRatio = 0.0;
    std::string targetText;

    std::string missing;  // entry points that the library does not export
    std::function<void(benchmark::State&)> run;
    std::function<AllocationProbe()> probe;
};

std::vector<Case>& cases();

// A fixture of one argument frame, built by a function and called once per
// iteration: the shape of most procedures.  P is MorvaneProcedure or
// MorvaneCorrelation.
template <class P>
class SingleFrame {
public:
    template <class Build>
    SingleFrame(P* p, Build build, bool zeroBasedOffsets = false) : p_(p) {
        build(frame_);
        frame_.finish(zeroBasedOffsets);
    }
    void iterate() {
        frame_.call(p_);
        benchmark::DoNotOptimize(frame_.outputData(1));
        benchmark::ClobberMemory();
    }

private:
    P* p_;
    HostFrame frame_;
};

// Iterations after the first one that the allocation probe watches.
inline constexpr int kProbeIterations = 200;

// Adds a case built from a fixture.  `needs` are the entry points it calls;
// if one of them is not exported the case is listed as missing.
template <class Fixture, class... Args>
void addCase(Case c, std::vector<const char*> needs, Args... args) {
    for (const char* name : needs) {
        if (Library::shared().symbol(name)) continue;
        if (!c.missing.empty()) c.missing += ", ";
        c.missing += name;
    }
    if (c.missing.empty()) {
        c.run = [=](benchmark::State& state) {
            Fixture fixture(args...);
            fixture.iterate();  // the first call, outside the timed loop
            for (auto _ : state) fixture.iterate();
            state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        };
        c.probe = [=]() {
            Fixture fixture(args...);
            AllocationProbe p;
            const uint64_t start = allocationCount();
            fixture.iterate();
            const uint64_t afterFirst = allocationCount();
            for (int i = 0; i < kProbeIterations; ++i) fixture.iterate();
            p.firstIteration = afterFirst - start;
            p.laterIterations = allocationCount() - afterFirst;
            p.laterCount = kProbeIterations;
            return p;
        };
    }
    cases().push_back(std::move(c));
}

// A baseline: measured like a case but without any entry point.
template <class Fixture, class... Args>
void addBaseline(Case c, Args... args) {
    c.isBaseline = true;
    addCase<Fixture>(std::move(c), {}, args...);
}

// The families, registered by main() in this order.
void registerRunControl();
void registerFlux();
void registerColumn();
void registerPorts();
void registerChromatogram();
void registerMassTransfer();
void registerHostLink();

}  // namespace morvane::bench
