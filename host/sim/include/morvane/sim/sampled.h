// SPDX-License-Identifier: Apache-2.0
// A sampled outlet read as the continuous curve through its samples: the
// cubic through the four samples nearest each interval (linear where
// fewer than four are at hand), its maximum near a sample and the times at
// which it crosses a level.  The peak of a chromatogram then lies between
// the samples where it is, not on the sample that happens to be highest.
#pragma once

#include <cstddef>
#include <vector>

namespace morvane::sim {

// The cubic of interval [times[i], times[i + 1]] at t: Lagrange through
// samples i - 1 .. i + 2, or the straight line (clamped to the interval)
// where the interval is the first or the last or fewer than four samples
// exist.
double intervalValue(const std::vector<double>& times, const std::vector<double>& values, std::size_t i, double t);

// The value at t of the piecewise cubic through the samples (t inside
// [times.front(), times.back()]; clamped outside).
double sampledValue(const std::vector<double>& times, const std::vector<double>& values, double t);

struct SampledPeak {
    double time = 0, height = 0;
};
// The highest point of the curve within the two sample intervals around
// sample i (the sample itself when it is the first or the last).
SampledPeak sampledMaximum(const std::vector<double>& times, const std::vector<double>& values,
                           std::size_t i);

// The time in [times[j - 1], times[j]] at which the curve crosses `level`,
// when the two samples lie on either side of it (or one on it); else
// times[j].
double sampledCrossing(const std::vector<double>& times, const std::vector<double>& values,
                       std::size_t j, double level);

// The index of the sample at time t (the nearest one).
std::size_t sampleAt(const std::vector<double>& times, double t);

}  // namespace morvane::sim
