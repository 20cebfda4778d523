// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the message writer (SuPrint through its address array, the
// variadic SuPrint, SUPRINT_F and the trim routine) with fuzzed formats.
//
// Every argument address points at a block of 64 bytes of fuzzed content,
// 8-byte aligned, whose last four bytes are zero: whatever a directive reads
// through it (a 16-, 32- or 64-bit integer, a double, a char, a narrow or a
// 16-bit wide text) lies inside the block.  Some addresses are null, which
// the writer must report rather than follow.  The blocks sit between guard
// zones and must come back unchanged.  The messages go to a sink that
// checks every line (zero-terminated, at most 256 characters), to one that
// also throws from putLine, endMessage or both (a standard exception or
// an int), or to the standard output.  Every message written to a sink must
// end with exactly one endMessage, whatever the sink threw.
#include "harness.h"

#include "hostlink/suprint.h"

#include <cstring>
#include <stdexcept>
#include <string>

using namespace morvane::fuzz;
namespace hostlink = morvane::hostlink;

MORVANE_FUZZ_QUIET_INIT

namespace {

class CheckingSink final : public MessageSink {
public:
    void putLine(const char* line) override {
        if (!line) fail("null line", "putLine", 0);
        const std::size_t n = std::strlen(line);
        if (n > hostlink::kLineCapacity) fail("line longer than 256 characters", "putLine", n);
        ++lines;
        // Every line, every other line or none.
        if (throwLines == 2 || (throwLines == 1 && lines % 2 == 0)) raise();
    }
    void endMessage(int32_t) override {
        ++messages;
        if (throwEnd) raise();
    }
    void raise() const {
        if (nonStandard) throw 5;
        throw std::runtime_error("sink");
    }
    std::size_t lines = 0;
    std::size_t messages = 0;
    int throwLines = 0;
    bool throwEnd = false;
    bool nonStandard = false;
};

CheckingSink sink;

constexpr std::size_t kArguments = 6;
constexpr std::size_t kBlockCells = 8;  // 64 bytes

void install(bool withSink) {
    DLLInitializationData record{};
    record.version = 1;
    record.messageSink = withSink ? &sink : nullptr;
    record.optionsHandler = nullptr;
    HXInitialize(&record);
}

// The rest of the input up to a zero byte (or its end) as a text.
std::string text(Bytes& b, std::size_t limit) {
    std::string s;
    while (!b.empty() && s.size() < limit) {
        const char c = static_cast<char>(b.byte());
        if (c == '\0') break;
        s.push_back(c);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    const uint8_t mode = b.byte();
    install(mode & 0x10);
    // Bits 2, 3, 5 and 6 of the mode make the sink throw.
    sink.throwLines = (mode >> 2) % 3;
    sink.throwEnd = mode & 0x20;
    sink.nonStandard = mode & 0x40;

    // The format first (up to a zero byte), then the argument blocks.  The
    // format sits in a heap block of its own length plus the zero, so that a
    // read past its end is caught.
    const std::string format = text(b, 4096);
    std::vector<char> formatBlock(format.begin(), format.end());
    formatBlock.push_back('\0');

    Cells blocks[kArguments];
    std::vector<unsigned char> before[kArguments];
    const void* addresses[kArguments + 1] = {};
    for (std::size_t k = 0; k < kArguments; ++k) {
        blocks[k].resize(kBlockCells);
        const uint8_t kind = b.byte();
        for (std::size_t i = 0; i < kBlockCells; ++i) {
            // Mostly special reals and integers, so that the conversions
            // meet infinities, NaN and the 64-bit extremes.
            if (kind % 3 == 0)
                blocks[k].setReal(i, b.real());
            else if (kind % 3 == 1)
                blocks[k].setInteger(i, b.integer());
            else
                blocks[k].setInteger(i, static_cast<int64_t>(b.word()));
        }
        std::memset(blocks[k].data() + kBlockCells * 8 - 4, 0, 4);
        before[k] = blocks[k].snapshot();
        addresses[k] = (kind & 0xE0) == 0xE0 ? nullptr : blocks[k].data();
    }
    // Any 32-bit code, negative ones (errors) included.
    const uint32_t codeBits = static_cast<uint32_t>(b.word());
    int32_t code;
    std::memcpy(&code, &codeBits, sizeof code);


    const std::size_t messagesBefore = sink.messages;
    switch (mode % 4) {
    case 0:
        hostlink::suPrintAddresses(code, formatBlock.data(), addresses,
                                   static_cast<std::size_t>(b.range(0, kArguments)));
        break;
    case 1: {
        const auto* a = static_cast<const unsigned char*>(addresses[0]);
        hostlink::SuPrint(code, formatBlock.data(), a,
                          static_cast<const unsigned char*>(addresses[1]),
                          static_cast<const unsigned char*>(addresses[2]),
                          static_cast<const unsigned char*>(addresses[3]),
                          static_cast<const unsigned char*>(addresses[4]),
                          static_cast<const unsigned char*>(addresses[5]));
        break;
    }
    case 2: {
        // A blank-padded text of exactly `length` characters, no zero.
        std::vector<char> padded(format.begin(), format.end());
        const std::size_t blanks = b.byte() % 8;
        padded.insert(padded.end(), blanks, ' ');
        char* textData = padded.empty() ? nullptr : padded.data();
        const int64_t length = b.flag() ? static_cast<int64_t>(padded.size())
                                        : b.count(static_cast<int64_t>(padded.size()));
        std::vector<char> empty(1, ' ');
        hostlink::SUPRINT_F(b.flag() ? &code : nullptr, textData ? textData : empty.data(),
                            addresses[0], addresses[1], addresses[2], addresses[3],
                            addresses[4], b.flag() ? &length : nullptr);
        break;
    }
    default: {
        Cells out(hostlink::kTrimBufferSize / 8);
        std::vector<char> raw(format.begin(), format.end());
        const int64_t n = b.count(static_cast<int64_t>(raw.size()));
        const std::size_t copied =
            hostlink::trimText(raw.empty() ? nullptr : raw.data(), n,
                               reinterpret_cast<char*>(out.data()));
        out.checkGuards("trim buffer");
        if (copied >= hostlink::kTrimBufferSize) fail("trimmed text too long", "trimText", copied);
        if (std::strlen(reinterpret_cast<const char*>(out.data())) != copied)
            fail("trimmed length differs from the text", "trimText", copied);
        break;
    }
    }

    for (std::size_t k = 0; k < kArguments; ++k)
        blocks[k].checkUnchanged(before[k], "message argument");
    const std::size_t ended = sink.messages - messagesBefore;
    if ((mode & 0x10) && ended != (mode % 4 == 3 ? 0u : 1u))
        fail("a message that did not end with one endMessage", "SuPrint", ended);
    // A %& leaves the message in the line buffer: end it, so that the next
    // input starts from an empty line.
    sink.throwLines = 0;
    sink.throwEnd = false;
    hostlink::SuPrint(0, "");
    return 0;
}
