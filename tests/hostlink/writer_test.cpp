// SPDX-License-Identifier: Apache-2.0
// The message writer through the internal library: conversions by size
// prefix, every directive error with the rest of the format put literally,
// line delivery and breaking, the pending mark, SUPRINT_F with its trim and
// its allowance, delivery to the standard output without a sink.
#include "guarded_page.h"
#include "hostlink/suprint.h"
#include "internal.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using morvane::hostlink::SuPrint;
using morvane::hostlink::SUPRINT_F;
using morvane::hostlink::trimText;
using morvane::hostlinktest::GuardedPage;
using morvane::hostlinktest::HostLinkTest;
using morvane::hostlinktest::install;
using morvane::hostlinktest::normalized;
using morvane::testhost::FakeSink;
using morvane::testhost::StdoutCapture;
using Lines = std::vector<std::string>;

constexpr char kWidthExceeds[] = "BAD FORMATTING (width exceeds 512 characters)>>>";
constexpr char kWidthDigits[] = "BAD FORMATTING (width digits expected)>>>";
constexpr char kPrecisionDigits[] = "BAD FORMATTING (precision digits expected)>>>";
constexpr char kUnrecognized[] = "BAD FORMATTING (unrecognized type specifier)>>>";
constexpr char kTooMany[] = "BAD FORMATTING (too many format specifiers)>>>";
constexpr char kCheckFormat[] = "BAD FORMATTING (check format string)>>>";

std::string letters(std::size_t n, char c = 'x') { return std::string(n, c); }

std::string joined(const Lines& lines) {
    std::string all;
    for (const auto& l : lines) all += l;
    return all;
}

// What the platform's snprintf makes of one value, for the conversions
// whose wording is the platform's.
template <class Value>
std::string platform(const char* conversion, Value value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, conversion, value);
    return buffer;
}

class Writer : public HostLinkTest {
protected:
    void SetUp() override { install(&sink, nullptr); }

    // The lines of one message written with SuPrint.
    template <class... Values>
    Lines lines(const char* format, const Values*... values) {
        const std::size_t before = sink.messages.size();
        SuPrint(11, format, values...);
        EXPECT_EQ(sink.messages.size(), before + 1) << format;
        return sink.messages.empty() ? Lines{} : sink.messages.back().lines;
    }
    // The one line of a one-line message.
    template <class... Values>
    std::string line(const char* format, const Values*... values) {
        const Lines l = lines(format, values...);
        EXPECT_EQ(l.size(), 1u) << format;
        return l.empty() ? std::string() : l.front();
    }

    FakeSink sink;
};

// ---------------------------------------------------------------------------
// Conversions

struct Case {
    const char* format;
    std::string got;
    std::string want;
};
#define ONE_LINE(want, format, ...) Case{format, line(format, __VA_ARGS__), want}

TEST_F(Writer, ReadsEachValueThroughItsAddressBySizePrefix) {
    const double pi = 3.14159, large = 12345.678, tiny = 1e-10;
    const int32_t i42 = 42, minus1 = -1, seven = 7, minus42 = -42, i255 = 255;
    const int64_t above32 = (int64_t{1} << 32) + 5;  // a 32-bit read sees 5
    const int32_t packed = 0x00010003;               // a 16-bit read sees 3
    const int16_t minus2 = -2, allOnes16 = -1;
    const int64_t big = -1234567890123LL, allOnes64 = -1;
    const char x = 'x';
    const char16_t capitalA = u'A', eAcute = u'\u00e9', euro = u'\u20ac';
    const char text[] = "abc";
    const char16_t wideText[] = u"wide\u00e9\u20ac";

    const Case cases[] = {
        ONE_LINE(" 3.14", "%5.2f", &pi),
        ONE_LINE("42%", "%d%%", &i42),
        ONE_LINE("[7   |+7|-0042| 7]", "[%-4d|%+d|%05d|% d]", &seven, &seven, &minus42, &seven),
        ONE_LINE("ff FF 377 4294967295", "%x %X %o %u", &i255, &i255, &i255, &minus1),
        ONE_LINE("5 5", "%ld %Li", &above32, &above32),
        ONE_LINE("-2 ffff 3", "%hd %hx %hi", &minus2, &allOnes16, &packed),
        ONE_LINE("-1234567890123 ffffffffffffffff", "%I64d %I64x", &big, &allOnes64),
        ONE_LINE("18446744073709551615 1777777777777777777777", "%I64u %I64o", &allOnes64,
                 &allOnes64),
        ONE_LINE(platform("%e", large) + "|" + platform("%E", large) + "|" +
                     platform("%g", large) + "|" + platform("%G", large),
                 "%e|%E|%g|%G", &large, &large, &large, &large),
        ONE_LINE(platform("%G", tiny), "%LG", &tiny),  // any prefix reads a double
        ONE_LINE("x|  x|x  |x", "%c|%3c|%-3c|%I64c", &x, &x, &x, &x),
        ONE_LINE("A\xe9?", "%lc%lc%Lc", &capitalA, &eAcute, &euro),
        ONE_LINE("abc|  abc|abc  |ab|abc", "%s|%5s|%-5s|%.2s|%hs", text, text, text, text, text),
        ONE_LINE("wide\xe9?|   wi", "%ls|%5.2Ls", wideText, wideText),
        ONE_LINE(platform("%p", static_cast<const void*>(&x)), "%p", &x),
        ONE_LINE("[" + platform("%20p", static_cast<const void*>(text)) + "]", "[%20p]", text),
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.format;
}

TEST_F(Writer, AnEmptyTextAndAZeroCharacterPutNothingAndCountAsDone) {
    const char empty[] = "";
    const char zero = '\0';
    const char16_t wideEmpty[] = u"";
    const char16_t wideZero = 0;
    const int32_t one = 1;
    EXPECT_EQ(line("a%sb%cc%lsd%lce%d", empty, &zero, wideEmpty, &wideZero, &one), "abcde1");
    // With a width the result is not empty: the blanks are put.
    EXPECT_EQ(line("[%3s]", empty), "[   ]");
}

// ---------------------------------------------------------------------------
// Directive errors

TEST_F(Writer, EveryDirectiveErrorPutsItsTextAndTheRestOfTheFormatLiterally) {
    const int32_t five = 5, zero = 0;
    const double one = 1.0;
    const char text[] = "abc";
    const std::string w = kWidthDigits;
    const Case cases[] = {
        // The argument is not used: formatting is off from the bad directive on.
        ONE_LINE("A " + w + "%*d B", "A %*d B", &five),
        ONE_LINE(w + "%5*d", "%5*d", &five),
        ONE_LINE(std::string(kWidthExceeds) + "%513d", "%513d", &five),
        ONE_LINE(std::string(kWidthExceeds) + "%0099999999999999999999d",
                 "%0099999999999999999999d", &five),
        ONE_LINE(std::string(kPrecisionDigits) + "%5.x", "%5.x", &five),
        ONE_LINE(std::string(kPrecisionDigits) + "%.", "%.", &five),
        ONE_LINE(std::string(kUnrecognized) + "%q", "%q", &five),
        ONE_LINE(std::string(kUnrecognized) + "%lq", "%lq", &five),
        ONE_LINE(std::string(kUnrecognized) + "%I6d", "%I6d", &five),
        ONE_LINE(std::string(kUnrecognized) + "%lld", "%lld", &five),
        ONE_LINE("end" + std::string(kUnrecognized) + "%", "end%", &five),
        // A result that does not fit the scratch buffer (it grows, so the
        // result is longer than any buffer these tests make it grow to).
        ONE_LINE(std::string(kCheckFormat) + "%.9000f", "%.9000f", &one),
        // An empty result from a text that is not empty, or from a number.
        ONE_LINE(std::string(kCheckFormat) + "%.0s", "%.0s", text),
        ONE_LINE(std::string(kCheckFormat) + "%.0d", "%.0d", &zero),
        // After an error "%%" and good directives stand as written.
        ONE_LINE("5" + std::string(kUnrecognized) + "%k %d %% %s", "%d%k %d %% %s", &five, &five,
                 text),
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.format;
}

TEST_F(Writer, ADirectiveWithoutAnAddressIsABadConversion) {
    const int32_t five = 5;
    EXPECT_EQ(line("%d", static_cast<const int32_t*>(nullptr)), kCheckFormat + std::string("%d"));
    EXPECT_EQ(line("%s", static_cast<const char*>(nullptr)), kCheckFormat + std::string("%s"));
    // More directives than arguments.
    EXPECT_EQ(line("%d %d", &five), "5 " + std::string(kCheckFormat) + "%d");
    EXPECT_EQ(line("%p"), kCheckFormat + std::string("%p"));
}

TEST_F(Writer, AWidthOf512IsAccepted) {
    const int32_t seven = 7;
    const Lines l = lines("%512d", &seven);
    EXPECT_EQ(joined(l), letters(511, ' ') + "7");
    for (const auto& one : l) EXPECT_LE(one.size(), 256u);
    // The widest conversions need a scratch buffer of 532: a long %s first
    // grows it, and the writer goes on with the larger one.
    const std::string long2000 = letters(2000, 'q');
    EXPECT_EQ(joined(lines("%s", long2000.c_str())), long2000);
    EXPECT_EQ(line("%-6d|", &seven), "7     |");
}

// The scratch buffer is fixed storage of 2048 characters: a narrow text of
// up to 2047 characters and a wide one of up to 1023 (which takes twice its
// length + 1) convert; a longer one is a bad conversion, and the rest of
// the message stands as written.  A wide text ends at its first unit of
// code 0.
TEST_F(Writer, TextsConvertUpToTheScratchCapacity) {
    const std::string fits = letters(2047, 'n');
    const std::string tooLong = letters(2048, 'n');
    EXPECT_EQ(joined(lines("%s", fits.c_str())), fits);
    EXPECT_EQ(joined(lines("<%s>", tooLong.c_str())), "<" + std::string(kCheckFormat) + "%s>");

    const std::u16string wideFits(1023, u'w');
    const std::u16string wideTooLong(1024, u'w');
    EXPECT_EQ(joined(lines("%ls", wideFits.c_str())), letters(1023, 'w'));
    EXPECT_EQ(joined(lines("<%ls>", wideTooLong.c_str())), "<" + std::string(kCheckFormat) + "%ls>");
    const char16_t cut[] = {u'a', u'b', 0, u'c', 0};
    EXPECT_EQ(line("%ls|", cut), "ab|");
}

TEST_F(Writer, BackslashNBreaksTheLineEvenAfterAnError) {
    EXPECT_EQ(lines("%q\\nB"), (Lines{kUnrecognized + std::string("%q"), "B"}));
    EXPECT_EQ(lines("a\\nb\nc"), (Lines{"a", "b", "c"}));
    // A backslash before anything else stays.
    EXPECT_EQ(line("a\\tb\\"), "a\\tb\\");
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(Writer, DeliversOneLinePerNewlineAndNoEmptyLineAfterATrailingOne) {
    EXPECT_EQ(lines(""), (Lines{""}));
    EXPECT_EQ(lines(nullptr), (Lines{""}));  // a null format is an empty message
    EXPECT_EQ(lines("abc\n"), (Lines{"abc"}));
    EXPECT_EQ(lines("\n\n"), (Lines{"", ""}));
    EXPECT_EQ(lines("a\n\nb"), (Lines{"a", "", "b"}));
    // A full line followed by a newline is one line.
    EXPECT_EQ(lines((letters(256) + "\n").c_str()), (Lines{letters(256)}));
    EXPECT_EQ(sink.messages.back().code, 11);
}

TEST_F(Writer, BreaksAFullLineAtItsLastBlankElseItsLastOtherBreakCharacter) {
    const std::string a = letters(200, 'a');
    const std::string b = letters(100, 'b');
    const struct {
        const char* what;
        std::string text;
        Lines want;
    } cases[] = {
        {"no break point", letters(300), {letters(256), letters(44)}},
        {"exactly full", letters(256), {letters(256)}},
        {"one more", letters(257), {letters(256), "x"}},
        {"a blank", a + " " + b, {a, " " + b}},
        {"another break character", a + "," + b, {a, "," + b}},
        {"the last blank beats a later comma",
         letters(100) + " " + letters(50) + "," + letters(150),
         {letters(100), " " + letters(50) + "," + letters(150)}},
        {"the last of several blanks", "ab cd " + letters(300),
         {"ab cd", " " + letters(255), letters(45)}},
        {"a blank at the start of a line is no break point", a + " " + letters(400, 'c'),
         {a, " " + letters(255, 'c'), letters(145, 'c')}},
        {"a blank in a quoted stretch",
         letters(50) + " \"" + letters(100) + " " + letters(50) + "\"" + letters(100),
         {letters(50), " \"" + letters(100) + " " + letters(50) + "\"" + letters(100)}},
        {"a comma in a quoted stretch",
         letters(100) + ",\"" + letters(100) + "," + letters(100) + "\"",
         {letters(100), ",\"" + letters(100) + "," + letters(100) + "\""}},
        {"a quote that does not close within the line",
         letters(10) + " \"" + letters(100) + " " + letters(200) + "\"" + letters(20),
         {letters(10), " \"" + letters(100) + " " + letters(153),
          letters(47) + "\"" + letters(20)}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(c.text.c_str()), c.want) << c.what;
}

TEST_F(Writer, TheAmpersandDirectiveKeepsTheLineForTheNextMessage) {
    const int32_t five = 5;
    SuPrint(1, "abc%&");
    SuPrint(2, "def%d", &five);  // & used no argument: %d takes the first
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_TRUE(sink.messages[0].lines.empty());
    EXPECT_EQ(sink.messages[0].code, 1);
    EXPECT_EQ(sink.messages[1].lines, (Lines{"abcdef5"}));
    EXPECT_EQ(sink.messages[1].code, 2);
    // Characters after the directive set the mark again; a width is allowed.
    EXPECT_EQ(lines("ab%5&cd"), (Lines{"abcd"}));
    EXPECT_EQ(lines("%&%d", &five), (Lines{"5"}));
}

// A sink that throws from putLine loses that line only: the message goes
// on, its later lines arrive and it ends with endMessage.  An exception
// from endMessage stays in the writer too.  Exceptions of a standard type
// and of any other type alike.
TEST_F(Writer, ASinkThatThrowsLosesOnlyTheLineInDelivery) {
    struct ThrowingSink : MessageSink {
        std::vector<bool> failLines;  // by delivery, in order; beyond it, none fails
        std::size_t delivered = 0;
        bool failEnd = false;
        bool nonStandard = false;
        Lines lines;
        std::vector<int32_t> codes;
        void putLine(const char* line) override {
            const std::size_t k = delivered++;
            if (k < failLines.size() && failLines[k]) {
                if (nonStandard) throw 42;
                throw std::runtime_error("sink");
            }
            lines.emplace_back(line);
        }
        void endMessage(int32_t code) override {
            codes.push_back(code);
            if (failEnd) {
                if (nonStandard) throw "end";
                throw std::logic_error("end");
            }
        }
    };
    const std::string text = letters(300);
    for (const bool nonStandard : {false, true}) {
        SCOPED_TRACE(nonStandard ? "a non-standard exception" : "a std::exception");
        ThrowingSink throwing;
        throwing.nonStandard = nonStandard;
        install(&throwing, nullptr);
        StdoutCapture out;

        // The first of three lines fails, inside a conversion (the line
        // break of the long %s); the second and third still come.
        throwing.failLines = {true, false, false};
        SuPrint(3, "%s|\nlast", text.c_str());
        EXPECT_EQ(throwing.lines, (Lines{letters(44) + "|", "last"}));
        EXPECT_EQ(throwing.codes, (std::vector<int32_t>{3}));

        // The middle line fails, and so does the end of the message.
        throwing.lines.clear();
        throwing.delivered = 0;
        throwing.failLines = {false, true, false};
        throwing.failEnd = true;
        SuPrint(4, "one\ntwo\nthree");
        EXPECT_EQ(throwing.lines, (Lines{"one", "three"}));
        EXPECT_EQ(throwing.codes, (std::vector<int32_t>{3, 4}));

        // A sink that throws from both at every call: each call returns
        // and ends its message.
        throwing.lines.clear();
        throwing.delivered = 0;
        throwing.failLines.assign(10, true);
        SuPrint(5, "lost\nlost too");
        SuPrint(6, "");
        EXPECT_TRUE(throwing.lines.empty());
        EXPECT_EQ(throwing.codes, (std::vector<int32_t>{3, 4, 5, 6}));
        // Nothing on the standard output: no diagnostic for the sink's
        // exceptions, and no line that went astray.
        EXPECT_EQ(out.stop(), "");

        // A later message starts on a fresh line.
        install(&sink, nullptr);
        EXPECT_EQ(lines("fresh"), (Lines{"fresh"}));
    }
}

// ---------------------------------------------------------------------------
// Without a sink

class WriterWithoutSink : public HostLinkTest {};

TEST_F(WriterWithoutSink, WritesLinesToTheStandardOutputWithErrorBeforeANegativeCode) {
    StdoutCapture out;
    SuPrint(-1, "first\\nsecond");
    SuPrint(0, "plain");
    SuPrint(5, "");
    const std::string long300 = letters(300);
    SuPrint(-7, "%s", long300.c_str());
    EXPECT_EQ(normalized(out.stop()), "Error: first\nsecond\nplain\n\nError: " + letters(256) +
                                          "\n" + letters(44) + "\n");
}

// "Error: " leaves with the message's first line, in the same write; the
// output reads as if it had been written first, also where the message
// delivers no line (%&) or the writer writes a diagnostic before the line.
TEST_F(WriterWithoutSink, TheErrorPrefixComesFirstInEveryCase) {
    StdoutCapture out;
    SuPrint(-1, "abc%&");
    SuPrint(0, "def");
    const int32_t n = 1;
    const int32_t code = -3;
    const char text[] = "%d%d%d%d%d%d";
    const int64_t length = sizeof text - 1;
    SUPRINT_F(&code, text, &n, &n, &n, &n, &n, &length);
    SuPrint(-2, "\n");
    EXPECT_EQ(normalized(out.stop()), "Error: abcdef\n"
                                      "Error: SuPrint() Bad format at line 691\n"
                                      "11111" + std::string(kTooMany) + "%d\n"
                                      "Error: \n");
}

TEST_F(WriterWithoutSink, ASinkGetsNoErrorPrefix) {
    FakeSink sink;
    install(&sink, nullptr);
    StdoutCapture out;
    SuPrint(-1, "bad");
    EXPECT_EQ(out.stop(), "");
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].lines, (Lines{"bad"}));
    EXPECT_EQ(sink.messages[0].code, -1);
}

// ---------------------------------------------------------------------------
// SUPRINT_F

class SuprintF : public Writer {
protected:
    Lines write(const std::string& text, const void* a1 = nullptr, const void* a2 = nullptr,
                const void* a3 = nullptr, const void* a4 = nullptr, const void* a5 = nullptr,
                int32_t code = 0) {
        const int64_t length = static_cast<int64_t>(text.size());
        const std::size_t before = sink.messages.size();
        SUPRINT_F(&code, text.data(), a1, a2, a3, a4, a5, &length);
        EXPECT_EQ(sink.messages.size(), before + 1) << text;
        return sink.messages.empty() ? Lines{} : sink.messages.back().lines;
    }
};

TEST_F(SuprintF, TrimsTheBlankPaddedTextOverItsLength) {
    const int32_t five = 5;
    EXPECT_EQ(write("Value %d    ", &five), (Lines{"Value 5"}));
    EXPECT_EQ(write("   "), (Lines{""}));
    EXPECT_EQ(write(""), (Lines{""}));
    // The length decides, not a zero byte.
    const char padded[] = "abcdef";
    const int64_t three = 3;
    const int32_t code = -2;
    SUPRINT_F(&code, padded, nullptr, nullptr, nullptr, nullptr, nullptr, &three);
    EXPECT_EQ(sink.messages.back().lines, (Lines{"abc"}));
    EXPECT_EQ(sink.messages.back().code, -2);
    // Null code and length addresses count as 0.
    SUPRINT_F(nullptr, padded, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(sink.messages.back().lines, (Lines{""}));
    EXPECT_EQ(sink.messages.back().code, 0);
}

TEST_F(SuprintF, AMessageLongerThanTheTrimBufferIsCutTo1023Characters) {
    const int32_t five = 5;
    const Lines l = write(letters(1020, 'a') + "%d" + letters(100, 'b'), &five);
    EXPECT_EQ(joined(l), letters(1020, 'a') + "5b");
}

TEST_F(SuprintF, FiveArgumentsAtMostWithPercentSAndPercentCCostingTwo) {
    const int32_t n1 = 1, n2 = 2, n3 = 3, n4 = 4, n5 = 5;
    const char a[] = "a", b[] = "b";
    const char x = 'x', y = 'y';
    const int64_t one = 1;  // the length that comes with a character
    const std::string tooMany = std::string(kTooMany) + "%d";

    StdoutCapture out;
    EXPECT_EQ(write("%d%d%d%d%d%d", &n1, &n2, &n3, &n4, &n5), (Lines{"12345" + tooMany}));
    EXPECT_EQ(write("%s%s%d%d", a, b, &n1, &n2), (Lines{"ab1" + tooMany}));
    // %c skips the address after the character's.
    EXPECT_EQ(write("%c%c%d%d", &x, &one, &y, &one, &n5), (Lines{"xy5" + tooMany}));
    EXPECT_EQ(write("%c%d", &x, &one, &n3), (Lines{"x3"}));
    // & takes no argument and no allowance; wide texts cost one.
    const char16_t w[] = u"w";
    EXPECT_EQ(write("%&%ls%ls%d%d%d", w, w, &n1, &n2, &n3), (Lines{"ww123"}));
    EXPECT_EQ(normalized(out.stop()), "SuPrint() Bad format at line 691\n"
                                      "SuPrint() Bad format at line 691\n"
                                      "SuPrint() Bad format at line 691\n");
}

TEST_F(SuprintF, TrimsItsTextsAndLeavesSuPrintAsItWas) {
    const char padded[] = "ab   ";
    EXPECT_EQ(write("[%s]", padded), (Lines{"[ab]"}));
    // Afterwards SuPrint has its own allowance and keeps blanks.
    const int32_t n = 6;
    EXPECT_EQ(line("[%s]", padded), "[ab   ]");
    EXPECT_EQ(line("%d%d%d%d%d%d", &n, &n, &n, &n, &n, &n), "666666");
}

TEST_F(SuprintF, ReadsNoTextPastItsEnd) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    // A short %s text: the trim reads up to its zero byte, not 40 characters.
    const char* shortText = page.place("ab  ", 5);
    EXPECT_EQ(write("<%s>", shortText), (Lines{"<ab>"}));
    // A message of exactly its length, without a zero byte after it.
    const std::string message = "no terminator  ";
    const char* atEnd = page.place(message.data(), message.size());
    const int64_t length = static_cast<int64_t>(message.size());
    const int32_t code = 0;
    SUPRINT_F(&code, atEnd, nullptr, nullptr, nullptr, nullptr, nullptr, &length);
    EXPECT_EQ(sink.messages.back().lines, (Lines{"no terminator"}));
}

TEST_F(WriterWithoutSink, SuprintFReportsAFailureWithErrorPrefix) {
    static const char text[] = "pSolMode-F-Failure in obtaining solution mode";
    const int64_t length = sizeof text - 1;
    ASSERT_EQ(length, 45);
    const int64_t zero = 0;
    const int32_t code = -1;
    StdoutCapture out;
    SUPRINT_F(&code, text, &zero, &zero, &zero, &zero, &zero, &length);
    EXPECT_EQ(normalized(out.stop()), "Error: pSolMode-F-Failure in obtaining solution mode\n");
}

// ---------------------------------------------------------------------------
// The trim routine

TEST(TrimText, DropsTrailingBlanksAndZeroBytesAndStopsAtTheFirstZero) {
    const std::string many = letters(2000);
    const struct {
        const char* text;
        int64_t n;
        std::string want;
    } cases[] = {
        {"abc   ", 6, "abc"},
        {"  abc", 5, "  abc"},       // leading blanks stay
        {"a b ", 4, "a b"},          // inner blanks stay
        {"abc\t ", 5, "abc\t"},      // only the blank is trimmed, not a tab
        {"ab\0\0  ", 6, "ab"},       // zero bytes among the trailing blanks
        {"ab\0cd", 5, "ab"},         // the copy stops at the first zero
        {"ab \0cd", 6, "ab "},       // ... before the blanks in front of it are seen
        {"   ", 3, ""},
        {"abc", 0, ""},
        {"abc", -3, ""},
        {nullptr, 5, ""},
        {many.c_str(), 2000, letters(1023)},  // cut to what the buffer holds
    };
    for (const auto& c : cases) {
        char out[morvane::hostlink::kTrimBufferSize + 8];
        std::memset(out, '#', sizeof out);
        const std::size_t n = trimText(c.text, c.n, out);
        EXPECT_EQ(std::string(out), c.want) << (c.text ? c.text : "(null)") << " " << c.n;
        EXPECT_EQ(n, c.want.size());
        EXPECT_EQ(out[morvane::hostlink::kTrimBufferSize], '#');  // nothing past the buffer
    }
}

}  // namespace
