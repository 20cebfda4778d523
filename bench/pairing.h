// SPDX-License-Identifier: Apache-2.0
// The ratio of a case to its baseline, measured in paired rounds.
//
// On a machine shared with other work the time of one benchmark drifts by
// tens of percent within seconds, which a case and its baseline measured a
// minute apart would turn into a false ratio.  Here the two run in
// alternation, a batch of about 0.2 ms each, in rounds that switch which of
// the two goes first and move the stack position (registry.h); every 25
// rounds both fixtures are built afresh at another heap position.  The
// rounds of all pairs are interleaved (round 1 of every pair, then round 2,
// ...), so a disturbance of a second or two touches a few rounds of every
// pair instead of all rounds of one; before its timed batches a pair runs
// both sides untimed for an eighth of a batch, to bring its arrays back
// into the caches.  Each round gives one ratio, and the
// median over the rounds is kept.
#pragma once

#include "registry.h"

#include <memory>
#include <vector>

namespace morvane::bench {

struct PairedRatio {
    double ratio = 0.0;   // median over the rounds of case time / baseline time
    double low = 0.0;     // the rounds' quartiles, for the spread
    double high = 0.0;
    double caseNs = 0.0;      // median time per call of each side, ns
    double baselineNs = 0.0;
    int rounds = 0;
};

// Measures every pair (case, its baseline) over `rounds` interleaved rounds.
std::vector<PairedRatio> pairedRatios(const std::vector<std::pair<const Case*, const Case*>>& pairs,
                                      int rounds);

}  // namespace morvane::bench
