// SPDX-License-Identifier: Apache-2.0
// Tear variables through the loaded library: bit-exact copies, also between
// overlapping parts of one host buffer, unit and identity derivatives, every
// call-mode rule, nothing written outside the host's arrays.
#include "host.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::fromBits;
using morvane::testhost::GuardedCells;
using morvane::testhost::procedure;

constexpr double kUntouched = -7.25;   // initial output value of a Call
constexpr double kUntouchedD = -3.5;   // initial derivative value of a Call

struct ModeCase {
    double mode;
    bool outputs;
    bool derivatives;
};
// Truncation toward zero; only 0, 3 and 4 mean something.
const ModeCase kModes[] = {
    {0.0, true, false},  {-0.7, true, false}, {4.0, true, true},   {4.5, true, true},
    {3.0, false, true},  {3.9, false, true},  {1.0, false, false}, {2.0, false, false},
    {5.0, false, false}, {-3.0, false, false}, {std::nan(""), false, false},
    {std::numeric_limits<double>::infinity(), false, false}, {1e300, false, false},
};

TEST(TearScalar, CallModesDecideWhatIsWritten) {
    for (const auto& m : kModes) {
        Call call;
        call.realInput(2.5);
        call.output(1);
        call.derivatives(2, 2);
        call.status(77);
        // Slots the procedure does not use are null.
        call.nullSlots({2, 4, 9, 10});
        call.run(procedure("SU55IF_TEARSCALAR"), m.mode);
        EXPECT_EQ(call.out(1), m.outputs ? 2.5 : kUntouched) << m.mode;
        for (double d : call.derivativeValues()) EXPECT_EQ(d, m.derivatives ? 1.0 : kUntouchedD) << m.mode;
        EXPECT_EQ(call.statusValue(), 77);
        EXPECT_TRUE(call.intact());
    }
}

TEST(TearScalar, CopiesTheBitsOfSignedZeroAndNaNPayloads) {
    for (uint64_t pattern : {uint64_t{bits(-0.0)}, uint64_t{0x7ff0000000000123ULL}, uint64_t{0xfff8000000abcdefULL}, uint64_t{1}}) {
        Call call;
        call.realInput(fromBits(pattern));
        call.output(1);
        call.run(procedure("SU55IF_TEARSCALAR"), 0.0);
        EXPECT_EQ(bits(call.out(1)), pattern);
        EXPECT_TRUE(call.intact());
    }
}

TEST(TearScalar, NoDerivativesWithoutRowsOrColumns) {
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{0, 1}, {1, 0}, {-1, 5}}) {
        Call call;
        call.realInput(1.0);
        call.output(1);
        call.derivativesStorage(0, rows, cols);
        call.run(procedure("SU55IF_TEARSCALAR"), 4.0);
        EXPECT_EQ(call.out(1), 1.0);
        EXPECT_TRUE(call.intact());
    }
}

TEST(TearScalar, ReadsAndWritesAtTheHostsOffsets) {
    Call call;
    call.skipInputCells(3, 11.0);
    call.realInput(-4.0);  // at offset 4
    call.skipOutputCells(2);
    call.output(1);  // at offset 5, behind guard cells
    call.run(procedure("SU55IF_TEARSCALAR"), 0.0);
    EXPECT_EQ(call.inputOffsets().front(), 4);
    EXPECT_EQ(call.outputOffsets().front(), 5);
    EXPECT_EQ(call.out(1), -4.0);
    EXPECT_TRUE(call.intact());
}

TEST(TearVector, CopiesNElementsBitForBit) {
    const std::vector<double> values = {1.0, -0.0, fromBits(0x7ff4000000000001ULL), 1e-310, -2.5};
    Call call;
    call.realArray(values);
    call.output(values.size(), {static_cast<int64_t>(values.size())});
    call.nullSlots({9, 10});
    call.run(procedure("SU55IF_TEARVECTOR1D"), 0.0);
    const auto out = call.outputs(1);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(bits(out[i]), bits(values[i])) << i;
    EXPECT_TRUE(call.intact());
}

TEST(TearVector, CopiesNothingForEmptyOrNegativeLength) {
    for (int64_t n : {0, -1, -100}) {
        Call call;
        call.realArray({}, {n});
        call.output(3);
        call.run(procedure("SU55IF_TEARVECTOR1D"), 4.0);
        for (double v : call.outputs(1)) EXPECT_EQ(v, kUntouched);
        EXPECT_TRUE(call.intact());
    }
}

TEST(TearVector, CallModesAndTheIdentityPattern) {
    for (const auto& m : kModes) {
        Call call;
        call.realArray({3.0, 4.0});
        call.output(2, {2});
        call.derivatives(2, 3);
        call.run(procedure("SU55IF_TEARVECTOR1D"), m.mode);
        EXPECT_EQ(call.out(1, 1), m.outputs ? 3.0 : kUntouched) << m.mode;
        EXPECT_EQ(call.out(1, 2), m.outputs ? 4.0 : kUntouched) << m.mode;
        for (int64_t j = 1; j <= 3; ++j)
            for (int64_t i = 1; i <= 2; ++i)
                EXPECT_EQ(call.derivative(i, j), m.derivatives ? (i == j ? 1.0 : 0.0) : kUntouchedD)
                    << m.mode << " at " << i << "," << j;
        EXPECT_TRUE(call.intact());
    }
}

TEST(TearVector, TallDerivativeArrayStopsTheOnesAtTheLastColumn) {
    Call call;
    call.realArray({1.0, 2.0, 3.0});
    call.output(3);
    call.derivatives(3, 2);
    call.run(procedure("SU55IF_TEARVECTOR1D"), 3.0);
    const std::vector<double> expected = {1, 0, 0, 0, 1, 0};
    EXPECT_EQ(call.derivativeValues(), expected);
    EXPECT_TRUE(call.intact());
}

// A host may hand over one buffer as both `inputs` and `outputs`, with the
// output starting anywhere relative to the input: before it, after it,
// inside it or on it.  The result is that of memmove: the output holds the
// input as it was before the call.  Nothing outside the buffer's n + shift
// cells is written.
TEST(TearVector, OverlappingInputAndOutputGiveWhatMemmoveGives) {
    for (const int64_t n : {int64_t{1}, int64_t{2}, int64_t{7}, int64_t{64}, int64_t{1000}}) {
        for (const int64_t shift : std::vector<int64_t>{-n - 1, -n, -n + 1, -3, -1, 0, 1, 3, n - 1, n, n + 1}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", output at input " << std::showpos << shift);
            // The input at cell first, the output at cell first + shift
            // (1-based positions in the one buffer).
            const int64_t first = shift < 0 ? 1 - shift : 1;
            const auto cells = static_cast<std::size_t>(first + n - 1 + (shift > 0 ? shift : 0));
            GuardedCells buffer(cells);
            std::vector<double> values(cells);
            for (std::size_t i = 0; i < cells; ++i)
                values[i] = fromBits(0x3ff0000000000000ULL + 0x10000000001ULL * (i + 1));
            std::memcpy(buffer.data(), values.data(), cells * 8);
            std::vector<double> expected = values;
            std::memmove(expected.data() + (first + shift - 1), expected.data() + (first - 1),
                         static_cast<std::size_t>(n) * 8);

            const int64_t dims[] = {n};
            const int64_t inputOffset[] = {first};
            const int64_t outputOffset[] = {first + shift};
            const int64_t zero = 0;
            const double mode = 0.0;
            int64_t status = -9;
            procedure("SU55IF_TEARVECTOR1D")(buffer.data(), dims, buffer.reals(), dims, inputOffset,
                                             outputOffset, &status, nullptr, nullptr, nullptr,
                                             nullptr, &zero, &zero, &mode);
            std::vector<double> got(cells);
            std::memcpy(got.data(), buffer.data(), cells * 8);
            for (std::size_t i = 0; i < cells; ++i) ASSERT_EQ(bits(got[i]), bits(expected[i])) << "cell " << i + 1;
            EXPECT_TRUE(buffer.intact());
            EXPECT_EQ(status, -9);
        }
    }
}

}  // namespace
