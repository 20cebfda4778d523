// SPDX-License-Identifier: Apache-2.0
// SU55IF_ACTREC through the loaded library: the record of the current step
// of the switching cycle, negative and unrepresentable counts, a cycle of no
// steps, the call modes and the all-zero derivatives.
#include "support.h"

namespace {

using namespace portstest;

constexpr const char* kName = "SU55IF_ACTREC";

// inputDims and the workspace are not used: the host may pass null.
Call activeRecord(int64_t steps, double time, double interval, int64_t hold, int64_t records) {
    Call call;
    call.integerInput(steps);
    call.realInput(time);
    call.realInput(interval);
    call.integerInput(hold);
    call.output(records > 0 ? static_cast<std::size_t>(records) : 3, {records});
    call.status(kHostStatus);
    call.nullSlots({2, 9, 10});
    return call;
}

std::vector<double> recordAt(int64_t steps, double time, double interval, int64_t hold,
                             int64_t records) {
    Call call = activeRecord(steps, time, interval, hold, records);
    call.run(procedure(kName), 0.0);
    EXPECT_EQ(call.statusValue(), kHostStatus);
    EXPECT_TRUE(call.intact());
    return call.outputs(1);
}

TEST(ActiveRecord, FourStepCycle) {
    const struct {
        double time;
        std::vector<double> expected;
    } cases[] = {
        {0.0, {1, 0, 0, 0}},  {15.0, {0, 1, 0, 0}}, {35.0, {0, 0, 0, 1}},
        {40.0, {1, 0, 0, 0}}, {65.0, {0, 0, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(recordAt(4, c.time, 10.0, 0, 4), c.expected) << c.time;
}

TEST(ActiveRecord, SelectionsOfRecordOne) {
    const std::vector<double> first = {1, 0, 0, 0};
    EXPECT_EQ(recordAt(4, 35.0, 10.0, 1, 4), first);    // hold
    EXPECT_EQ(recordAt(4, 35.0, 0.0, 0, 4), first);     // zero interval
    EXPECT_EQ(recordAt(4, -5.0, 10.0, 0, 4), first);    // -0.5 truncates to 0
    // Quotients that no 64-bit count holds count no switch.
    for (auto [time, interval] : {std::pair<double, double>{kNaN, 10.0}, {10.0, kNaN},
                                  {kInf, 10.0}, {-kInf, 1.0}, {1e300, 1e-300},
                                  {9223372036854775808.0, 1.0}})
        EXPECT_EQ(recordAt(4, time, interval, 0, 4), first) << time << " / " << interval;
}

TEST(ActiveRecord, StepsWithoutARecordLeaveAllZeros) {
    EXPECT_EQ(recordAt(4, 35.0, 10.0, 0, 2), (std::vector<double>{0, 0}));    // record 4 of 2
    EXPECT_EQ(recordAt(4, -15.0, 10.0, 0, 4), (std::vector<double>{0, 0, 0, 0}));  // r = -1
    // A cycle longer than the record vector never reaches records 5 and 6.
    for (double time : {0.0, 10.0, 20.0, 30.0, 40.0, 50.0}) {
        const auto v = recordAt(4, time, 10.0, 0, 6);
        EXPECT_EQ(v[4], 0.0);
        EXPECT_EQ(v[5], 0.0);
    }
}

TEST(ActiveRecord, CycleOfNoStepsSelectsNothing) {
    for (double time : {0.0, 15.0, -15.0})
        EXPECT_EQ(recordAt(0, time, 10.0, 0, 3), (std::vector<double>{0, 0, 0})) << time;
    EXPECT_EQ(recordAt(0, 15.0, 10.0, 1, 3), (std::vector<double>{0, 0, 0}));
}

TEST(ActiveRecord, NegativeStepCountUsesTheTruncatedRemainder) {
    EXPECT_EQ(recordAt(-3, 40.0, 10.0, 0, 3), (std::vector<double>{0, 1, 0}));   // 4 rem -3 = 1
    EXPECT_EQ(recordAt(-3, -40.0, 10.0, 0, 3), (std::vector<double>{0, 0, 0}));  // -4 rem -3 = -1
    // k rem -1 is 0 even for the most negative count.
    EXPECT_EQ(recordAt(-1, -9223372036854775808.0, 1.0, 0, 2), (std::vector<double>{1, 0}));
    EXPECT_EQ(recordAt(std::numeric_limits<int64_t>::min(), -9223372036854775808.0, 1.0, 0, 2),
              (std::vector<double>{1, 0}));
}

TEST(ActiveRecord, EmptyRecordVectorIsNotTouched) {
    for (int64_t records : {0, -2}) {
        Call call = activeRecord(4, 15.0, 10.0, 0, records);
        call.derivatives(1, 1);
        call.run(procedure(kName), 4.0);
        EXPECT_EQ(call.outputs(1), filled(3, kUntouched));
        EXPECT_EQ(call.derivativeValues(), filled(1, 0.0));
        EXPECT_TRUE(call.intact());
    }
}

TEST(ActiveRecord, CallModesDecideWhatIsWritten) {
    for (const auto& m : kModes) {
        Call call = activeRecord(4, 15.0, 10.0, 0, 4);
        call.derivatives(4, 4);
        call.run(procedure(kName), m.mode);
        EXPECT_EQ(call.outputs(1), (m.outputs ? std::vector<double>{0, 1, 0, 0} : filled(4, kUntouched)))
            << m.mode;
        EXPECT_EQ(call.derivativeValues(), filled(16, m.derivatives ? 0.0 : kUntouchedD)) << m.mode;
        EXPECT_EQ(call.statusValue(), kHostStatus);
        EXPECT_TRUE(call.intact());
    }
    Call call = activeRecord(4, 15.0, 10.0, 0, 2);
    call.derivativesStorage(0, 0, 4);
    call.run(procedure(kName), 4.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{0, 1}));
    EXPECT_TRUE(call.intact());
}

}  // namespace
