// SPDX-License-Identifier: Apache-2.0
// The test host's own standard-output capture, which the tests of every
// procedure that reports a fatal input error rely on.  It must catch what
// the C stdio stream, the C++ stream and a plain descriptor write put out,
// in order, on Linux and under Wine alike, and leave the standard output as
// it was.
#include "host.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#define MORVANE_WRITE_FD _write
#else
#include <unistd.h>
#define MORVANE_WRITE_FD write
#endif

namespace {

using morvane::testhost::splitLines;
using morvane::testhost::StdoutCapture;

TEST(StdoutCapture, CatchesStdioStreamsAndDescriptorWritesInOrder) {
    StdoutCapture capture;
    std::fputs(" Real port", stdout);
    std::printf("%20d\n", 3);
    std::cout << " stream" << std::endl;
    std::fflush(stdout);
    const char raw[] = " descriptor\n";
    ASSERT_EQ(MORVANE_WRITE_FD(1, raw, sizeof raw - 1), static_cast<int>(sizeof raw - 1));
    std::fputs(" Execution terminated!\n", stdout);
    // Exactly these bytes: no text-mode "\r" on Windows, nothing lost.
    EXPECT_EQ(capture.stop(),
              " Real port                   3\n stream\n descriptor\n Execution terminated!\n");
}

TEST(StdoutCapture, RestoresTheStandardOutputBetweenCaptures) {
    {
        StdoutCapture first;
        std::puts(" inside");
    }  // the destructor stops an unfinished capture
    std::puts("(written to the test log, not captured)");
    StdoutCapture second;
    std::puts(" again");
    EXPECT_EQ(splitLines(second.stop()), std::vector<std::string>{" again"});
    EXPECT_EQ(second.stop(), "");  // a stopped capture stays stopped
}

TEST(SplitLines, AcceptsBothLineEnds) {
    EXPECT_EQ(splitLines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
}

}  // namespace
