// SPDX-License-Identifier: Apache-2.0
// Peak and reference-window tracking, and their entries.
#include "chromatogram/tracking.h"

#include <algorithm>

namespace morvane::chromatogram {

int64_t trackedElements(int64_t n, int64_t workspaceLength) {
    // Compared before subtracting, so that no workspace length can overflow.
    if (n <= 0 || workspaceLength <= kMaxElements) return 0;
    return std::min({n, kMaxElements, workspaceLength - kMaxElements});
}

void resetAtStart(double t, double* workspace, int64_t workspaceLength) {
    // A NaN time compares false and keeps the records.
    if (!(t <= 0.0)) return;
    for (int64_t k = 0; k < workspaceLength; ++k) workspace[k] = 0.0;
}

void trackPeaks(double t, frame::Input signal, int64_t n, double* peakTime,
                double* peakValue, double* workspace, int64_t workspaceLength) {
    resetAtStart(t, workspace, workspaceLength);
    const int64_t count = trackedElements(n, workspaceLength);
    double* value = workspace;                // entries 1..20
    double* time = workspace + kMaxElements;  // entries 21..40
    for (int64_t i = 0; i < count; ++i) {
        const double y = signal.real(i + 1);
        if (y > value[i] && t > time[i]) {
            value[i] = y;
            time[i] = t;
        }
        peakValue[i] = value[i];
        peakTime[i] = time[i];
    }
}

void trackWindows(double t, frame::Input reference, int64_t referenceLength,
                  frame::Input signal, int64_t n, double* startTime, double* endTime,
                  double* workspace, int64_t workspaceLength) {
    resetAtStart(t, workspace, workspaceLength);
    const int64_t count = std::min(trackedElements(n, workspaceLength),
                                   std::max<int64_t>(referenceLength, 0));
    double* start = workspace;               // entries 1..20
    double* end = workspace + kMaxElements;  // entries 21..40
    for (int64_t i = 0; i < count; ++i) {
        const double a = reference.real(i + 1);
        const double b = signal.real(i + 1);
        // A stored time <= 0 means the event has not happened yet.
        if (b >= a && start[i] <= 0.0 && t > 0.0) start[i] = t;
        startTime[i] = start[i];
        const bool open = start[i] > 0.0 && end[i] <= 0.0;
        // Like the start, an end is stored only at a time t > 0: a NaN time
        // reports an open window but cannot close it with a NaN end that
        // would then stand until the next reset.
        if (a > b && open && t > 0.0) {
            end[i] = t;
            endTime[i] = t;
        } else if (open) {
            endTime[i] = t;
        } else {
            endTime[i] = end[i];
        }
    }
}

}  // namespace morvane::chromatogram

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_CHRM_PEAK) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::chromatogram::trackPeaks(f.input(1).real(), f.input(2), f.inputDim(1),
                                      f.output(1), f.output(2), f.workspace,
                                      f.workspaceSize());
}

MORVANE_PROCEDURE(SU55IF_CHRM_SPEC) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::chromatogram::trackWindows(f.input(1).real(), f.input(2), f.inputDim(1),
                                        f.input(3), f.inputDim(2), f.output(1),
                                        f.output(2), f.workspace, f.workspaceSize());
}
