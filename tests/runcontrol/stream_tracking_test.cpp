// SPDX-License-Identifier: Apache-2.0
// Stream tracking through the loaded library: the delay over a change of
// passage time and over a stop, the resets, the call modes that only report
// the status, the time taken whatever the kind of the answer, and short
// workspaces.
#include "host.h"
#include "host_link.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using morvane::runcontroltest::HostLinkedTest;
using morvane::runcontroltest::installHost;
using morvane::runcontroltest::serveTime;
using morvane::testhost::Call;
using morvane::testhost::FakeOptionsHandler;
using morvane::testhost::procedure;
using morvane::testhost::splitLines;
using morvane::testhost::StdoutCapture;

constexpr double kUntouched = -7.25;  // initial output value of a Call
using Record = std::vector<double>;   // changeTime, passageTime, newPassageTime,
                                      // stopStart, stopDuration, resumeTime

// One use of SU55IF_TRCKRSTM with the host's clock.  The slots it does not
// use are null, derivatives among them.
class Tracker {
public:
    Tracker(FakeOptionsHandler& handler, std::size_t cells = 6) : handler_(handler) {
        call_.realInput(0.0);  // rate
        call_.realInput(0.0);  // quantity
        call_.output(1);
        call_.workspace(cells);
        call_.nullSlots({2, 4, 8, 11, 12, 13});
    }
    // One call at time t; returns the delay output as it stands after it.
    double at(double t, double rate, double quantity, double mode = 0.0) {
        serveTime(handler_, t);
        call_.setReal(1, rate);
        call_.setReal(2, quantity);
        call_.status(-9);
        call_.run(procedure("SU55IF_TRCKRSTM"), mode);
        EXPECT_EQ(call_.statusValue(), 1) << "t = " << t;
        return call_.out(1);
    }
    // Sets the record (the workspace is laid out by a call that touches
    // nothing but the status).
    void setRecord(const Record& values) {
        at(1.0, 0.0, 0.0, 3.0);
        for (std::size_t i = 0; i < values.size(); ++i) call_.workspaceData()[i] = values[i];
    }
    Record record() const { return call_.workspaceValues(); }
    Call& call() { return call_; }

private:
    FakeOptionsHandler& handler_;
    Call call_;
};

class StreamTracking : public HostLinkedTest {
protected:
    void SetUp() override {
        HostLinkedTest::SetUp();
        installHost(nullptr, &handler);
    }
    FakeOptionsHandler handler;
};

TEST_F(StreamTracking, AChangeOfPassageTimeMovesTheDelayAlongAStraightLine) {
    Tracker tr(handler);
    EXPECT_EQ(tr.at(1.0, 2.0, 10.0), 5.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 0, 0, 0}));
    // The passage time becomes 10 at t = 2: from delay 5 at t = 2 to 10 at
    // t = 12.
    EXPECT_EQ(tr.at(2.0, 2.0, 20.0), 5.0);
    EXPECT_EQ(tr.record(), (Record{2, 5, 10, 0, 0, 0}));
    EXPECT_EQ(tr.at(7.0, 2.0, 20.0), 7.5);
    EXPECT_EQ(tr.at(11.0, 2.0, 20.0), 9.5);
    EXPECT_EQ(tr.record(), (Record{2, 5, 10, 0, 0, 0}));
    EXPECT_EQ(tr.at(12.0, 2.0, 20.0), 10.0);
    EXPECT_EQ(tr.record(), (Record{0, 10, 0, 0, 0, 0}));
    EXPECT_EQ(tr.at(13.0, 2.0, 20.0), 10.0);
    EXPECT_TRUE(tr.call().intact());
}

TEST_F(StreamTracking, AnotherPassageTimeDuringAChangeBecomesTheTarget) {
    Tracker tr(handler);
    tr.at(1.0, 2.0, 10.0);
    tr.at(2.0, 2.0, 20.0);  // towards 10 from t = 2
    const double d = tr.at(4.0, 2.0, 30.0);
    EXPECT_EQ(tr.record(), (Record{2, 5, 15, 0, 0, 0}));
    EXPECT_EQ(d, (0.0 + 5.0) - (4.0 - 2.0) * (5.0 - 15.0) / 15.0);
    // The change still counts from t = 2 and completes at 2 + 15.
    tr.at(16.0, 2.0, 30.0);
    EXPECT_EQ(tr.record(), (Record{2, 5, 15, 0, 0, 0}));
    EXPECT_EQ(tr.at(17.0, 2.0, 30.0), 15.0);
    EXPECT_EQ(tr.record(), (Record{0, 15, 0, 0, 0, 0}));
}

TEST_F(StreamTracking, AStopAddsItsDurationUntilOnePassageTimeAfterTheRestart) {
    Tracker tr(handler);
    EXPECT_EQ(tr.at(1.0, 2.0, 10.0), 5.0);
    EXPECT_EQ(tr.at(3.0, 0.0, 10.0), 5.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 3, 0, 0}));
    EXPECT_EQ(tr.at(4.0, 0.0, 10.0), 6.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 3, 1, 0}));
    EXPECT_EQ(tr.at(5.0, 2.0, 10.0), 6.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 3, 1, 5}));
    EXPECT_EQ(tr.at(9.5, 2.0, 10.0), 6.0);
    EXPECT_EQ(tr.at(10.0, 2.0, 10.0), 5.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 0, 0, 0}));
    EXPECT_TRUE(tr.call().intact());
}

TEST_F(StreamTracking, AStopSeenInOneCallOnlyLeavesNoStartBehind) {
    // The rate is 0 in a single call: the stop has no duration, and the
    // restart drops its start, so a later stop is timed from its own start.
    Tracker tr(handler);
    tr.at(1.0, 2.0, 10.0);
    EXPECT_EQ(tr.at(3.0, 0.0, 10.0), 5.0);
    EXPECT_EQ(tr.at(4.0, 2.0, 10.0), 5.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 0, 0, 0}));
    EXPECT_EQ(tr.at(100.0, 0.0, 10.0), 5.0);
    EXPECT_EQ(tr.at(101.0, 0.0, 10.0), 6.0);
    EXPECT_TRUE(tr.call().intact());
}

TEST_F(StreamTracking, ANegativeOrNaNRateIsAStopToo) {
    for (double rate : {-1.0, std::nan("")}) {
        Tracker tr(handler);
        tr.at(1.0, 2.0, 10.0);
        tr.at(3.0, rate, 10.0);
        EXPECT_EQ(tr.at(4.5, rate, 10.0), 6.5) << rate;
        EXPECT_EQ(tr.record(), (Record{0, 5, 0, 3, 1.5, 0})) << rate;
    }
}

TEST_F(StreamTracking, AStopDuringAChangeEndsWithTheChange) {
    Tracker tr(handler);
    tr.at(1.0, 2.0, 10.0);
    tr.at(2.0, 2.0, 20.0);                  // towards 10 from t = 2
    EXPECT_EQ(tr.at(4.0, 0.0, 20.0), 6.0);  // stopped from t = 4
    EXPECT_EQ(tr.at(6.0, 0.0, 20.0), 9.0);  // 2 stopped
    EXPECT_EQ(tr.at(7.0, 2.0, 20.0), 9.5);  // running again from t = 7
    EXPECT_EQ(tr.record(), (Record{2, 5, 10, 4, 2, 7}));
    EXPECT_EQ(tr.at(8.0, 2.0, 20.0), 10.0);
    EXPECT_EQ(tr.record(), (Record{2, 5, 10, 4, 2, 7}));
    // The change completes at t = 12 and clears the stop with it, before
    // the stop's own end at 7 + 10.
    EXPECT_EQ(tr.at(12.0, 2.0, 20.0), 10.0);
    EXPECT_EQ(tr.record(), (Record{0, 10, 0, 0, 0, 0}));
}

TEST_F(StreamTracking, TheDelayIsNotWrittenForANegativePassageTimeOrAZeroOneDuringAChange) {
    struct Case {
        Record before;
        double rate, quantity;
        Record after;
    };
    const Case cases[] = {
        // A stopped stream whose passage time is negative.
        {{0, -1, 0, 0, 0, 0}, 0.0, 10.0, {0, -1, 0, 3, 0, 0}},
        // Passage time 0 with a change under way: no rule applies.
        {{1, 0, 4, 0, 0, 0}, 2.0, 8.0, {1, 0, 4, 0, 0, 0}},
        // NaN passage time: a change towards the new one starts.
        {{0, std::nan(""), 0, 0, 0, 0}, 2.0, 8.0, {3, std::nan(""), 4, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Tracker tr(handler);
        tr.setRecord(c.before);
        EXPECT_EQ(tr.at(3.0, c.rate, c.quantity), kUntouched);
        const Record after = tr.record();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (std::isnan(c.after[i]))
                EXPECT_TRUE(std::isnan(after[i])) << i;
            else
                EXPECT_EQ(after[i], c.after[i]) << i;
        }
        EXPECT_TRUE(tr.call().intact());
    }
}

TEST_F(StreamTracking, ModesOtherThanZeroOnlyAskTheTimeAndWriteTheStatus) {
    const Record record{2, 5, 10, 4, 2, 7};
    for (double mode : {3.0, 4.0, 2.0, 3.9, 5.0, -1.0, std::nan("")}) {
        Tracker tr(handler);
        tr.setRecord(record);
        handler.requests.clear();
        EXPECT_EQ(tr.at(8.0, 2.0, 20.0, mode), kUntouched) << mode;
        EXPECT_EQ(handler.requests, (std::vector<int32_t>{31})) << mode;
        EXPECT_EQ(tr.record(), record) << mode;
        EXPECT_TRUE(tr.call().intact());
    }
}

TEST_F(StreamTracking, ModeOneAndModeZeroAtTheStartClearTheWholeWorkspace) {
    // Mode 1 (and 1.7, truncated) at any time clears every element, also
    // beyond the six of the record, and writes no delay.
    for (double mode : {1.0, 1.7}) {
        Tracker tr(handler, 9);
        tr.setRecord(Record(9, 3.5));
        EXPECT_EQ(tr.at(8.0, 2.0, 10.0, mode), kUntouched);
        EXPECT_EQ(tr.record(), Record(9, 0.0));
        EXPECT_TRUE(tr.call().intact());
    }
    // Mode 0 at t <= 0 clears them and then tracks from the fresh record.
    for (double t : {0.0, -2.0}) {
        Tracker tr(handler, 9);
        tr.setRecord(Record(9, 3.5));
        EXPECT_EQ(tr.at(t, 4.0, 10.0), 2.5);
        EXPECT_EQ(tr.record(), (Record{0, 2.5, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(tr.call().intact());
    }
}

TEST_F(StreamTracking, TheTimeIsTakenWhateverTheKindOfTheAnswer) {
    Tracker tr(handler);
    tr.setRecord({0, 5, 0, 0, 0, 0});
    handler.answers[31] = {-1, 0, 3.0};  // refused, but the time is there
    handler.requests.clear();
    tr.call().setReal(1, 0.0);
    tr.call().setReal(2, 10.0);
    tr.call().run(procedure("SU55IF_TRCKRSTM"), 0.0);
    EXPECT_EQ(tr.record(), (Record{0, 5, 0, 3, 0, 0}));
    EXPECT_EQ(tr.call().out(1), 5.0);
    EXPECT_EQ(tr.call().statusValue(), 1);
}

TEST_F(StreamTracking, WithoutHandlerEveryCallStartsAFreshRecordAtTimeZero) {
    installHost(nullptr, nullptr);
    Call call;
    call.realInput(4.0);
    call.realInput(10.0);
    call.output(1);
    call.workspace(6, 1.5);
    StdoutCapture out;
    call.run(procedure("SU55IF_TRCKRSTM"), 0.0);
    EXPECT_EQ(splitLines(out.stop()),
              (std::vector<std::string>{
                  "Error: QVX Solver options not available, QVX_RQST_F 31 refused"}));
    EXPECT_EQ(call.out(1), 2.5);
    EXPECT_EQ(call.workspaceValues(), (Record{0, 2.5, 0, 0, 0, 0}));
    EXPECT_EQ(call.statusValue(), 1);
    EXPECT_TRUE(call.intact());
}

TEST_F(StreamTracking, AShortWorkspaceIsOnlyClearedAndNoDelayIsWritten) {
    // Real short workspaces between guard zones.
    for (std::size_t cells : {5u, 1u}) {
        Tracker tr(handler, cells);
        tr.setRecord(Record(cells, 3.5));
        EXPECT_EQ(tr.at(8.0, 2.0, 10.0), kUntouched) << cells;
        EXPECT_EQ(tr.record(), Record(cells, 3.5)) << cells;
        EXPECT_EQ(tr.at(0.0, 2.0, 10.0), kUntouched) << cells;
        EXPECT_EQ(tr.record(), Record(cells, 0.0)) << cells;
        tr.setRecord(Record(cells, 3.5));
        EXPECT_EQ(tr.at(8.0, 2.0, 10.0, 1.0), kUntouched) << cells;
        EXPECT_EQ(tr.record(), Record(cells, 0.0)) << cells;
        EXPECT_TRUE(tr.call().intact());
    }
    // The length slot decides, whatever lies behind it: a length of 3
    // clears three elements, 0 and below none.
    for (int64_t length : {3, 0, -2}) {
        Tracker tr(handler);
        tr.call().workspaceLength(length);
        tr.setRecord(Record(6, 3.5));
        EXPECT_EQ(tr.at(0.0, 2.0, 10.0), kUntouched) << length;
        Record expected(6, 3.5);
        for (int64_t i = 0; i < length; ++i) expected[static_cast<std::size_t>(i)] = 0.0;
        EXPECT_EQ(tr.record(), expected) << length;
        EXPECT_TRUE(tr.call().intact());
    }
    // No workspace at all.
    Call call;
    call.realInput(2.0);
    call.realInput(10.0);
    call.output(1);
    call.nullSlots({2, 4, 8, 9, 11, 12, 13});
    serveTime(handler, 0.0);
    call.run(procedure("SU55IF_TRCKRSTM"), 0.0);
    EXPECT_EQ(call.out(1), kUntouched);
    EXPECT_EQ(call.statusValue(), 1);
    EXPECT_TRUE(call.intact());
}

}  // namespace
