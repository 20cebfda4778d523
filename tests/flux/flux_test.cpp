// SPDX-License-Identifier: Apache-2.0
// The limited convective flux procedures through the loaded library, called
// as a host calls them: inputs scattered at their offsets, integer inputs as
// 64-bit integers, null pointers for the slots they do not use, and guard
// zones around every array.
#include "flux/limiters.h"

#include "host.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

using morvane::flux::limiterRatio;
using morvane::flux::limiterValue;
using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::procedure;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kHostStatus = 77;

// Every scheme code with a limiter of the table, and codes on either side of
// it.
std::vector<int64_t> allSchemes() {
    std::vector<int64_t> codes = {-1, std::numeric_limits<int64_t>::min()};
    for (int64_t c = 0; c <= MORVANE_LIMITER_COUNT; ++c) codes.push_back(c);
    codes.push_back(std::numeric_limits<int64_t>::max());
    return codes;
}
const int64_t kFallbackCodes[] = {-1, MORVANE_LIMITER_COUNT, 1000,
                                  std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max()};

// Everything the entries may touch: inputs, offsets, outputs and status.
// Slots 2, 4 and 8 to 14 are null, so reading any of them crashes.
const std::vector<int> kUnusedSlots = {2, 4, 8, 9, 10, 11, 12, 13, 14};

// Lays out the inputs as a host might: a filler cell before each one, so
// that an entry which read consecutive cells instead of the offsets would
// pick up the filler.
void scatteredReal(Call& call, double v) {
    call.skipInputCells(1, 1234.5);
    call.realInput(v);
}
void scatteredInteger(Call& call, int64_t v) {
    call.skipInputCells(1, 1234.5);
    call.integerInput(v);
}

double run(Call& call, const char* name) {
    call.skipOutputCells(1);
    call.output(1);
    call.status(kHostStatus);
    call.nullSlots(kUnusedSlots);
    call.run(procedure(name), 0.0);
    EXPECT_EQ(call.statusValue(), kHostStatus) << name << " wrote status";
    EXPECT_TRUE(call.intact()) << name;
    return call.out(1);
}

// SU55IF_FLXLMTRE with the stencil v(i-2), v(i-1), v(i), v(i+1).
double flux(const std::array<double, 4>& v, double L, double tol, int64_t i, int64_t N,
            int64_t scheme) {
    Call call;
    for (double x : v) scatteredReal(call, x);
    scatteredReal(call, L);
    scatteredReal(call, tol);
    scatteredInteger(call, i);
    scatteredInteger(call, N);
    scatteredInteger(call, scheme);
    return run(call, "SU55IF_FLXLMTRE");
}

// SU55IF_FLXLMTREBD with the stencil v(i-2) .. v(i+2).
double bidirectional(const std::array<double, 5>& v, double L, double w, double tol, int64_t i,
                     int64_t N, int64_t scheme) {
    Call call;
    for (double x : v) scatteredReal(call, x);
    scatteredReal(call, L);
    scatteredReal(call, w);
    scatteredReal(call, tol);
    scatteredInteger(call, i);
    scatteredInteger(call, N);
    scatteredInteger(call, scheme);
    return run(call, "SU55IF_FLXLMTREBD");
}

// A profile with a steep front, so that the schemes differ.
const std::array<double, 5> kFront = {0.05, 0.2, 0.9, 1.0, 1.02};
constexpr double kL = 2.5;
constexpr int64_t kN = 10;  // dz = 0.25, exact
constexpr double kDz = kL / kN;

// -------------------------------------------------------------------------
// SU55IF_FLXLMTRE

// The end branches use one-sided differences; the stencil values they do
// not use are NaN here, so touching them would show.
TEST(LimitedFlux, EndBranchesAreOneSidedForEverySchemeAndTolerance) {
    for (int64_t scheme : allSchemes()) {
        for (double tol : {0.0, 1e-12, 0.5, 10.0}) {
            EXPECT_EQ(flux({kNaN, kNaN, 1.3, 2.1}, kL, tol, 0, kN, scheme), (2.1 - 1.3) / kDz)
                << scheme << " tol " << tol;
            EXPECT_EQ(flux({kNaN, 0.4, 1.3, kNaN}, kL, tol, 1, kN, scheme), (1.3 - 0.4) / kDz)
                << scheme << " tol " << tol;
            EXPECT_EQ(flux({kNaN, 0.4, 1.3, kNaN}, kL, tol, kN, kN, scheme), (1.3 - 0.4) / kDz)
                << scheme << " tol " << tol;
        }
    }
}

TEST(LimitedFlux, DividesByTheElementWidth) {
    // (H - G) / (L / N), not (H - G) * (N / L): the two differ in the last
    // bit for L = 0.7, N = 3.
    const double dz = 0.7 / 3.0;
    for (double d : {0.1, 0.7, 1.3, 2.1}) {
        EXPECT_EQ(bits(flux({kNaN, kNaN, 0.0, d}, 0.7, 1e-12, 0, 3, 1)), bits(d / dz)) << d;
        EXPECT_EQ(bits(flux({kNaN, 0.0, d, kNaN}, 0.7, 1e-12, 3, 3, 1)), bits(d / dz)) << d;
    }
}

TEST(LimitedFlux, BranchesAreTestedInTheOrderZeroOneN) {
    // N = 1, i = 1: the upwind branch (i = 1 and i = N agree).
    EXPECT_EQ(flux({kNaN, 0.4, 1.3, kNaN}, 2.0, 1e-12, 1, 1, 3), (1.3 - 0.4) / 2.0);
    // N = 0, i = 0: the forward branch comes first (i = N would read the NaN
    // in v(i-1)); dz is infinite, so the result is 0.
    EXPECT_EQ(flux({kNaN, kNaN, 1.3, 2.1}, 2.0, 1e-12, 0, 0, 3), 0.0);
}

TEST(LimitedFlux, LinearProfileHasSlopeOneForEverySchemeAtEveryIndex) {
    // v = z with equal steps: both faces see the same ratio, so the limiter
    // terms cancel whatever psi is.  Indices outside 0..N also take the
    // limited reconstruction.
    const std::array<double, 4> unit = {0.0, 1.0, 2.0, 3.0};
    const std::array<double, 4> shifted = {5.0, 5.25, 5.5, 5.75};
    for (int64_t scheme : allSchemes()) {
        for (int64_t i : {-3LL, 0LL, 1LL, 2LL, 5LL, 9LL, 10LL, 11LL}) {
            EXPECT_DOUBLE_EQ(flux(unit, 10.0, 1e-12, i, 10, scheme), 1.0) << scheme << " at " << i;
            EXPECT_DOUBLE_EQ(flux(shifted, 2.5, 1e-12, i, 10, scheme), 1.0) << scheme << " at " << i;
        }
    }
}

TEST(LimitedFlux, ConstantProfileGivesZero) {
    for (int64_t scheme : allSchemes())
        for (int64_t i : {0LL, 1LL, 2LL, 5LL, 10LL})
            EXPECT_EQ(flux({0.7, 0.7, 0.7, 0.7}, kL, 1e-12, i, kN, scheme), 0.0) << scheme << " at " << i;
}

TEST(LimitedFlux, CodesOutsideTheTableGiveSecondOrderUpwind) {
    const auto& v = kFront;
    const double upwind2 = (1.5 * v[2] - 2.0 * v[1] + 0.5 * v[0]) / kDz;
    for (int64_t scheme : kFallbackCodes)
        EXPECT_NEAR(flux({v[0], v[1], v[2], v[3]}, kL, 1e-12, 4, kN, scheme), upwind2, 1e-13) << scheme;
}

TEST(LimitedFlux, UnlimitedSchemeIsNearlyTheCentralDifference) {
    const auto& v = kFront;
    const double central = (v[3] - v[1]) / (2.0 * kDz);
    // Differs only by the smoothing of the ratios (about eps / (4 r)).
    EXPECT_NEAR(flux({v[0], v[1], v[2], v[3]}, kL, 1e-12, 4, kN, 0), central, 1e-9);
}

TEST(LimitedFlux, InteriorMatchesTheFaceReconstruction) {
    // The limited reconstruction written out from the kernels:
    // F(i+1/2) = v(i) + (d1 psi(rR)) / 2, F(i-1/2) = v(i-1) + (d0 psi(rL)) / 2.
    const auto& v = kFront;
    const double tol = 1e-9;
    for (int64_t scheme = 0; scheme < MORVANE_LIMITER_COUNT; ++scheme) {
        const double d1 = v[2] - v[1];
        const double d0 = v[1] - v[0];
        const double H = v[2] + (d1 * limiterValue(limiterRatio(v[1], v[2], v[3], tol), tol, scheme)) * 0.5;
        const double G = v[1] + (d0 * limiterValue(limiterRatio(v[0], v[1], v[2], tol), tol, scheme)) * 0.5;
        EXPECT_EQ(flux({v[0], v[1], v[2], v[3]}, kL, tol, 3, kN, scheme), (H - G) / kDz) << scheme;
    }
    // One case by hand: minmod on 0, 1, 3, 4 with dz = 1.  rR = 1/2 gives
    // psi = 1/2, rL = 2 gives psi = 1: H = 3 + 0.5, G = 1 + 0.5.
    EXPECT_NEAR(flux({0.0, 1.0, 3.0, 4.0}, 10.0, 1e-12, 5, 10, 4), 2.0, 1e-9);
}

TEST(LimitedFlux, FlatUpstreamFaceUsesTheSmoothedZeroRatio) {
    // v(i-1) = v(i): both ratios are the smoothed 0, H = v(i), and only the
    // upstream face carries a limiter term.
    const double r0 = 4.999999873689376e-06;
    for (int64_t scheme = 0; scheme < MORVANE_LIMITER_COUNT; ++scheme) {
        const double G = 1.0 + (1.0 * limiterValue(r0, 1e-12, scheme)) * 0.5;
        EXPECT_EQ(flux({0.0, 1.0, 1.0, 5.0}, kL, 1e-12, 4, kN, scheme), (1.0 - G) / kDz) << scheme;
    }
}

TEST(LimitedFlux, IeeeValuesPassThroughWithoutAFault) {
    // No elements: dz is infinite, a finite difference over it is 0; with
    // L = 0 as well dz is NaN.
    EXPECT_EQ(flux({0.05, 0.2, 0.9, 1.0}, kL, 1e-12, 4, 0, 1), 0.0);
    EXPECT_TRUE(std::isnan(flux({0.05, 0.2, 0.9, 1.0}, 0.0, 1e-12, 4, 0, 1)));
    // Infinite and NaN values in the stencil.
    EXPECT_EQ(flux({kNaN, kNaN, 1.0, kInf}, kL, 1e-12, 0, kN, 4), kInf);
    EXPECT_TRUE(std::isnan(flux({0.0, kNaN, 1.0, 2.0}, kL, 1e-12, 4, kN, 4)));
    // tol = 0 and flat segments: infinite or NaN ratios flow into the
    // limiters; whatever comes out, the call completes and writes only its
    // output (run() checks the guards and the status).
    for (int64_t scheme : allSchemes()) {
        (void)flux({1.0, 1.0, 1.0, 1.0}, kL, 0.0, 4, kN, scheme);
        (void)flux({1.0, 1.0, 2.0, 2.0}, kL, 0.0, 4, kN, scheme);
    }
}

TEST(LimitedFlux, WritesItsOutputWhateverTheCallModeAndNothingElse) {
    // A host that passes every slot: the derivative array, status and the
    // call mode are left alone, in every mode.
    for (double mode : {0.0, 3.0, 4.0, 1.0, kNaN}) {
        Call call;
        for (double x : {0.0, 1.0, 2.0, 3.0, 3.0, 1e-12}) call.realInput(x);
        for (int64_t x : {2, 3, 1}) call.integerInput(x);
        call.output(1);
        call.derivatives(1, 9);
        call.workspace(2, 5.0);
        call.status(-4);
        call.run(procedure("SU55IF_FLXLMTRE"), mode);
        EXPECT_DOUBLE_EQ(call.out(1), 1.0) << mode;
        for (double d : call.derivativeValues()) EXPECT_EQ(d, -3.5) << mode;
        for (double w : call.workspaceValues()) EXPECT_EQ(w, 5.0) << mode;
        EXPECT_EQ(call.statusValue(), -4) << mode;
        EXPECT_TRUE(call.intact());
    }
}

// -------------------------------------------------------------------------
// SU55IF_FLXLMTREBD

// D- written out from the kernels for an interior element: the faces are
// reconstructed from the downstream side, i+1 and i.
double backwardInterior(const std::array<double, 5>& v, double tol, int64_t scheme, double dz) {
    const double s = limiterRatio(v[4], v[3], v[2], tol);  // (v(i) - v(i+1)) / (v(i+1) - v(i+2))
    const double t = limiterRatio(v[3], v[2], v[1], tol);  // (v(i-1) - v(i)) / (v(i) - v(i+1))
    const double upper = v[3] + ((v[3] - v[4]) * limiterValue(s, tol, scheme)) * 0.5;
    const double lower = v[2] + ((v[2] - v[3]) * limiterValue(t, tol, scheme)) * 0.5;
    return (upper - lower) / dz;
}

TEST(Bidirectional, WeightOneIsTheForwardDerivativeAndZeroTheBackward) {
    const auto& v = kFront;
    const double tol = 1e-9;
    for (int64_t scheme : allSchemes()) {
        for (int64_t i : {2LL, 4LL, 7LL}) {
            EXPECT_EQ(bidirectional(v, kL, 1.0, tol, i, kN, scheme),
                      flux({v[0], v[1], v[2], v[3]}, kL, tol, i, kN, scheme))
                << scheme << " at " << i;
            EXPECT_EQ(bidirectional(v, kL, 0.0, tol, i, kN, scheme),
                      backwardInterior(v, tol, scheme, kDz))
                << scheme << " at " << i;
        }
    }
}

TEST(Bidirectional, BackwardEndBranchesMirrorTheForwardOnes) {
    // Unused stencil values are NaN.  At i = N - 1 the backward derivative
    // is the upwind difference towards decreasing index; at i = 1 the
    // forward one is the ordinary upwind difference.
    for (int64_t scheme : allSchemes()) {
        EXPECT_EQ(bidirectional({0.05, 0.2, 0.9, 1.0, kNaN}, kL, 0.0, 1e-12, kN - 1, kN, scheme),
                  (1.0 - 0.9) / kDz)
            << scheme;
        EXPECT_EQ(bidirectional({kNaN, 0.2, 0.9, 1.0, 1.02}, kL, 1.0, 1e-12, 1, kN, scheme),
                  (0.9 - 0.2) / kDz)
            << scheme;
    }
}

TEST(Bidirectional, AtBothEndsTheWeightDoesNotMatter) {
    for (int64_t scheme : allSchemes()) {
        for (double w : {0.0, 0.3, 1.0, 2.5, -1.0}) {
            // i = 0: both directions take v(i+1) - v(i).
            EXPECT_DOUBLE_EQ(bidirectional({kNaN, kNaN, 0.9, 1.0, kNaN}, kL, w, 1e-12, 0, kN, scheme),
                             (1.0 - 0.9) / kDz)
                << scheme << " w " << w;
            // i = N: both directions take v(i) - v(i-1).
            EXPECT_DOUBLE_EQ(bidirectional({kNaN, 0.2, 0.9, kNaN, kNaN}, kL, w, 1e-12, kN, kN, scheme),
                             (0.9 - 0.2) / kDz)
                << scheme << " w " << w;
        }
    }
}

TEST(Bidirectional, ReversedStencilWithMirroredIndexAndWeightIsTheNegative) {
    const std::array<double, 5> profiles[] = {kFront, {3.0, 2.0, 2.5, -1.0, 0.0}, {0.0, 0.0, 1.0, 1.0, 1.0}};
    for (const auto& v : profiles) {
        const std::array<double, 5> reversed = {v[4], v[3], v[2], v[1], v[0]};
        for (int64_t scheme : allSchemes()) {
            for (int64_t i : {0LL, 1LL, 2LL, 5LL, 9LL, 10LL}) {
                for (double w : {0.0, 0.25, 0.7, 1.0, 1.5}) {
                    const double a = bidirectional(v, kL, w, 1e-12, i, kN, scheme);
                    const double b = bidirectional(reversed, kL, 1.0 - w, 1e-12, kN - i, kN, scheme);
                    EXPECT_NEAR(b, -a, 1e-13 * (1.0 + std::abs(a)))
                        << scheme << " at " << i << " w " << w;
                }
            }
        }
    }
}

TEST(Bidirectional, CodesOutsideTheTableAreSecondOrderUpwindBothWays) {
    const auto& v = kFront;
    const double forward = (1.5 * v[2] - 2.0 * v[1] + 0.5 * v[0]) / kDz;
    const double backward = (2.0 * v[3] - 0.5 * v[4] - 1.5 * v[2]) / kDz;
    for (int64_t scheme : kFallbackCodes) {
        for (double w : {0.0, 0.5, 1.0})
            EXPECT_NEAR(bidirectional(v, kL, w, 1e-12, 5, kN, scheme), w * forward + (1.0 - w) * backward,
                        1e-13)
                << scheme << " w " << w;
    }
}

TEST(Bidirectional, WeightIsNotClipped) {
    const auto& v = kFront;
    const double plus = bidirectional(v, kL, 1.0, 1e-12, 5, kN, 1);
    const double minus = bidirectional(v, kL, 0.0, 1e-12, 5, kN, 1);
    ASSERT_NE(plus, minus);
    EXPECT_NEAR(bidirectional(v, kL, 2.0, 1e-12, 5, kN, 1), 2.0 * plus - minus, 1e-12);
    EXPECT_NEAR(bidirectional(v, kL, -0.5, 1e-12, 5, kN, 1), -0.5 * plus + 1.5 * minus, 1e-12);
}

TEST(Bidirectional, BothDirectionsAreAlwaysComputed) {
    // A NaN or infinity that only the backward stencil sees makes the blend
    // NaN even at w = 1 (0 * NaN, 0 * inf); the forward one alike at w = 0.
    for (int64_t scheme : {int64_t{1}, int64_t{4}, int64_t{MORVANE_LIMITER_COUNT}}) {
        EXPECT_TRUE(std::isnan(bidirectional({0.05, 0.2, 0.9, 1.0, kNaN}, kL, 1.0, 1e-12, 5, kN, scheme)));
        EXPECT_TRUE(std::isnan(bidirectional({0.05, 0.2, 0.9, 1.0, kInf}, kL, 1.0, 1e-12, 5, kN, scheme)));
        EXPECT_TRUE(std::isnan(bidirectional({kNaN, 0.2, 0.9, 1.0, 1.02}, kL, 0.0, 1e-12, 5, kN, scheme)));
    }
}

TEST(Bidirectional, ExtremeIndicesCompleteWithoutAFault) {
    // N - i wraps instead of overflowing; the mirrored index is only compared
    // with 0, 1 and N, and those comparisons still come out right.
    const int64_t lo = std::numeric_limits<int64_t>::min();
    const int64_t hi = std::numeric_limits<int64_t>::max();
    const auto& v = kFront;
    // i = N = hi: both directions are one-sided, v(i) - v(i-1).
    EXPECT_DOUBLE_EQ(bidirectional(v, 1.0, 0.5, 1e-12, hi, hi, 1),
                     (v[2] - v[1]) / (1.0 / static_cast<double>(hi)));
    // N - i overflows for these; the output is some number, no fault.
    for (auto [i, n] : {std::pair<int64_t, int64_t>{lo, hi}, {hi, lo}, {-1, hi}, {lo, 1}}) {
        const double out = bidirectional(v, 1.0, 0.5, 1e-12, i, n, 7);
        EXPECT_TRUE(std::isfinite(out)) << i << " " << n;
    }
}

}  // namespace
