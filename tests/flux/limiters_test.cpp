// SPDX-License-Identifier: Apache-2.0
// The limiter kernels directly: every row of the limiter table against the
// published values of its limiter and against its definition written out
// here, with the properties the limiter has (passing through psi(1) = 1,
// clipping at r <= 0, the TVD region, symmetry), then the denominator guards,
// the fallback and the smoothed ratio.
#include "flux/limiters.h"

#include "host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

using morvane::flux::kLimiterCount;
using morvane::flux::kLimiters;
using morvane::flux::limiterRatio;
using morvane::flux::limiterValue;
using morvane::testhost::bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-12;
// The smoothed value of a zero (or flat-upstream) ratio: sqrt(eps) / 2.
constexpr double kSmoothedZero = 4.999999873689376e-06;

constexpr int64_t kFallbackCodes[] = {-1, MORVANE_LIMITER_COUNT, MORVANE_LIMITER_COUNT + 1, 1000,
                                      std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max()};

// What a limiter is known to do, beyond its values.
enum Property : unsigned {
    kThroughOne = 1,  // psi(1) = 1: second order on smooth profiles
    kClips = 2,       // psi = 0 for every r <= 0: first-order upwind at extrema
    kTvd = 4,         // 0 <= psi <= min(2r, 2) for r > 0 (and clips)
    kSymmetric = 8,   // psi(r) / r = psi(1/r): rising and falling fronts alike
};

// One row per limiter of the table, in code order.  The values at r = 0.5, 3
// and -0.5 are the published ones, compared to the last bit (at -0.5 the
// clipping limiters give +0, charm gives -0: 0 * (1 + 3r) with 1 + 3r < 0).
// `definition` is psi(r) for r away from the guards, written from the
// limiter's usual definition rather than in the library's operation order,
// so it agrees to rounding only.
struct Row {
    int64_t code;
    const char* name;
    double atHalf;
    double atThree;
    double atMinusHalf;
    double (*definition)(double r);
    unsigned properties;
};

double min3(double a, double b, double c) { return std::min(a, std::min(b, c)); }
double min4(double a, double b, double c, double d) { return std::min(min3(a, b, c), d); }
double pos(double r) { return r > 0.0 ? r : 0.0; }

const Row kRows[] = {
    {0, "central", 0.5, 3, -0.5, [](double r) { return r; }, kThroughOne},
    {1, "superbee", 1, 2, 0,
     [](double r) { return std::max({0.0, std::min(2 * r, 1.0), std::min(r, 2.0)}); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {2, "vanleer", 0.6666666666666666, 1.5, 0,
     [](double r) { return 2 * pos(r) / (1 + std::fabs(r)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {3, "smart", 0.625, 2.5, 0, [](double r) { return pos(min3(2 * r, (1 + 3 * r) / 4, 4.0)); },
     kThroughOne | kClips},
    {4, "minmod", 0.5, 1, 0, [](double r) { return pos(std::min(r, 1.0)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {5, "vanalbada", 0.6, 1.2, -0.2, [](double r) { return r * (r + 1) / (r * r + 1); },
     kThroughOne | kSymmetric},
    {6, "ospre", 0.6428571428571429, 1.3846153846153846, -0.5,
     [](double r) { return 1.5 * r * (r + 1) / (r * r + r + 1); }, kThroughOne | kSymmetric},
    {7, "mc", 0.75, 2, 0, [](double r) { return pos(min3(2 * r, (1 + r) / 2, 2.0)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {8, "charm", 0.5555555555555556, 1.875, -0.0,
     [](double r) { return r > 0 ? r * (3 * r + 1) / ((r + 1) * (r + 1)) : 0.0; },
     kThroughOne | kClips},
    {9, "umist", 0.625, 1.5, 0,
     [](double r) { return pos(min4(2 * r, (1 + 3 * r) / 4, (3 + r) / 4, 2.0)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {10, "mc2", 0.75, 2, 0, [](double r) { return pos(min3(2 * r, (1 + r) / 2, 2.0)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {11, "koren", 0.6666666666666666, 2, 0,
     [](double r) { return pos(min3(2 * r, (1 + 2 * r) / 3, 2.0)); },
     kThroughOne | kClips | kTvd},
    {12, "scheme12", 0.5454545454545454, 1.7142857142857142, -0.2857142857142857,
     [](double r) { return 2 * r * (r + 1) / (r * r + r + 2); }, kThroughOne},
    {13, "scheme13", 0.5714285714285714, 1.6153846153846154, 0,
     [](double r) { return r * (2 * r + 1) / (r * r + r + 1); }, kThroughOne},
    {14, "scheme14", 0.5384615384615384, 1.5, -0.38461538461538464,
     [](double r) { return r * (r + 3) / (r * r + 3); }, kThroughOne},
    {15, "scheme15", 0.5555555555555556, 1.3636363636363635, -0.3333333333333333,
     [](double r) { return r * (r + 2) / (r * r + 2); }, kThroughOne},
    {16, "scheme16", 0.6666666666666666, 1.6666666666666665, 0,
     [](double r) { return pos(min4(2 * r, (1 + 2 * r) / 3, (2 + r) / 3, 2.0)); },
     kThroughOne | kClips | kTvd | kSymmetric},
    {17, "hcus", 0.6, 1.8, 0, [](double r) { return 3 * pos(r) / (r + 2); }, kThroughOne | kClips},
    {18, "hquick", 0.5714285714285714, 2, 0, [](double r) { return 4 * pos(r) / (r + 3); },
     kThroughOne | kClips},
};

// Ratios from the smallest smoothed one to far beyond those of a smooth
// profile (10 and 1e6 among them), both signs; none of them is a guard's
// pole (-1, -2, -3).
std::vector<double> ratios() {
    std::vector<double> r = {kSmoothedZero, 1e-3, 0.01, 0.1, 0.25, 1.0 / 3, 0.5, 0.75, 0.9, 1.5,
                             2.2, 2.5, 3.3, 3.7, 4.5, 5, 7.5, 10, 13, 50, 100, 1e3, 1e6, 1e12};
    const std::size_t positive = r.size();
    for (std::size_t k = 0; k < positive; ++k) r.push_back(-r[k]);
    return r;
}

bool has(const Row& row, Property p) { return (row.properties & p) != 0; }

// Agreement to rounding: the library and the definition evaluate the same
// expression in another order.
void expectClose(double actual, double expected, const Row& row, double r) {
    EXPECT_NEAR(actual, expected, 1e-14 * std::max(1.0, std::fabs(expected)))
        << row.name << " at r = " << r;
}

// Bit equality, except that any NaN equals any NaN: the sign of a NaN made
// from two NaN operands is the compiler's choice, not the formula's.
bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

TEST(LimiterTable, HasOneTestRowPerLimiterWithItsCodeAndName) {
    ASSERT_EQ(kLimiterCount, std::size(kRows)) << "every limiter of the table needs its row here";
    ASSERT_EQ(static_cast<uint64_t>(MORVANE_LIMITER_COUNT), kLimiterCount);
    const char* const published[] = {MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};
    for (std::size_t k = 0; k < kLimiterCount; ++k) {
        EXPECT_EQ(kLimiters[k].code, static_cast<int64_t>(k));
        EXPECT_EQ(kLimiters[k].code, kRows[k].code);
        EXPECT_STREQ(kLimiters[k].name, kRows[k].name) << "code " << k;
        EXPECT_STREQ(published[k], kRows[k].name) << "code " << k;
        // A TVD limiter clips at r <= 0 by definition; the rows must say so.
        if (has(kRows[k], kTvd)) {
            EXPECT_TRUE(has(kRows[k], kClips)) << kRows[k].name;
        }
    }
}

TEST(LimiterTable, TheSchemeCodeSelectsTheRowsFunction) {
    std::vector<double> rs = ratios();
    for (double x : {0.0, -0.0, kInf, -kInf, std::nan(""), -std::nan("")}) rs.push_back(x);
    for (const auto& row : kLimiters)
        for (double r : rs)
            for (double tol : {0.0, kTol, 0.8, 2.5})
                EXPECT_TRUE(sameValue(limiterValue(r, tol, row.code), row.psi(r, tol)))
                    << row.name << " at r = " << r << ", tol " << tol;
}

TEST(LimiterTable, PublishedValuesAtHalfThreeAndMinusHalfToTheLastBit) {
    for (const Row& row : kRows) {
        EXPECT_EQ(bits(limiterValue(0.5, kTol, row.code)), bits(row.atHalf)) << row.name;
        EXPECT_EQ(bits(limiterValue(3.0, kTol, row.code)), bits(row.atThree)) << row.name;
        EXPECT_EQ(bits(limiterValue(-0.5, kTol, row.code)), bits(row.atMinusHalf)) << row.name;
    }
    EXPECT_TRUE(std::signbit(limiterValue(-0.5, kTol, 8)));
}

// Large ratios are where the caps of the piecewise-linear limiters bind
// (smart at 4, the TVD ones at 2) and where the rational ones approach their
// limits; the published values at 0.5 and 3 do not reach them.
TEST(LimiterTable, EveryLimiterFollowsItsDefinitionUpToLargeRatios) {
    for (const Row& row : kRows)
        for (double r : ratios())
            expectClose(limiterValue(r, kTol, row.code), row.definition(r), row, r);
}

TEST(LimiterTable, PassesThroughOneWhereTheLimiterDoes) {
    for (const Row& row : kRows)
        if (has(row, kThroughOne)) {
            EXPECT_EQ(limiterValue(1.0, kTol, row.code), 1.0) << row.name;
        }
    for (int64_t code : kFallbackCodes) EXPECT_EQ(limiterValue(1.0, kTol, code), 1.0) << code;
}

TEST(LimiterTable, ClippingLimitersGiveZeroForEveryNonPositiveRatio) {
    const double nonPositive[] = {0.0, -0.0, -4.9e-324, -1e-300, -kSmoothedZero, -0.5, -0.999,
                                  -1.5, -2.5, -3.5, -10.0, -1e6, -1e300};
    for (const Row& row : kRows) {
        if (!has(row, kClips)) continue;
        for (double r : nonPositive)
            for (double tol : {0.0, kTol})
                EXPECT_EQ(limiterValue(r, tol, row.code), 0.0) << row.name << " at r = " << r;
    }
}

TEST(LimiterTable, TvdLimitersStayInsideTheTvdRegion) {
    std::vector<double> rs;
    for (double r = 0.005; r < 20.0; r += 0.005) rs.push_back(r);
    for (double r : ratios())
        if (r > 0.0) rs.push_back(r);
    for (const Row& row : kRows) {
        if (!has(row, kTvd)) continue;
        for (double r : rs) {
            const double psi = limiterValue(r, kTol, row.code);
            EXPECT_GE(psi, 0.0) << row.name << " at r = " << r;
            EXPECT_LE(psi, std::min(2.0 * r, 2.0)) << row.name << " at r = " << r;
        }
    }
}

TEST(LimiterTable, SymmetricLimitersTreatRisingAndFallingFrontsAlike) {
    for (const Row& row : kRows) {
        if (!has(row, kSymmetric)) continue;
        for (double r : ratios()) {
            const double inverse = limiterValue(1.0 / r, kTol, row.code);
            EXPECT_NEAR(limiterValue(r, kTol, row.code) / r, inverse,
                        1e-14 * std::max(1.0, std::fabs(inverse)))
                << row.name << " at r = " << r;
        }
    }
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
