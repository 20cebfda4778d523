// Paired rounds of a case against its baseline.
#include "pairing.h"

#include <algorithm>
#include <vector>

namespace morvane::bench {

namespace {

constexpr double kBatchSeconds = 2e-4;
// Rounds between two fresh placements of the fixtures.
constexpr int kRoundsPerPlacement = 25;

// Iterations that take about kBatchSeconds.
int64_t batchSize(Timer& t) {
    int64_t n = 1;
    while (n < (int64_t{1} << 30)) {
        const double s = t.time(n, 0);
        if (s >= kBatchSeconds / 4) {
            const double perIteration = s / static_cast<double>(n);
            return std::max<int64_t>(1, static_cast<int64_t>(kBatchSeconds / perIteration));
        }
        n *= 4;
    }
    return n;
}

double quantile(std::vector<double> v, double q) {
    const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

}  // namespace

PairedRatio pairedRatio(const Case& c, const Case& baseline, int rounds) {
    PairedRatio result;
    if (!c.timer || !baseline.timer || rounds < 1) return result;
    const double scale = c.callsPerIteration > 0 && baseline.callsPerIteration > 0
                             ? baseline.callsPerIteration / c.callsPerIteration
                             : 1.0;
    std::vector<double> ratios;
    std::vector<double> caseNs;
    std::vector<double> baselineNs;
    ratios.reserve(static_cast<std::size_t>(rounds));
    std::unique_ptr<Timer> a;
    std::unique_ptr<Timer> b;
    std::vector<char> pad;
    int64_t na = 1;
    int64_t nb = 1;
    for (int r = 0; r < rounds; ++r) {
        if (r % kRoundsPerPlacement == 0) {
            // Fresh fixtures at another heap position.
            a.reset();
            b.reset();
            pad.assign(static_cast<std::size_t>(nextPlacementPad()), 0);
            benchmark::DoNotOptimize(pad.data());
            a = c.timer();
            b = baseline.timer();
            // Per iteration the two may differ (a sweep of 1000 calls against
            // one copy), so each side gets its own batch and the times are
            // scaled.
            na = batchSize(*a);
            nb = batchSize(*b);
        }
        double ta;
        double tb;
        // Both sides of a round at the same stack position.
        const int shift = nextStackShift();
        if (r % 2 == 0) {
            ta = a->time(na, shift);
            tb = b->time(nb, shift);
        } else {
            tb = b->time(nb, shift);
            ta = a->time(na, shift);
        }
        const double perA = ta / static_cast<double>(na);
        const double perB = tb / static_cast<double>(nb);
        if (perB > 0) ratios.push_back(perA / perB * scale);
        caseNs.push_back(perA * 1e9 / c.callsPerIteration);
        baselineNs.push_back(perB * 1e9 / baseline.callsPerIteration);
    }
    if (ratios.empty()) return result;
    result.ratio = quantile(ratios, 0.5);
    result.low = quantile(ratios, 0.25);
    result.high = quantile(ratios, 0.75);
    result.caseNs = quantile(caseNs, 0.5);
    result.baselineNs = quantile(baselineNs, 0.5);
    result.rounds = static_cast<int>(ratios.size());
    return result;
}

}  // namespace morvane::bench
