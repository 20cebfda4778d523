// SPDX-License-Identifier: Apache-2.0
// The host link's process-wide state and its three exported entries.
#include "hostlink/hostlink.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace morvane::hostlink {

namespace {

// Byte widths of the two record layouts.
constexpr std::size_t kVersion1Bytes = 24;
constexpr std::size_t kVersion2Bytes = 32;
static_assert(offsetof(DLLInitializationData, optionsHandler) + sizeof(void*) == kVersion1Bytes,
              "a version-1 record ends after optionsHandler");
static_assert(sizeof(DLLInitializationData) == kVersion2Bytes,
              "the stored record has the layout of versions 2 and 3");

// All zero or null at load.  Every object here is constant-initialised
// (the proxy has a constexpr constructor), so nothing runs before the
// host's first call and no order of static initialisation matters; and
// every one is trivially destructible, so nothing runs at process exit or
// unload either, and a call from the host's own exit code finds the state
// as it was.
DLLInitializationData storedRecord{};
MessageSink* sink = nullptr;
QVXOptionsHandler* handler = nullptr;
ProxyOptionsHandler proxy;
static_assert(std::is_trivially_destructible_v<ProxyOptionsHandler>,
              "the proxy must outlive every static destructor");

// Asks one handler.  An exception must not unwind through the library into
// the host's frames: a handler that throws has refused, and what it may
// have written before is put back.
int32_t askContained(QVXOptionsHandler* to, int32_t number, int32_t* integerResult,
                     double* doubleResult, const char** text) noexcept {
    const int32_t integer = integerResult ? *integerResult : 0;
    const double real = doubleResult ? *doubleResult : 0.0;
    const char* const answer = text ? *text : nullptr;
    try {
        return to->request(number, integerResult, doubleResult, text);
    } catch (...) {
        if (integerResult) *integerResult = integer;
        if (doubleResult) *doubleResult = real;
        if (text) *text = answer;
        return -1;
    }
}

}  // namespace

int32_t ProxyOptionsHandler::request(int32_t number, int32_t* integerResult,
                                     double* doubleResult, const char** text) noexcept {
    // A request that comes back while one is being passed on could only
    // come round again and again: cut it here.
    if (passingOn_) return -1;
    passingOn_ = true;
    int32_t kind = -1;
    if (previousHandler) kind = askContained(previousHandler, number, integerResult, doubleResult, text);
    if (kind == -1 && fallbackHandler)
        kind = askContained(fallbackHandler, number, integerResult, doubleResult, text);
    passingOn_ = false;
    return kind;
}

int32_t initialize(const void* record) {
    if (!record) return 0;
    // The record is read field by field from its bytes: a version-1 record
    // may be only 24 bytes long, so it must never be read as a whole
    // 32-byte struct.
    const auto* bytes = static_cast<const unsigned char*>(record);
    int32_t version;
    std::memcpy(&version, bytes + offsetof(DLLInitializationData, version), sizeof version);
    if (version < 1 || version > 3) return 0;

    DLLInitializationData copy{};
    copy.version = version;
    std::memcpy(&copy.messageSink, bytes + offsetof(DLLInitializationData, messageSink),
                sizeof copy.messageSink);
    std::memcpy(&copy.optionsHandler, bytes + offsetof(DLLInitializationData, optionsHandler),
                sizeof copy.optionsHandler);
    if (version >= 2)
        std::memcpy(&copy.serviceProvider, bytes + offsetof(DLLInitializationData, serviceProvider),
                    sizeof copy.serviceProvider);

    sink = copy.messageSink;
    handler = copy.optionsHandler;
    storedRecord = copy;
    return 1;
}

DLLInitializationData* initializationData() { return &storedRecord; }

int32_t registerDummyOptionsHandler(QVXOptionsHandler* fallback) {
    QVXOptionsHandler* const previous = handler;
    // A second call finds the proxy current; its previous handler stays, so
    // the proxy never stands in front of itself.
    if (previous != &proxy) proxy.previousHandler = previous;
    proxy.fallbackHandler = fallback;
    handler = &proxy;
    storedRecord.optionsHandler = &proxy;
    if (previous) return 0;
    // Without any host the library still works: mark the record as a
    // version-1 record so that it reads as initialised.
    if (storedRecord.version == 0) storedRecord.version = 1;
    return 1;
}

MessageSink* currentSink() { return sink; }
QVXOptionsHandler* currentHandler() { return handler; }
ProxyOptionsHandler& proxyOptionsHandler() { return proxy; }

}  // namespace morvane::hostlink

extern "C" MORVANE_API int32_t HXInitialize(const DLLInitializationData* record) {
    return morvane::hostlink::initialize(record);
}

extern "C" MORVANE_API DLLInitializationData* GetDLLInitializationData(void) {
    return morvane::hostlink::initializationData();
}

extern "C" MORVANE_API int32_t RegisterDummyOptionsHandler(QVXOptionsHandler* fallback) {
    return morvane::hostlink::registerDummyOptionsHandler(fallback);
}
