// SPDX-License-Identifier: Apache-2.0
// Limiter kernels of the high-resolution upwind schemes: the smoothed ratio
// of successive differences, and the limiter functions psi(r) with the one
// table that selects them by scheme code.
//
// A face value is reconstructed from its upstream element as
//     v_face = v_i + 0.5 * psi(r) * (v_i - v_{i-1}),
// where r is the ratio of the downstream difference to the upstream one.
// psi = 0 gives first-order upwind, psi = 1 second-order upwind, psi = r the
// unlimited central reconstruction; the TVD limiters keep psi between these
// so that no new extrema appear in a steep concentration front.
//
// The schemes are listed once, in MORVANE_LIMITERS of the public header
// (code and name, in code order).  From that list come the table kLimiters
// below, whose rows pair each code and name with its one-line function
// psi::<name>, the count, the switch of limiterValue and hasLimiter, which
// sends the codes outside the table to the fallback.  A new limiter is a
// row there and its function here, under the row's name.
//
// Everything here is pure, allocation-free and inline: the limited
// derivative evaluates the ratio and psi twice per grid element in every
// residual evaluation of the host.  The operation order of every formula is
// part of its result (hosts compare results to the last bit), so sums and
// products are written exactly in the order they are evaluated, and 1/3 and
// 2/3 enter as multipliers, never as divisions.
//
// min and max take their two arguments in the order written and behave as
// std::min / std::max: when a comparison with NaN fails, the first argument
// is the result.  A NaN or infinite ratio therefore flows through without a
// fault; what it turns into depends on the scheme.
#pragma once

#include <morvane/morvane.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The kernels are inlined at every use even where the compiler's size
// heuristics would keep the limiter switch out of line: the call would cost
// about as much as the limiter itself, twice per element.
#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_FLUX_INLINE inline __attribute__((always_inline))
#else
#define MORVANE_FLUX_INLINE inline
#endif

namespace morvane::flux {

// Squared smoothing width of the ratio: the double-precision square of the
// single-precision 1.0e-5 (9.999999747378752e-06), which is not 1e-10.
inline constexpr double kRatioSmoothing = 9.99999949475751e-11;

// psi = 1, the second-order upwind reconstruction: what every code outside
// the table gives, and what a guarded limiter gives where its denominator
// is too small.
inline constexpr double kSecondOrderUpwind = 1.0;

// The doubles nearest to 1/3 and 2/3.
inline constexpr double kOneThird = 0.3333333333333333;
inline constexpr double kTwoThirds = 0.6666666666666666;

// Smoothed ratio of the downstream difference u2 - u1 to the upstream
// difference u1 - u0, for three consecutive values ordered from upstream to
// downstream.  An upstream difference smaller in magnitude than tol (tol >
// |u1 - u0|, strictly) counts as flat and gives the raw ratio 0.  The raw
// ratio x is then moved away from zero, keeping its sign (zero, also
// negative zero, counts as positive):
//     r = (x + sign(x) * sqrt(x*x + eps)) / 2,
// so |r| >= sqrt(eps)/2 = 4.999999873689376e-06 and the limiters never see
// an exact zero.  With tol = 0 and u0 = u1 the raw ratio is the IEEE
// quotient (an infinity or NaN), which flows on unchanged.
MORVANE_FLUX_INLINE double limiterRatio(double u0, double u1, double u2, double tol) {
    const double d = u1 - u0;
    const double x = tol > std::abs(d) ? 0.0 : (u2 - u1) / d;
    const double q = std::sqrt(x * x + kRatioSmoothing);
    return (x + (x < 0.0 ? -q : q)) * 0.5;
}

// The quotient num / den of a rational limiter, or second-order upwind where
// the denominator counts as too small: tol > |guard|, strictly.  The test
// acts even where the denominator cannot vanish (ospre, scheme12 and
// scheme13 with a tolerance of 0.75 or more), and tol = 0 turns it off.
// The guard is den itself for every limiter but charm, which tests 1 + r
// and divides by 2(1 + r)^2.
MORVANE_FLUX_INLINE double guardedQuotient(double num, double den, double tol, double guard) {
    return tol > std::abs(guard) ? kSecondOrderUpwind : num / den;
}
MORVANE_FLUX_INLINE double guardedQuotient(double num, double den, double tol) {
    return guardedQuotient(num, den, tol, den);
}

// The limiter functions, one per row of MORVANE_LIMITERS and named as there.
// Each takes the smoothed ratio r and the tolerance tol (read by the guarded
// ones only).
namespace psi {

using std::abs;
using std::max;
using std::min;

MORVANE_FLUX_INLINE double central(double r, double) { return r; }
MORVANE_FLUX_INLINE double superbee(double r, double) {
    return max(0.0, max(min(2.0 * r, 1.0), min(r, 2.0)));
}
MORVANE_FLUX_INLINE double vanleer(double r, double) { return (r + abs(r)) / (1.0 + abs(r)); }
MORVANE_FLUX_INLINE double smart(double r, double) {
    return max(0.0, min(2.0 * r, min(0.75 * r + 0.25, 4.0)));
}
MORVANE_FLUX_INLINE double minmod(double r, double) { return max(0.0, min(1.0, r)); }
MORVANE_FLUX_INLINE double vanalbada(double r, double) { return (r + r * r) / (1.0 + r * r); }
MORVANE_FLUX_INLINE double ospre(double r, double tol) {
    return guardedQuotient((r + r * r) * 1.5, (1.0 + r * r) + r, tol);
}
MORVANE_FLUX_INLINE double mc(double r, double) {
    return max(0.0, min(2.0 * r, min(0.5 * r + 0.5, 2.0)));
}
MORVANE_FLUX_INLINE double charm(double r, double tol) {
    return guardedQuotient((abs(r) + r) * (1.0 + 3.0 * r), ((1.0 + r) * (1.0 + r)) * 2.0, tol,
                           1.0 + r);
}
MORVANE_FLUX_INLINE double umist(double r, double) {
    return max(0.0, min(2.0 * r, min(0.75 * r + 0.25, min(0.25 * r + 0.75, 2.0))));
}
// A second code for the monotonized central limiter.
MORVANE_FLUX_INLINE double mc2(double r, double tol) { return mc(r, tol); }
MORVANE_FLUX_INLINE double koren(double r, double) {
    return max(0.0, min(2.0 * r, min(kTwoThirds * r + kOneThird, 2.0)));
}
MORVANE_FLUX_INLINE double scheme12(double r, double tol) {
    return guardedQuotient((r + r * r) * 2.0, (2.0 + r * r) + r, tol);
}
MORVANE_FLUX_INLINE double scheme13(double r, double tol) {
    return guardedQuotient(2.0 * (r * r) + r, (1.0 + r * r) + r, tol);
}
MORVANE_FLUX_INLINE double scheme14(double r, double) { return ((3.0 + r) * r) / (r * r + 3.0); }
MORVANE_FLUX_INLINE double scheme15(double r, double) { return ((2.0 + r) * r) / (r * r + 2.0); }
MORVANE_FLUX_INLINE double scheme16(double r, double) {
    return max(0.0, min(2.0 * r, min(kTwoThirds * r + kOneThird,
                                     min(kTwoThirds + kOneThird * r, 2.0))));
}
MORVANE_FLUX_INLINE double hcus(double r, double tol) {
    return guardedQuotient((r + abs(r)) * 1.5, 2.0 + r, tol);
}
MORVANE_FLUX_INLINE double hquick(double r, double tol) {
    return guardedQuotient((r + abs(r)) * 2.0, 3.0 + r, tol);
}

}  // namespace psi

// One row of the limiter table.
struct Limiter {
    int64_t code;
    const char* name;
    double (*psi)(double r, double tol);
};

// The table, row k for scheme code k.
inline constexpr Limiter kLimiters[] = {
#define MORVANE_FLUX_TABLE_ROW(code, name) {code, #name, psi::name},
    MORVANE_LIMITERS(MORVANE_FLUX_TABLE_ROW)
#undef MORVANE_FLUX_TABLE_ROW
};

inline constexpr uint64_t kLimiterCount = sizeof kLimiters / sizeof kLimiters[0];

// Row k must hold code k: the switch below selects by code, the table and
// the hosts index by position.
constexpr bool codesRunFromZeroWithoutAGap() {
    for (std::size_t k = 0; k < kLimiterCount; ++k)
        if (kLimiters[k].code != static_cast<int64_t>(k)) return false;
    return true;
}
static_assert(codesRunFromZeroWithoutAGap(),
              "MORVANE_LIMITERS lists the codes 0, 1, 2, ... in order");
static_assert(kLimiterCount == MORVANE_LIMITER_COUNT, "the header's count is the table's");

// Whether the scheme code selects a limiter of the table.  One unsigned
// comparison sends negative codes and codes past the table alike to the
// fallback.
MORVANE_FLUX_INLINE bool hasLimiter(int64_t scheme) {
    return static_cast<uint64_t>(scheme) < kLimiterCount;
}

// psi(r) of scheme `scheme`; codes outside the table give second-order
// upwind.  The switch has one case per row, each calling the row's function
// directly, so the chosen formula is inlined here (a call through the
// table's pointer could not be).
MORVANE_FLUX_INLINE double limiterValue(double r, double tol, int64_t scheme) {
    switch (static_cast<uint64_t>(scheme)) {
#define MORVANE_FLUX_CASE(code, name) \
    case code:                        \
        return psi::name(r, tol);
        MORVANE_LIMITERS(MORVANE_FLUX_CASE)
#undef MORVANE_FLUX_CASE
        default:
            return kSecondOrderUpwind;
    }
}

}  // namespace morvane::flux
