// SPDX-License-Identifier: Apache-2.0
// The cyclic steady state of the simulated moving bed claimed only where
// the products carry the feed: beds still filling (switch intervals far
// too short, a component held a million times more strongly than it is
// carried) meet the criterion on the change of the profile but are not
// steady, and say why; the default and named cases stay steady; an
// operating point or a result that is not finite fails the run.  The
// Newton correction of a fixed point: the step to the fixed point to
// within its forcing, formed without moving the iterate.  The end of a
// nonlinear iteration: a stall at the map's noise floor tightens the map,
// a converging iteration may run past its budget of products.  GMRES
// preconditioned by the pairs of earlier solves.
#include "sim_host.h"
#include <morvane/sim/column.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/smb.h>
#include <morvane/sim/steady.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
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

// Bi-naphthol on two elements of five points, no estimate: at its own
// operating point, or (`filling`) with m3 past m3,max (A breaks into the
// raffinate) and m2 near H_A.
SmbCase coarseBinaphthol(bool filling) {
    SmbCase m;
    EXPECT_EQ(setParameter(m, "case", "binaphthol"), "");
    EXPECT_EQ(setParameter(m, "tol", "0"), "");
    EXPECT_EQ(setParameter(m, "elements", "2"), "");
    EXPECT_EQ(setParameter(m, "points", "5"), "");
    if (filling) {
        EXPECT_EQ(setParameter(m, "m", "4.5,3.4484244901541508,3.5026408926710535,2.3"), "");
    }
    m.numerics.estimate = false;
    return m;
}

// The filling point: the bed fills for some forty cycles, each interval
// changing it by less than the run-up's mark while the products carry
// three quarters of the A fed, before A breaks through and the bed
// settles.  The rescue runs it on until it has, and Newton's iteration
// converges from there.
TEST_F(FillingBed, ANonlinearBedThatFillsForTensOfCyclesReachesItsSteadyState) {
    SKIP_WITHOUT_BDF();
    const SmbCase m = coarseBinaphthol(true);
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.run.steady) << r.run.notSteady;
    EXPECT_EQ(r.run.rescued, 1);
    EXPECT_GT(r.run.startSteps, 20 * columnCount(m)) << "run on for tens of cycles";
    EXPECT_LE(std::fabs(r.run.cycles.back().productClosure), r.run.closureBound);
}

// Near the purity cliff, 4 x 4: a front creeps through a zone while every
// interval changes the bed by less than a hundredth of the feed and the
// products carry it to within a hundredth (0.4 % short).  A rescue that
// took those marks for settled started Newton on the creeping bed, and it
// ended 3e-3 from its fixed point; the rescue runs on until the bed is
// within a hundred times the tolerance and its products within the
// closure bound, and Newton converges.
TEST_F(FillingBed, ABedWhoseFrontStillCreepsIsRunOnUntilItHasSettled) {
    SKIP_WITHOUT_BDF();
    SmbCase m = coarseBinaphthol(false);
    ASSERT_EQ(setParameter(m, "m", "4.28696,2.53558,3.13993,2.098"), "");
    ASSERT_EQ(setParameter(m, "elements", "4"), "");
    ASSERT_EQ(setParameter(m, "points", "4"), "");
    ASSERT_EQ(setParameter(m, "rtol", "1e-8"), "");
    ASSERT_EQ(setParameter(m, "atol", "1e-10"), "");
    ASSERT_EQ(setParameter(m, "newton-tol", "1e-7"), "");
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.run.steady) << r.run.notSteady;
    EXPECT_EQ(r.run.rescued, 1);
    EXPECT_GT(r.run.startSteps, 50 * columnCount(m)) << "run on for many cycles";
}

// The filling bed started from the steady state of the case's own
// operating point, far inside the region: from there Newton's steps go
// nowhere for hundreds of products.  As an attempt (SimContext::attempt)
// the iteration ends within its budget and without a rescue, for the
// caller to solve it from the empty bed; else it goes on to its steady
// state.
TEST_F(FillingBed, AnAttemptFromAFarSteadyStateEndsWithinItsBudgetWithoutARescue) {
    SKIP_WITHOUT_BDF();
    const SmbResult start = solveSmb(coarseBinaphthol(false), context());
    ASSERT_TRUE(start.run.steady) << start.run.notSteady;
    const SmbCase m = coarseBinaphthol(true);
    const SimContext attempt{context().entries, context().control, nullptr, true};
    const SmbResult tried = solveSmbFrom(m, attempt, start.run.steadyState);
    ASSERT_EQ(tried.error, "");
    const SmbResult full = solveSmbFrom(m, context(), start.run.steadyState);
    ASSERT_EQ(full.error, "");
    EXPECT_EQ(tried.run.rescued, 0);
    // 200 products, and as many again only for an iteration converging.
    EXPECT_LE(tried.run.krylovProducts, 400);
    EXPECT_TRUE(full.run.steady) << full.run.notSteady;
    // The full iteration takes the attempt's steps and goes on past them
    // (here 860 products and a rescue on Linux; on Windows, whose
    // mathematical library rounds otherwise, it converged without one).
    EXPECT_FALSE(tried.run.steady);
    EXPECT_GT(full.run.krylovProducts, tried.run.krylovProducts);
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

// ---------------------------------------------------------------------------
// The Newton correction of a fixed point

// M(x) = x* + A (x - x*) + q (x - x*)^2 (the square entry by entry) on
// eight planes, with I - A = 0.6 times a turn by a different angle phi_p
// in each: I - A is a multiple of an orthogonal matrix, so the residual of
// a correction over |M(x) - x| is its error over |x* - x| (for q = 0), and
// its sixteen distinct eigenvalues 0.6 exp(+-i phi_p) keep GMRES from
// ending exactly before it meets the forcing.  The eigenvalues of A,
// 1 - 0.6 exp(i phi_p), lie inside the unit circle.
struct TestMap {
    static constexpr std::size_t kPlanes = 8;
    double q = 0.0;
    std::vector<double> fixed;

    TestMap() {
        for (std::size_t i = 0; i < 2 * kPlanes; ++i)
            fixed.push_back((i % 2 ? -1.0 : 1.0) * (0.5 + 0.25 * static_cast<double>(i)));
    }
    static double phi(std::size_t p) { return 0.1 + 0.15 * static_cast<double>(p); }
    // The fixed point moved by +-distance, alternately.
    std::vector<double> away(double distance) const {
        std::vector<double> x = fixed;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += i % 2 ? -distance : distance;
        return x;
    }
    std::size_t size() const { return fixed.size(); }
    // out = (I - A) v
    void identityMinusA(const std::vector<double>& v, std::vector<double>& out) const {
        out.resize(v.size());
        for (std::size_t p = 0; p < kPlanes; ++p) {
            const double c = 0.6 * std::cos(phi(p)), s = 0.6 * std::sin(phi(p));
            out[2 * p] = c * v[2 * p] - s * v[2 * p + 1];
            out[2 * p + 1] = s * v[2 * p] + c * v[2 * p + 1];
        }
    }
    FixedPointProblem problem() const {
        FixedPointProblem p;
        p.map = [this](const std::vector<double>& x, std::vector<double>& out) {
            std::vector<double> e(size()), ie;
            for (std::size_t i = 0; i < size(); ++i) e[i] = x[i] - fixed[i];
            identityMinusA(e, ie);
            out.resize(size());
            for (std::size_t i = 0; i < size(); ++i) out[i] = fixed[i] + e[i] - ie[i] + q * e[i] * e[i];
            return std::string();
        };
        // M'(x) v = A v + 2 q (x - x*) v
        p.derivative = [this](const std::vector<double>& x, const std::vector<double>&,
                              const std::vector<double>& v, double, std::vector<double>& out) {
            std::vector<double> iv;
            identityMinusA(v, iv);
            out.resize(size());
            for (std::size_t i = 0; i < size(); ++i)
                out[i] = v[i] - iv[i] + 2.0 * q * (x[i] - fixed[i]) * v[i];
            return std::string();
        };
        return p;
    }
};

double norm2(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

struct CorrectionCase {
    const char* name;
    double q;           // 0: affine
    double distance;    // of the start from the fixed point, per entry
    int newtonSteps;    // 0: the correction from the start itself
    double tolerance;   // of the iteration
    bool converged;
    double forcing;
    // The bound on |delta - (x* - x)| over |x* - x| is the forcing times
    // this: 1 for the affine map, a little more where the quadratic term
    // (about q |x* - x| / 0.6 of the way, and as much on the condition of
    // I - M') adds to it.
    double slack;
};

const CorrectionCase kCorrections[] = {
    // From the start, no step taken: the correction is the whole way.
    {"affine, from the start, forcing 0.1", 0.0, 0.5, 0, 0.0, false, 0.1, 1.0},
    {"affine, from the start, forcing 0.01", 0.0, 0.5, 0, 0.0, false, 0.01, 1.0},
    {"affine, from the start, forcing 1e-8", 0.0, 0.5, 0, 0.0, false, 1e-8, 1.0},
    {"nonlinear, from the start, forcing 0.1", 0.5, 1e-4, 0, 0.0, false, 0.1, 1.01},
    {"nonlinear, from the start, forcing 0.01", 0.5, 1e-4, 0, 0.0, false, 0.01, 1.05},
    // After inexact Newton steps from far away: what is left of the way,
    // where the iteration met a loose tolerance or ran out of steps.
    {"nonlinear, converged to 1e-3", 0.5, 0.3, 8, 1e-3, true, 0.01, 1.3},
    {"nonlinear, one step", 0.5, 1e-2, 1, 1e-12, false, 0.01, 1.3},
};

TEST(NewtonCorrection, IsTheStepToTheFixedPointToWithinTheForcing) {
    for (const CorrectionCase& c : kCorrections) {
        SCOPED_TRACE(c.name);
        TestMap map;
        map.q = c.q;
        const FixedPointProblem problem = map.problem();
        const std::size_t n = map.size();
        const std::vector<double> start = map.away(c.distance);
        FixedPointSettings settings;
        settings.tolerance = c.tolerance;
        settings.newtonSteps = c.newtonSteps;
        if (c.q != 0.0) {
            settings.forcing = 0.1;
            settings.halvings = 5;
        }
        const FixedPointResult plain = solveFixedPoint(problem, start, settings);
        settings.correction = true;
        settings.correctionForcing = c.forcing;
        const FixedPointResult r = solveFixedPoint(problem, start, settings);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.correctionError, "");
        ASSERT_EQ(r.correction.size(), n);

        // The iteration and its iterate are those without the correction.
        EXPECT_EQ(r.converged, plain.converged);
        EXPECT_EQ(r.residual, plain.residual);
        EXPECT_EQ(r.newtonSteps, plain.newtonSteps);
        EXPECT_EQ(r.products, plain.products);
        EXPECT_EQ(r.maps, plain.maps);
        ASSERT_EQ(r.x.size(), n);
        EXPECT_EQ(std::memcmp(r.x.data(), plain.x.data(), n * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(r.mx.data(), plain.mx.data(), n * sizeof(double)), 0);
        EXPECT_TRUE(plain.correction.empty());
        EXPECT_EQ(r.converged, c.converged);

        // The correction against the way left, x* - x.
        std::vector<double> way(n), off(n);
        for (std::size_t i = 0; i < n; ++i) {
            way[i] = map.fixed[i] - r.x[i];
            off[i] = r.correction[i] - way[i];
        }
        ASSERT_GT(norm2(way), 0.0);
        EXPECT_LE(norm2(off), c.slack * c.forcing * norm2(way) + 1e-14);

        // The linear residual reported is the correction's own.
        if (c.q == 0.0) {
            std::vector<double> g(n), lhs;
            problem.map(r.x, g);
            for (std::size_t i = 0; i < n; ++i) g[i] -= r.x[i];
            map.identityMinusA(r.correction, lhs);
            for (std::size_t i = 0; i < n; ++i) lhs[i] -= g[i];
            EXPECT_NEAR(r.correctionResidual, norm2(lhs) / norm2(g), 1e-9);
            EXPECT_LE(r.correctionResidual, c.forcing);
        }
    }
}

// The caller hears when the iteration's products end and the correction's
// begin: what it counts of its own work up to there is the iteration's.
TEST(NewtonCorrection, IsAnnouncedOnceBetweenTheIterationsProductsAndItsOwn) {
    TestMap map;
    map.q = 0.5;
    FixedPointProblem problem = map.problem();
    int products = 0, heard = 0, productsWhenHeard = -1;
    const auto derivative = problem.derivative;
    problem.derivative = [&](const std::vector<double>& x, const std::vector<double>& mx,
                             const std::vector<double>& v, double slack, std::vector<double>& out) {
        ++products;
        return derivative(x, mx, v, slack, out);
    };
    problem.correcting = [&] {
        ++heard;
        productsWhenHeard = products;
    };
    std::vector<double> start = map.fixed;
    for (double& x : start) x += 0.3;
    FixedPointSettings settings;
    settings.tolerance = 1e-6;
    settings.forcing = 0.1;
    settings.halvings = 5;
    settings.correction = true;
    settings.correctionForcing = 1e-3;
    const FixedPointResult r = solveFixedPoint(problem, start, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(productsWhenHeard, r.products);
    EXPECT_EQ(products, r.products + r.correctionProducts);
}

// The products fail with `error` once the correction has begun.
void failCorrectionProducts(FixedPointProblem& p, const std::string& error) {
    auto begun = std::make_shared<bool>(false);
    const auto derivative = p.derivative;
    p.correcting = [begun] { *begun = true; };
    p.derivative = [begun, derivative, error](const std::vector<double>& x, const std::vector<double>& mx,
                                              const std::vector<double>& v, double slack,
                                              std::vector<double>& out) {
        return *begun ? error : derivative(x, mx, v, slack, out);
    };
}

struct NoCorrectionCase {
    const char* name;
    std::function<void(FixedPointProblem&)> spoil;
    const char* error;            // of the solve
    const char* correctionError;  // why no correction was formed
};

// A map that fails and a cancelled run are errors of the solve, with no
// correction; a product that fails in the correction alone leaves the
// solve as it was, without one, and says why.
const NoCorrectionCase kNoCorrection[] = {
    {"the map fails",
     [](FixedPointProblem& p) {
         p.map = [](const std::vector<double>&, std::vector<double>&) { return std::string("no map"); };
     },
     "no map", ""},
    {"cancelled when the correction begins",
     [](FixedPointProblem& p) {
         auto begun = std::make_shared<bool>(false);
         p.correcting = [begun] { *begun = true; };
         p.cancelled = [begun] { return *begun; };
     },
     kCancelled, ""},
    {"cancelled in a product of the correction",
     [](FixedPointProblem& p) { failCorrectionProducts(p, kCancelled); }, kCancelled, ""},
    {"a product of the correction fails",
     [](FixedPointProblem& p) { failCorrectionProducts(p, "unstable"); }, "", "unstable"},
};

TEST(NewtonCorrection, IsNotFormedWhereTheSolveFailsOrIsCancelled) {
    for (const NoCorrectionCase& c : kNoCorrection) {
        SCOPED_TRACE(c.name);
        TestMap map;
        FixedPointProblem problem = map.problem();
        std::vector<double> start = map.fixed;
        for (double& x : start) x += 0.5;
        FixedPointSettings settings;
        settings.tolerance = 1e-10;
        const FixedPointResult plain = solveFixedPoint(problem, start, settings);
        c.spoil(problem);
        settings.correction = true;
        const FixedPointResult r = solveFixedPoint(problem, start, settings);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.correctionError, c.correctionError);
        EXPECT_TRUE(r.correction.empty());
        if (r.error.empty()) {
            // The solve is the one without the correction.
            EXPECT_TRUE(r.converged);
            EXPECT_EQ(r.residual, plain.residual);
            ASSERT_EQ(r.x.size(), plain.x.size());
            EXPECT_EQ(std::memcmp(r.x.data(), plain.x.data(), r.x.size() * sizeof(double)), 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The end of a nonlinear Newton iteration: a stall at the map's noise floor
// tightens the map, and a converging iteration may run past its budget

// The nonlinear test map with an error of its own, as an integration
// leaves one: `noise` times a pattern that changes with every bit of x
// (no Newton step can follow it), so the residual stalls at about that
// size; tighten() divides it by eight, as tighter tolerances would.
struct NoisyMap {
    TestMap map;
    double noise = 0.0;
    int tightenings = 0;  // how many times the map can be tightened
    FixedPointProblem problem() {
        FixedPointProblem p = map.problem();
        const auto exact = p.map;
        p.map = [this, exact](const std::vector<double>& x, std::vector<double>& out) {
            exact(x, out);
            for (std::size_t i = 0; i < x.size(); ++i)
                out[i] += noise * std::sin(1e9 * x[i] + static_cast<double>(i));
            return std::string();
        };
        p.tighten = [this] {
            if (tightenings <= 0) return false;
            --tightenings;
            noise /= 8.0;
            return true;
        };
        return p;
    }
};

FixedPointSettings nonlinearSettings(double tolerance) {
    FixedPointSettings s;
    s.tolerance = tolerance;
    s.forcing = 0.1;
    s.halvings = 5;
    s.fallbackSteps = 1;
    s.newtonSteps = 40;
    s.stallSteps = 5;
    s.stallBand = 100.0;
    return s;
}

TEST(NewtonEnd, AStallAtTheNoiseFloorTightensTheMapAndGoesOnToTheTolerance) {
    // The noise 2e-7 against the tolerance 1e-8: a stall within a hundred
    // times the tolerance; two tightenings bring it to 3e-9, below it.
    struct Row {
        const char* name;
        int allowed;        // FixedPointSettings::tightenings
        int possible;       // what the map can do (-1: no tighten at all)
        bool converged;
        int tightened;
    } rows[] = {
        {"no tightening asked for: ends at the floor", 0, 2, false, 0},
        {"a map that cannot be tightened: ends at the floor", 2, -1, false, 0},
        {"one tightening, not enough: ends at the lower floor", 1, 2, false, 1},
        {"two tightenings: converged", 2, 2, true, 2},
        {"more allowed than the map has: converged after two", 5, 2, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NoisyMap noisy;
        noisy.map.q = 0.5;
        noisy.noise = 2e-7;
        noisy.tightenings = std::max(0, row.possible);
        FixedPointProblem problem = noisy.problem();
        if (row.possible < 0) problem.tighten = nullptr;
        const std::vector<double> start = noisy.map.away(0.2);
        FixedPointSettings settings = nonlinearSettings(1e-8);
        settings.tightenings = row.allowed;
        const FixedPointResult r = solveFixedPoint(problem, start, settings);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.converged, row.converged) << "residual " << r.residual;
        EXPECT_EQ(r.tightened, row.tightened);
        // Every ending is at the floor of the map as it last stood (within
        // the band), and a converged one within the tolerance.
        EXPECT_LT(r.residual, settings.stallBand * settings.tolerance);
        if (row.converged) {
            EXPECT_LE(r.residual, settings.tolerance);
        }
        EXPECT_LT(r.newtonSteps, settings.newtonSteps) << "a stall must end the iteration, not the step count";
    }
}

TEST(NewtonEnd, AConvergingIterationMayRunPastItsBudgetOneGoingNowhereMayNot) {
    // From far away the damped steps of the nonlinear map take more
    // products than the budget of 12; the iteration is converging when the
    // budget runs out (its last step at least halved the residual).
    TestMap map;
    map.q = 0.5;
    const FixedPointProblem problem = map.problem();
    const std::vector<double> start = map.away(0.3);
    FixedPointSettings settings = nonlinearSettings(1e-12);
    settings.krylovProducts = 12;
    const FixedPointResult within = solveFixedPoint(problem, start, settings);
    ASSERT_EQ(within.error, "");
    EXPECT_FALSE(within.converged);
    // (GMRES may take one product past the budget: the true residual of
    // the linear system where a restart ends.)
    EXPECT_LE(within.products, settings.krylovProducts + 1);
    settings.convergingProducts = 200;
    const FixedPointResult past = solveFixedPoint(problem, start, settings);
    ASSERT_EQ(past.error, "");
    EXPECT_TRUE(past.converged) << "residual " << past.residual;
    EXPECT_GT(past.products, settings.krylovProducts);
    EXPECT_LE(past.products, settings.krylovProducts + settings.convergingProducts + 1);

    // A map whose Newton steps do not converge (its derivative wrong by a
    // factor, so each step goes a third of the way) is held to the budget
    // and the extra products alone: the steps do not halve the residual.
    FixedPointProblem wrong = problem;
    wrong.derivative = [&map](const std::vector<double>& x, const std::vector<double>& mx,
                              const std::vector<double>& v, double slack, std::vector<double>& out) {
        map.problem().derivative(x, mx, v, slack, out);
        // M' replaced by I - 3 (I - M'): the step is a third of Newton's.
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] - 3.0 * (v[i] - out[i]);
        return std::string();
    };
    const FixedPointResult nowhere = solveFixedPoint(wrong, start, settings);
    ASSERT_EQ(nowhere.error, "");
    EXPECT_FALSE(nowhere.converged);
    EXPECT_LE(nowhere.products, settings.krylovProducts + 1);
}

TEST(NewtonEnd, AnIterationEndedFarFromItsFixedPointStartsAfreshFromItsBestIterate) {
    // Two Newton steps a round from far away do not reach the tolerance;
    // a rescue gives a second round of its own, and Newton's quadratic
    // convergence ends there.  An ending near the floor is no case for it.
    TestMap map;
    map.q = 0.5;
    const FixedPointProblem problem = map.problem();
    const std::vector<double> start = map.away(0.3);
    // The first two steps end at 0.036, the two of a rescue at 2.6e-4; the
    // band of the floor is ten times the tolerance.
    struct Row {
        const char* name;
        int rescues;
        double tolerance;
        bool converged;
        int rescued;
    } rows[] = {
        {"no rescue: ends after its two steps", 0, 1e-3, false, 0},
        {"one rescue: two more steps, converged", 1, 1e-3, true, 1},
        {"ended within the band of the floor: no rescue", 1, 1e-2, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FixedPointSettings settings = nonlinearSettings(row.tolerance);
        settings.newtonSteps = 2;
        settings.stallBand = 10.0;
        settings.rescues = row.rescues;
        settings.rescueSteps = 1;
        const FixedPointResult r = solveFixedPoint(problem, start, settings);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.converged, row.converged) << "residual " << r.residual;
        EXPECT_EQ(r.rescued, row.rescued);
        EXPECT_LE(r.newtonSteps, 2 * (1 + row.rescued));
    }
}

// A bed whose every interval changes it by change(k), k counting the
// intervals run, and M' = 0, so that a Newton step is a plain one; the
// iteration is rescued once, its rescue settled after `settle` intervals
// in a row under the run-up's mark of a hundredth.
struct ChangingBed {
    std::function<double(int)> change;
    int calls = 0;
    FixedPointProblem problem() {
        FixedPointProblem p;
        p.map = [this](const std::vector<double>& x, std::vector<double>& out) {
            const double r = change(calls++);
            out = x;
            for (double& o : out) o += r;
            return std::string();
        };
        p.derivative = [](const std::vector<double>&, const std::vector<double>&, const std::vector<double>& v, double,
                          std::vector<double>& out) {
            out.assign(v.size(), 0.0);
            return std::string();
        };
        return p;
    }
    static FixedPointSettings rescued(int settle) {
        FixedPointSettings settings;
        settings.tolerance = 1e-4;
        settings.startTolerance = 1e-2;
        settings.forcing = 0.1;
        settings.newtonSteps = 1;
        settings.rescues = 1;
        settings.rescueSteps = 100;
        settings.rescueSettle = settle;
        settings.stallBand = 10.0;
        return settings;
    }
};

TEST(NewtonEnd, ARescueRunsTheBedOnUntilItHasSettledNotAtItsFirstDip) {
    // A bed still filling: every interval changes it by half the feed,
    // except two that dip below the run-up's mark of a hundredth; from the
    // twentieth interval on it has settled, each change 0.3 of the one
    // before.  The rescue that stops at the first dip is back on the
    // filling bed, and its one Newton step goes nowhere; the one that
    // waits for four changes in a row below the mark starts Newton on the
    // settled bed, whose step meets the tolerance.
    struct Row {
        const char* name;
        int settle;     // FixedPointSettings::rescueSettle
        int runUp;      // plain steps of the rescue
        bool converged;
    } rows[] = {
        {"ends at the first dip", 1, 7, false},
        {"waits for four in a row", 4, 22, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangingBed bed{[](int c) {
            if (c >= 20) return 0.005 * std::pow(0.3, c - 20);
            return c == 8 || c == 14 ? 0.005 : 0.5;
        }};
        const FixedPointResult r =
            solveFixedPoint(bed.problem(), std::vector<double>(2, 0.0), ChangingBed::rescued(row.settle));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.rescued, 1);
        EXPECT_EQ(r.startSteps, row.runUp);
        EXPECT_EQ(r.converged, row.converged) << "residual " << r.residual;
    }
}

TEST(NewtonEnd, ARescueRunsOnWhileTheBedTakesInMoreThanItGivesOut) {
    // A bed that fills slowly: after three intervals each changes it by
    // less than the run-up's mark while its products fall short of the
    // feed, until the thirtieth, from which it settles (each change 0.3 of
    // the one before).  Without being told that it is filling, the rescue
    // starts Newton on the filling bed, whose one step goes nowhere.
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "told the bed is filling" : "not told");
        ChangingBed bed{[](int c) {
            if (c >= 30) return 0.005 * std::pow(0.3, c - 30);
            return c < 3 ? 0.5 : 0.005;
        }};
        FixedPointProblem problem = bed.problem();
        if (told) problem.filling = [&bed] { return bed.calls <= 30; };
        const FixedPointResult r = solveFixedPoint(problem, std::vector<double>(2, 0.0), ChangingBed::rescued(4));
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.rescued, 1);
        EXPECT_EQ(r.converged, told) << "residual " << r.residual;
        if (told) {
            EXPECT_GE(r.startSteps, 30 - 3);
        }
    }
}

TEST(NewtonEnd, ARescueWithItsOwnMarkRunsOnUntilACreepingBedIsNearItsFixedPoint) {
    // A front that creeps: after three intervals each changes the bed by
    // 0.005, under the run-up's mark of a hundredth, until the thirtieth,
    // from which it settles.  The rescue that takes the run-up's mark
    // starts Newton on the creeping bed; one with a mark of ten times the
    // tolerance runs on until the bed has settled.
    struct Row {
        const char* name;
        double mark;  // FixedPointSettings::rescueTolerance
        bool converged;
    } rows[] = {
        {"the run-up's mark", 0.0, false},
        {"its own mark", 1e-3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangingBed bed{[](int c) {
            if (c >= 30) return 0.005 * std::pow(0.3, c - 30);
            return c < 3 ? 0.5 : 0.005;
        }};
        FixedPointSettings settings = ChangingBed::rescued(4);
        settings.rescueTolerance = row.mark;
        const FixedPointResult r = solveFixedPoint(bed.problem(), std::vector<double>(2, 0.0), settings);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.rescued, 1);
        EXPECT_EQ(r.converged, row.converged) << "residual " << r.residual;
    }
}

// ---------------------------------------------------------------------------
// Several right-hand sides of one linearised system sharing a Krylov space.

// A linear map with the spectrum of a moving bed's loop: a few slow modes
// (eigenvalues of M near 1, where I - M is small) and many fast ones,
// M v = sum_j lambda_j (u_j . v) u_j on the cosine modes u_j; restarted
// GMRES spends most of its products on the slow modes, for every
// right-hand side anew.
struct LoopMap {
    std::size_t n = 400;
    double lambda(std::size_t j) const { return 0.995 * std::exp(-static_cast<double>(j) / 12.0); }
    double mode(std::size_t j, std::size_t i) const {
        const double pi = 3.14159265358979323846;
        const double scale = j == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
        return scale * std::cos(pi * static_cast<double>(j) * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
    }
    void apply(const std::vector<double>& v, std::vector<double>& out) const {
        out.assign(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            if (lambda(j) < 1e-17) break;
            double c = 0.0;
            for (std::size_t i = 0; i < n; ++i) c += mode(j, i) * v[i];
            for (std::size_t i = 0; i < n; ++i) out[i] += lambda(j) * c * mode(j, i);
        }
    }
    FixedPointProblem problem(int& products) const {
        FixedPointProblem p;
        p.derivative = [this, &products](const std::vector<double>&, const std::vector<double>&,
                                         const std::vector<double>& v, double, std::vector<double>& out) {
            ++products;
            apply(v, out);
            return std::string();
        };
        return p;
    }
    // (I - M) x, for the residual of a solution.
    std::vector<double> identityMinusM(const std::vector<double>& x) const {
        std::vector<double> mx;
        apply(x, mx);
        for (std::size_t i = 0; i < n; ++i) mx[i] = x[i] - mx[i];
        return mx;
    }
};

TEST(LinearisedSystem, SolvesEachRightHandSideToItsForcingAndSharesTheProducts) {
    const LoopMap loop;
    int products = 0;
    const FixedPointProblem problem = loop.problem(products);
    const std::vector<double> x(loop.n, 0.0), mx(loop.n, 0.0);
    // Four right-hand sides of the kind the parameters of a bed give: a
    // front in one place, smooth elsewhere.
    std::vector<std::vector<double>> gs;
    for (int k = 0; k < 4; ++k) {
        std::vector<double> g(loop.n);
        for (std::size_t i = 0; i < loop.n; ++i)
            g[i] = std::exp(-0.01 * std::pow(static_cast<double>(i) - 60.0 * k, 2.0)) + 0.1 * std::cos(0.05 * i * (k + 1));
        gs.push_back(g);
    }
    constexpr double kForcing = 1e-6;
    int alone = 0;
    for (const auto& g : gs) {
        LinearisedSystem own(problem, x, mx, 2000);
        const LinearisedSolve r = own.solve(g, kForcing, 1000);
        ASSERT_EQ(r.error, "");
        alone += r.products;
    }
    products = 0;
    LinearisedSystem system(problem, x, mx, 2000);
    for (const auto& g : gs) {
        SCOPED_TRACE(&g - gs.data());
        const int before = products;
        const LinearisedSolve r = system.solve(g, kForcing, 1000);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.products, products - before);
        // The residual it reports is the true one, and within the forcing.
        const std::vector<double> lhs = loop.identityMinusM(r.solution);
        std::vector<double> off(loop.n);
        for (std::size_t i = 0; i < loop.n; ++i) off[i] = lhs[i] - g[i];
        EXPECT_NEAR(r.residual, norm2(off) / norm2(g), 1e-9);
        EXPECT_LE(r.residual, kForcing);
    }
    // The later right-hand sides start in the space of the earlier ones.
    EXPECT_LT(products, alone / 2) << "shared " << products << ", alone " << alone;
}

// Fixed points of x = s M x + b, M the loop's map, by Newton's iteration
// with short GMRES cycles: a solve preconditioned by the pairs of earlier
// ones (of the same operator, or of one a little off) reaches the same
// fixed point with a fraction of the products; the fixed point is within
// the tolerance whatever the pairs (they only make GMRES faster).
TEST(KrylovRecycle, LaterSolvesOfNearbyMapsTakeAFractionOfTheProducts) {
    const LoopMap loop;
    auto problemOf = [&](double s, const std::vector<double>& b, int& products) {
        FixedPointProblem p = loop.problem(products);
        const auto linear = p.derivative;
        p.derivative = [linear, s](const std::vector<double>& x, const std::vector<double>& mx,
                                   const std::vector<double>& v, double slack, std::vector<double>& out) {
            const std::string e = linear(x, mx, v, slack, out);
            for (double& o : out) o *= s;
            return e;
        };
        p.map = [&loop, s, b](const std::vector<double>& x, std::vector<double>& out) {
            loop.apply(x, out);
            for (std::size_t i = 0; i < out.size(); ++i) out[i] = s * out[i] + b[i];
            return std::string();
        };
        return p;
    };
    auto feed = [&](int k) {
        std::vector<double> b(loop.n);
        for (std::size_t i = 0; i < loop.n; ++i)
            b[i] = 1e-3 * (std::exp(-0.01 * std::pow(static_cast<double>(i) - 50.0 * k, 2.0)) + 0.2);
        return b;
    };
    FixedPointSettings settings;
    settings.tolerance = 1e-9;
    settings.krylovDimension = 10;
    settings.krylovProducts = 5000;
    struct Row {
        double s;
        int k;
    } rows[] = {{1.0, 0}, {1.0, 1}, {0.999, 2}, {1.0, 3}};
    KrylovRecycle kept(60);
    int alone = 0, shared = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.k);
        const std::vector<double> b = feed(row.k);
        int products = 0;
        const FixedPointProblem problem = problemOf(row.s, b, products);
        const FixedPointResult own = solveFixedPoint(problem, std::vector<double>(loop.n, 0.0), settings);
        const FixedPointResult r = solveFixedPoint(problem, std::vector<double>(loop.n, 0.0), settings, {}, &kept);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(r.converged);
        EXPECT_TRUE(own.converged);
        alone += own.products;
        shared += r.products;
        // The same fixed point as the solve from scratch, within the tolerance.
        double off = 0.0;
        for (std::size_t i = 0; i < loop.n; ++i) off = std::max(off, std::fabs(r.x[i] - own.x[i]));
        EXPECT_LT(off, 1e3 * settings.tolerance);
        if (&row != rows) {
            EXPECT_LT(3 * r.products, own.products) << "kept " << kept.size();
        }
    }
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), kept.capacity());
    EXPECT_LT(shared, alone / 2) << "shared " << shared << ", alone " << alone;
}

// A product that errs on vectors beyond unit size (as a difference of two
// intervals does beyond its linear range): plain GMRES forms it on unit
// vectors, exactly; the preconditioner of the earlier steps' pairs
// on vectors it enlarges along the loop's slow modes, where the error
// spoils the steps.  With plainFallback the preconditioned iteration that
// ends short is followed by the plain one from the same start, the map
// restored first, and the result is the plain one's, with the work of both.
TEST(KrylovRecycle, APreconditionedIterationThatEndsShortIsFollowedByThePlainOne) {
    const LoopMap loop;
    int products = 0;
    FixedPointProblem problem = loop.problem(products);
    std::vector<double> b(loop.n), w(loop.n);
    for (std::size_t i = 0; i < loop.n; ++i) {
        b[i] = 1e-2 * (std::exp(-0.01 * std::pow(static_cast<double>(i) - 120.0, 2.0)) + 0.1);
        w[i] = std::cos(0.37 * static_cast<double>(i) + 1.0);
    }
    const double wn = norm2(w);
    for (double& x : w) x /= wn;
    const auto linear = problem.derivative;
    bool spoilt = true;
    problem.derivative = [linear, w, &spoilt](const std::vector<double>& x, const std::vector<double>& mx,
                                              const std::vector<double>& v, double slack, std::vector<double>& out) {
        const std::string e = linear(x, mx, v, slack, out);
        if (!spoilt) return e;
        const double beyond = std::max(0.0, norm2(v) - 1.5);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += 0.1 * beyond * beyond * w[i];
        return e;
    };
    problem.map = [&loop, b](const std::vector<double>& x, std::vector<double>& out) {
        loop.apply(x, out);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += b[i];
        return std::string();
    };
    int restarts = 0;
    problem.restart = [&restarts] { ++restarts; };
    FixedPointSettings settings = nonlinearSettings(1e-10);
    settings.krylovDimension = 10;
    settings.krylovProducts = 400;
    settings.recycledDirections = 60;
    const std::vector<double> start(loop.n, 0.0);

    FixedPointSettings plainSettings = settings;
    plainSettings.recycledDirections = 0;
    const FixedPointResult plain = solveFixedPoint(problem, start, plainSettings);
    ASSERT_EQ(plain.error, "");
    ASSERT_TRUE(plain.converged) << "residual " << plain.residual;
    const FixedPointResult preconditioned = solveFixedPoint(problem, start, settings);
    ASSERT_EQ(preconditioned.error, "");
    ASSERT_FALSE(preconditioned.converged) << "the fixture must spoil the preconditioned steps";
    EXPECT_EQ(restarts, 0);

    settings.plainFallback = true;
    const FixedPointResult r = solveFixedPoint(problem, start, settings);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(r.preconditionedResidual, preconditioned.residual);
    EXPECT_EQ(r.x, plain.x) << "the plain iteration's own result";
    EXPECT_EQ(r.products, plain.products + preconditioned.products);
    EXPECT_EQ(r.maps, plain.maps + preconditioned.maps);
    // A preconditioned iteration that converges (exact products) is kept
    // as it is.
    spoilt = false;
    const FixedPointResult exact = solveFixedPoint(problem, start, settings);
    EXPECT_TRUE(exact.converged);
    EXPECT_EQ(exact.preconditionedResidual, 0.0);
    EXPECT_EQ(restarts, 1);
}

}  // namespace
}  // namespace morvane::sim
