// SPDX-License-Identifier: Apache-2.0
// The request routine through the internal library: the handler's answers
// widened to 64 bits, the low 32 bits of the number, the text copy cut to
// the buffer, and the refusal without a handler with its message.
#include "hostlink/request.h"
#include "internal.h"

#include <limits>

namespace {

using morvane::hostlink::kRequestRefusedCode;
using morvane::hostlink::QVX_RQST_F;
using morvane::hostlinktest::HostLinkTest;
using morvane::hostlinktest::install;
using morvane::hostlinktest::normalized;
using morvane::testhost::FakeOptionsHandler;
using morvane::testhost::FakeSink;
using morvane::testhost::GuardedCells;
using morvane::testhost::StdoutCapture;

// One request as a procedure body puts it, with a 10-character text buffer
// between guard zones.
struct Request {
    explicit Request(int64_t n) : number(n), buffer(2) {
        std::memset(buffer.data(), '.', 16);
    }
    void put() { QVX_RQST_F(&number, &integer, &real, text(), &kind, &textLength); }
    char* text() { return reinterpret_cast<char*>(buffer.data()); }
    std::string textBytes() { return std::string(text(), 10); }

    int64_t number;
    int64_t integer = 99;
    double real = 9.5;
    int64_t kind = 99;
    int64_t textLength = 10;
    GuardedCells buffer;  // 16 bytes, of which the first 10 are handed over
};

constexpr char kUntouchedText[] = "..........";

class RequestRoutine : public HostLinkTest {};

TEST_F(RequestRoutine, WithoutHandlerOrSinkRefusesWithNeutralValuesAndOneErrorLine) {
    Request r(18);
    StdoutCapture out;
    r.put();
    EXPECT_EQ(normalized(out.stop()),
              "Error: QVX Solver options not available, QVX_RQST_F 18 refused\n");
    EXPECT_EQ(r.kind, -1);
    EXPECT_EQ(r.integer, 0);
    EXPECT_EQ(r.real, 0.0);
    EXPECT_EQ(r.textBytes(), kUntouchedText);
    EXPECT_TRUE(r.buffer.intact());
}

TEST_F(RequestRoutine, WithoutHandlerTheRefusalGoesToTheSinkWithItsCode) {
    FakeSink sink;
    install(&sink, nullptr);
    EXPECT_EQ(kRequestRefusedCode, static_cast<int32_t>(-1610547201));
    EXPECT_EQ(static_cast<uint32_t>(kRequestRefusedCode), 0xA000FFFFu);
    Request r((int64_t{7} << 32) + 31);  // the message shows the low 32 bits
    StdoutCapture out;
    r.put();
    EXPECT_EQ(out.stop(), "");
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].lines,
              (std::vector<std::string>{"QVX Solver options not available, QVX_RQST_F 31 refused"}));
    EXPECT_EQ(sink.messages[0].code, kRequestRefusedCode);
    EXPECT_EQ(r.kind, -1);
}

TEST_F(RequestRoutine, WidensTheHandlersAnswersWithTheirSign) {
    FakeOptionsHandler handler;
    handler.answers[32] = {2, 0, 0.5};
    handler.answers[32].writeInteger = false;
    handler.answers[18] = {-1, -3, 0.0};
    handler.answers[35] = {2, std::numeric_limits<int32_t>::min(), 1.0};
    install(nullptr, &handler);

    Request interval(32);
    interval.put();
    EXPECT_EQ(interval.kind, 2);
    EXPECT_EQ(interval.real, 0.5);
    EXPECT_EQ(interval.integer, 0);  // the handler wrote none: the routine's own 0

    Request mode(18);
    mode.put();
    EXPECT_EQ(mode.kind, -1);
    EXPECT_EQ(mode.integer, -3);

    Request lowest(35);
    lowest.put();
    EXPECT_EQ(lowest.integer, int64_t{std::numeric_limits<int32_t>::min()});

    // A number the handler does not serve: refused, and the caller's double
    // stays as it was (the handler gets the caller's own double).
    Request unknown(99);
    unknown.put();
    EXPECT_EQ(unknown.kind, -1);
    EXPECT_EQ(unknown.real, 9.5);
    EXPECT_EQ(unknown.integer, 0);
    EXPECT_EQ(unknown.textBytes(), kUntouchedText);
}

TEST_F(RequestRoutine, PassesTheLowThirtyTwoBitsOfTheNumber) {
    FakeOptionsHandler handler;
    install(nullptr, &handler);
    const int64_t numbers[] = {18, (int64_t{1} << 32) + 18, 0xFFFFFFFFLL, 0x80000000LL, -1,
                               std::numeric_limits<int64_t>::min() + 35};
    for (int64_t n : numbers) Request(n).put();
    EXPECT_EQ(handler.requests,
              (std::vector<int32_t>{18, 18, -1, std::numeric_limits<int32_t>::min(), -1, 35}));
}

TEST_F(RequestRoutine, CopiesTheHandlersTextCutToTheBuffer) {
    FakeOptionsHandler handler;
    handler.answers[31] = {2, 0, 1.0, "0123456789abcdefghijklmno"};  // 25 characters
    handler.answers[32] = {2, 0, 1.0, "abc"};
    install(nullptr, &handler);

    Request cut(31);
    cut.put();
    EXPECT_EQ(cut.textBytes(), "0123456789");
    EXPECT_TRUE(cut.buffer.intact());
    EXPECT_EQ(std::string(cut.text() + 10, 6), "......");  // the rest of the cell

    Request shorter(32);
    shorter.put();
    EXPECT_EQ(shorter.textBytes(), std::string("abc\0\0\0\0\0\0\0", 10));

    Request noRoom(31);
    noRoom.textLength = 0;
    noRoom.put();
    EXPECT_EQ(noRoom.textBytes(), kUntouchedText);
    EXPECT_EQ(noRoom.kind, 2);
}

TEST_F(RequestRoutine, ReadsTheCurrentHandlerAtEveryCall) {
    Request before(31);
    StdoutCapture out;
    before.put();
    out.stop();
    EXPECT_EQ(before.kind, -1);

    FakeOptionsHandler host;
    host.answers[31] = {2, 0, 3.0};
    install(nullptr, &host);
    Request after(31);
    after.put();
    EXPECT_EQ(after.kind, 2);
    EXPECT_EQ(after.real, 3.0);

    // Behind the proxy, what the host refuses reaches the fallback.
    FakeOptionsHandler fallback;
    fallback.answers[18] = {2, 4, 0.0};
    EXPECT_EQ(morvane::hostlink::registerDummyOptionsHandler(&fallback), 0);
    Request mode(18);
    mode.put();
    EXPECT_EQ(mode.kind, 2);
    EXPECT_EQ(mode.integer, 4);
    EXPECT_EQ(host.requests, (std::vector<int32_t>{31, 18}));
}

}  // namespace
