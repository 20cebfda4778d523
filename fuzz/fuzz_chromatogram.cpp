// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the chromatogram trackers SU55IF_CHRM_PEAK and
// SU55IF_CHRM_SPEC over a series of calls sharing one workspace, the
// fractions SU55IF_FRACCALC, and the film correlations PFILMMTC and
// PFILMMTC2.
#include "harness.h"

using namespace morvane::fuzz;

MORVANE_FUZZ_QUIET_INIT

namespace {

// Times of a run: mostly increasing from zero, with returns to t <= 0 (a
// reset) and special values.
double nextTime(Bytes& b, double t) {
    switch (b.byte() % 4) {
    case 0:
        return b.real();
    case 1:
        return 0.0;
    default:
        return t + static_cast<double>(b.byte() % 8) / 2.0;
    }
}

// Workspace storage and the length declared for it: the trackers need
// 20 + n entries, shorter and longer ones are fuzzed too.
void workspace(Bytes& b, Frame& f) {
    const int64_t cells = b.range(0, 48);
    f.workspace(static_cast<std::size_t>(cells), b.count(cells));
}

void tracking(Bytes& b, Frame& f, bool windows) {
    const int64_t refCells = windows ? b.range(0, 28) : 0;
    const int64_t cells = b.range(0, 28);
    double t = b.real();
    const int time = f.realInput(t);
    int reference = 0;
    if (windows) {
        std::vector<double> a;
        for (int64_t i = 0; i < refCells; ++i) a.push_back(b.real());
        reference = f.realArray(a);
        f.inputDim(b.count(refCells));
    }
    std::vector<double> y;
    for (int64_t i = 0; i < cells; ++i) y.push_back(b.real());
    const int signal = f.realArray(y);
    f.inputDim(b.count(cells));
    f.output(static_cast<std::size_t>(cells));
    f.output(static_cast<std::size_t>(cells));
    workspace(b, f);
    // No call mode, no derivatives, no status, no output dimensions.
    f.nullSlots({4, 7, 11, 12, 13, 14});
    MorvaneProcedure* procedure = windows ? SU55IF_CHRM_SPEC : SU55IF_CHRM_PEAK;
    const int calls = 1 + b.byte() % 12;
    for (int c = 0; c < calls; ++c) {
        f.run(procedure, 0.0);
        t = nextTime(b, t);
        f.setReal(time, t);
        if (cells > 0) f.setReal(signal, b.real(), static_cast<std::size_t>(b.range(1, cells)));
        if (refCells > 0)
            f.setReal(reference, b.real(), static_cast<std::size_t>(b.range(1, refCells)));
    }
}

void fractions(Bytes& b, Frame& f) {
    const int64_t cells = b.range(0, 48);
    std::vector<double> x;
    for (int64_t i = 0; i < cells; ++i) x.push_back(b.real());
    f.realArray(x);
    f.output(static_cast<std::size_t>(cells));
    f.outputDim(b.count(cells));
    f.nullSlots({2, 7, 9, 10, 11, 12, 13, 14});
    f.run(SU55IF_FRACCALC, 0.0);
}

void film(Bytes& b, Frame& f, bool milli) {
    for (int i = 0; i < 5; ++i) f.realInput(b.real());
    f.output(1);
    f.nullSlots({2, 4});
    f.runCorrelation(milli ? PFILMMTC2 : PFILMMTC);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    Frame f(b);
    switch (b.byte() % 5) {
    case 0:
        tracking(b, f, false);
        break;
    case 1:
        tracking(b, f, true);
        break;
    case 2:
        fractions(b, f);
        break;
    case 3:
        film(b, f, false);
        break;
    default:
        film(b, f, true);
    }
    return 0;
}
