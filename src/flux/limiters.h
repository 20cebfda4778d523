// Limiter kernels of the high-resolution upwind schemes: the smoothed ratio
// of successive differences and the nineteen limiter functions psi(r).
//
// A face value is reconstructed from its upstream element as
//     v_face = v_i + 0.5 * psi(r) * (v_i - v_{i-1}),
// where r is the ratio of the downstream difference to the upstream one.
// psi = 0 gives first-order upwind, psi = 1 second-order upwind, psi = r the
// unlimited central reconstruction; the TVD limiters keep psi between these
// so that no new extrema appear in a steep concentration front.
//
// Both kernels are pure, allocation-free and inline: the limited derivative
// evaluates each of them twice per grid element in every residual
// evaluation of the host.  The operation order of every formula is part of
// its result (hosts compare results to the last bit), so sums and products
// are written exactly in the order they are evaluated, and 1/3 and 2/3
// enter as multipliers, never as divisions.
//
// min and max take their two arguments in the order written and behave as
// std::min / std::max: when a comparison with NaN fails, the first argument
// is the result.  A NaN or infinite ratio therefore flows through without a
// fault; what it turns into depends on the scheme.
#pragma once

#include <algorithm>
#include <cmath>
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

// The highest scheme code with a limiter of its own; every other code gives
// psi = 1.
inline constexpr uint64_t kLastScheme = 18;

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

// The limiter function psi(r) of scheme `scheme`.  The rational limiters
// whose denominator may be small test it against tol first and give 1 when
// tol > |den| (strictly); the test acts even where the denominator cannot
// vanish (codes 6, 12 and 13).  Codes outside 0..18 give 1.
MORVANE_FLUX_INLINE double limiterValue(double r, double tol, int64_t scheme) {
    using std::abs;
    using std::max;
    using std::min;
    // One unsigned comparison sends negative codes and codes above 18 alike
    // to the fallback.
    switch (static_cast<uint64_t>(scheme)) {
        case 0:  // unlimited central reconstruction
            return r;
        case 1:  // Superbee
            return max(0.0, max(min(2.0 * r, 1.0), min(r, 2.0)));
        case 2:  // van Leer
            return (r + abs(r)) / (1.0 + abs(r));
        case 3:  // SMART
            return max(0.0, min(2.0 * r, min(0.75 * r + 0.25, 4.0)));
        case 4:  // minmod
            return max(0.0, min(1.0, r));
        case 5:  // van Albada 1
            return (r + r * r) / (1.0 + r * r);
        case 6: {  // OSPRE
            const double den = (1.0 + r * r) + r;
            return tol > abs(den) ? 1.0 : ((r + r * r) * 1.5) / den;
        }
        case 7:  // monotonized central
            return max(0.0, min(2.0 * r, min(0.5 * r + 0.5, 2.0)));
        case 8: {  // CHARM; the guard tests 1 + r, not its square
            const double den = 1.0 + r;
            return tol > abs(den) ? 1.0
                                  : ((abs(r) + r) * (1.0 + 3.0 * r)) / (((1.0 + r) * (1.0 + r)) * 2.0);
        }
        case 9:  // UMIST
            return max(0.0, min(2.0 * r, min(0.75 * r + 0.25, min(0.25 * r + 0.75, 2.0))));
        case 10:  // monotonized central, written the other way round (same values as 7)
            return max(0.0, min((1.0 + r) * 0.5, min(2.0, 2.0 * r)));
        case 11:  // Koren
            return max(0.0, min(2.0 * r, min(kTwoThirds * r + kOneThird, 2.0)));
        case 12: {
            const double den = (2.0 + r * r) + r;
            return tol > abs(den) ? 1.0 : ((r + r * r) * 2.0) / den;
        }
        case 13: {
            const double den = (1.0 + r * r) + r;
            return tol > abs(den) ? 1.0 : (2.0 * (r * r) + r) / den;
        }
        case 14:
            return ((3.0 + r) * r) / (r * r + 3.0);
        case 15:
            return ((2.0 + r) * r) / (r * r + 2.0);
        case 16:
            return max(0.0, min(2.0 * r, min(kTwoThirds * r + kOneThird,
                                              min(kTwoThirds + kOneThird * r, 2.0))));
        case 17: {  // HCUS
            const double den = 2.0 + r;
            return tol > abs(den) ? 1.0 : ((r + abs(r)) * 1.5) / den;
        }
        case 18: {  // HQUICK
            const double den = 3.0 + r;
            return tol > abs(den) ? 1.0 : ((r + abs(r)) * 2.0) / den;
        }
        default:  // second-order upwind
            return 1.0;
    }
}

}  // namespace morvane::flux
