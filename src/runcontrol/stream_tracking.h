// SPDX-License-Identifier: Apache-2.0
// Stream tracking: the delay of a stream through a holding element.
//
// The passage time is quantity / rate.  When it changes, the delay moves
// from the old to the new value along a straight line over the new passage
// time instead of jumping; while the rate is 0 or below, the time spent
// stopped is added to the delay until, after the restart, the held-back
// stream has passed.  The record lives in the host's workspace:
//
//   1 changeTime      time the new passage time was first seen
//   2 passageTime     the passage time in force
//   3 newPassageTime  the passage time being moved to (clear: no change)
//   4 stopStart       time the rate dropped to 0 or below
//   5 stopDuration    time spent stopped so far
//   6 resumeTime      time the rate came back after a stop
//
// An element is set when > 0 and clear when <= 0 (a NaN is neither).
#pragma once

#include <cstdint>

namespace morvane::runcontrol {

// Elements of the tracking record.
inline constexpr int64_t kTrackingWorkspace = 6;

// One call.  The time t is the double answer to request 31 whatever its
// kind (0.0 without a handler).  Call mode 1, and mode 0 at t <= 0, clear
// all workspaceLength elements; mode 0 then updates the record and writes
// `delay` (unless the passage time is negative, NaN, or 0 during a change).
// Other modes write nothing but the status.  A workspace shorter than 6
// elements gets only the clearing; the record is neither read nor updated
// and `delay` is not written.  Status 1 in every call.
void trackStream(double rate, double quantity, double* delay, int64_t* status, double* workspace,
                 int64_t workspaceLength, int64_t mode);

}  // namespace morvane::runcontrol
