// SPDX-License-Identifier: Apache-2.0
// Run information through the loaded library: the communication interval
// and the integration interval from the host's time with the pair of times
// kept in the workspace, the run and solution modes, the statuses, and what
// happens when the host refuses or is not there.
#include "host.h"
#include "host_link.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using morvane::runcontroltest::HostLinkedTest;
using morvane::runcontroltest::installHost;
using morvane::runcontroltest::serveTime;
using morvane::testhost::Call;
using morvane::testhost::FakeOptionsHandler;
using morvane::testhost::FakeSink;
using morvane::testhost::procedure;
using morvane::testhost::splitLines;
using morvane::testhost::StdoutCapture;

constexpr int32_t kRefusedCode = -1610547201;  // 0xA000FFFF
const char kSolutionModeFailure[] = "pSolMode-F-Failure in obtaining solution mode";

std::string refusal(int number) {
    return "QVX Solver options not available, QVX_RQST_F " + std::to_string(number) + " refused";
}

// One use of SU55IF_SIMINFO: two scalar outputs and a workspace of
// `cells` elements; the slots it does not use are null.
Call simInfoCall(std::size_t cells = 2, double initial = 0.0) {
    Call call;
    call.output(1);
    call.output(1);
    call.workspace(cells, initial);
    call.nullSlots({1, 2, 4, 5, 8, 11, 12, 13, 14});
    return call;
}

// One use of SU55IF_GTRNMOD or SU55IF_SPSOLMOD: one scalar output.
Call modeCall(int64_t status = 77) {
    Call call;
    call.output(1);
    call.status(status);
    call.nullSlots({1, 2, 4, 5, 8, 9, 10, 11, 12, 13, 14});
    return call;
}

class SimInfo : public HostLinkedTest {};
class RunMode : public HostLinkedTest {};
class SolutionMode : public HostLinkedTest {};

TEST_F(SimInfo, FollowsTheHostsTimeWithThePairOfTimes) {
    struct Step {
        double time;
        double interval;
        double w1, w2;
    };
    // A later time shifts the pair, a repeated time leaves it, a time inside
    // the last step shortens it, a time before the pair collapses it.
    const Step steps[] = {
        {0.0, 0.0, 0.0, 0.0},  {0.5, 0.5, 0.0, 0.5},    {0.5, 0.5, 0.0, 0.5},
        {1.0, 0.5, 0.5, 1.0},  {0.75, 0.25, 0.5, 0.75}, {0.0, 0.0, 0.0, 0.0},
    };
    FakeOptionsHandler handler;
    handler.answers[32] = {2, 0, 0.125};
    installHost(nullptr, &handler);
    Call call = simInfoCall();
    for (const Step& s : steps) {
        serveTime(handler, s.time);
        handler.requests.clear();
        call.status(-5);
        call.run(procedure("SU55IF_SIMINFO"), 0.0);
        EXPECT_EQ(handler.requests, (std::vector<int32_t>{32, 31})) << s.time;
        EXPECT_EQ(call.out(1), 0.125) << s.time;
        EXPECT_EQ(call.out(2), s.interval) << s.time;
        EXPECT_EQ(call.workspaceValues(), (std::vector<double>{s.w1, s.w2})) << s.time;
        EXPECT_EQ(call.statusValue(), 1) << s.time;
        EXPECT_TRUE(call.intact());
    }
}

TEST_F(SimInfo, ATimeBetweenThePairIsMeasuredFromTheEarlierTime) {
    // Inside the last step, then exactly on the earlier time, then NaN: the
    // last two leave the pair and report its span.
    FakeOptionsHandler handler;
    handler.answers[32] = {2, 0, 1.0};
    installHost(nullptr, &handler);
    Call call = simInfoCall(2, 2.0);  // pair (2, 2)
    serveTime(handler, 6.0);
    call.run(procedure("SU55IF_SIMINFO"), 0.0);  // (2, 6)
    serveTime(handler, 3.0);
    call.run(procedure("SU55IF_SIMINFO"), 0.0);
    EXPECT_EQ(call.out(2), 1.0);
    EXPECT_EQ(call.workspaceValues(), (std::vector<double>{2.0, 3.0}));
    for (double t : {2.0, std::nan("")}) {
        serveTime(handler, t);
        call.run(procedure("SU55IF_SIMINFO"), 0.0);
        EXPECT_EQ(call.out(2), 1.0) << t;
        EXPECT_EQ(call.workspaceValues(), (std::vector<double>{2.0, 3.0})) << t;
    }
    EXPECT_TRUE(call.intact());
}

TEST_F(SimInfo, AnAnswerOfAnotherKindCountsAsRefusedWithoutAMessage) {
    FakeSink sink;
    FakeOptionsHandler handler;
    handler.answers[32] = {0, 0, 0.5};
    handler.answers[31] = {1, 0, 9.0, "a text longer than ten characters"};
    installHost(&sink, &handler);
    Call call = simInfoCall(2, 4.0);
    call.run(procedure("SU55IF_SIMINFO"), 0.0);
    EXPECT_EQ(call.out(1), 0.0);
    EXPECT_EQ(call.out(2), 0.0);
    EXPECT_EQ(call.workspaceValues(), (std::vector<double>{4.0, 4.0}));
    EXPECT_EQ(call.statusValue(), 1);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(call.intact());
}

TEST_F(SimInfo, WithoutHandlerGivesZerosAndStatusOneAfterTwoRefusals) {
    Call call = simInfoCall(2, 0.5);
    StdoutCapture out;
    call.run(procedure("SU55IF_SIMINFO"), 0.0);
    EXPECT_EQ(splitLines(out.stop()),
              (std::vector<std::string>{"Error: " + refusal(32), "Error: " + refusal(31)}));
    EXPECT_EQ(call.out(1), 0.0);
    EXPECT_EQ(call.out(2), 0.0);
    EXPECT_EQ(call.workspaceValues(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(call.statusValue(), 1);
    EXPECT_TRUE(call.intact());
}

TEST_F(SimInfo, AShortWorkspaceIsLeftAloneAndTheIntervalIsZero) {
    FakeOptionsHandler handler;
    handler.answers[32] = {2, 0, 0.25};
    serveTime(handler, 5.0);
    installHost(nullptr, &handler);
    // A real one-element workspace between guard zones.
    {
        Call call = simInfoCall(1, 3.0);
        call.run(procedure("SU55IF_SIMINFO"), 0.0);
        EXPECT_EQ(call.out(1), 0.25);
        EXPECT_EQ(call.out(2), 0.0);
        EXPECT_EQ(call.workspaceValues(), (std::vector<double>{3.0}));
        EXPECT_EQ(call.statusValue(), 1);
        EXPECT_TRUE(call.intact());
    }
    // A length below 2 in the slot, whatever lies behind the workspace; a
    // null workspace with length 0 is never touched either.
    for (int64_t length : {1, 0, -4}) {
        Call call = simInfoCall(2, 3.0);
        call.workspaceLength(length);
        call.run(procedure("SU55IF_SIMINFO"), 0.0);
        EXPECT_EQ(call.out(2), 0.0) << length;
        EXPECT_EQ(call.workspaceValues(), (std::vector<double>{3.0, 3.0})) << length;
        EXPECT_TRUE(call.intact());
    }
    {
        Call call = simInfoCall(0);
        call.nullSlots({1, 2, 4, 5, 8, 9, 11, 12, 13, 14});
        call.run(procedure("SU55IF_SIMINFO"), 0.0);
        EXPECT_EQ(call.out(1), 0.25);
        EXPECT_EQ(call.out(2), 0.0);
        EXPECT_TRUE(call.intact());
    }
}

TEST_F(RunMode, TheIntegerAnswerWhateverTheKindAndStatusFourOnlyWhenRefused) {
    struct Case {
        int32_t kind;
        int32_t integer;
        double mode;
        int64_t status;
    };
    const Case cases[] = {
        {2, 3, 3.0, 1},
        {0, -3, -3.0, 1},  // any kind but -1 counts as answered
        {-1, 6, 6.0, 4},   // a refusing handler's integer still comes through
        {2, std::numeric_limits<int32_t>::min(), -2147483648.0, 1},
    };
    FakeSink sink;
    FakeOptionsHandler handler;
    installHost(&sink, &handler);
    for (const Case& c : cases) {
        handler.answers[18] = {c.kind, c.integer, 0.0};
        Call call = modeCall();
        call.run(procedure("SU55IF_GTRNMOD"), 0.0);
        EXPECT_EQ(call.out(1), c.mode) << c.kind;
        EXPECT_EQ(call.statusValue(), c.status) << c.kind;
        EXPECT_TRUE(call.intact());
    }
    EXPECT_EQ(handler.requests, (std::vector<int32_t>{18, 18, 18, 18}));
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(RunMode, WithoutHandlerGivesZeroStatusFourAndOnlyTheRefusal) {
    Call call = modeCall();
    StdoutCapture out;
    call.run(procedure("SU55IF_GTRNMOD"), 0.0);
    EXPECT_EQ(splitLines(out.stop()), (std::vector<std::string>{"Error: " + refusal(18)}));
    EXPECT_EQ(call.out(1), 0.0);
    EXPECT_EQ(call.statusValue(), 4);
    EXPECT_TRUE(call.intact());
}

TEST_F(SolutionMode, AnAnswerLeavesTheStatusAsTheHostSetIt) {
    FakeSink sink;
    FakeOptionsHandler handler;
    handler.answers[35] = {2, 5, 0.0, "solution mode text"};
    installHost(&sink, &handler);
    for (int32_t kind : {2, 0}) {
        handler.answers[35].kind = kind;
        Call call = modeCall(77);
        call.run(procedure("SU55IF_SPSOLMOD"), 0.0);
        EXPECT_EQ(call.out(1), 5.0) << kind;
        EXPECT_EQ(call.statusValue(), 77) << kind;
        EXPECT_TRUE(call.intact());
    }
    EXPECT_EQ(handler.requests, (std::vector<int32_t>{35, 35}));
    EXPECT_TRUE(sink.messages.empty());
}

TEST_F(SolutionMode, ARefusalGivesStatusFourAndItsMessageWithCodeMinusOne) {
    FakeSink sink;
    FakeOptionsHandler handler;
    handler.answers[35] = {-1, 2, 0.0};
    installHost(&sink, &handler);
    Call call = modeCall();
    call.run(procedure("SU55IF_SPSOLMOD"), 0.0);
    EXPECT_EQ(call.out(1), 2.0);
    EXPECT_EQ(call.statusValue(), 4);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].lines, (std::vector<std::string>{kSolutionModeFailure}));
    EXPECT_EQ(sink.messages[0].code, -1);
    EXPECT_TRUE(call.intact());
}

TEST_F(SolutionMode, WithoutHandlerTheRefusalComesFirstThenItsOwnMessage) {
    // Without a sink: two lines on the standard output, each an error.
    {
        Call call = modeCall();
        StdoutCapture out;
        call.run(procedure("SU55IF_SPSOLMOD"), 0.0);
        EXPECT_EQ(splitLines(out.stop()),
                  (std::vector<std::string>{"Error: " + refusal(35),
                                            std::string("Error: ") + kSolutionModeFailure}));
        EXPECT_EQ(call.out(1), 0.0);
        EXPECT_EQ(call.statusValue(), 4);
        EXPECT_TRUE(call.intact());
    }
    // With a sink but no handler: the same two messages, with their codes.
    FakeSink sink;
    installHost(&sink, nullptr);
    Call call = modeCall();
    StdoutCapture out;
    call.run(procedure("SU55IF_SPSOLMOD"), 0.0);
    EXPECT_EQ(out.stop(), "");
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[0].lines, (std::vector<std::string>{refusal(35)}));
    EXPECT_EQ(sink.messages[0].code, kRefusedCode);
    EXPECT_EQ(sink.messages[1].lines, (std::vector<std::string>{kSolutionModeFailure}));
    EXPECT_EQ(sink.messages[1].code, -1);
    EXPECT_EQ(call.statusValue(), 4);
}

// An options handler that throws, whatever it throws, has refused: each of
// the four procedures that ask the host gives exactly the outputs, status
// and workspace it gives without any handler, and the only messages are the
// procedures' own (the request routine reports nothing for a handler).
// Nothing reaches the test's frames: the test would end at the first
// exception.
class ThrowingHandler : public HostLinkedTest {};

// One call of a procedure that asks the host, with a workspace (every
// element `initial`) that shows whether it was touched.
struct AskingCall {
    const char* name;
    std::size_t workspace;
    double initial;
    double mode;
};

// The outputs, the workspace and the status after the call.
std::vector<std::vector<double>> results(const AskingCall& a) {
    const std::string name = a.name;
    const int outputs = name == "SU55IF_SIMINFO" ? 2 : 1;
    Call call;
    if (name == "SU55IF_TRCKRSTM") {
        call.realInput(4.0);   // rate
        call.realInput(10.0);  // quantity
    }
    for (int k = 0; k < outputs; ++k) call.output(1);
    if (a.workspace) call.workspace(a.workspace, a.initial);
    call.status(77);
    call.run(procedure(a.name), a.mode);
    EXPECT_TRUE(call.intact()) << a.name;
    std::vector<std::vector<double>> r;
    for (int k = 1; k <= outputs; ++k) r.push_back(call.outputs(k));
    r.push_back(call.workspaceValues());
    r.push_back({static_cast<double>(call.statusValue())});
    return r;
}

TEST_F(ThrowingHandler, CountsAsARefusalInEveryProcedureThatAsks) {
    const AskingCall calls[] = {
        {"SU55IF_GTRNMOD", 0, 0.0, 0.0},
        {"SU55IF_SPSOLMOD", 0, 0.0, 0.0},
        {"SU55IF_SIMINFO", 2, 0.5, 0.0},
        {"SU55IF_TRCKRSTM", 6, 2.5, 0.0},  // the time 0.0 of a refusal clears the record
        {"SU55IF_TRCKRSTM", 6, 2.5, 3.0},  // only the status
    };
    for (const AskingCall& a : calls) {
        // The reference: no handler at all, messages to a sink.
        FakeSink quiet;
        installHost(&quiet, nullptr);
        const auto refused = results(a);

        for (const bool nonStandard : {false, true}) {
            SCOPED_TRACE(std::string(a.name) + (nonStandard ? ", an int thrown" : ", a std::exception"));
            FakeSink sink;
            FakeOptionsHandler handler;
            handler.throwing = {18, 31, 32, 35};
            handler.nonStandardThrow = nonStandard;
            installHost(&sink, &handler);
            StdoutCapture out;
            EXPECT_EQ(results(a), refused);
            EXPECT_EQ(out.stop(), "");
            EXPECT_FALSE(handler.requests.empty());
            // Only SU55IF_SPSOLMOD has a message of its own for a refusal.
            if (std::string(a.name) == "SU55IF_SPSOLMOD") {
                ASSERT_EQ(sink.messages.size(), 1u);
                EXPECT_EQ(sink.messages[0].lines, (std::vector<std::string>{kSolutionModeFailure}));
                EXPECT_EQ(sink.messages[0].code, -1);
            } else {
                EXPECT_TRUE(sink.messages.empty());
            }
        }
    }
}

// A host's sink that throws from putLine, from endMessage or from both, with
// a standard exception or anything else: the procedure returns as usual,
// every message still ends with endMessage, and only the lines whose
// delivery threw are lost.
TEST_F(SolutionMode, ASinkThatThrowsLosesOnlyItsLines) {
    struct ThrowingSink : MessageSink {
        bool failLines = false;
        bool failEnd = false;
        bool nonStandard = false;
        std::vector<std::string> lines;
        std::vector<int32_t> codes;
        void fail() {
            if (nonStandard) throw 7;
            throw std::runtime_error("sink");
        }
        void putLine(const char* line) override {
            if (failLines) fail();
            lines.emplace_back(line);
        }
        void endMessage(int32_t code) override {
            codes.push_back(code);
            if (failEnd) fail();
        }
    };
    for (const int what : {1, 2, 3}) {
        for (const bool nonStandard : {false, true}) {
            SCOPED_TRACE(testing::Message() << (what & 1 ? "putLine " : "") << (what & 2 ? "endMessage " : "")
                                            << (nonStandard ? "throw an int" : "throw a std::exception"));
            ThrowingSink sink;
            sink.failLines = what & 1;
            sink.failEnd = what & 2;
            sink.nonStandard = nonStandard;
            installHost(&sink, nullptr);
            Call call = modeCall();
            StdoutCapture out;
            call.run(procedure("SU55IF_SPSOLMOD"), 0.0);
            EXPECT_EQ(out.stop(), "");
            EXPECT_EQ(call.out(1), 0.0);
            EXPECT_EQ(call.statusValue(), 4);
            EXPECT_TRUE(call.intact());
            // The refusal of request 35, then the procedure's own message.
            EXPECT_EQ(sink.codes, (std::vector<int32_t>{kRefusedCode, -1}));
            EXPECT_EQ(sink.lines, sink.failLines ? std::vector<std::string>{}
                                                 : (std::vector<std::string>{refusal(35), kSolutionModeFailure}));
        }
    }
}

}  // namespace
