// SPDX-License-Identifier: Apache-2.0
// The position after k switches, checked against 128-bit arithmetic over
// the ends of the 64-bit range, where k + p - 1 itself would overflow.
#include "ports/ports.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef __int128 Wide;

int64_t expectedPosition(int64_t k, int64_t p, int64_t n) {
    Wide r = (Wide{k} + p - 1) % n;
    // The remainder takes the sign of the dividend, so a negative one is raised by n into 0..n-1
    // before the shift to 1-based positions: k = -17, p = 1, n = 8 gives -1, then 7, then position
    // 8.
    if (r < 0) r += n;
    return static_cast<int64_t>(r + 1);
}

TEST(CyclicPosition, MatchesWideArithmeticAtTheEndsOfTheRange) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (int64_t n : {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{8}, (int64_t{1} << 62) + 3,
                      kMax - 1, kMax}) {
        std::vector<int64_t> starts = {1, n / 2 + 1, n - 1, n};
        for (int64_t p : starts) {
            // For n = 1 the start n - 1 is 0, which is no valid position.
            if (p < 1) continue;
            // -n cannot overflow, since n is at most kMax.
            for (int64_t k : {kMin, kMin + 1, -n, int64_t{-1}, int64_t{0}, int64_t{1}, n - 1, n,
                              kMax - 1, kMax}) {
                const int64_t position = morvane::ports::cyclicPosition(k, p, n);
                EXPECT_EQ(position, expectedPosition(k, p, n)) << "k " << k << " p " << p << " n " << n;
                EXPECT_GE(position, 1);
                EXPECT_LE(position, n);
            }
        }
    }
}

TEST(CyclicPosition, NegativeCountsTurnBackwards) {
    EXPECT_EQ(morvane::ports::cyclicPosition(-1, 1, 8), 8);
    EXPECT_EQ(morvane::ports::cyclicPosition(-1, 3, 8), 2);
    // Two full turns back and one more step, so the same position as k = -1.
    EXPECT_EQ(morvane::ports::cyclicPosition(-17, 1, 8), 8);
}

}  // namespace
