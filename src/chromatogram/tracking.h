// SPDX-License-Identifier: Apache-2.0
// Peak and reference-window tracking of chromatogram signals.
//
// Both procedures follow up to kMaxElements signals from call to call and
// keep what they have seen in the host's workspace: element i (1-based) owns
// entries i and kMaxElements + i.  A call at a time t <= 0 starts a new run
// and clears the whole workspace first.
//
// The host is trusted to pass at most kMaxElements elements, a reference at
// least as long as the signal and a workspace of kMaxElements + n entries.
// Where it does not, only the elements that fit in every array are tracked
// (trackedElements); the outputs of the other elements are left as the host
// set them, so that nothing outside the arrays is read or written.
#pragma once

#include "frame/frame.h"

#include <cstdint>

namespace morvane::chromatogram {

// Elements per call: the width of each of the two workspace areas.
inline constexpr int64_t kMaxElements = 20;

// Number of elements that a call processes:
// min(n, kMaxElements, workspaceLength - kMaxElements), at least 0.
int64_t trackedElements(int64_t n, int64_t workspaceLength);

// Clears entries 1..workspaceLength when t <= 0 (not for a NaN time).
void resetAtStart(double t, double* workspace, int64_t workspaceLength);

// Largest value of each signal so far and its time.  Element i takes a new
// record when y(i) exceeds the recorded value and t is later than the
// recorded time, both strictly; the outputs are the record after the call.
void trackPeaks(double t, frame::Input signal, int64_t n, double* peakTime,
                double* peakValue, double* workspace, int64_t workspaceLength);

// First window in which each signal b reaches its reference a: the start is
// the first t > 0 with b >= a, the end the first later call with a > b.
// While the window is open the end output reports the current time.
void trackWindows(double t, frame::Input reference, int64_t referenceLength,
                  frame::Input signal, int64_t n, double* startTime, double* endTime,
                  double* workspace, int64_t workspaceLength);

}  // namespace morvane::chromatogram
