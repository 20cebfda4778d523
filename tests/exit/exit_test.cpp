// SPDX-License-Identifier: Apache-2.0
// Calls from the host's own exit code.  A host may call a procedure from a
// static object's destructor or an exit handler, and on Linux those of the
// host's statics constructed before the library was loaded are destroyed
// after the library's own.  Such calls must behave like any other: the
// message writer and the host link hold nothing that process exit tears
// down.
//
// The late caller below is a static of this program, constructed before
// main and so before the test loads the library.  The test makes calls that
// put the writer's buffers to use and arms the late caller; after main has
// returned, and after the library's static destructors have run, its
// destructor makes the same calls again and checks their results.  A
// wrong result ends the process with exit code 3, after GoogleTest has
// reported, so that the test fails; a write into freed storage is what the
// sanitizer stage would report.
#include "host.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using morvane::testhost::Call;
using morvane::testhost::FakeSink;
using morvane::testhost::procedure;

using HXInitializeFunction = int32_t(const DLLInitializationData*);

const std::string kRefusal18 = "QVX Solver options not available, QVX_RQST_F 18 refused";
const std::string kRefusal35 = "QVX Solver options not available, QVX_RQST_F 35 refused";
const std::string kSolutionModeFailure = "pSolMode-F-Failure in obtaining solution mode";

// The entries the late calls use, resolved while the test runs.
struct Entries {
    HXInitializeFunction* initialize = nullptr;
    MorvaneProcedure* runMode = nullptr;
    MorvaneProcedure* solutionMode = nullptr;
    MorvaneProcedure* collocation = nullptr;
};

// The calls made in the test and again at exit; an empty text when every
// result is as expected, else what differed.
std::string callsAndCheck(const Entries& e, FakeSink& sink) {
    DLLInitializationData record{};
    record.version = 1;
    record.messageSink = &sink;
    if (e.initialize(&record) != 1) return "HXInitialize refused the record";
    sink.messages.clear();

    // Requests refused for want of a handler: messages with a conversion
    // in the writer's scratch buffer, and one through SUPRINT_F.
    Call runMode;
    runMode.output(1);
    runMode.run(e.runMode, 0.0);
    Call solutionMode;
    solutionMode.output(1);
    solutionMode.run(e.solutionMode, 0.0);
    if (runMode.statusValue() != 4 || solutionMode.statusValue() != 4) return "status not 4";
    if (sink.messages.size() != 3) return "expected 3 messages, got " + std::to_string(sink.messages.size());
    const std::vector<std::string> expected[] = {{kRefusal18}, {kRefusal35}, {kSolutionModeFailure}};
    for (std::size_t k = 0; k < 3; ++k)
        if (sink.messages[k].lines != expected[k]) return "message " + std::to_string(k + 1) + " differs";

    // A collocation build and its cached copy-out.
    Call collocation;
    collocation.output(9, {3, 3});
    collocation.output(9, {3, 3});
    collocation.output(3, {3});
    collocation.workspace(2 * 9 + 3 + 1);
    collocation.run(e.collocation, 0.0);
    collocation.run(e.collocation, 0.0);
    if (collocation.out(3, 2) != 0.5 || collocation.out(1, 1) != -3.0) return "collocation results";
    if (!collocation.intact()) return "collocation wrote outside its arrays";

    // Leave nothing of this sink installed.
    record.messageSink = nullptr;
    e.initialize(&record);
    return "";
}

class LateCaller {
public:
    void arm(const Entries& e) {
        entries_ = e;
        armed_ = true;
    }
    ~LateCaller() {
        if (!armed_) return;
        FakeSink sink;
        const std::string fault = callsAndCheck(entries_, sink);
        if (!fault.empty()) {
            std::fprintf(stderr, "a call during process exit went wrong: %s\n", fault.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
        std::printf("calls during process exit: as in the run\n");
        std::fflush(stdout);
    }

private:
    Entries entries_;
    bool armed_ = false;
};

// Constructed before main, so destroyed after everything that the library
// registers when it is loaded.
LateCaller lateCaller;

TEST(Exit, CallsFromTheHostsStaticDestructorsBehaveLikeAnyOther) {
    Entries e;
    e.initialize = morvane::testhost::entry<HXInitializeFunction>("HXInitialize");
    e.runMode = procedure("SU55IF_GTRNMOD");
    e.solutionMode = procedure("SU55IF_SPSOLMOD");
    e.collocation = procedure("SU55IF_COL_MAT");
    ASSERT_TRUE(e.initialize && e.runMode && e.solutionMode && e.collocation);
    FakeSink sink;
    EXPECT_EQ(callsAndCheck(e, sink), "");
    lateCaller.arm(e);
}

}  // namespace
