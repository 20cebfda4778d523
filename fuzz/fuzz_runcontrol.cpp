// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the run-control procedures that ask the host
// (SU55IF_SIMINFO, SU55IF_GTRNMOD, SU55IF_SPSOLMOD, SU55IF_TRCKRSTM), the
// request routine QVX_RQST_F and the host link (HXInitialize,
// GetDLLInitializationData, RegisterDummyOptionsHandler), with an options
// handler whose every answer comes from the fuzz input: any kind, results
// written or not, texts of any length or none, times that run forwards,
// stand still, jump back or are not numbers, or an exception (standard or
// not) after writing some results.  The sink may throw from either of its
// operations, and the proxy may be registered as its own fallback or with
// the host's handler behind it twice.  An exception that reaches this host
// ends the run with libFuzzer's report; a request that loops overflows the
// stack.
#include "harness.h"

#include "hostlink/request.h"

#include <cstring>
#include <stdexcept>
#include <string>

using namespace morvane::fuzz;
namespace hostlink = morvane::hostlink;

MORVANE_FUZZ_QUIET_INIT

namespace {

class FuzzedHandler final : public QVXOptionsHandler {
public:
    explicit FuzzedHandler(Bytes& b) : b_(b) {
        // Texts the handler owns and may point the library at.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{10},
                              std::size_t{11}, std::size_t{300}}) {
            std::string t;
            for (std::size_t i = 0; i < n; ++i) t.push_back(static_cast<char>('A' + i % 26));
            texts_.push_back(t);
        }
    }
    int32_t request(int32_t, int32_t* integerResult, double* doubleResult,
                    const char** text) override {
        if (!integerResult || !doubleResult || !text) fail("null result pointer", "request", 0);
        const uint8_t what = b_.byte();
        if (what & 1) *integerResult = static_cast<int32_t>(b_.integer() & 0x7FFFFFFF) - (what & 2 ? 0x40000000 : 0);
        if (what & 4) *doubleResult = (what & 16) ? (clock_ += b_.byte() % 4 * 0.5) : b_.real();
        if (what & 8) *text = texts_[b_.byte() % texts_.size()].c_str();
        if ((what & 0x60) == 0x60) {
            if (what & 0x80) throw 3;
            throw std::runtime_error("options handler");
        }
        static const int32_t kKinds[] = {-1, 2, 0, 1, 3, 4, -2, INT32_MIN, INT32_MAX};
        return kKinds[b_.byte() % (sizeof kKinds / sizeof kKinds[0])];
    }

private:
    Bytes& b_;
    std::vector<std::string> texts_;
    double clock_ = 0.0;
};

class CheckingSink final : public MessageSink {
public:
    void putLine(const char* line) override {
        if (std::strlen(line) > 256) fail("line longer than 256 characters", "putLine", 0);
        if (throwLines) throw std::runtime_error("sink");
    }
    void endMessage(int32_t) override {
        if (throwEnd) throw 4;
    }
    bool throwLines = false;
    bool throwEnd = false;
};
CheckingSink sink;

// The initialisation record in a heap block of exactly its version's size,
// so that a read past a version-1 record is caught.
void initialise(Bytes& b, FuzzedHandler& handler) {
    static const int32_t kVersions[] = {1, 2, 3, 0, 4, -1, INT32_MIN};
    const int32_t version = kVersions[b.byte() % (sizeof kVersions / sizeof kVersions[0])];
    const std::size_t bytes = (version == 2 || version == 3) ? 32 : 24;
    std::vector<unsigned char> record(bytes);
    // One byte: a sink or none, and whether it throws from putLine and
    // from endMessage.
    const uint8_t sinkChoice = b.byte();
    MessageSink* s = (sinkChoice & 1) ? &sink : nullptr;
    sink.throwLines = sinkChoice & 2;
    sink.throwEnd = sinkChoice & 4;
    QVXOptionsHandler* h = b.flag() ? &handler : nullptr;
    std::memcpy(record.data(), &version, 4);
    std::memcpy(record.data() + 8, &s, 8);
    std::memcpy(record.data() + 16, &h, 8);
    if (bytes == 32) {
        void* provider = record.data();
        std::memcpy(record.data() + 24, &provider, 8);
    }
    HXInitialize(reinterpret_cast<const DLLInitializationData*>(record.data()));
}

void request(Bytes& b) {
    const int64_t number = b.flag() ? static_cast<int64_t>(b.range(0, 40)) : b.integer();
    const int64_t cells = b.range(0, 4);  // 0..32 characters
    Cells text(static_cast<std::size_t>(cells));
    const int64_t length = b.count(cells * 8);
    int64_t integer = b.integer(), kind = b.integer();
    double real = b.real();
    hostlink::QVX_RQST_F(&number, &integer, &real, b.flag() ? reinterpret_cast<char*>(text.data()) : nullptr,
                         &kind, &length);
    text.checkGuards("request text");
    if (kind < INT32_MIN || kind > INT32_MAX) fail("kind beyond 32 bits", "QVX_RQST_F", 0);
}

// The communication and integration intervals over a series of calls
// sharing one workspace (two elements, or a short one).
void simulationInfo(Bytes& b) {
    Frame f(b);
    f.output(1);
    f.output(1);
    const int64_t cells = b.range(0, 4);
    f.workspace(static_cast<std::size_t>(cells), b.flag() ? cells : b.count(cells));
    f.nullSlots({1, 2, 4, 5, 11, 12, 13, 14});
    f.statusWritten(true);
    const int calls = 1 + b.byte() % 8;
    for (int c = 0; c < calls; ++c) f.run(SU55IF_SIMINFO, 0.0);
}

// The run mode or the solution mode.
void mode(Bytes& b, MorvaneProcedure* procedure) {
    Frame f(b);
    f.output(1);
    f.nullSlots({1, 2, 4, 5, 9, 10, 11, 12, 13, 14});
    f.statusWritten(true);
    f.run(procedure, b.callMode());
    f.run(procedure, b.callMode());
}

// The stream delay over a series of calls sharing one workspace, in every
// call mode, with rates that stop and restart.
void streamTracking(Bytes& b) {
    Frame f(b);
    const int rate = f.realInput(b.real());
    const int quantity = f.realInput(b.real());
    f.output(1);
    const int64_t cells = b.range(0, 10);
    f.workspace(static_cast<std::size_t>(cells), b.flag() ? cells : b.count(cells));
    f.nullSlots({2, 4, 11, 12, 13});
    f.statusWritten(true);
    static const double kModes[] = {0.0, 0.0, 0.0, 1.0, 3.0, 4.0};
    const int calls = 1 + b.byte() % 16;
    for (int c = 0; c < calls; ++c) {
        const uint8_t what = b.byte();
        f.run(SU55IF_TRCKRSTM, what & 0x80 ? b.callMode() : kModes[what % 6]);
        if (what & 0x10) f.setReal(rate, (what & 0x20) ? 0.0 : b.real());
        if (what & 0x40) f.setReal(quantity, b.real());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Bytes b(data, size);
    FuzzedHandler handler(b);
    FuzzedHandler fallback(b);
    initialise(b, handler);
    // The fallback: the fuzzed one, none, or whatever handler is current
    // (the proxy itself after a first registration: a loop to be cut).
    for (int i = 0; i < 2; ++i) {
        if (!b.flag()) continue;
        const uint8_t choice = b.byte();
        RegisterDummyOptionsHandler((choice & 1)   ? &fallback
                                    : (choice & 2) ? GetDLLInitializationData()->optionsHandler
                                                   : nullptr);
    }
    const DLLInitializationData* stored = GetDLLInitializationData();
    if (stored->version < 0 || stored->version > 3) fail("stored version", "GetDLLInitializationData", 0);

    switch (b.byte() % 5) {
    case 0: {
        const int requests = 1 + b.byte() % 4;
        for (int i = 0; i < requests; ++i) request(b);
        break;
    }
    case 1:
        simulationInfo(b);
        break;
    case 2:
        mode(b, SU55IF_GTRNMOD);
        break;
    case 3:
        mode(b, SU55IF_SPSOLMOD);
        break;
    default:
        streamTracking(b);
    }

    // Leave no handler or sink of this input behind: both die with it.
    DLLInitializationData none{};
    none.version = 1;
    HXInitialize(&none);
    return 0;
}
