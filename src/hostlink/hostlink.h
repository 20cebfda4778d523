// SPDX-License-Identifier: Apache-2.0
// The host link: the library's copy of the host's initialisation record, the
// current message sink and options handler, and the library's own proxy
// options handler that can stand in front of the host's.
//
// All of it is process-wide state kept in hostlink.cpp and entered from the
// host's calling thread only; nothing here locks.  The exported entries
// HXInitialize, GetDLLInitializationData and RegisterDummyOptionsHandler are
// thin wrappers over the functions below, which the internal tests call
// directly.
#pragma once

#include <morvane/morvane.h>

#include <cstdint>

namespace morvane::hostlink {

// The library's own options handler.  Requests go to the handler that was
// current when the proxy was put in front of it; what that one refuses (kind
// -1) goes to the fallback.  The one instance lives in hostlink.cpp.
class ProxyOptionsHandler final : public QVXOptionsHandler {
public:
    constexpr ProxyOptionsHandler() = default;

    // 1. previousHandler, if set; its kind unless it is -1.
    // 2. fallbackHandler, if set; its kind, whatever it is.
    // 3. -1.
    // A handler that throws counts as one that refused (-1) and wrote
    // nothing: the results and the text pointer are put back as they were
    // before it was asked.  A request that reaches the proxy while it is
    // passing one on (the proxy as its own fallback, or any chain of
    // handlers that leads back to it) is refused at once with -1, without
    // asking anyone, so it can never loop.
    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** text) noexcept override;

    QVXOptionsHandler* fallbackHandler = nullptr;
    QVXOptionsHandler* previousHandler = nullptr;

private:
    // Set while a request is being passed on.  The host link is entered
    // from the host's calling thread only, so a plain flag serves.
    bool passingOn_ = false;
};

// Stores the record at `record` (null: refused).  Reads its 32-bit version
// first; a version other than 1, 2 or 3 is refused.  A version-1 record is
// read over its 24 bytes only, versions 2 and 3 over 32.  Returns 1 when
// stored, 0 when refused (nothing changes then).
int32_t initialize(const void* record);

// The stored record: all zeros at load; the address never changes.
DLLInitializationData* initializationData();

// Puts the proxy in front of the current handler with `fallback` behind it.
// Returns 1 when there was no current handler, 0 otherwise (a second call
// finds the proxy itself current and returns 0).
int32_t registerDummyOptionsHandler(QVXOptionsHandler* fallback);

// What the message writer and the request routine use.
MessageSink* currentSink();
QVXOptionsHandler* currentHandler();

// The one proxy instance.
ProxyOptionsHandler& proxyOptionsHandler();

}  // namespace morvane::hostlink
