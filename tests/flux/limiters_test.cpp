// The limiter kernels directly: the smoothed ratio and psi(r) of every
// scheme code, compared to the last bit at the points where the schemes
// differ most, with their denominator guards and the fallback.
#include "flux/limiters.h"

#include "host.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using morvane::flux::limiterRatio;
using morvane::flux::limiterValue;
using morvane::testhost::bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-12;
// The smoothed value of a zero (or flat-upstream) ratio: sqrt(eps) / 2.
constexpr double kSmoothedZero = 4.999999873689376e-06;

constexpr int64_t kFallbackCodes[] = {-1, 19, 20, 1000, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max()};

// psi at r = 0.5, 3 and -0.5 for codes 0..18.  At r = -0.5 the TVD limiters
// give 0 and the rational ones that are not clipped stay negative; code 8
// gives negative zero there (0 * (1 + 3r) with 1 + 3r < 0), checked apart.
struct Row {
    double atHalf;
    double atThree;
    double atMinusHalf;
};
const Row kTable[19] = {
    /* 0 */ {0.5, 3, -0.5},
    /* 1 */ {1, 2, 0},
    /* 2 */ {0.6666666666666666, 1.5, 0},
    /* 3 */ {0.625, 2.5, 0},
    /* 4 */ {0.5, 1, 0},
    /* 5 */ {0.6, 1.2, -0.2},
    /* 6 */ {0.6428571428571429, 1.3846153846153846, -0.5},
    /* 7 */ {0.75, 2, 0},
    /* 8 */ {0.5555555555555556, 1.875, -0.0},
    /* 9 */ {0.625, 1.5, 0},
    /* 10 */ {0.75, 2, 0},
    /* 11 */ {0.6666666666666666, 2, 0},
    /* 12 */ {0.5454545454545454, 1.7142857142857142, -0.2857142857142857},
    /* 13 */ {0.5714285714285714, 1.6153846153846154, 0},
    /* 14 */ {0.5384615384615384, 1.5, -0.38461538461538464},
    /* 15 */ {0.5555555555555556, 1.3636363636363635, -0.3333333333333333},
    /* 16 */ {0.6666666666666666, 1.6666666666666665, 0},
    /* 17 */ {0.6, 1.8, 0},
    /* 18 */ {0.5714285714285714, 2, 0},
};

TEST(LimiterValue, EveryCodeToTheLastBitAtHalfThreeAndMinusHalf) {
    for (int64_t code = 0; code <= 18; ++code) {
        const Row& row = kTable[code];
        EXPECT_EQ(bits(limiterValue(0.5, kTol, code)), bits(row.atHalf)) << "code " << code;
        EXPECT_EQ(bits(limiterValue(3.0, kTol, code)), bits(row.atThree)) << "code " << code;
        // Bit comparison: the TVD limiters give +0, code 8 gives -0.
        EXPECT_EQ(bits(limiterValue(-0.5, kTol, code)), bits(row.atMinusHalf)) << "code " << code;
    }
    EXPECT_TRUE(std::signbit(limiterValue(-0.5, kTol, 8)));
}

TEST(LimiterValue, EveryCodeAndTheFallbackGiveOneAtRatioOne) {
    for (int64_t code = -1; code <= 19; ++code) EXPECT_EQ(limiterValue(1.0, kTol, code), 1.0) << code;
}

TEST(LimiterValue, CodesOutsideTheTableGiveOneForEveryRatio) {
    for (int64_t code : kFallbackCodes)
        for (double r : {-5.0, -0.5, 0.0, 0.5, 3.0, 1e300, kInf, -kInf, std::nan("")})
            EXPECT_EQ(limiterValue(r, kTol, code), 1.0) << code << " at " << r;
}

TEST(LimiterValue, CodesSevenAndTenAreOneFunction) {
    for (double r = -3.0; r <= 5.0; r += 0.0625) {
        for (double x : {r, r + 1e-9, r * 1.0000001}) {
            EXPECT_EQ(bits(limiterValue(x, kTol, 7)), bits(limiterValue(x, kTol, 10))) << x;
        }
    }
    for (double x : {1e-300, -1e-300, 1e300, -1e300, kSmoothedZero})
        EXPECT_EQ(bits(limiterValue(x, kTol, 7)), bits(limiterValue(x, kTol, 10))) << x;
}

// Where a guarded denominator becomes too small the result is 1; tol = 0
// switches every guard off, so the same point gives the IEEE quotient.
TEST(LimiterValue, GuardsGiveOneWhereTheDenominatorIsTooSmall) {
    const struct {
        int64_t code;
        double r;
    } vanishing[] = {{8, -1.0}, {17, -2.0}, {18, -3.0}};
    for (const auto& c : vanishing) {
        EXPECT_EQ(limiterValue(c.r, kTol, c.code), 1.0) << c.code;
        // 0 / 0 without the guard.
        EXPECT_TRUE(std::isnan(limiterValue(c.r, 0.0, c.code))) << c.code;
    }
    // The guard acts even where the denominator cannot vanish: (1 + r*r) + r
    // is 0.75 at r = -0.5 for codes 6 and 13, and (2 + r*r) + r is 1.75 for
    // code 12.
    EXPECT_EQ(limiterValue(-0.5, 0.8, 6), 1.0);
    EXPECT_EQ(limiterValue(-0.5, 0.8, 13), 1.0);
    EXPECT_EQ(limiterValue(-0.5, 1.8, 12), 1.0);
    // Codes without a guard ignore even a large tolerance.
    EXPECT_EQ(limiterValue(-0.5, 0.8, 5), -0.2);
    EXPECT_EQ(limiterValue(-0.5, 100.0, 14), -0.38461538461538464);
}

TEST(LimiterValue, GuardIsStrictTolEqualToTheDenominatorUsesTheFormula) {
    // den = 0.75 for 6 and 13, 1.75 for 12, 0.5 for 8, 1.5 for 17, 2.5 for 18.
    EXPECT_EQ(limiterValue(-0.5, 0.75, 6), -0.5);
    EXPECT_EQ(limiterValue(-0.5, 0.75, 13), 0.0);
    EXPECT_EQ(limiterValue(-0.5, 1.75, 12), -0.2857142857142857);
    EXPECT_EQ(bits(limiterValue(-0.5, 0.5, 8)), bits(-0.0));
    EXPECT_EQ(limiterValue(-0.5, 1.5, 17), 0.0);
    EXPECT_EQ(limiterValue(-0.5, 2.5, 18), 0.0);
    EXPECT_EQ(limiterValue(0.5, 1.75, 12), 0.5454545454545454);
    // Just above the denominator the guard takes over.
    EXPECT_EQ(limiterValue(-0.5, std::nextafter(0.75, 1.0), 6), 1.0);
    EXPECT_EQ(limiterValue(-0.5, std::nextafter(0.5, 1.0), 8), 1.0);
}

TEST(LimiterRatio, SmoothingConstantIsTheSquareOfTheSinglePrecisionStep) {
    const double step = static_cast<double>(1.0e-5f);
    EXPECT_EQ(step, 9.999999747378752e-06);
    EXPECT_EQ(morvane::flux::kRatioSmoothing, step * step);
    EXPECT_NE(morvane::flux::kRatioSmoothing, 1e-10);
}

TEST(LimiterRatio, SmoothedValuesKeepTheSignAndMoveAwayFromZero) {
    EXPECT_EQ(limiterRatio(0.0, 1.0, 2.0, kTol), 1.000000000025);
    EXPECT_EQ(limiterRatio(0.0, 1.0, 0.0, kTol), -1.000000000025);
    // Flat upstream segment: the raw ratio is 0, smoothed to +sqrt(eps)/2.
    EXPECT_EQ(limiterRatio(1.0, 1.0, 2.0, kTol), kSmoothedZero);
    EXPECT_EQ(limiterRatio(1.0, 1.0, -7.0, 0.5), kSmoothedZero);
    // A zero downstream difference, and a negative zero (0 / -1), count as
    // positive too.
    EXPECT_EQ(limiterRatio(0.0, 1.0, 1.0, kTol), kSmoothedZero);
    EXPECT_EQ(limiterRatio(0.0, -1.0, -1.0, kTol), kSmoothedZero);
    // Upstream difference exactly equal to tol is not flat: 1 / 0.5.
    EXPECT_GT(limiterRatio(0.0, 0.5, 1.5, 0.5), 2.0);
    EXPECT_EQ(limiterRatio(0.0, 0.5, 1.5, std::nextafter(0.5, 1.0)), kSmoothedZero);
    // Large ratios are smoothed by less than their last bit.
    EXPECT_EQ(limiterRatio(0.0, 1e-3, 1e3, kTol), (1e3 - 1e-3) / 1e-3);
}

TEST(LimiterRatio, ZeroToleranceGivesTheIeeeQuotient) {
    EXPECT_EQ(limiterRatio(1.0, 1.0, 2.0, 0.0), kInf);
    EXPECT_EQ(limiterRatio(1.0, 1.0, 0.0, 0.0), -kInf);
    EXPECT_TRUE(std::isnan(limiterRatio(1.0, 1.0, 1.0, 0.0)));
    // The values flow on into the limiters without a fault.
    EXPECT_EQ(limiterValue(kInf, 0.0, 1), 2.0);
    EXPECT_EQ(limiterValue(-kInf, 0.0, 4), 0.0);
}

// A NaN ratio: min and max give their first argument when a comparison
// with NaN fails, so the clipped limiters give 0, minmod 1, the rational
// ones (and r itself) NaN, whatever the tolerance; the fallback gives 1.
TEST(LimiterValue, ANaNRatioGivesWhatTheLimitersFamilyGives) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double tol : {0.0, kTol, 1.0}) {
        for (int64_t code = 0; code <= 18; ++code) {
            const double psi = limiterValue(nan, tol, code);
            switch (code) {
            case 1: case 3: case 7: case 9: case 10: case 11: case 16:
                EXPECT_EQ(bits(psi), bits(0.0)) << code;
                break;
            case 4:
                EXPECT_EQ(psi, 1.0) << code;
                break;
            default:
                EXPECT_TRUE(std::isnan(psi)) << code << ": " << psi;
            }
        }
        for (int64_t code : kFallbackCodes) EXPECT_EQ(limiterValue(nan, tol, code), 1.0) << code;
    }
}

}  // namespace
