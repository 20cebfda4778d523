// SPDX-License-Identifier: Apache-2.0
// Paired rounds of every case against its baseline.
#include "pairing.h"

#include <algorithm>
#include <cstdio>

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

class Pair {
public:
    Pair(const Case& c, const Case& baseline) : c_(c), baseline_(baseline) {}

    void round(int r) {
        if (r % kRoundsPerPlacement == 0) place();
        // Both sides of a round at the same stack position, each after a
        // few untimed iterations: the other pairs that ran since this one's
        // last round have pushed its arrays out of the caches, and a cold
        // start costs a strided copy far more than a streaming one.
        const int shift = nextStackShift();
        a_->time(std::max<int64_t>(1, na_ / 8), shift);
        b_->time(std::max<int64_t>(1, nb_ / 8), shift);
        double ta;
        double tb;
        if (r % 2 == 0) {
            ta = a_->time(na_, shift);
            tb = b_->time(nb_, shift);
        } else {
            tb = b_->time(nb_, shift);
            ta = a_->time(na_, shift);
        }
        // Per call: a sweep of 1000 calls is one iteration.
        const double perA = ta / static_cast<double>(na_) / c_.callsPerIteration;
        const double perB = tb / static_cast<double>(nb_) / baseline_.callsPerIteration;
        if (perB <= 0) return;
        ratios_.push_back(perA / perB);
        caseNs_.push_back(perA * 1e9);
        baselineNs_.push_back(perB * 1e9);
    }

    PairedRatio result() const {
        PairedRatio r;
        if (ratios_.empty()) return r;
        r.ratio = quantile(ratios_, 0.5);
        r.low = quantile(ratios_, 0.25);
        r.high = quantile(ratios_, 0.75);
        r.caseNs = quantile(caseNs_, 0.5);
        r.baselineNs = quantile(baselineNs_, 0.5);
        r.rounds = static_cast<int>(ratios_.size());
        return r;
    }

    void release() {
        a_.reset();
        b_.reset();
        pad_.clear();
        pad_.shrink_to_fit();
    }

private:
    // Fresh fixtures at another heap position; each side gets its own batch
    // size, since per iteration the two may differ (a sweep of 1000 calls
    // against one copy).
    void place() {
        release();
        pad_.assign(static_cast<std::size_t>(nextPlacementPad()), 0);
        benchmark::DoNotOptimize(pad_.data());
        a_ = c_.timer();
        b_ = baseline_.timer();
        na_ = batchSize(*a_);
        nb_ = batchSize(*b_);
    }

    const Case& c_;
    const Case& baseline_;
    std::unique_ptr<Timer> a_;
    std::unique_ptr<Timer> b_;
    std::vector<char> pad_;
    int64_t na_ = 1;
    int64_t nb_ = 1;
    std::vector<double> ratios_;
    std::vector<double> caseNs_;
    std::vector<double> baselineNs_;
};

}  // namespace

std::vector<PairedRatio> pairedRatios(const std::vector<std::pair<const Case*, const Case*>>& pairs,
                                      int rounds) {
    std::vector<Pair> running;
    running.reserve(pairs.size());
    for (const auto& [c, baseline] : pairs) running.emplace_back(*c, *baseline);
    for (int r = 0; r < rounds; ++r) {
        for (Pair& p : running) p.round(r);
        if (r % 20 == 0) std::fprintf(stderr, ".");
    }
    std::vector<PairedRatio> results;
    for (Pair& p : running) {
        results.push_back(p.result());
        p.release();
    }
    return results;
}

}  // namespace morvane::bench
