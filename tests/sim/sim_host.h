// SPDX-License-Identifier: Apache-2.0
// The library loaded and linked once for all tests of the reference host,
// as the program does, with a run control that moves the host's clock the
// way morvane-sim's does.
#pragma once

#include <morvane/sim/column.h>
#include <morvane/sim/hostlink.h>
#include <morvane/sim/library.h>

#include <gtest/gtest.h>

#include <string>

namespace morvane::sim {

struct SimHost {
    Library library;
    EntryPoints entries;
    HostSink sink{stdout};
    HostOptions options;
    RunInfo runInfo{entries};
    RunControl control;
    SimContext context{entries, control};

    SimHost() {
        std::string tried;
        loadFirst(library, librarySearchPath(""), tried);
        entries.resolve(library);
        DLLInitializationData record{};
        linkHost(entries, sink, options, record);
        control.onStep([this](double t, double) {
            options.time = t;
            runInfo.sample();
        });
    }
    static SimHost& get() {
        static SimHost* host = new SimHost;  // kept: the library holds its pointers
        return *host;
    }
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SimHost::get().library.loaded()) << "the library was not found beside the test";
        ASSERT_NE(SimHost::get().entries.hxInitialize, nullptr);
    }
    const SimContext& context() { return SimHost::get().context; }
};

// The implicit integrator is not in every build (the Windows cross-build
// has no SUNDIALS).
#define SKIP_WITHOUT_BDF()                                                            \
    do {                                                                              \
        if (!implicitIntegratorAvailable()) GTEST_SKIP() << "built without SUNDIALS"; \
    } while (0)

}  // namespace morvane::sim
