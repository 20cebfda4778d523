// The ratio of a case to its baseline, measured in paired rounds.
//
// On a machine shared with other work the time of one benchmark drifts by
// tens of percent within seconds, which a case and its baseline measured a
// minute apart would turn into a false ratio.  Here the two run in
// alternation, a batch of about a tenth of a millisecond each, in rounds
// that switch which of the two goes first; each round gives one ratio, and
// the median over the rounds is kept.  A disturbance then has to hit one
// side of most rounds to move the result.
#pragma once

#include "registry.h"

namespace morvane::bench {

struct PairedRatio {
    double ratio = 0.0;   // median over the rounds of case time / baseline time
    double low = 0.0;     // the rounds' quartiles, for the spread
    double high = 0.0;
    double caseNs = 0.0;      // median time per call of each side, ns
    double baselineNs = 0.0;
    int rounds = 0;
};

PairedRatio pairedRatio(const Case& c, const Case& baseline, int rounds);

}  // namespace morvane::bench
