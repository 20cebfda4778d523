// SPDX-License-Identifier: Apache-2.0
// Chromatogram tracking of 20 signals through a run, and the fractions of a
// 20-element vector.
//
// The tracking procedures keep their records in the workspace from call to
// call, so one frame (outputs and workspace) is called with a sequence of
// 256 input arrays along a run: times from 0.5 s to 128 s and 20 elution
// peaks that rise and fall in turn.  The sequence then starts over at an
// early time, as after a rejected integration step, which changes no record
// until time passes the stored ones again.
#include "registry.h"

#include <cmath>
#include <string>
#include <vector>

namespace morvane::bench {

namespace {

constexpr int kSignals = 20;
constexpr int kSteps = 256;

double elutionPeak(int element, double t) {
    const double centre = 15.0 + 5.0 * element;
    const double height = 1.0 + 0.1 * element;
    return height * std::exp(-std::pow((t - centre) / 6.0, 2.0));
}

double stepTime(int k) { return 0.5 * (k + 1); }

class Tracking {
public:
    // With a reference, the frame is that of SU55IF_CHRM_SPEC (time,
    // reference, signal); without, that of SU55IF_CHRM_PEAK (time, signal).
    Tracking(const char* name, bool withReference) : p_(procedure(name)) {
        for (int k = 0; k < kSteps; ++k) {
            HostFrame f;
            f.real(stepTime(k));
            if (withReference) f.realArray(std::vector<double>(kSignals, 0.5));
            std::vector<double> signal(kSignals);
            for (int i = 0; i < kSignals; ++i) signal[static_cast<std::size_t>(i)] = elutionPeak(i, stepTime(k));
            f.realArray(signal);
            f.finish();
            const auto& bytes = f.inputBytes();
            inputs_.insert(inputs_.end(), bytes.begin(), bytes.end());
            if (k == 0) layout_ = f;
        }
        stride_ = layout_.inputBytes().size();
        // The frame that is called: its own outputs and workspace.
        frame_.real(0.0);
        if (withReference) frame_.realArray(std::vector<double>(kSignals));
        frame_.realArray(std::vector<double>(kSignals));
        frame_.output(kSignals, {kSignals});
        frame_.output(kSignals, {kSignals});
        frame_.workspace(40);
        frame_.finish();
    }
    void iterate() {
        frame_.call(p_, inputs_.data() + step_ * stride_);
        step_ = (step_ + 1) % kSteps;
        benchmark::DoNotOptimize(frame_.outputData(1));
        benchmark::ClobberMemory();
    }

private:
    MorvaneProcedure* p_;
    HostFrame layout_;
    HostFrame frame_;
    std::vector<unsigned char> inputs_;
    std::size_t stride_ = 0;
    std::size_t step_ = 0;
};

using Frame = SingleFrame<MorvaneProcedure>;

}  // namespace

void registerChromatogram() {
    {
        Case c;
        c.name = "SU55IF_CHRM_PEAK";
        c.procedure = "SU55IF_CHRM_PEAK";
        c.size = "20 el, 256-step run";
        addCase<Tracking>(c, {"SU55IF_CHRM_PEAK"}, "SU55IF_CHRM_PEAK", false);
    }
    {
        Case c;
        c.name = "SU55IF_CHRM_SPEC";
        c.procedure = "SU55IF_CHRM_SPEC";
        c.size = "20 el, 256-step run";
        addCase<Tracking>(c, {"SU55IF_CHRM_SPEC"}, "SU55IF_CHRM_SPEC", true);
    }
    {
        Case c;
        c.name = "SU55IF_FRACCALC";
        c.procedure = "SU55IF_FRACCALC";
        c.size = "20 el";
        addCase<Frame>(c, {"SU55IF_FRACCALC"}, procedure("SU55IF_FRACCALC"), [](HostFrame& f) {
            std::vector<double> amounts(kSignals);
            for (int i = 0; i < kSignals; ++i)
                amounts[static_cast<std::size_t>(i)] = elutionPeak(i, 60.0) + 1e-3 * i;
            f.realArray(amounts);
            f.output(kSignals, {kSignals});
        });
    }
}

}  // namespace morvane::bench
