// SPDX-License-Identifier: Apache-2.0
// The argument frame's helpers: call-mode truncation, integer cells, the
// derivative fills and the list-format error records.
#include "frame/frame.h"
#include "frame/records.h"
#include "host.h"

#include <cmath>
#include <limits>

namespace {

using morvane::frame::kNoCallMode;
using morvane::frame::truncateCallMode;

// The range that fits int64_t is half open, from -2^63 included to 2^63 excluded. The table
// therefore tries each end together with its nearest double neighbour on the other side of the
// limit: 9223372036854774784 is 1024 below 2^63, and -9223372036854777856 is 2048 below -2^63.
TEST(CallMode, TruncatesTowardZeroAndRejectsWhatDoesNotFit) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double mode;
        int64_t expected;
    } cases[] = {
        {3.9, 3},
        {-0.7, 0},
        {4.0, 4},
        {2.0, 2},
        {-3.9, -3},
        // -2^63 is representable and truncates to itself.
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        // The largest double below 2^63.
        {9223372036854774784.0, 9223372036854774784LL},
        {9223372036854775808.0, kNoCallMode},
        {-9223372036854777856.0, kNoCallMode},
        {inf, kNoCallMode},
        {-inf, kNoCallMode},
        {std::nan(""), kNoCallMode},
    };
    for (const auto& c : cases) EXPECT_EQ(truncateCallMode(c.mode), c.expected) << c.mode;
}

TEST(CallMode, OnlyZeroAndFourWantOutputsOnlyThreeAndFourDerivatives) {
    // The cast gives the list one element type, which the range-for needs to deduce it: int64_t is
    // plain long on some platforms.
    for (int64_t mode : {-1LL, 0LL, 1LL, 2LL, 3LL, 4LL, 5LL, static_cast<long long>(kNoCallMode)}) {
        EXPECT_EQ(morvane::frame::wantsOutputs(mode), mode == 0 || mode == 4) << mode;
        EXPECT_EQ(morvane::frame::wantsDerivativesMode(mode), mode == 3 || mode == 4) << mode;
    }
}

// Cells count from 1, so cell k starts at byte 8 * (k - 1). A reader that converted the double
// instead of taking its bits would return 3 for cell 1.
TEST(Input, ReadsIntegerCellsAsIntegersNotDoubles) {
    unsigned char cells[16];
    const int64_t integer = -3;
    const double real = 3.0;
    std::memcpy(cells, &real, 8);
    std::memcpy(cells + 8, &integer, 8);
    const morvane::frame::Input input(cells);
    EXPECT_EQ(input.real(1), 3.0);
    EXPECT_NE(input.integer(1), 3);  // the double 3.0 is not the integer 3
    EXPECT_EQ(input.integer(2), -3);
}

TEST(DerivativeBlock, FillsWriteExactlyRowsTimesColumns) {
    double storage[8];
    for (double& v : storage) v = -1.0;
    // The block covers storage[1] to storage[6], which leaves one sentinel of -1 on either side to
    // show a fill that runs too far.
    morvane::frame::DerivativeBlock block(storage + 1, 2, 3);
    block.fillIdentity();
    EXPECT_EQ(storage[0], -1.0);
    EXPECT_EQ(storage[7], -1.0);
    // Storage is by columns: with 2 rows, element (2, 2) sits at (2 - 1) * 2 + (2 - 1) = 3, and
    // the third column stays zero.
    const double identity[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(storage[1 + i], identity[i]) << i;
    block.fill(2.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(storage[1 + i], 2.0);

    // A tall array: the ones stop at the last column.
    double tall[6];
    // With 3 rows the second one moves to index 1 * 3 + 1 = 4. The array starts uninitialised, so
    // the fill has to write the zeros as well.
    morvane::frame::DerivativeBlock(tall, 3, 2).fillIdentity();
    const double tallIdentity[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tall[i], tallIdentity[i]) << i;

    // No row or no column: nothing is written.
    morvane::frame::DerivativeBlock(storage, 0, 3).fill(9.0);
    morvane::frame::DerivativeBlock(storage, 3, -1).fillIdentity();
    EXPECT_EQ(storage[0], -1.0);
}

TEST(ListRecord, LeadingBlankTextsAsTheyStandIntegersRightJustified) {
    morvane::testhost::StdoutCapture capture;
    // The lowest int64_t is written as a difference because its magnitude alone does not fit a
    // long long literal. It follows its text without padding, while the 2 is padded on the left.
    morvane::frame::ListRecord().text("Real port ").integer(2).text(" is at ").integer(-9223372036854775807LL - 1).write();
    int64_t status = 0;
    morvane::frame::terminate(&status, -3);
    // The capture ends before the first assertion, so that a failure message reaches the real
    // standard output instead of the temporary file.
    const auto lines = morvane::testhost::splitLines(capture.stop());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Real port                    2 is at -9223372036854775808");
    EXPECT_EQ(lines[1], " Execution terminated!");
    EXPECT_EQ(status, -3);
}

}  // namespace
