// SPDX-License-Identifier: Apache-2.0
// Equilibrium theory of the simulated moving bed: the region of the
// (m2, m3) plane in which an ideal bed (no dispersion, no mass-transfer
// resistance) separates the feed completely, and the bounds that zones I
// and IV must keep for the solid and the fluid to be regenerated.
//
// For linear isotherms q_i = K_i c_i, A the more retained component, the
// region is the triangle K_B < m2 < m3 < K_A, with m1 > K_A and m4 < K_B:
// vertices b = (K_B, K_B) and a = (K_A, K_A) on the diagonal and
// w = (K_B, K_A); the vertex r, where a nonlinear region's curved side
// starts, is a itself.
#pragma once

#include "cases.h"

#include <vector>

namespace morvane::sim {

struct RegionPoint {
    double m2 = 0.0, m3 = 0.0;
};

struct SeparationRegion {
    RegionPoint a, b, w, r;
    // The outline, anticlockwise from b, not closed (the last point joins
    // the first).
    std::vector<RegionPoint> boundary;
    double m1Min = 0.0;  // complete separation needs m1 > m1Min
    double m4Max = 0.0;  // and m4 < m4Max
};

SeparationRegion separationRegion(const SmbCase& m);

// Whether (m2, m3) lies strictly inside the region's outline.
bool insideSeparationRegion(const SeparationRegion& region, double m2, double m3);

}  // namespace morvane::sim
