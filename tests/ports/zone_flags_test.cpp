// SPDX-License-Identifier: Apache-2.0
// SU55IF_PRTZN through the loaded library: the two checks in their order
// with their records and status in every call mode, the reference port, the
// order of real ports that share a port, positions that are no port of the
// loop, the call modes and the all-zero derivatives.
#include "support.h"

#include <numeric>

namespace {

using namespace portstest;

constexpr const char* kName = "SU55IF_PRTZN";

struct Groups {
    std::vector<double> initialFirst, currentFirst, initialSecond, currentSecond;
};

// The second and fourth inputDims entries and both outputDims entries hold
// wrong lengths on purpose: the procedure takes F and S from entries 1 and 3.
Call zones(const Groups& g) {
    Call call;
    call.realArray(g.initialFirst, {static_cast<int64_t>(g.initialFirst.size())});
    call.realArray(g.currentFirst, {999});
    call.realArray(g.initialSecond, {static_cast<int64_t>(g.initialSecond.size())});
    call.realArray(g.currentSecond, {999});
    call.output(g.initialFirst.size(), {999});
    call.output(g.initialSecond.size(), {999});
    call.status(kHostStatus);
    call.nullSlots({9, 10});
    return call;
}

struct Flags {
    std::vector<double> first, second;
};

Flags flagsOf(const Groups& g) {
    Call call = zones(g);
    const auto lines = runCaptured(call, kName, 0.0);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(call.statusValue(), kHostStatus);
    EXPECT_TRUE(call.intact());
    return {call.outputs(1), call.outputs(2)};
}

const std::vector<std::string> kNoPortOne = {
    Record().text("There are no real ports initially connected to"),
    Record().text("port number 1"),
    kTerminated,
};
const std::vector<std::string> kTooManyZones = {
    Record().text("Total number of zones exceed the maximum ").integer(100),
    Record().text("zones allowed"),
    kTerminated,
};

// Real ports on ports 1..f + s, current positions equal to the initial ones.
Groups distinctLayout(std::size_t f, std::size_t s) {
    std::vector<double> ports(f + s);
    std::iota(ports.begin(), ports.end(), 1.0);
    const std::vector<double> first(ports.begin(), ports.begin() + static_cast<long>(f));
    const std::vector<double> second(ports.begin() + static_cast<long>(f), ports.end());
    return {first, first, second, second};
}

TEST(ZoneFlags, EightPortsTwoGroupsTwoSwitches) {
    // First group started on ports 1 and 5, second on 3 and 7.  After two
    // switches the order is second 2 (port 1), first 1 (port 3, the
    // reference), second 1 (port 5), first 2 (port 7): only second-group
    // real port 2 has passed from port 8 to port 1.
    const Flags f = flagsOf({{1, 5}, {3, 7}, {3, 7}, {5, 1}});
    EXPECT_EQ(f.first, (std::vector<double>{1, 1}));
    EXPECT_EQ(f.second, (std::vector<double>{1, 0}));
}

TEST(ZoneFlags, UnmovedDistinctLayoutFlagsEveryRealPort) {
    const Flags f = flagsOf({{4, 1, 6}, {4, 1, 6}, {2, 5}, {2, 5}});
    EXPECT_EQ(f.first, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(f.second, (std::vector<double>{1, 1}));
}

TEST(ZoneFlags, ReferencePortFromEitherGroup) {
    // Only a second-group real port started at port 1.  Four ports, three
    // switches: it stands on port 4, and the two others have wrapped.
    Flags f = flagsOf({{2}, {1}, {1, 3}, {4, 2}});
    EXPECT_EQ(f.first, (std::vector<double>{0}));
    EXPECT_EQ(f.second, (std::vector<double>{1, 0}));

    // Both groups have a real port at port 1: the first group's is the
    // reference (were it the second group's, that real port would be
    // flagged 1.0).
    f = flagsOf({{1, 3}, {3, 1}, {1}, {2}});
    EXPECT_EQ(f.first, (std::vector<double>{1, 0}));
    EXPECT_EQ(f.second, (std::vector<double>{0}));

    // Several first-group real ports at port 1: the lower number wins.
    f = flagsOf({{2, 1, 1}, {3, 2, 1}, {}, {}});
    EXPECT_EQ(f.first, (std::vector<double>{1, 1, 0}));
}

TEST(ZoneFlags, EqualPortsKeepTheSelectionSortOrder) {
    // Current ports 2, 1, 2, 1 for first-group real ports 1..4 (the
    // reference is real port 1).  The selection sort leaves the order
    // 2, 4, 3, 1: real port 3 comes before the reference although it shares
    // its port, so it is flagged 0.0 (a stable sort would flag it 1.0).
    const Flags f = flagsOf({{1, 2, 3, 4}, {2, 1, 2, 1}, {}, {}});
    EXPECT_EQ(f.first, (std::vector<double>{1, 0, 0, 0}));
}

TEST(ZoneFlags, InitialPositionsRoundHalvesAwayFromZero) {
    const struct {
        double initial;
        bool portOne;
    } cases[] = {
        {1.0, true}, {0.5, true}, {1.4, true}, {1.4999999999999998, true}, {1.5, false},
        {0.49999999999999994, false}, {-1.0, false}, {kNaN, false}, {kInf, false},
    };
    for (const auto& c : cases) {
        for (bool inSecond : {false, true}) {
            Groups g = inSecond ? Groups{{3}, {3}, {c.initial}, {2}} : Groups{{c.initial}, {2}, {3}, {3}};
            Call call = zones(g);
            const auto lines = runCaptured(call, kName, 0.0);
            if (c.portOne) {
                EXPECT_TRUE(lines.empty()) << c.initial;
                EXPECT_EQ(call.statusValue(), kHostStatus) << c.initial;
            } else {
                EXPECT_EQ(lines, kNoPortOne) << c.initial;
                EXPECT_EQ(call.statusValue(), -2) << c.initial;
            }
            EXPECT_TRUE(call.intact());
        }
    }
}

TEST(ZoneFlags, SecondGroupEmpty) {
    Call call = zones({{1, 3}, {2, 4}, {}, {}});
    call.output(2);  // a second output the procedure must not write
    call.run(procedure(kName), 0.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{1, 1}));
    EXPECT_EQ(call.outputs(3), filled(2, kUntouched));
    EXPECT_TRUE(call.intact());
}

TEST(ZoneFlags, ZoneLimit) {
    EXPECT_EQ(flagsOf(distinctLayout(60, 40)).second, filled(40, 1.0));
    EXPECT_EQ(flagsOf(distinctLayout(100, 0)).first, filled(100, 1.0));
    EXPECT_EQ(flagsOf(distinctLayout(0, 100)).second, filled(100, 1.0));

    for (auto [f, s] : {std::pair<std::size_t, std::size_t>{60, 41}, {101, 0}, {0, 101}, {150, 150}}) {
        Call call = zones(distinctLayout(f, s));
        const auto lines = runCaptured(call, kName, 0.0);
        EXPECT_EQ(lines, kTooManyZones) << f << " + " << s;
        EXPECT_EQ(call.statusValue(), -3);
        EXPECT_EQ(call.outputs(1), filled(f, kUntouched));
        EXPECT_EQ(call.outputs(2), filled(s, kUntouched));
        EXPECT_TRUE(call.intact());
    }
}

TEST(ZoneFlags, ChecksInOrderWithTheirRecordsInEveryCallMode) {
    // No real port at port 1 decides before the zone count.
    Groups noPortOne = distinctLayout(60, 41);
    for (auto& v : {&noPortOne.initialFirst, &noPortOne.initialSecond})
        for (double& p : *v) p += 1.0;
    const struct {
        Groups groups;
        int64_t status;
        const std::vector<std::string>* records;
    } cases[] = {
        {{{2, 3}, {2, 3}, {4}, {4}}, -2, &kNoPortOne},
        {{{}, {}, {}, {}}, -2, &kNoPortOne},
        {noPortOne, -2, &kNoPortOne},
        {distinctLayout(60, 41), -3, &kTooManyZones},
    };
    for (const auto& c : cases) {
        for (const auto& m : kModes) {
            Call call = zones(c.groups);
            call.derivatives(3, 2);
            const auto lines = runCaptured(call, kName, m.mode);
            EXPECT_EQ(lines, *c.records) << m.mode;
            EXPECT_EQ(call.statusValue(), c.status) << m.mode;
            EXPECT_EQ(call.outputs(1), filled(c.groups.initialFirst.size(), kUntouched));
            EXPECT_EQ(call.outputs(2), filled(c.groups.initialSecond.size(), kUntouched));
            EXPECT_EQ(call.derivativeValues(), filled(6, kUntouchedD)) << m.mode;
            EXPECT_TRUE(call.intact());
        }
    }
}

TEST(ZoneFlags, PositionsOffTheLoopLeaveTheirFlagUnwritten) {
    // First group on ports 1 and 3, second on 2 and 4.  Only first-group
    // real port 1 has a current position on the loop.  Had the group been
    // carried in the sign, the -3 of first-group real port 2 would have
    // set the second group's flag 2, and the -1 of second-group real
    // port 1 the first group's flag 1.
    const double u = kUntouched;
    for (double offLoop : {0.4, -0.4, 0.0, kNaN, kInf, -kInf, 1e300, -1e300}) {
        const Flags f = flagsOf({{1, 3}, {2, -3}, {2, 4}, {-1, offLoop}});
        EXPECT_EQ(f.first, (std::vector<double>{1, u})) << offLoop;
        EXPECT_EQ(f.second, (std::vector<double>{u, u})) << offLoop;
    }
}

TEST(ZoneFlags, CallModesDecideWhatIsWritten) {
    for (const auto& m : kModes) {
        Call call = zones({{1, 5}, {3, 7}, {3, 7}, {5, 1}});
        call.derivatives(4, 8);
        const auto lines = runCaptured(call, kName, m.mode);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(call.outputs(1), (m.outputs ? std::vector<double>{1, 1} : filled(2, kUntouched)))
            << m.mode;
        EXPECT_EQ(call.outputs(2), (m.outputs ? std::vector<double>{1, 0} : filled(2, kUntouched)))
            << m.mode;
        EXPECT_EQ(call.derivativeValues(), filled(32, m.derivatives ? 0.0 : kUntouchedD)) << m.mode;
        EXPECT_EQ(call.statusValue(), kHostStatus);
        EXPECT_TRUE(call.intact());
    }
}

TEST(ZoneFlags, ReadsAndWritesAtTheHostsOffsets) {
    Call call;
    call.skipInputCells(1);
    call.realArray({1, 5}, {2});
    call.skipInputCells(2);
    call.realArray({3, 7}, {2});
    call.realArray({3, 7}, {2});
    call.skipInputCells(1);
    call.realArray({5, 1}, {2});
    call.skipOutputCells(1);
    call.output(2);
    call.skipOutputCells(2);
    call.output(2);
    call.run(procedure(kName), 0.0);
    EXPECT_EQ(call.outputs(1), (std::vector<double>{1, 1}));
    EXPECT_EQ(call.outputs(2), (std::vector<double>{1, 0}));
    EXPECT_TRUE(call.intact());
}

}  // namespace
