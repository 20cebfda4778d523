// SPDX-License-Identifier: Apache-2.0
// The message writer: directive parsing, conversions, the line buffer and
// its breaking, the trim routine.  The writer's storage is process-wide and
// lives here only.
#include "hostlink/suprint.h"

#include "hostlink/hostlink.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace morvane::hostlink {

namespace {

// The fixed numbers that the writer's own two diagnostics on the standard
// output carry, which tell them apart in a host's log.
constexpr int kTooManyDiagnosticLine = 691;
constexpr int kExceptionDiagnosticLine = 680;

constexpr const char kWidthExceeds[] = "BAD FORMATTING (width exceeds 512 characters)>>>";
constexpr const char kWidthDigits[] = "BAD FORMATTING (width digits expected)>>>";
constexpr const char kPrecisionDigits[] = "BAD FORMATTING (precision digits expected)>>>";
constexpr const char kUnrecognizedType[] = "BAD FORMATTING (unrecognized type specifier)>>>";
constexpr const char kTooMany[] = "BAD FORMATTING (too many format specifiers)>>>";
constexpr const char kCheckFormat[] = "BAD FORMATTING (check format string)>>>";
constexpr const char kException[] = "Exception in SuPrint()";

constexpr int kMaxWidth = 512;
// Scratch size for a directive without width digits.
constexpr std::size_t kDefaultWidth = 40;
// Room that every conversion gets beyond its width.
constexpr std::size_t kConversionSlack = 20;
// A precision is clamped before it reaches snprintf (see clampPrecision).
// 1100 significant digits exceed every double's exact decimal expansion
// (at most 767 significant digits, 1074 after the point), so %g prints the
// same for any precision from there on.
constexpr std::size_t kExactDoubleDigits = 1100;
// Precision digits are accumulated up to here and no further.
constexpr std::size_t kPrecisionCeiling = 1000000000;

// Storage of one conversion's text.  The widest number conversion needs
// 512 + 20 characters; a text needs its length + 1, a 16-bit wide text twice
// its length + 1.  2048 holds every text that SUPRINT_F can pass on (at most
// 1023 characters after its trim, in either width) and every number.
constexpr std::size_t kScratchCapacity = 2 * kTrimBufferSize;
// A 16-bit wide text turned into bytes: at most 1023 characters and a zero.
constexpr std::size_t kNarrowedCapacity = kTrimBufferSize;
static_assert(kMaxWidth + kConversionSlack <= kScratchCapacity, "every number conversion fits");
static_assert(2 * (kNarrowedCapacity - 1) + 1 <= kScratchCapacity, "every wide text fits");

// ---------------------------------------------------------------------------
// Process-wide storage
//
// Fixed arrays only, inside the library image: nothing is allocated, and
// nothing is freed at process exit or when the library is unloaded.  A host
// may call a procedure at any time, also from its own static destructors or
// exit handlers after the library's static storage would have been torn
// down, and the writer still finds its buffers where they were.

struct Writer {
    char line[kLineCapacity + 1] = {};
    int32_t length = 0;
    bool pending = false;
    // One conversion's text.  Its size in use grows to the largest that a
    // directive has asked for so far and never shrinks, up to the capacity:
    // a result must fit the size in use, so what fits does not depend on
    // the capacity.
    char scratch[kScratchCapacity] = {};
    std::size_t scratchSize = 0;
    // A 16-bit wide text turned into bytes before it is formatted.
    char narrowed[kNarrowedCapacity] = {};
    bool suprintF = false;
    // "Error: " is due before the next output of the message on the
    // standard output; it leaves together with the message's first line.
    bool errorPrefix = false;
    // The message text of SUPRINT_F, trimmed; SuPrint walks it as its format.
    char trimmed[kTrimBufferSize] = {};
    // A %s text under SUPRINT_F, trimmed.  It has a buffer of its own:
    // trimming it into the message's buffer would overwrite the format
    // being walked.
    char trimmedArgument[kTrimBufferSize] = {};
};

Writer writer;
static_assert(std::is_trivially_destructible_v<Writer>,
              "the writer's storage must outlive every static destructor");

// ---------------------------------------------------------------------------
// Line output

void deliver() {
    Writer& w = writer;
    w.line[w.length] = '\0';
    w.length = 0;
    w.pending = false;
    if (MessageSink* sink = currentSink()) {
        // An exception must not unwind through the library into the host's
        // frames.  A sink that throws loses this line only: the message
        // goes on with the next line and ends with endMessage as always.
        try {
            sink->putLine(w.line);
        } catch (...) {
        }
    } else {
        // One write per line, the error prefix included, so that records
        // written on other threads meanwhile never land inside the line.
        if (w.errorPrefix) {
            w.errorPrefix = false;
            std::printf("Error: %s\n", w.line);
        } else {
            std::printf("%s\n", w.line);
        }
        std::fflush(stdout);
    }
}

// Writes a due error prefix on its own: before one of the writer's
// diagnostics, and at the end of a message that delivered no line (a %&
// message), so that the output is in the order of a prefix written first.
void flushErrorPrefix() {
    Writer& w = writer;
    if (!w.errorPrefix) return;
    w.errorPrefix = false;
    std::fputs("Error: ", stdout);
}

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The line buffer is full and another character arrives: deliver the line up
// to its last blank, else its last other break character, else all of it,
// and start the next line with the rest.  Quoted stretches are never broken,
// and position 0 is no break point (a line that begins with the break
// character of the previous one must make progress).
void breakLine() {
    Writer& w = writer;
    int lastBlank = -1;
    int lastCandidate = -1;
    bool quoted = false;
    for (int i = 0; i < static_cast<int>(kLineCapacity); ++i) {
        const char c = w.line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || isLetterOrDigit(c)) continue;
        lastCandidate = i;
        if (c == ' ') lastBlank = i;
    }
    const int split = lastBlank > 0       ? lastBlank
                      : lastCandidate > 0 ? lastCandidate
                                          : static_cast<int>(kLineCapacity);

    char rest[kLineCapacity];
    int restLength = 0;
    for (int i = split; i < static_cast<int>(kLineCapacity) && w.line[i] != '\0'; ++i)
        rest[restLength++] = w.line[i];

    w.length = split;
    deliver();
    std::memcpy(w.line, rest, static_cast<std::size_t>(restLength));
    w.length = restLength;
    if (restLength > 0) w.pending = true;
}

void put(char c) {
    Writer& w = writer;
    if (c == '\n') {
        deliver();
        return;
    }
    if (w.length >= static_cast<int32_t>(kLineCapacity)) breakLine();
    w.line[w.length++] = c;
    w.pending = true;
}

void putText(const char* text) {
    for (; *text; ++text) put(*text);
}

// ---------------------------------------------------------------------------
// Buffers

// Makes the scratch buffer's size in use at least `size`; false when that
// is beyond its capacity (the conversion then fails).
bool ensureScratch(std::size_t size) {
    Writer& w = writer;
    if (size > kScratchCapacity) return false;
    if (size > w.scratchSize) w.scratchSize = size;
    return true;
}

// ---------------------------------------------------------------------------
// Directives

enum class Size { none, h, l, L, i64 };

struct Directive {
    char flags[6] = {};  // each of "-+0 #" at most once, in order of appearance
    int flagCount = 0;
    bool hasWidth = false;
    int width = 0;
    bool hasPrecision = false;
    std::size_t precision = 0;
    Size size = Size::none;
    char type = 0;
    const char* end = nullptr;  // the character after the type letter
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Parses the directive after its '%'.  Returns the error text, or null.
// The terminating zero is in none of the character sets, so a '%' at the
// end of the format ends in the type-letter error.
const char* parseDirective(const char* p, Directive& d) {
    while (*p != '\0' && std::strchr("-+0 #", *p)) {
        // Repeating a flag changes nothing; keeping each once bounds the
        // directive handed to snprintf.
        if (!std::memchr(d.flags, *p, static_cast<std::size_t>(d.flagCount)))
            d.flags[d.flagCount++] = *p;
        ++p;
    }
    if (isDigit(*p)) {
        d.hasWidth = true;
        for (; isDigit(*p); ++p)
            if (d.width <= kMaxWidth) d.width = d.width * 10 + (*p - '0');
        if (d.width > kMaxWidth) return kWidthExceeds;
    }
    if (*p == '*') return kWidthDigits;
    if (*p == '.') {
        ++p;
        if (!isDigit(*p)) return kPrecisionDigits;
        d.hasPrecision = true;
        for (; isDigit(*p); ++p)
            if (d.precision <= kPrecisionCeiling)
                d.precision = d.precision * 10 + static_cast<std::size_t>(*p - '0');
    }
    if (*p == 'h') {
        d.size = Size::h;
        ++p;
    } else if (*p == 'l') {
        d.size = Size::l;
        ++p;
    } else if (*p == 'L') {
        d.size = Size::L;
        ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        d.size = Size::i64;
        p += 3;
    }
    if (*p == '\0' || !std::strchr("cdiouxXfeEgGps&", *p)) return kUnrecognizedType;
    d.type = *p;
    d.end = p + 1;
    return nullptr;
}

bool isWide(const Directive& d) { return d.size == Size::l || d.size == Size::L; }

// A precision that reaches snprintf is at most the scratch size (or the
// exact-digits bound for %g), which prints the same: a conversion whose
// output is at least as long as its precision does not fit the scratch
// buffer either way, %s prints at most its text, and %g prints no more
// digits beyond kExactDoubleDigits.  It spares the platform's printf
// absurd precisions.  %c takes no precision.
bool clampPrecision(const Directive& d, std::size_t scratchSize, std::size_t& precision) {
    if (!d.hasPrecision || d.type == 'c') return false;
    std::size_t bound = scratchSize;
    if ((d.type == 'g' || d.type == 'G') && bound < kExactDoubleDigits) bound = kExactDoubleDigits;
    precision = d.precision < bound ? d.precision : bound;
    return true;
}

// Appends `count` characters to the snprintf directive being built.
void append(char* conversion, std::size_t& n, const char* text, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) conversion[n++] = text[i];
}

void appendNumber(char* conversion, std::size_t& n, std::size_t value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) conversion[n++] = digits[--count];
}

// The directive for snprintf: flags, width, precision, the size prefix the
// value needs, and the type letter: at most 1 + 5 + 3 + 1 + 20 + 3 + 1
// characters and a zero.
constexpr std::size_t kSpecSize = 40;
using ConversionText = char[kSpecSize];

void buildSpec(const Directive& d, const char* prefix, std::size_t prefixLength, char type,
               std::size_t scratchSize, ConversionText& conversion) {
    std::size_t n = 0;
    conversion[n++] = '%';
    for (int i = 0; i < d.flagCount; ++i) conversion[n++] = d.flags[i];
    if (d.hasWidth) appendNumber(conversion, n, static_cast<std::size_t>(d.width));
    std::size_t precision = 0;
    if (clampPrecision(d, scratchSize, precision)) {
        conversion[n++] = '.';
        appendNumber(conversion, n, precision);
    }
    append(conversion, n, prefix, prefixLength);
    conversion[n++] = type;
    conversion[n] = '\0';
}

// The platform's size prefix of a 64-bit integer conversion: the letters
// of PRId64 before its 'd' ("l" on Linux, "ll" or "I64" on Windows), which
// match the printf that <cinttypes> was configured for.
constexpr const char kInt64Format[] = PRId64;
constexpr std::size_t kInt64PrefixLength = sizeof kInt64Format - 2;
static_assert(kInt64Format[kInt64PrefixLength] == 'd', "PRId64 ends in its type letter");

// A 16-bit wide character as one byte: the codes up to 255 are their own
// byte (as the C runtimes do in their default locale), everything else,
// surrogates included, becomes '?'.
char narrowUnit(char16_t unit) {
    return unit <= 0xFF ? static_cast<char>(static_cast<unsigned char>(unit)) : '?';
}

char16_t readUnit(const unsigned char* at) {
    char16_t unit;
    std::memcpy(&unit, at, sizeof unit);
    return unit;
}

// ---------------------------------------------------------------------------
// Arguments

// The argument addresses of one message, taken in order; none is read past
// the count.
struct Arguments {
    const void* const* addresses;
    std::size_t count;
    std::size_t next = 0;

    bool take(const void*& address) {
        if (next >= count) return false;
        address = addresses[next++];
        return true;
    }
    void skip() {
        if (next < count) ++next;
    }
};

enum class Outcome { text, nothing, failed };

// Formats into the scratch buffer; the result must fit it.
template <class Value>
bool format(const char* conversion, Value value) {
    Writer& w = writer;
    const int n = std::snprintf(w.scratch, w.scratchSize, conversion, value);
    return n >= 0 && static_cast<std::size_t>(n) < w.scratchSize;
}

Outcome convertInteger(const Directive& d, const void* address) {
    const bool isSigned = d.type == 'd' || d.type == 'i';
    ConversionText conversion;
    switch (d.size) {
    case Size::i64: {
        int64_t v;
        std::memcpy(&v, address, sizeof v);
        buildSpec(d, kInt64Format, kInt64PrefixLength, d.type, writer.scratchSize, conversion);
        return (isSigned ? format(conversion, v) : format(conversion, static_cast<uint64_t>(v)))
                   ? Outcome::text
                   : Outcome::failed;
    }
    case Size::h: {
        int16_t v;
        std::memcpy(&v, address, sizeof v);
        const int widened = v;
        buildSpec(d, "h", 1, d.type, writer.scratchSize, conversion);
        return (isSigned ? format(conversion, widened) : format(conversion, static_cast<unsigned>(widened)))
                   ? Outcome::text
                   : Outcome::failed;
    }
    default: {
        int32_t v;
        std::memcpy(&v, address, sizeof v);
        buildSpec(d, "", 0, d.type, writer.scratchSize, conversion);
        return (isSigned ? format(conversion, static_cast<int>(v))
                         : format(conversion, static_cast<unsigned>(static_cast<uint32_t>(v))))
                   ? Outcome::text
                   : Outcome::failed;
    }
    }
}

Outcome convertReal(const Directive& d, const void* address) {
    double v;
    std::memcpy(&v, address, sizeof v);
    ConversionText conversion;
    buildSpec(d, "", 0, d.type, writer.scratchSize, conversion);
    return format(conversion, v) ? Outcome::text : Outcome::failed;
}

Outcome convertCharacter(const Directive& d, const void* address) {
    const auto* bytes = static_cast<const unsigned char*>(address);
    const unsigned char c =
        isWide(d) ? static_cast<unsigned char>(narrowUnit(readUnit(bytes))) : bytes[0];
    ConversionText conversion;
    buildSpec(d, "", 0, 'c', writer.scratchSize, conversion);
    if (!format(conversion, static_cast<int>(c))) return Outcome::failed;
    // A zero character prints nothing; that counts as done.
    if (writer.scratch[0] == '\0' && c == 0) return Outcome::nothing;
    return Outcome::text;
}

Outcome convertText(const Directive& d, const void* address) {
    Writer& w = writer;
    const char* text = nullptr;
    std::size_t length = 0;
    if (isWide(d)) {
        // The text ends at the first unit of code 0.  The scan stops once
        // the text is known to be too long for the buffers.
        const auto* units = static_cast<const unsigned char*>(address);
        while (length < kNarrowedCapacity && readUnit(units + 2 * length) != 0) ++length;
        if (length >= kNarrowedCapacity || !ensureScratch(2 * length + 1)) return Outcome::failed;
        char* narrow = w.narrowed;
        for (std::size_t i = 0; i < length; ++i) narrow[i] = narrowUnit(readUnit(units + 2 * i));
        narrow[length] = '\0';
        text = narrow;
    } else {
        text = static_cast<const char*>(address);
        length = std::strlen(text);
        if (w.suprintF) {
            // Texts from procedure bodies are blank-padded.  The trim reads
            // the text up to its terminating zero and no further.
            const std::size_t limit = kTrimBufferSize - 1;
            const std::size_t n = length + 1 < limit ? length + 1 : limit;
            length = trimText(text, static_cast<int64_t>(n), w.trimmedArgument);
            text = w.trimmedArgument;
        }
        if (!ensureScratch(length + 1)) return Outcome::failed;
    }
    ConversionText conversion;
    buildSpec(d, "", 0, 's', w.scratchSize, conversion);
    if (!format(conversion, text)) return Outcome::failed;
    // An empty text printing nothing counts as done.
    if (w.scratch[0] == '\0' && length == 0) return Outcome::nothing;
    return Outcome::text;
}

// Converts the next argument for a good directive (not '&') into the
// scratch buffer.  The caller has already charged one to the allowance;
// %s and %c under SUPRINT_F charge one more here.
Outcome convert(const Directive& d, Arguments& args, int& allowance) {
    Writer& w = writer;
    const void* address = nullptr;
    if (!args.take(address)) return Outcome::failed;
    if (d.type == 'p') {
        ConversionText conversion;
        buildSpec(d, "", 0, 'p', w.scratchSize, conversion);
        return format(conversion, const_cast<void*>(address)) ? Outcome::text : Outcome::failed;
    }
    if (w.suprintF && (d.type == 'c' || (d.type == 's' && !isWide(d)))) {
        if (allowance > 0) --allowance;
        // A character from a procedure body comes with a second address
        // (its length) that belongs to it.
        if (d.type == 'c') args.skip();
    }
    if (!address) return Outcome::failed;
    switch (d.type) {
    case 'c':
        return convertCharacter(d, address);
    case 's':
        return convertText(d, address);
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        return convertReal(d, address);
    default:
        return convertInteger(d, address);
    }
}

// ---------------------------------------------------------------------------
// The walk over one format

void writeMessage(int32_t code, const char* format, Arguments& args) {
    Writer& w = writer;
    MessageSink* const sink = currentSink();
    w.errorPrefix = !sink && code < 0;

    int allowance = w.suprintF ? kSuprintFAllowance : kSuPrintAllowance;
    w.pending = true;
    bool formatting = true;

    // The error path: the message text goes into the line and the rest of
    // the format, from the '%' of the bad directive on, follows as it
    // stands.
    auto fail = [&](const char* message) {
        putText(message);
        formatting = false;
    };

    const char* p = format ? format : "";
    while (*p != '\0') {
        if (p[0] == '\\' && p[1] == 'n') {
            put('\n');
            p += 2;
            continue;
        }
        if (p[0] != '%' || !formatting) {
            put(*p++);
            continue;
        }
        if (p[1] == '%') {
            put('%');
            p += 2;
            continue;
        }
        Directive d;
        if (const char* error = parseDirective(p + 1, d)) {
            fail(error);
            continue;
        }
        // A conversion that throws reports it and takes the error path.  No
        // conversion throws as things stand (the buffers are fixed, and a
        // sink's exceptions stay in deliver()); the handler keeps the rule
        // for the directives to come.
        try {
            ensureScratch((d.hasWidth ? static_cast<std::size_t>(d.width) : kDefaultWidth) +
                          kConversionSlack);
            if (d.type == '&') {
                w.pending = false;
                p = d.end;
                continue;
            }
            if (allowance == 0) {
                flushErrorPrefix();
                std::printf("SuPrint() Bad format at line %d\n", kTooManyDiagnosticLine);
                std::fflush(stdout);
                fail(kTooMany);
                continue;
            }
            --allowance;
            Outcome outcome = convert(d, args, allowance);
            // An empty result is a failed conversion, except where convert()
            // found a zero character or an empty text.
            if (outcome == Outcome::text && w.scratch[0] == '\0') outcome = Outcome::failed;
            if (outcome == Outcome::failed) {
                fail(kCheckFormat);
                continue;
            }
            if (outcome == Outcome::text) putText(w.scratch);
            p = d.end;
        } catch (...) {
            flushErrorPrefix();
            std::printf("SuPrint() Exception caught at line %d\n", kExceptionDiagnosticLine);
            std::fflush(stdout);
            fail(kException);
        }
    }
    if (w.pending) deliver();
    flushErrorPrefix();
    if (sink) {
        // Every message that began ends, and an exception from the end
        // stays here as well.
        try {
            sink->endMessage(code);
        } catch (...) {
        }
    }
    w.suprintF = false;
}

}  // namespace

std::size_t trimText(const char* text, int64_t n, char* out) noexcept {
    std::size_t end = 0;
    if (text && n > 0) {
        end = static_cast<std::size_t>(n);
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    }
    // Longer texts are cut to what the buffer holds.
    std::size_t length = 0;
    while (length < end && length < kTrimBufferSize - 1 && text[length] != '\0') {
        out[length] = text[length];
        ++length;
    }
    out[length] = '\0';
    return length;
}

void suPrintAddresses(int32_t code, const char* format, const void* const* addresses,
                      std::size_t count) noexcept {
    Arguments args{addresses, count};
    try {
        writeMessage(code, format, args);
    } catch (...) {
        // Nothing in a message throws (the sink's exceptions are contained
        // where it is called); should anything ever, it leaves the writer
        // no further.  The message is abandoned and the next one starts on a
        // fresh line.
        flushErrorPrefix();
        writer.length = 0;
        writer.pending = false;
        writer.suprintF = false;
    }
}

void SUPRINT_F(const int32_t* code, const char* text, const void* argument1,
               const void* argument2, const void* argument3, const void* argument4,
               const void* argument5, const int64_t* length) noexcept {
    Writer& w = writer;
    trimText(text, length ? *length : 0, w.trimmed);
    const void* const addresses[] = {argument1, argument2, argument3, argument4, argument5};
    w.suprintF = true;
    suPrintAddresses(code ? *code : 0, w.trimmed, addresses, 5);
    w.suprintF = false;
}

}  // namespace morvane::hostlink
