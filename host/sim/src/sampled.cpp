// SPDX-License-Identifier: Apache-2.0
// The continuous curve through a sampled outlet: piecewise cubic, its
// maximum between samples and its crossings of a level.
#include <morvane/sim/sampled.h>

#include <algorithm>
#include <cmath>

namespace morvane::sim {

// Interval i runs from sample i to i + 1. Inside the series the value is the Lagrange cubic
// through samples i - 1 to i + 2; the first and last intervals, and series of fewer than four
// samples, are linear. There must be at least one sample, and neighbouring times must differ for
// the cubic.
double intervalValue(const std::vector<double>& times, const std::vector<double>& values,
                     std::size_t i, double t) {
    const std::size_t n = times.size();
    if (n < 4 || i == 0 || i + 2 >= n) {
        // Both indices stop at the last sample, so an i past the end gives a span of 0 and the
        // last value.
        const std::size_t a = std::min(i, n - 1), b = std::min(i + 1, n - 1);
        const double span = times[b] - times[a];
        // The clamp holds the end values outside a linear interval. The cubic below has no such
        // clamp and must be asked within its interval.
        const double w = span > 0.0 ? std::clamp((t - times[a]) / span, 0.0, 1.0) : 0.0;
        return values[a] + w * (values[b] - values[a]);
    }
    double s = 0.0;
    for (std::size_t j = i - 1; j <= i + 2; ++j) {
        double l = 1.0;
        for (std::size_t q = i - 1; q <= i + 2; ++q)
            if (q != j) l *= (t - times[q]) / (times[j] - times[q]);
        s += l * values[j];
    }
    return s;
}

namespace {

// The interval that holds t.
std::size_t intervalOf(const std::vector<double>& times, double t) {
    // upper_bound finds the first time after t, and the interval starts one before it. For times
    // 0, 1, 2, t = 1 gives interval 1, and t = 5 is held to interval 1, the last. Two samples are
    // the least this works with.
    const auto it = std::upper_bound(times.begin(), times.end(), t);
    const std::size_t k = static_cast<std::size_t>(it - times.begin());
    return std::min(k == 0 ? 0 : k - 1, times.size() - 2);
}

}  // namespace

double sampledValue(const std::vector<double>& times, const std::vector<double>& values, double t) {
    if (times.empty()) return 0.0;
    if (times.size() == 1) return values[0];
    return intervalValue(times, values, intervalOf(times, t), t);
}

std::size_t sampleAt(const std::vector<double>& times, double t) {
    if (times.empty()) return 0;
    const auto it = std::lower_bound(times.begin(), times.end(), t);
    std::size_t k = static_cast<std::size_t>(it - times.begin());
    if (k >= times.size()) return times.size() - 1;
    // Of two samples equally near, the earlier one is taken.
    if (k > 0 && std::fabs(times[k - 1] - t) <= std::fabs(times[k] - t)) --k;
    return k;
}

SampledPeak sampledMaximum(const std::vector<double>& times, const std::vector<double>& values,
                           std::size_t i) {
    const std::size_t n = times.size();
    // The sample itself is the first candidate, so the result is never below it. At an end of the
    // series, where a neighbour is missing, it is the answer.
    SampledPeak best{i < n ? times[i] : 0.0, i < n ? values[i] : 0.0};
    if (n < 3 || i == 0 || i + 1 >= n) return best;
    // Each of the two intervals beside the sample, searched on a fine grid
    // and the best grid point then narrowed by golden sections (the cubic
    // of an interval has at most one maximum inside it).
    for (std::size_t k = i - 1; k <= i; ++k) {
        const double a = times[k], b = times[k + 1];
        constexpr int kGrid = 16;
        int top = 0;
        double topValue = -HUGE_VAL;
        for (int g = 0; g <= kGrid; ++g) {
            const double v = intervalValue(times, values, k, a + (b - a) * g / kGrid);
            if (v > topValue) topValue = v, top = g;
        }
        // The bracket is the grid cell on each side of the best point, cut at the interval's ends:
        // a top of 0 searches only the first sixteenth.
        double lo = a + (b - a) * std::max(0, top - 1) / kGrid;
        double hi = a + (b - a) * std::min(kGrid, top + 1) / kGrid;
        // phi is about 0.618 and satisfies phi * phi = 1 - phi. One inner point of the old bracket
        // therefore falls on an inner point of the new one, and each step needs one new value.
        const double phi = 0.5 * (std::sqrt(5.0) - 1.0);
        double x1 = hi - phi * (hi - lo), x2 = lo + phi * (hi - lo);
        double f1 = intervalValue(times, values, k, x1), f2 = intervalValue(times, values, k, x2);
        // The bracket starts at no more than an eighth of the interval and shrinks by 0.618 a
        // step, so the width test is met after about 54 steps; 60 is a backstop.
        for (int it = 0; it < 60 && hi - lo > 1e-12 * (b - a); ++it) {
            if (f1 < f2) {
                lo = x1, x1 = x2, f1 = f2;
                x2 = lo + phi * (hi - lo), f2 = intervalValue(times, values, k, x2);
            } else {
                hi = x2, x2 = x1, f2 = f1;
                x1 = hi - phi * (hi - lo), f1 = intervalValue(times, values, k, x1);
            }
        }
        const double t = 0.5 * (lo + hi), v = intervalValue(times, values, k, t);
        // The grid point competes too, so the narrowing cannot lose a higher value already found.
        for (const auto& [tt, vv] : {std::pair<double, double>{t, v}, {a + (b - a) * top / kGrid, topValue}})
            if (vv > best.height) best = {tt, vv};
    }
    return best;
}

// Sample j ends the interval searched. Without a change of sign there, the time of sample j is
// returned.
double sampledCrossing(const std::vector<double>& times, const std::vector<double>& values,
                       std::size_t j, double level) {
    const std::size_t n = times.size();
    if (j == 0 || j >= n) return j < n ? times[j] : 0.0;
    const std::size_t k = j - 1;
    double a = times[k], b = times[j];
    double fa = values[k] - level, fb = values[j] - level;
    if (fa == 0.0) return a;
    if (fb == 0.0 || !(fa * fb < 0.0)) return b;
    // Bisection on the interval's cubic, which takes the samples' values
    // at its ends.
    for (int it = 0; it < 60 && b - a > 1e-12 * (times[j] - times[k]); ++it) {
        const double m = 0.5 * (a + b), fm = intervalValue(times, values, k, m) - level;
        if (fm == 0.0) return m;
        // The half that keeps the change of sign is kept. Only the sign of fa is compared, so fb
        // need not follow b.
        if ((fm < 0.0) == (fa < 0.0)) a = m, fa = fm;
        else b = m;
    }
    return 0.5 * (a + b);
}

}  // namespace morvane::sim
