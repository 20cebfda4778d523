// SPDX-License-Identifier: Apache-2.0
// Flux-limited upwind derivative of a transported quantity at one grid
// element, for transport towards increasing element index and for both
// directions blended by a weight.
//
// With N equal elements of width dz = L / N over a domain of length L, the
// convective term at element i is
//     D(i) = (F(i+1/2) - F(i-1/2)) / dz,
// where each face value is reconstructed from its upstream side with a
// limiter (limiters.h):
//     F(i+1/2) = v(i)   + 0.5 * psi(r_R) * (v(i)   - v(i-1)),
//     F(i-1/2) = v(i-1) + 0.5 * psi(r_L) * (v(i-1) - v(i-2)).
// The first elements and the last one use one-sided differences instead, so
// that the host may pass clamped or repeated neighbours there.
#pragma once

#include "flux/limiters.h"

#include <cstdint>

namespace morvane::flux {

// Limited derivative at element i from the stencil p1..p4 = v(i-2), v(i-1),
// v(i), v(i+1).  The branches are tested in the order i = 0 (forward
// difference from p3 to p4), i = 1 and i = N (upwind difference from p2 to
// p3); every other i, below 0 and above N included, takes the limited
// reconstruction.  Stencil values a branch does not use may hold anything.
// The result divides by dz = L / N rather than multiplying by N / L, so N = 0
// gives an infinite dz and a zero or NaN result, without a fault.
MORVANE_FLUX_INLINE double limitedGradient(double p1, double p2, double p3, double p4, double L,
                                           double tol, int64_t i, int64_t N, int64_t scheme) {
    double G;  // value at the upstream face of element i
    double H;  // value at the downstream face of element i
    if (i == 0) {
        G = p3;
        H = p4;
    } else if (i == 1 || i == N) {
        G = p2;
        H = p3;
    } else {
        const double d1 = p3 - p2;  // across the upstream face
        const double d0 = p2 - p1;  // one element further upstream
        // Codes outside the limiter table give second-order upwind at both
        // faces whatever the ratios, so these are formed only for a limiter
        // that reads them.
        double psiR = kSecondOrderUpwind;
        double psiL = kSecondOrderUpwind;
        if (hasLimiter(scheme)) {
            psiR = limiterValue(limiterRatio(p2, p3, p4, tol), tol, scheme);
            psiL = limiterValue(limiterRatio(p1, p2, p3, tol), tol, scheme);
        }
        H = p3 + (d1 * psiR) * 0.5;
        G = p2 + (d0 * psiL) * 0.5;
    }
    const double dz = L / static_cast<double>(N);
    return (H - G) / dz;
}

// N - i as the host's 64-bit integers would give it, wrapping instead of
// overflowing.  The mirrored index is only ever compared with 0, 1 and N,
// and modulo 2^64 those comparisons come out as they would in exact
// arithmetic (N - i = 0 exactly when i = N, = 1 when i = N - 1, = N when
// i = 0).
inline int64_t mirroredIndex(int64_t N, int64_t i) {
    return static_cast<int64_t>(static_cast<uint64_t>(N) - static_cast<uint64_t>(i));
}

// The body of SU55IF_FLXLMTRE: stores limitedGradient of the nine inputs in
// `limitedDerivative`.  `status` is received as every procedure receives it
// and is never written.
void limitedFlux(double valueMinus2, double valueMinus1, double valueCentre, double valuePlus1,
                 double domainLength, double tolerance, int64_t elementIndex,
                 int64_t elementCount, int64_t schemeCode, double* limitedDerivative,
                 int64_t* status);

// The body of SU55IF_FLXLMTREBD: the blend w * D+ + (1 - w) * D- of the
// limited derivatives for transport towards increasing index (D+, from
// v(i-2)..v(i+1) at index i) and towards decreasing index (D-, from the
// mirrored and negated stencil -v(i+2)..-v(i-1) at index N - i).  Both are
// always computed, and w is not clipped.  `status` is never written.
void bidirectionalFlux(double valueMinus2, double valueMinus1, double valueCentre,
                       double valuePlus1, double valuePlus2, double domainLength,
                       double directionWeight, double tolerance, int64_t elementIndex,
                       int64_t elementCount, int64_t schemeCode, double* limitedDerivative,
                       int64_t* status);

}  // namespace morvane::flux
