// SPDX-License-Identifier: Apache-2.0
// Concurrent calls of the reentrant procedures.
//
// Eight threads call every procedure that docs/procedures.md lists as safe
// to run on several threads at once, each thread on arrays of its own,
// several thousand calls per thread, with inputs that change from call to
// call (and workspaces that carry state from call to call).  Every call's
// results are reduced to a digest and compared with the digests of the same
// sequence of calls made on one thread.  Under ThreadSanitizer
// (MORVANE_SANITIZE=thread) the same run shows any data race inside the
// library.  A second run has the two procedures that write error records
// fail on eight threads at once: every line on the standard output must be
// one whole record.
#include "host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::correlation;
using morvane::testhost::procedure;
using morvane::testhost::splitLines;
using morvane::testhost::StdoutCapture;

constexpr int kThreads = 8;
constexpr int kRounds = 300;  // every round calls each procedure once

// FNV-1a over the bit patterns of a call's results.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    void add(const std::vector<double>& values) {
        for (double v : values) add(bits(v));
    }
};

// Deterministic input values that differ per thread, call and element.
double value(int thread, int round, int k) {
    return static_cast<double>((thread * 131 + round * 17 + k * 7) % 97) / 8.0 - 4.0;
}

// One procedure as one thread uses it: its frame (kept from call to call)
// and the step that changes its inputs, calls it and digests the results.
struct Use {
    std::unique_ptr<Call> call;
    int outputs = 0;
    std::function<void(Call&, int round)> step;

    uint64_t run(int round) {
        step(*call, round);
        Digest d;
        for (int k = 1; k <= outputs; ++k) d.add(call->outputs(k));
        d.add(call->derivativeValues());
        d.add(call->workspaceValues());
        d.add(static_cast<uint64_t>(call->statusValue()));
        return d.h;
    }
};

struct Procedure {
    const char* name;
    std::function<Use(int thread)> make;
};

// The entry points, resolved once on the main thread.
struct Entries {
    MorvaneProcedure *tearScalar, *tearVector, *peak, *window, *fractions, *flux, *fluxBoth,
        *switching, *connectionMap, *activeRecord, *zoneFlags, *collocation;
    MorvaneCorrelation *film, *film2;
};

Entries resolve() {
    return {procedure("SU55IF_TEARSCALAR"), procedure("SU55IF_TEARVECTOR1D"),
            procedure("SU55IF_CHRM_PEAK"),  procedure("SU55IF_CHRM_SPEC"),
            procedure("SU55IF_FRACCALC"),   procedure("SU55IF_FLXLMTRE"),
            procedure("SU55IF_FLXLMTREBD"), procedure("SU55IF_PRTSWTCH"),
            procedure("SU55IF_PCNTMP"),     procedure("SU55IF_ACTREC"),
            procedure("SU55IF_PRTZN"),      procedure("SU55IF_COL_MAT"),
            correlation("PFILMMTC"),        correlation("PFILMMTC2")};
}

// Every reentrant procedure with a frame that exercises its main paths.
std::vector<Procedure> procedures(const Entries& e) {
    std::vector<Procedure> list;
    list.push_back({"SU55IF_TEARSCALAR", [&e](int t) {
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->realInput(0.0);
        u.call->output(1);
        u.call->derivatives(1, 1);
        u.step = [&e, t](Call& c, int r) {
            c.setReal(1, value(t, r, 0));
            c.run(e.tearScalar, 4.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_TEARVECTOR1D", [&e](int t) {
        const int n = 4 + t % 3;
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->realArray(std::vector<double>(static_cast<std::size_t>(n), 0.0));
        u.call->output(static_cast<std::size_t>(n), {n});
        u.call->derivatives(n, n);
        u.step = [&e, t, n](Call& c, int r) {
            for (int i = 1; i <= n; ++i) c.setReal(1, value(t, r, i), static_cast<std::size_t>(i));
            c.run(e.tearVector, r % 2 ? 4.0 : 0.0);
        };
        return u;
    }});
    // The trackers carry their records in the workspace from call to call;
    // the time returns to 0 (a reset) every 40 rounds.
    list.push_back({"SU55IF_CHRM_PEAK", [&e](int t) {
        const int n = 3 + t % 4;
        Use u{std::make_unique<Call>(), 2, nullptr};
        u.call->realInput(0.0);
        u.call->realArray(std::vector<double>(static_cast<std::size_t>(n), 0.0));
        u.call->output(static_cast<std::size_t>(n));
        u.call->output(static_cast<std::size_t>(n));
        u.call->workspace(static_cast<std::size_t>(20 + n));
        u.step = [&e, t, n](Call& c, int r) {
            c.setReal(1, static_cast<double>(r % 40));
            for (int i = 1; i <= n; ++i) c.setReal(2, value(t, r, i), static_cast<std::size_t>(i));
            c.run(e.peak, 0.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_CHRM_SPEC", [&e](int t) {
        const int n = 3 + t % 4;
        Use u{std::make_unique<Call>(), 2, nullptr};
        u.call->realInput(0.0);
        u.call->realArray(std::vector<double>(static_cast<std::size_t>(n), 0.5));
        u.call->realArray(std::vector<double>(static_cast<std::size_t>(n), 0.0));
        u.call->output(static_cast<std::size_t>(n));
        u.call->output(static_cast<std::size_t>(n));
        u.call->workspace(static_cast<std::size_t>(20 + n));
        u.step = [&e, t, n](Call& c, int r) {
            c.setReal(1, static_cast<double>(r % 40) / 2.0);
            for (int i = 1; i <= n; ++i) c.setReal(3, value(t, r, i), static_cast<std::size_t>(i));
            c.run(e.window, 0.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_FRACCALC", [&e](int t) {
        const int n = 5 + t % 3;
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->realArray(std::vector<double>(static_cast<std::size_t>(n), 0.0));
        u.call->output(static_cast<std::size_t>(n), {n});
        u.step = [&e, t, n](Call& c, int r) {
            for (int i = 1; i <= n; ++i) c.setReal(1, value(t, r, i), static_cast<std::size_t>(i));
            c.run(e.fractions, 0.0);
        };
        return u;
    }});
    for (const char* name : {"PFILMMTC", "PFILMMTC2"}) {
        const bool milli = std::string(name) == "PFILMMTC2";
        list.push_back({name, [&e, milli](int t) {
            Use u{std::make_unique<Call>(), 1, nullptr};
            for (int k = 0; k < 5; ++k) u.call->realInput(1.0);
            u.call->output(1);
            u.step = [&e, t, milli](Call& c, int r) {
                c.setReal(1, 0.005 + 0.001 * (t + r % 7));          // radius, cm
                c.setReal(2, 0.0006 * (1 + r % 3));                  // diffusivity
                c.setReal(3, milli ? 1.0 : 0.001);                   // viscosity
                c.setReal(4, 1000.0);                                // density
                c.setReal(5, value(t, r, 5) * 15.0);                 // velocity
                c.runCorrelation(milli ? e.film2 : e.film);
            };
            return u;
        }});
    }
    // The limited fluxes run through every scheme code and end element.
    list.push_back({"SU55IF_FLXLMTRE", [&e](int t) {
        Use u{std::make_unique<Call>(), 1, nullptr};
        for (int k = 0; k < 6; ++k) u.call->realInput(0.0);
        for (int k = 0; k < 3; ++k) u.call->integerInput(0);
        u.call->output(1);
        u.step = [&e, t](Call& c, int r) {
            for (int k = 1; k <= 4; ++k) c.setReal(k, value(t, r, k));
            c.setReal(5, 2.0);
            c.setReal(6, 1e-10);
            c.setInteger(7, r % 11);
            c.setInteger(8, 10);
            c.setInteger(9, (r + t) % 20);
            c.run(e.flux, 0.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_FLXLMTREBD", [&e](int t) {
        Use u{std::make_unique<Call>(), 1, nullptr};
        for (int k = 0; k < 8; ++k) u.call->realInput(0.0);
        for (int k = 0; k < 3; ++k) u.call->integerInput(0);
        u.call->output(1);
        u.step = [&e, t](Call& c, int r) {
            for (int k = 1; k <= 5; ++k) c.setReal(k, value(t, r, k));
            c.setReal(6, 2.0);
            c.setReal(7, static_cast<double>(r % 5) / 4.0);
            c.setReal(8, 1e-10);
            c.setInteger(9, r % 11);
            c.setInteger(10, 10);
            c.setInteger(11, (r + 3 * t) % 20);
            c.run(e.fluxBoth, 0.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_PRTSWTCH", [&e](int t) {
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->integerInput(8);
        u.call->integerArray({1, 3, 5, 7});
        u.call->realInput(0.0);
        u.call->realInput(10.0);
        u.call->integerInput(0);
        u.call->output(4, {4});
        u.call->derivatives(4, 4);
        u.call->status(0);
        u.step = [&e, t](Call& c, int r) {
            c.setReal(3, static_cast<double>((r * 7 + t * 13) % 400) - 100.0);
            c.run(e.switching, 4.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_PCNTMP", [&e](int t) {
        const int m = 3, n = 4;
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->realArray({0.0, 0.0, 0.0});
        u.call->output(m * n, {m, n});
        u.call->derivatives(m * n, m);
        u.step = [&e, t, m, n](Call& c, int r) {
            for (int i = 1; i <= m; ++i)
                c.setReal(1, static_cast<double>((r + t + i) % (n + 2)), static_cast<std::size_t>(i));
            c.run(e.connectionMap, 4.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_ACTREC", [&e](int t) {
        Use u{std::make_unique<Call>(), 1, nullptr};
        u.call->integerInput(4);
        u.call->realInput(0.0);
        u.call->realInput(10.0);
        u.call->integerInput(0);
        u.call->output(4, {4});
        u.call->derivatives(4, 4);
        u.step = [&e, t](Call& c, int r) {
            c.setReal(2, static_cast<double>((r * 3 + t) % 90) - 20.0);
            c.run(e.activeRecord, 4.0);
        };
        return u;
    }});
    list.push_back({"SU55IF_PRTZN", [&e](int t) {
        Use u{std::make_unique<Call>(), 2, nullptr};
        u.call->realArray({1.0, 5.0});
        u.call->realArray({1.0, 5.0});
        u.call->realArray({3.0, 7.0});
        u.call->realArray({3.0, 7.0});
        u.call->output(2);
        u.call->output(2);
        u.call->derivatives(4, 8);
        u.call->status(0);
        u.step = [&e, t](Call& c, int r) {
            const int k = (r + t) % 8;
            auto at = [k](int p) { return static_cast<double>((p - 1 + k) % 8 + 1); };
            c.setReal(2, at(1), 1);
            c.setReal(2, at(5), 2);
            c.setReal(4, at(3), 1);
            c.setReal(4, at(7), 2);
            c.run(e.zoneFlags, 4.0);
        };
        return u;
    }});
    // The collocation build runs again whenever the host clears the mark.
    list.push_back({"SU55IF_COL_MAT", [&e](int t) {
        const int n = 3 + t % 6;
        Use u{std::make_unique<Call>(), 3, nullptr};
        u.call->output(static_cast<std::size_t>(n * n), {n, n});
        u.call->output(static_cast<std::size_t>(n * n), {n, n});
        u.call->output(static_cast<std::size_t>(n), {n});
        u.call->workspace(static_cast<std::size_t>(2 * n * n + n + 1));
        u.call->derivatives(2, 2);
        u.step = [&e](Call& c, int r) {
            if (r % 10 == 0) c.workspaceData()[0] = 0.0;
            static const double kModes[] = {0.0, 3.0, 4.0};
            c.run(e.collocation, kModes[r % 3]);
        };
        return u;
    }});
    return list;
}

// The sequence of digests of one thread's calls.
std::vector<uint64_t> work(const std::vector<Procedure>& list, int thread,
                           std::vector<Use>& uses) {
    for (const Procedure& p : list) uses.push_back(p.make(thread));
    std::vector<uint64_t> digests;
    digests.reserve(static_cast<std::size_t>(kRounds) * list.size());
    for (int r = 0; r < kRounds; ++r)
        for (Use& u : uses) digests.push_back(u.run(r));
    return digests;
}

// Names in the rows of the thread-safety table whose answer starts "yes".
std::set<std::string> documentedReentrant() {
    std::ifstream doc(MORVANE_PROCEDURES_DOC);
    std::set<std::string> names;
    std::string line;
    bool inTable = false;
    while (std::getline(doc, line)) {
        if (line.rfind("## ", 0) == 0) inTable = line == "## Thread safety";
        if (!inTable || line.rfind("| `", 0) != 0) continue;
        const std::size_t bar = line.find('|', 1);
        const std::string answer = line.substr(bar + 1);
        if (answer.find_first_not_of(' ') == std::string::npos ||
            answer.compare(answer.find_first_not_of(' '), 3, "yes") != 0)
            continue;
        const std::string first = line.substr(1, bar - 1);
        for (std::size_t a = first.find('`'); a != std::string::npos;) {
            const std::size_t b = first.find('`', a + 1);
            names.insert(first.substr(a + 1, b - a - 1));
            a = first.find('`', b + 1);
        }
    }
    return names;
}

TEST(Concurrency, EveryDocumentedReentrantProcedureIsExercised) {
    const Entries e = resolve();
    std::set<std::string> exercised;
    for (const Procedure& p : procedures(e)) exercised.insert(p.name);
    const std::set<std::string> documented = documentedReentrant();
    ASSERT_FALSE(documented.empty()) << "no thread-safety table in " << MORVANE_PROCEDURES_DOC;
    for (const std::string& name : documented)
        EXPECT_TRUE(exercised.count(name)) << name << " is documented as reentrant but not exercised";
    for (const std::string& name : exercised)
        EXPECT_TRUE(documented.count(name)) << name << " is exercised but not documented as reentrant";
}

TEST(Concurrency, EightThreadsGiveTheResultsOfOneThread) {
    const Entries e = resolve();
    const std::vector<Procedure> list = procedures(e);

    // The reference: every thread's sequence, one after the other.
    std::vector<std::vector<uint64_t>> expected(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<Use> uses;
        expected[static_cast<std::size_t>(t)] = work(list, t, uses);
    }

    // The inputs change from call to call, so the results do too: a digest
    // that never changed would compare nothing.
    for (std::size_t p = 0; p < list.size(); ++p) {
        std::set<uint64_t> distinct;
        for (std::size_t i = p; i < expected[0].size(); i += list.size()) distinct.insert(expected[0][i]);
        EXPECT_GT(distinct.size(), 1u) << list[p].name << " gives the same results in every call";
    }

    std::vector<std::vector<uint64_t>> actual(kThreads);
    std::vector<std::vector<Use>> uses(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            actual[static_cast<std::size_t>(t)] = work(list, t, uses[static_cast<std::size_t>(t)]);
        });
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        const auto& a = actual[static_cast<std::size_t>(t)];
        const auto& x = expected[static_cast<std::size_t>(t)];
        ASSERT_EQ(a.size(), x.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], x[i]) << "thread " << t << ", round " << i / list.size() << ", "
                                  << list[i % list.size()].name;
        for (std::size_t p = 0; p < list.size(); ++p)
            EXPECT_TRUE(uses[static_cast<std::size_t>(t)][p].call->intact())
                << "thread " << t << ", " << list[p].name;
    }
}

// " <text><integer right-justified in 20>..." as the records are written.
std::string integerItem(int64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%20" PRId64, v);
    return buffer;
}

// Eight threads whose SU55IF_PRTSWTCH and SU55IF_PRTZN calls all fail their
// checks, so that every call writes its records at the same time as the
// others.  Each record leaves in one write: the output must consist of
// whole records only, each as often as it was written.
TEST(Concurrency, ErrorRecordsOfEightThreadsNeverTearInsideALine) {
    constexpr int kRecordRounds = 150;
    MorvaneProcedure* const switching = procedure("SU55IF_PRTSWTCH");
    MorvaneProcedure* const zones = procedure("SU55IF_PRTZN");
    const std::string terminated = " Execution terminated!";

    std::map<std::string, int> expected;
    std::vector<std::unique_ptr<Call>> switchingCalls, zoneCalls;
    std::vector<int64_t> switchingStatus, zoneStatus;
    for (int t = 0; t < kThreads; ++t) {
        // Real port i of thread t starts beyond the last port of a loop of
        // 8 + t ports: status -1, with a record of its own numbers.
        const int64_t ports = 8 + t;
        const int64_t beyond = t % 4 + 1;
        std::vector<int64_t> initial = {1, 2, 3, 4};
        initial[static_cast<std::size_t>(beyond - 1)] = 100;
        auto sw = std::make_unique<Call>();
        sw->integerInput(ports);
        sw->integerArray(initial);
        sw->realInput(5.0);
        sw->realInput(10.0);
        sw->integerInput(0);
        sw->output(4, {4});
        sw->derivatives(4, 4);
        switchingCalls.push_back(std::move(sw));
        switchingStatus.push_back(-1);
        expected[" Real port " + integerItem(beyond) + " initial position is beyond port " +
                 integerItem(ports)] += kRecordRounds;

        // Zone flags: no real port at port 1 (status -2, two records) on
        // even threads, more than 100 zones (status -3) on odd ones.
        auto zn = std::make_unique<Call>();
        const std::size_t group = t % 2 ? 60 : 2;
        std::vector<double> first(group, 3.0), second(group, 5.0);
        if (t % 2) first[0] = 1.0;
        zn->realArray(first);
        zn->realArray(first);
        zn->realArray(second);
        zn->realArray(second);
        zn->output(group);
        zn->output(group);
        zn->derivatives(2, 2);
        zoneCalls.push_back(std::move(zn));
        if (t % 2) {
            zoneStatus.push_back(-3);
            expected[" Total number of zones exceed the maximum " + integerItem(100)] += kRecordRounds;
            expected[" zones allowed"] += kRecordRounds;
        } else {
            zoneStatus.push_back(-2);
            expected[" There are no real ports initially connected to"] += kRecordRounds;
            expected[" port number 1"] += kRecordRounds;
        }
        expected[terminated] += 2 * kRecordRounds;
    }

    StdoutCapture out;
    std::vector<std::thread> threads;
    std::vector<int> wrongStatus(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const auto k = static_cast<std::size_t>(t);
            for (int r = 0; r < kRecordRounds; ++r) {
                switchingCalls[k]->status(0);
                switchingCalls[k]->run(switching, 4.0);
                zoneCalls[k]->status(0);
                zoneCalls[k]->run(zones, 4.0);
                if (switchingCalls[k]->statusValue() != switchingStatus[k] ||
                    zoneCalls[k]->statusValue() != zoneStatus[k])
                    ++wrongStatus[k];
            }
        });
    for (std::thread& th : threads) th.join();
    const std::string text = out.stop();

    std::map<std::string, int> seen;
    int torn = 0;
    for (const std::string& line : splitLines(text)) {
        if (expected.count(line)) {
            ++seen[line];
        } else if (torn++ < 5) {
            ADD_FAILURE() << "not a whole record: \"" << line << "\"";
        }
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(seen, expected);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrongStatus[static_cast<std::size_t>(t)], 0) << "thread " << t;
        EXPECT_TRUE(switchingCalls[static_cast<std::size_t>(t)]->intact()) << "thread " << t;
        EXPECT_TRUE(zoneCalls[static_cast<std::size_t>(t)]->intact()) << "thread " << t;
    }
}

}  // namespace
