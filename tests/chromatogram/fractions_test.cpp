// SPDX-License-Identifier: Apache-2.0
// Fractions of a vector's total magnitude through the loaded library.
#include "host.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::procedure;

constexpr double kUntouched = -7.25;  // initial output value of a Call
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs SU55IF_FRACCALC on x with n = outputDims[1] and an output of n
// elements (at least one cell, so that n <= 0 has an array to leave alone).
// The input dimension entry and every slot the procedure must not read are
// null; the call mode would select nothing.
std::vector<double> fractions(const std::vector<double>& x, int64_t n, Call& call) {
    call.skipInputCells(1);
    call.realArray(x);
    call.output(n > 0 ? static_cast<std::size_t>(n) : 1, {n});
    call.nullSlots({2, 7, 9, 10, 11, 12, 13, 14});
    call.run(procedure("SU55IF_FRACCALC"), 2.0);
    return call.outputs(1);
}

struct Case {
    std::vector<double> x;
    int64_t n;
    std::vector<double> y;
};

TEST(Fractions, OfTheTotalMagnitude) {
    const Case cases[] = {
        {{1, 1, 2}, 3, {0.25, 0.25, 0.5}},
        {{-1, 3}, 2, {0.25, 0.75}},        // negative amounts count by magnitude
        {{0, 0, 0}, 3, {0, 0, 0}},         // no magnitude at all
        {{0, -5e-300, 0}, 3, {0, 1, 0}},   // a single non-zero element: exactly 1
        {{1, 3, 100, 7}, 2, {0.25, 0.75}}, // only the first n amounts count
        {{4}, 1, {1}},
        {{1, kNaN, 2}, 3, {0, 0, 0}},      // a NaN makes the total NaN
        {{kNaN}, 1, {0}},
    };
    for (const auto& c : cases) {
        Call call;
        const auto y = fractions(c.x, c.n, call);
        ASSERT_EQ(y.size(), c.y.size());
        for (std::size_t k = 0; k < y.size(); ++k) EXPECT_EQ(bits(y[k]), bits(c.y[k])) << "n = " << c.n << ", element " << k + 1;
        EXPECT_TRUE(call.intact());
    }
}

TEST(Fractions, SecondNormalisationByTheirOwnSum) {
    // Amounts whose first fractions do not sum to exactly 1, so that the
    // second division changes the last bits.  The reference sums in element
    // order, as the library does.
    const std::vector<double> x = {1.6, -1.2, 0.8};
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    std::vector<double> expected;
    double t = 0.0;
    for (double v : x) {
        expected.push_back(std::fabs(v) / s);
        t += expected.back();
    }
    ASSERT_NE(t, 1.0) << "pick amounts whose fractions do not sum to 1";
    const auto once = expected;
    for (double& v : expected) v /= t;
    ASSERT_NE(expected, once);

    Call call;
    const auto y = fractions(x, static_cast<int64_t>(x.size()), call);
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_EQ(bits(y[k]), bits(expected[k])) << k;
    EXPECT_TRUE(call.intact());
}

// Finite amounts whose sum overflows still give their fractions: the sum is
// formed relative to the largest magnitude.
TEST(Fractions, FiniteAmountsWhoseSumOverflows) {
    const double max = std::numeric_limits<double>::max();
    const Case exact[] = {
        {{1e308, 1e308}, 2, {0.5, 0.5}},
        {{-1e308, 1e308}, 2, {0.5, 0.5}},
        {{max, 0, max}, 3, {0.5, 0, 0.5}},
        {{max, max, max, max}, 4, {0.25, 0.25, 0.25, 0.25}},
        {{max, 5e-324, max}, 3, {0.5, 0, 0.5}},  // a share below the smallest double
    };
    for (const auto& c : exact) {
        Call call;
        const auto y = fractions(c.x, c.n, call);
        ASSERT_EQ(y.size(), c.y.size());
        for (std::size_t k = 0; k < y.size(); ++k) EXPECT_EQ(bits(y[k]), bits(c.y[k])) << c.x[0] << ", element " << k + 1;
        EXPECT_TRUE(call.intact());
    }
    // Shares that are no binary fractions: within a few roundings of the
    // exact ratio, and summing to 1.
    const std::vector<double> x = {1.5e308, -0.5e308, 1e308, 3e307};
    const std::vector<double> ratio = {15.0 / 33.0, 5.0 / 33.0, 10.0 / 33.0, 3.0 / 33.0};
    Call call;
    const auto y = fractions(x, 4, call);
    double total = 0.0;
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(y[k], ratio[k], 4e-16) << k;
        total += y[k];
    }
    EXPECT_NEAR(total, 1.0, 4e-16);
    EXPECT_TRUE(call.intact());
}

// Sums that do not overflow, however large, take the plain quotients: the
// same bits as |x(k)| / S, divided once more by their own sum.
TEST(Fractions, LargeSumsThatFitKeepThePlainQuotients) {
    const std::vector<double> x = {8e307, -8e307, 1.7e307, 3.0};
    double s = 0.0;
    for (double v : x) s += std::fabs(v);
    ASSERT_LT(s, std::numeric_limits<double>::infinity());
    std::vector<double> expected;
    double t = 0.0;
    for (double v : x) {
        expected.push_back(std::fabs(v) / s);
        t += expected.back();
    }
    for (double& v : expected) v /= t;
    Call call;
    const auto y = fractions(x, static_cast<int64_t>(x.size()), call);
    for (std::size_t k = 0; k < x.size(); ++k) EXPECT_EQ(bits(y[k]), bits(expected[k])) << k;
}

// An infinite amount makes the sum infinite: the infinite elements give
// NaN (infinity over infinity) and every other element 0, and the second
// division is not made.  A NaN anywhere outweighs it: all 0.
TEST(Fractions, InfiniteAmountsGiveNaNThemselvesAndZeroElsewhere) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> x;
        std::vector<bool> nan;  // which elements are NaN; the others are 0
    } cases[] = {
        {{inf, 1.0}, {true, false}},
        {{-inf, 1e308, 1e308}, {true, false, false}},
        {{inf, -inf, 2.0}, {true, true, false}},
        {{inf, kNaN, 2.0}, {false, false, false}},
    };
    for (const auto& c : cases) {
        Call call;
        const auto y = fractions(c.x, static_cast<int64_t>(c.x.size()), call);
        for (std::size_t k = 0; k < y.size(); ++k) {
            if (c.nan[k])
                EXPECT_TRUE(std::isnan(y[k])) << c.x[0] << ", element " << k + 1;
            else
                EXPECT_EQ(bits(y[k]), bits(0.0)) << c.x[0] << ", element " << k + 1;
        }
        EXPECT_TRUE(call.intact());
    }
}

TEST(Fractions, NothingWrittenForNoElements) {
    for (int64_t n : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        Call call;
        EXPECT_EQ(fractions({1.0, 2.0}, n, call), std::vector<double>{kUntouched}) << n;
        EXPECT_TRUE(call.intact());
    }
}

}  // namespace
