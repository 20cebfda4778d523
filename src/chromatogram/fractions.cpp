// SPDX-License-Identifier: Apache-2.0
// Fractions of a vector's total magnitude, and the entry.
#include "chromatogram/fractions.h"

#include <cmath>
#include <limits>

namespace morvane::chromatogram {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The largest magnitude among the first n amounts.
double largestMagnitude(frame::Input amounts, int64_t n) {
    double largest = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const double v = std::fabs(amounts.real(k + 1));
        if (v > largest) largest = v;
    }
    return largest;
}

}  // namespace

void fractions(frame::Input amounts, int64_t n, double* y) {
    if (n <= 0) return;
    double s = 0.0;
    for (int64_t k = 0; k < n; ++k) s += std::fabs(amounts.real(k + 1));
    // Finite amounts whose sum overflows (two of 1e308 already do): the sum
    // is formed again relative to the largest magnitude, which keeps it
    // below n, and every amount is divided by that magnitude before it is
    // divided by the sum.  Only such sums take this path, so every other
    // input gives the same bits as the plain quotients.  An infinite amount
    // leaves the sum infinite (see below); a NaN makes it NaN, not infinite.
    double scale = 1.0;
    bool scaled = false;
    if (s == kInfinity) {
        const double largest = largestMagnitude(amounts, n);
        if (largest < kInfinity) {
            scale = largest;
            scaled = true;
            s = 0.0;
            for (int64_t k = 0; k < n; ++k) s += std::fabs(amounts.real(k + 1)) / scale;
        }
    }
    // The output serves as the working vector between the two passes.
    double total = 0.0;
    if (s > 0.0) {
        for (int64_t k = 0; k < n; ++k) {
            const double v = std::fabs(amounts.real(k + 1));
            y[k] = (scaled ? v / scale : v) / s;
            total += y[k];
        }
    } else {
        // No magnitude at all, or a NaN somewhere in the amounts.
        for (int64_t k = 0; k < n; ++k) y[k] = 0.0;
    }
    if (total > 0.0)
        for (int64_t k = 0; k < n; ++k) y[k] /= total;
}

}  // namespace morvane::chromatogram

using morvane::frame::Frame;

MORVANE_PROCEDURE(SU55IF_FRACCALC) {
    const Frame f{MORVANE_FRAME_SLOTS};
    morvane::chromatogram::fractions(f.input(1), f.outputDim(1), f.output(1));
}
