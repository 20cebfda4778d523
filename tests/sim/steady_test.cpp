// SPDX-License-Identifier: Apache-2.0
// The cyclic steady state of the simulated moving bed claimed only where
// the products carry the feed: beds still filling (switch intervals far
// too short, a component held a million times more strongly than it is
// carried) meet the criterion on the change of the profile but are not
// steady, and say why; the default and named cases stay steady; an
// operating point or a result that is not finite fails the run.
#include "sim_host.h"
#include <morvane/sim/column.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// Coarse collocation with the BDF, or the explicit scheme where the build
// has no SUNDIALS (the fault does not depend on the resolution).
Numerics coarse() {
    Numerics n;
    n.method = Method::Collocation;
    n.elements = 2;
    n.points = 5;
    n.integrator = implicitIntegratorAvailable() ? IntegratorKind::Bdf : IntegratorKind::SspRk3;
    n.relativeTolerance = 1e-7;
    n.absoluteTolerance = 1e-9;
    n.cfl = 0.05;
    n.estimate = false;
    return n;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// ---------------------------------------------------------------------------
// The bound on products / fed - 1

TEST(ProductClosureBound, IsAThousandthAtTheDefaultsAndFollowsLooserTolerancesUpToATenth) {
    const SmbCase m;
    struct Row {
        double tolerance, bound;
    } rows[] = {
        {m.newtonTolerance, 1e-3},  // direct at its default
        {m.cssTolerance, 1e-3},     // transient at its default
        {1e-12, 1e-3},              // tighter: the floor
        {1e-4, 1e-2},               // looser: a hundred times the tolerance
        {1e-2, 0.1},                // the ceiling: a bed keeping a tenth of its feed fills
        {1.0, 0.1},
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(productClosureBound(r.tolerance), r.bound) << r.tolerance;
}

// ---------------------------------------------------------------------------
// Beds still filling

struct FillingCase {
    const char* name;
    std::function<void(SmbCase&)> set;
    SteadyMethod method;
    const char* component;  // the one the reason names, "" for either
};

// With a switch time of a hundredth of a second (or a microsecond) an
// interval from the empty bed changes the profile by less than the
// tolerance, and with K = 1e6 fructose is held where it enters: the
// products carry nothing of the feed (of fructose), and the bed is still
// filling.
const FillingCase kFilling[] = {
    {"switch time 0.01 s, direct", [](SmbCase& m) { m.switchTime = 0.01; }, SteadyMethod::Direct, ""},
    {"switch time 1e-6 s, direct", [](SmbCase& m) { m.switchTime = 1e-6; }, SteadyMethod::Direct, ""},
    // Its residual after the one Newton step that the Krylov budget allows
    // lies near the criterion at the default step tolerance, where the
    // integration error of the interval decides it (5.6e-7 with glibc's
    // mathematical functions, 1.1e-6 with those of Windows); a tenfold
    // tighter step tolerance leaves the Newton model's own, 4.6e-7 on both.
    {"Henry 1e6, direct",
     [](SmbCase& m) {
         m.henry = {1e6, 0.28};
         m.numerics.relativeTolerance = 1e-8;
     },
     SteadyMethod::Direct, "fructose"},
    // Run out, the change per cycle meets --css-tol from cycle 2 on.
    {"switch time 1e-6 s, transient",
     [](SmbCase& m) {
         m.switchTime = 1e-6;
         m.maxCycles = 5;
     },
     SteadyMethod::Transient, ""},
};

class FillingBed : public SimTest {};

TEST_F(FillingBed, IsNotSteadyAndSaysThatTheProductsDoNotCarryTheFeed) {
    SKIP_WITHOUT_BDF();
    for (const FillingCase& c : kFilling) {
        SCOPED_TRACE(c.name);
        SmbCase m;
        c.set(m);
        m.steady = c.method;
        if (c.method == SteadyMethod::Transient) m.numerics = coarse();
        const SmbResult r = solveSmb(m, context());
        ASSERT_EQ(r.error, "");
        ASSERT_FALSE(r.run.cycles.empty());
        const SmbCycle& last = r.run.cycles.back();
        // The criterion on the change alone would have passed.
        if (c.method == SteadyMethod::Direct) EXPECT_LT(last.change, m.newtonTolerance);
        else EXPECT_LT(last.change, m.cssTolerance);
        EXPECT_LT(last.productClosure, -0.99);
        EXPECT_FALSE(r.run.steady);
        EXPECT_EQ(r.run.steadyCycle, 0);
        EXPECT_DOUBLE_EQ(r.run.closureBound, 1e-3);
        EXPECT_TRUE(contains(r.run.notSteady, "the products carry 0 % of the")) << r.run.notSteady;
        EXPECT_TRUE(contains(r.run.notSteady, "the bed is still filling")) << r.run.notSteady;
        EXPECT_TRUE(contains(r.run.notSteady, c.component)) << r.run.notSteady;
        // The change met its criterion: it is not given as a reason.
        EXPECT_FALSE(contains(r.run.notSteady, "Newton iteration")) << r.run.notSteady;
        EXPECT_FALSE(contains(r.run.notSteady, "profiles still changed")) << r.run.notSteady;
    }
}

// --cycles N runs N cycles whatever they reach; a filling bed does not
// become steady in them, and the run is no failure.
TEST_F(FillingBed, RunForAGivenNumberOfCyclesIsNotSteadyAndNoFailure) {
    SmbCase m;
    m.switchTime = 1e-6;
    m.steady = SteadyMethod::Transient;
    m.numerics = coarse();
    m.cycles = 3;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.run.cycles.size(), 3u);
    EXPECT_FALSE(r.run.steady);
    EXPECT_TRUE(contains(r.run.notSteady, "the bed is still filling")) << r.run.notSteady;
}

// ---------------------------------------------------------------------------
// Steady states that stay steady

struct SteadyCase {
    const char* name;
    std::function<void(SmbCase&)> set;
};

const SteadyCase kSteady[] = {
    {"defaults, direct", [](SmbCase& m) { m.steady = SteadyMethod::Direct; }},
    {"defaults, transient",
     [](SmbCase& m) {
         m.steady = SteadyMethod::Transient;
         m.numerics = coarse();
     }},
    // A point of the default scan next to the diagonal, where the feed is
    // small against the bed's holdup and the closure is largest.
    {"m3 - m2 = 0.011, direct",
     [](SmbCase& m) {
         m.steady = SteadyMethod::Direct;
         m.numerics = coarse();
         m.mValues = {0.6141767469854287, 0.5267310344827587, 0.5378482758620691, 0.25001107764074165};
     }},
    // Forty cycles asked for: steady from the cycle that met both criteria.
    {"defaults, 40 cycles",
     [](SmbCase& m) {
         m.steady = SteadyMethod::Transient;
         m.numerics = coarse();
         m.cycles = 40;
     }},
};

class SteadyBed : public SimTest {};

TEST_F(SteadyBed, StaysSteadyWithItsProductsCarryingTheFeed) {
    SKIP_WITHOUT_BDF();
    for (const SteadyCase& c : kSteady) {
        SCOPED_TRACE(c.name);
        SmbCase m;
        c.set(m);
        const SmbResult r = solveSmb(m, context());
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.run.steady) << r.run.notSteady;
        EXPECT_EQ(r.run.notSteady, "");
        EXPECT_DOUBLE_EQ(r.run.closureBound, 1e-3);
        const SmbCycle& last = r.run.cycles.back();
        EXPECT_LT(std::fabs(last.productClosure), r.run.closureBound);
        if (m.steady == SteadyMethod::Transient) {
            EXPECT_GE(r.run.steadyCycle, 2);
            // The cycle that was found steady carried the feed.
            const SmbCycle& found = r.run.cycles[static_cast<std::size_t>(r.run.steadyCycle - 1)];
            EXPECT_LT(found.change, m.cssTolerance);
            EXPECT_LT(std::fabs(found.productClosure), r.run.closureBound);
        }
    }
}

// A transient run that stops at --max-cycles before the profile repeats
// is not steady, with the change that was too large as its reason.
TEST_F(SteadyBed, TransientStoppedEarlyGivesTheChangeAsItsReason) {
    SmbCase m;
    m.steady = SteadyMethod::Transient;
    m.numerics = coarse();
    m.maxCycles = 3;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.run.steady);
    EXPECT_TRUE(contains(r.run.notSteady, "the column profiles still changed by")) << r.run.notSteady;
    EXPECT_TRUE(contains(r.run.notSteady, "over cycle 3")) << r.run.notSteady;
}

// ---------------------------------------------------------------------------
// Figures that are not finite

struct NotFiniteCase {
    const char* name;
    std::function<void(SmbCase&)> set;
    const char* figure;  // what the error names
};

// A diameter of 1e160 m overflows the cross-section: m-values of inf / inf
// (with the flows given) or flows of inf (with the m-values given); a
// porosity of 1 leaves no solid for the m-values' denominator.
const NotFiniteCase kNotFinite[] = {
    {"diameter 1e160, flows given", [](SmbCase& m) { m.diameter = 1e160; }, "the column volume is inf"},
    {"diameter 1e160, m-values given",
     [](SmbCase& m) {
         m.diameter = 1e160;
         m.mValues = {0.614, 0.308, 0.484, 0.25};
     },
     "is inf"},
    {"porosity 1", [](SmbCase& m) { m.porosity = 1.0; }, "m1 is -inf"},
};

class NotFinite : public SimTest {};

TEST_F(NotFinite, OperatingPointFailsTheRunBeforeAnythingIsSolved) {
    for (const NotFiniteCase& c : kNotFinite) {
        SCOPED_TRACE(c.name);
        SmbCase m;
        c.set(m);
        EXPECT_TRUE(contains(smbOperatingPoint(m).error, "the operating point is not finite"));
        const SmbResult r = solveSmb(m, context());
        EXPECT_TRUE(contains(r.error, "the operating point is not finite")) << r.error;
        EXPECT_TRUE(contains(r.error, c.figure)) << r.error;
        EXPECT_TRUE(r.run.cycles.empty());
        EXPECT_FALSE(r.run.steady);
    }
}

// A column whose residence time overflows (a velocity of 1e-320 m/s, a
// denormal) has a reference first moment of inf: the run fails with the
// figure named instead of reporting it.
TEST_F(NotFinite, ColumnWithAMomentOfInfFailsTheRun) {
    SKIP_WITHOUT_BDF();
    ColumnCase c;
    c.numerics = coarse();
    c.velocity = 1e-320;
    c.endTime = 100.0;
    const ColumnResult r = solveColumn(c, context());
    EXPECT_TRUE(contains(r.error, "the solution is not finite")) << r.error;
    EXPECT_TRUE(contains(r.error, "the reference first moment of A is inf")) << r.error;
}

}  // namespace
}  // namespace morvane::sim
