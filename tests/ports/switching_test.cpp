// SPDX-License-Identifier: Apache-2.0
// SU55IF_PRTSWTCH through the loaded library: the layout checks with their
// records and status in every call mode, the switch count, the current
// positions (also for negative and unrepresentable counts), the all-ones
// derivatives, nothing written outside the host's arrays.
#include "support.h"

namespace {

using namespace portstest;

constexpr const char* kName = "SU55IF_PRTSWTCH";
constexpr double kTwoTo63 = 9223372036854775808.0;

// One use of the procedure.  outputDims holds a wrong length on purpose:
// the output is as long as the input array, whatever outputDims says.
Call switching(int64_t ports, const std::vector<int64_t>& initial, double time,
               double interval, int64_t hold = 0) {
    Call call;
    call.integerInput(ports);
    call.integerArray(initial);
    call.realInput(time);
    call.realInput(interval);
    call.integerInput(hold);
    call.output(initial.size(), {999});
    call.status(kHostStatus);
    call.nullSlots({9, 10});
    return call;
}

std::vector<double> positionsAt(int64_t ports, const std::vector<int64_t>& initial, double time,
                                double interval, int64_t hold = 0) {
    Call call = switching(ports, initial, time, interval, hold);
    const auto lines = runCaptured(call, kName, 0.0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(call.statusValue(), kHostStatus);
    EXPECT_TRUE(call.intact());
    return call.outputs(1);
}

TEST(PortSwitching, EightPortsFourRealPorts) {
    const struct {
        double time;
        std::vector<double> expected;
    } cases[] = {
        {0.0, {1, 3, 5, 7}},
        {9.999, {1, 3, 5, 7}},
        {10.0, {2, 4, 6, 8}},
        {25.0, {3, 5, 7, 1}},       // k = 2
        {30.0, {4, 6, 8, 2}},       // exactly three intervals
        {std::nextafter(30.0, 0.0), {3, 5, 7, 1}},  // just below: truncation
        {80.0, {1, 3, 5, 7}},       // k = 8: the initial layout returns
        {95.0, {2, 4, 6, 8}},       // k = 9
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionsAt(8, {1, 3, 5, 7}, c.time, 10.0), c.expected) << c.time;
}

TEST(PortSwitching, CountsWhatTheDivisionYieldsNotWhatItShould) {
    // 0.3 / 0.1 is 2.9999999999999996 in doubles: two switches, not three.
    EXPECT_EQ(positionsAt(4, {1, 2}, 0.3, 0.1), (std::vector<double>{3, 4}));
}

TEST(PortSwitching, HoldAndZeroIntervalKeepTheInitialLayout) {
    const std::vector<double> initial = {2, 5, 1};
    EXPECT_EQ(positionsAt(5, {2, 5, 1}, 35.0, 10.0, 1), initial);
    EXPECT_EQ(positionsAt(5, {2, 5, 1}, 35.0, 10.0, -4), initial);
    EXPECT_EQ(positionsAt(5, {2, 5, 1}, 35.0, 0.0), initial);
    EXPECT_EQ(positionsAt(5, {2, 5, 1}, 35.0, -0.0), initial);
    // A hold flag wins over a quotient that would be NaN.
    EXPECT_EQ(positionsAt(5, {2, 5, 1}, kInf, kInf, 1), initial);
}

TEST(PortSwitching, NegativeCountsMoveBackwardsAndStayOnTheLoop) {
    const struct {
        double time, interval;
        std::vector<double> expected;
    } cases[] = {
        {-5.0, 10.0, {1, 3, 5, 7}},    // -0.5 truncates to k = 0
        {-15.0, 10.0, {8, 2, 4, 6}},   // k = -1: port 1 goes back to port 8
        {15.0, -10.0, {8, 2, 4, 6}},   // a negative interval likewise
        {-85.0, 10.0, {1, 3, 5, 7}},   // k = -8
        {-95.0, 10.0, {8, 2, 4, 6}},   // k = -9
        {-25.0, 10.0, {7, 1, 3, 5}},   // k = -2
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionsAt(8, {1, 3, 5, 7}, c.time, c.interval), c.expected)
            << c.time << " / " << c.interval;
}

TEST(PortSwitching, UnrepresentableQuotientCountsNoSwitch) {
    const struct {
        double time, interval;
    } cases[] = {
        {kNaN, 10.0}, {10.0, kNaN}, {kInf, 10.0}, {-kInf, 10.0}, {kInf, kInf},
        {1e300, 1e-300}, {kTwoTo63, 1.0}, {-1e19, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionsAt(8, {1, 3, 5, 7}, c.time, c.interval),
                  (std::vector<double>{1, 3, 5, 7}))
            << c.time << " / " << c.interval;
}

TEST(PortSwitching, CountsAtTheEndsOfTheIntegerRange) {
    // -2^63 is a count; -2^63 mod 5 = 2.  The largest double below 2^63,
    // 2^63 - 1024, leaves 4 modulo 5.
    EXPECT_EQ(positionsAt(5, {1, 2, 3}, -kTwoTo63, 1.0), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(positionsAt(5, {1, 2, 3}, 9223372036854774784.0, 1.0),
              (std::vector<double>{5, 1, 2}));
    // The largest loop: k + p - 1 would overflow.
    const int64_t n = std::numeric_limits<int64_t>::max();
    const int64_t k = 9223372036854774784;  // n - 1023
    EXPECT_EQ(positionsAt(n, {n, 1}, 9223372036854774784.0, 1.0),
              (std::vector<double>{static_cast<double>(k), static_cast<double>(k + 1)}));
}

TEST(PortSwitching, LayoutChecksInOrderWithTheirRecordsInEveryCallMode) {
    const struct {
        int64_t ports;
        std::vector<int64_t> initial;
        int64_t status;
        std::string record;
    } cases[] = {
        {8, {2, 9}, -1,
         Record().text("Real port ").integer(2).text(" initial position is beyond port ").integer(8)},
        {8, {0, 9}, -2, Record().text("Real port ").integer(1).text(" initial position is less than 1")},
        {8, {4, 2, 4}, -3,
         Record().text("Real port ").integer(1).text(" shares the same initial port as real port ").integer(3)},
        {8, {5, 3, 3}, -3,
         Record().text("Real port ").integer(2).text(" shares the same initial port as real port ").integer(3)},
        // Real port 1's partner is found before real port 2 is looked at.
        {8, {4, 9, 4}, -3,
         Record().text("Real port ").integer(1).text(" shares the same initial port as real port ").integer(3)},
        {8, {3, -7}, -2, Record().text("Real port ").integer(2).text(" initial position is less than 1")},
        // With no port on the loop every real port fails a range test.
        {0, {1}, -1,
         Record().text("Real port ").integer(1).text(" initial position is beyond port ").integer(0)},
        {-5, {-7}, -2, Record().text("Real port ").integer(1).text(" initial position is less than 1")},
        {8, {std::numeric_limits<int64_t>::min()}, -2,
         Record().text("Real port ").integer(1).text(" initial position is less than 1")},
    };
    for (const auto& c : cases) {
        for (const auto& m : kModes) {
            Call call = switching(c.ports, c.initial, 25.0, 10.0);
            call.derivatives(2, 3);
            const auto lines = runCaptured(call, kName, m.mode);
            EXPECT_EQ(lines, (std::vector<std::string>{c.record, kTerminated})) << m.mode;
            EXPECT_EQ(call.statusValue(), c.status) << m.mode;
            EXPECT_EQ(call.outputs(1), filled(c.initial.size(), kUntouched)) << m.mode;
            EXPECT_EQ(call.derivativeValues(), filled(6, kUntouchedD)) << m.mode;
            EXPECT_TRUE(call.intact());
        }
    }
}

TEST(PortSwitching, CallModesDecideWhatIsWritten) {
    for (const auto& m : kModes) {
        Call call = switching(8, {1, 3, 5, 7}, 25.0, 10.0);
        call.derivatives(4, 5);
        const auto lines = runCaptured(call, kName, m.mode);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(call.outputs(1), (m.outputs ? std::vector<double>{3, 5, 7, 1} : filled(4, kUntouched)))
            << m.mode;
        EXPECT_EQ(call.derivativeValues(), filled(20, m.derivatives ? 1.0 : kUntouchedD)) << m.mode;
        EXPECT_EQ(call.statusValue(), kHostStatus);
        EXPECT_TRUE(call.intact());
    }
}

TEST(PortSwitching, NoRealPortsNothingCheckedDerivativesStillFilled) {
    for (const auto& m : kModes) {
        // A loop of no ports would fail any real port; with none it passes.
        Call call = switching(-1, {}, 25.0, 10.0);
        call.derivatives(2, 2);
        const auto lines = runCaptured(call, kName, m.mode);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(call.derivativeValues(), filled(4, m.derivatives ? 1.0 : kUntouchedD)) << m.mode;
        EXPECT_EQ(call.statusValue(), kHostStatus);
        EXPECT_TRUE(call.intact());
    }
}

TEST(PortSwitching, NoDerivativesWithoutRowsOrColumns) {
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{0, 3}, {3, 0}, {-2, -2}}) {
        Call call = switching(8, {1, 3}, 10.0, 10.0);
        call.derivativesStorage(0, rows, cols);
        call.run(procedure(kName), 4.0);
        EXPECT_EQ(call.outputs(1), (std::vector<double>{2, 4}));
        EXPECT_TRUE(call.intact());
    }
}

TEST(PortSwitching, ReadsAndWritesAtTheHostsOffsets) {
    Call call;
    call.skipInputCells(2);
    call.integerInput(6);
    call.skipInputCells(1);
    call.integerArray({6, 2});
    call.skipInputCells(3);
    call.realInput(7.5);
    call.realInput(2.5);
    call.skipInputCells(1);
    call.integerInput(0);
    call.skipOutputCells(3);
    call.output(2, {2});
    call.run(procedure(kName), 0.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{3, 5}));  // k = 3
    EXPECT_TRUE(call.intact());
}

}  // namespace
