// SPDX-License-Identifier: Apache-2.0
// Helpers for the tests of the message writer and the request routine,
// which reach them through the internal library.  Its host-link state is
// the test executable's own, separate from that of the loaded library.
#pragma once

#include "host.h"
#include "hostlink/hostlink.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane::hostlinktest {

// Installs a sink and a handler (either may be null) as a host does, with
// a version-1 record.
inline void install(MessageSink* sink, QVXOptionsHandler* handler) {
    DLLInitializationData r{};
    r.version = 1;
    r.messageSink = sink;
    r.optionsHandler = handler;
    ASSERT_EQ(morvane::hostlink::initialize(&r), 1);
}

// Standard-output text with the platform's line terminators as "\n".
inline std::string normalized(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// Every test starts and ends with neither sink nor handler installed.
class HostLinkTest : public ::testing::Test {
protected:
    void SetUp() override { install(nullptr, nullptr); }
    void TearDown() override { install(nullptr, nullptr); }
};

}  // namespace morvane::hostlinktest
