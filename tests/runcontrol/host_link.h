// SPDX-License-Identifier: Apache-2.0
// Installing the test host's sink and options handler in the loaded
// library, as a host does with HXInitialize.  The host link is process-wide
// in the library, so every test of a procedure that talks to the host
// installs exactly what it needs, and leaves "no handler, no sink" behind.
#pragma once

#include "host.h"

#include <gtest/gtest.h>

namespace morvane::runcontroltest {

using HXInitializeFunction = int32_t(const DLLInitializationData*);

// Hands the library a version-2 record holding `sink` and `handler` (either
// may be null).
inline void installHost(MessageSink* sink, QVXOptionsHandler* handler) {
    auto* initialize = morvane::testhost::entry<HXInitializeFunction>("HXInitialize");
    ASSERT_NE(initialize, nullptr);
    DLLInitializationData record{};
    record.version = 2;
    record.messageSink = sink;
    record.optionsHandler = handler;
    ASSERT_EQ(initialize(&record), 1);
}

// Every test starts and ends without sink and handler, so that no test sees
// another's objects (or a dangling pointer to them).
class HostLinkedTest : public ::testing::Test {
protected:
    void SetUp() override { installHost(nullptr, nullptr); }
    void TearDown() override { installHost(nullptr, nullptr); }
};

// A handler that serves the host's time under request 31.
inline void serveTime(morvane::testhost::FakeOptionsHandler& handler, double t) {
    handler.answers[31] = {2, 0, t};
}

}  // namespace morvane::runcontroltest
