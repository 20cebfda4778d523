// SPDX-License-Identifier: Apache-2.0
// The list of measured cases, in the order of the printed table.
//
// A case is a fixture type: its constructor builds the argument frames (not
// timed) and iterate() makes the calls of one timed iteration.  Each case is
// run three times over: by Google Benchmark for its time per call; by the
// allocation probe, which counts the heap allocations of the first
// iteration and of the iterations after it; and, when it has a baseline, in
// paired rounds against that baseline for the ratio (pairing.h).
//
// A case whose entry points the library does not export (yet) is listed in
// the table with a note and is neither timed nor probed.
#pragma once

#include "alloc_count.h"
#include "host_frame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::bench {

struct AllocationProbe {
    uint64_t firstIteration = 0;
    uint64_t laterIterations = 0;
    int laterCount = 0;
};

// Where the stack stands modulo 4096 bytes decides, on some processors,
// whether the stack buffers of a call alias other arrays in the processor's
// store-to-load forwarding (4K aliasing); on the machine of the recorded run
// snprintf takes twice as long at some stack positions as at others
// (docs/performance.md).  Every timing therefore runs at a stack position
// that moves by 1040 bytes from one timing to the next (1040 and 4096 share
// only the factor 16, the stack's alignment, so 256 positions are visited in
// turn), and the median over the repetitions or rounds covers the positions
// rather than one chance placement.
int nextStackShift();
// The same for where a fixture's arrays land on the heap: the size of a
// block allocated just before the fixture, 64 bytes plus a multiple of 64
// below 4096 that moves by 1088 bytes each time.
int nextPlacementPad();

template <class F>
__attribute__((noinline)) void onShiftedStack(int shift, F&& f) {
    // A stack block of the chosen size below this frame moves everything
    // that f and its callees put on the stack.
    void* block = __builtin_alloca(static_cast<std::size_t>(shift) + 64);
    benchmark::DoNotOptimize(block);
    f();
}

// A fixture behind one virtual call per timed batch.
class Timer {
public:
    virtual ~Timer() = default;
    // Seconds taken by `iterations` iterations, at a stack position moved
    // by stackShift bytes.
    virtual double time(int64_t iterations, int stackShift) = 0;
};

template <class Fixture>
class FixtureTimer final : public Timer {
public:
    template <class... Args>
    explicit FixtureTimer(Args... args) : fixture_(args...) {
        fixture_.iterate();  // the first call, outside every timing
    }
    double time(int64_t iterations, int stackShift) override {
        double seconds = 0.0;
        onShiftedStack(stackShift, [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < iterations; ++i) fixture_.iterate();
            const auto end = std::chrono::steady_clock::now();
            seconds = std::chrono::duration<double>(end - start).count();
        });
        return seconds;
    }

private:
    Fixture fixture_;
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
    std::function<std::unique_ptr<Timer>()> timer;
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
            // A block of varying size ahead of the fixture moves its arrays
            // on the heap from one run to the next.
            std::vector<char> pad(static_cast<std::size_t>(nextPlacementPad()));
            benchmark::DoNotOptimize(pad.data());
            auto fixture = std::make_unique<Fixture>(args...);
            fixture->iterate();  // the first call, outside the timed loop
            onShiftedStack(nextStackShift(), [&] {
                for (auto _ : state) fixture->iterate();
            });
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
        c.timer = [=]() -> std::unique_ptr<Timer> {
            return std::make_unique<FixtureTimer<Fixture>>(args...);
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
void registerCallFloor();
void registerRunControl();
void registerFlux();
void registerColumn();
void registerPorts();
void registerChromatogram();
void registerMassTransfer();
void registerHostLink();

}  // namespace morvane::bench
