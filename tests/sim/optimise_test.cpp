// SPDX-License-Identifier: Apache-2.0
// The derivatives of the moving bed's cyclic steady state against central
// differences of whole steady states, on a linear and a Langmuir case; and
// the optimum of the operating point.
#include "sim_host.h"
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/optimise.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/sensitivity.h>
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// A small grid with the BDF: the derivative's fault does not need a fine
// one.  Steady states solved tightly, so that differences of whole steady
// states are not their tolerances' noise.
SmbCase smallCase(const std::string& name) {
    SmbCase m;
    applySmbCase(name, m);
    m.numerics.method = Method::Collocation;
    m.numerics.elements = 2;
    m.numerics.points = 5;
    m.numerics.integrator = IntegratorKind::Bdf;
    m.numerics.relativeTolerance = 1e-10;
    m.numerics.absoluteTolerance = 1e-12;
    m.numerics.estimate = false;
    m.steady = SteadyMethod::Direct;
    m.newtonTolerance = 1e-8;
    return m;
}

constexpr double kResolved = 2e-7;

class SensitivityTest : public SimTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SensitivityTest, GradientsMatchCentralDifferencesOfWholeSteadyStates) {
    SKIP_WITHOUT_BDF();
    SmbCase m = smallCase(GetParam());
    const SmbFlows f = smbFlows(m);
    m = withOperatingPoint(m, {f.m[0], f.m[1], f.m[2], f.m[3]}, m.switchTime);
    // Away from complete separation, where the purities move.
    m.mValues[1] -= 0.04 * m.mValues[1];
    m.mValues[2] += 0.04 * m.mValues[2];
    const SmbResult solved = solveSmb(m, context());
    ASSERT_EQ(solved.error, "");
    ASSERT_TRUE(solved.run.steady) << solved.run.notSteady;
    const SmbSensitivity S = smbSensitivity(m, solved, context(), true);
    ASSERT_EQ(S.error, "");
    ASSERT_EQ(S.gradient.size(), 5u);
    // Steps small against the curvature of the Langmuir bed's figures
    // near the edge of complete separation.
    for (std::size_t k = 0; k < 5; ++k) {
        const double p = S.parameters[k], h = 2e-4 * p;
        SmbCase up = m, down = m;
        if (k < 4) {
            up.mValues[k] += h;
            down.mValues[k] -= h;
        } else {
            up.switchTime += h;
            down.switchTime -= h;
        }
        const SmbResult a = solveSmb(up, context()), b = solveSmb(down, context());
        ASSERT_EQ(a.error + b.error, "");
        const SmbFigures fa = figuresOf(up, a.run.cycles.back()), fb = figuresOf(down, b.run.cycles.back());
        const SmbFigures& d = S.gradient[k];
        struct Figure {
            const char* name;
            double derivative, difference, scale;
        } figures[] = {
            {"extract purity", d.extractPurity, (fa.extractPurity - fb.extractPurity) / (2 * h), 1.0},
            {"raffinate purity", d.raffinatePurity, (fa.raffinatePurity - fb.raffinatePurity) / (2 * h), 1.0},
            {"extract recovery", d.extractRecovery, (fa.extractRecovery - fb.extractRecovery) / (2 * h), 1.0},
            {"raffinate recovery", d.raffinateRecovery, (fa.raffinateRecovery - fb.raffinateRecovery) / (2 * h),
             1.0},
            {"productivity", d.productivity, (fa.productivity - fb.productivity) / (2 * h), S.value.productivity},
            {"desorbent", d.desorbent, (fa.desorbent - fb.desorbent) / (2 * h), S.value.desorbent},
        };
        for (const Figure& g : figures) {
            // Within 3 % of the difference, or of what a difference of
            // two steady states resolves: each of them off by the figure's
            // own scale times the noise of a steady state solved to 1e-8,
            // both over 2 h.  (The Langmuir bed's extract recovery moves by
            // a thousandth per unit of m3 and m4 here: its derivatives sit
            // at that floor, and the builds' arithmetic moves them within it.)
            const double allowed = 0.03 * std::fabs(g.difference) + 2.0 * kResolved * g.scale / (2 * h);
            EXPECT_NEAR(g.derivative, g.difference, allowed)
                << GetParam() << ": d " << g.name << " / d " << S.names[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SensitivityTest, ::testing::Values("glucose-fructose", "binaphthol"));

}  // namespace
}  // namespace morvane::sim

namespace morvane::sim {
namespace {

class OptimiseTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        if (!implicitIntegratorAvailable()) GTEST_SKIP() << "built without SUNDIALS";
        if (!optimiserAvailable()) GTEST_SKIP() << optimiserDescription();
    }
    // The linear case's optimum on `elements` x 5, at most `evaluations`
    // steady states.
    OptimiseResult optimiseLinear(int elements, double target, int evaluations, OptimiseSettings s = {}) {
        SmbCase m;
        m.numerics.elements = elements;
        m.numerics.points = 5;
        m.purityTarget = target;
        s.maxEvaluations = evaluations;
        return optimiseSmb(m, s, context());
    }
};

// The linear case on a small grid: the optimum meets the target with its
// error and lies on it (a purity constraint active), is more productive
// than the start, and its check run with tighter numerics meets it too.
TEST_F(OptimiseTest, LinearOptimumLiesOnThePurityTargetAndPassesItsCheck) {
    const OptimiseResult r = optimiseLinear(4, 0.98, 40);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.met) << r.shortfall;
    ASSERT_GE(r.best, 0);
    const OptimiseIterate& b = r.iterations[static_cast<std::size_t>(r.best)];
    EXPECT_EQ(b.round, 0);  // solved with its own estimate
    EXPECT_TRUE(meetsPurity(b.extractPurity, b.extractError, 0.98));
    EXPECT_TRUE(meetsPurity(b.raffinatePurity, b.raffinateError, 0.98));
    const double slack = std::min(b.extractPurity - b.extractError, b.raffinatePurity - b.raffinateError) - 0.98;
    EXPECT_LT(slack, 1e-4);  // on the target, within a hundredth of a point
    EXPECT_FALSE(r.active.empty());
    EXPECT_GT(b.productivity, r.iterations.front().productivity);
    EXPECT_TRUE(r.checked);
    EXPECT_TRUE(r.checkMet);
    // The flows follow the m-values: the optimum's case carries them.
    const SmbFlows f = smbFlows(r.optimum);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(f.m[j], b.m[j], 1e-12);
}

// --max-evaluations bounds every steady state solved, the verifications
// of a round's best point included, and what was found stands.
TEST_F(OptimiseTest, TheEvaluationsAllowedBoundEverySteadyState) {
    for (int allowed : {5, 8}) {
        const OptimiseResult r = optimiseLinear(4, 0.98, allowed);
        ASSERT_EQ(r.error, "");
        EXPECT_LE(static_cast<int>(r.iterations.size()), allowed);
        EXPECT_NE(r.stopped.find("the most evaluations allowed"), std::string::npos) << r.stopped;
        ASSERT_GE(r.best, 0);
        EXPECT_EQ(r.iterations[static_cast<std::size_t>(r.best)].round, 0);
    }
}

// The pressure limit holds the optimum: zone I's flow at --max-flow.
TEST_F(OptimiseTest, MaximumFlowOfZoneOneIsHeld) {
    OptimiseSettings s;
    s.switchTime = true;
    s.maxFlow = 1.2e-7;  // below the zone I flow of the start
    const OptimiseResult r = optimiseLinear(4, 0.98, 40, s);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.met) << r.shortfall;
    const OptimiseIterate& b = r.iterations[static_cast<std::size_t>(r.best)];
    EXPECT_LE(b.zoneFlow, s.maxFlow * (1 + 1e-9));
    bool flowActive = false;
    for (const std::string& a : r.active) flowActive = flowActive || a.find("max-flow") != std::string::npos;
    EXPECT_TRUE(flowActive);
}

// A target the bed cannot meet: no point found meets it, and the result
// names the purity reached.
TEST_F(OptimiseTest, UnreachableTargetNamesThePurityReached) {
    SmbCase m;
    m.numerics.elements = 2;
    m.numerics.points = 5;
    m.dispersion = 4e-5;  // ten times the default: fronts too wide for the target
    m.purityTarget = 0.9999;
    OptimiseSettings s;
    s.maxEvaluations = 12;
    s.maxGridRefine = 0;  // the grid as given: its estimates stand
    const OptimiseResult r = optimiseSmb(m, s, context());
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.met);
    EXPECT_NE(r.shortfall.find("cannot be met"), std::string::npos) << r.shortfall;
    EXPECT_NE(r.shortfall.find("purity reached"), std::string::npos) << r.shortfall;
    EXPECT_FALSE(r.checked);
    // Two elements estimate the purities to 0.04 and 0.1 points, more than
    // the 0.01 allowed: no point could meet the target less such margins,
    // and no round is run after the start.
    EXPECT_EQ(r.iterations.size(), 1u);
    EXPECT_NE(r.stopped.find("not below the impurity allowed"), std::string::npos) << r.stopped;
}

// Estimates that take most of the impurity allowed refine the grid: two
// elements estimate the linear bed's purities to 0.4 and 0.5 points
// against the 1 point allowed at 99 %, four to 0.04.  The start is solved
// again on four, every later point too, and the optimum stands on four.
// Bi-naphthol at 95 % on 2 elements: the optimum ends near the purity
// cliff.  A check on 4 elements met the target in both purities there, but
// its estimate (from 2 and 1 elements) of some 3 points left one short less
// it, and it had to be solved again on 8.  The check runs on four times the
// optimum's grid, its estimate from the optimum's own grid and the one
// between, and decides at once.
TEST_F(OptimiseTest, TheCheckTakesItsEstimateFromTheOptimumsGridAndTheOneBetween) {
    SmbCase m;
    applySmbCase("binaphthol", m);
    m.accuracy.tolerance = 0.0;
    m.numerics.elements = 2;
    m.numerics.points = 5;
    m.purityTarget = 0.95;
    OptimiseSettings s;
    s.maxEvaluations = 8;
    s.maxGridRefine = 0;
    const OptimiseResult r = optimiseSmb(m, s, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.met) << r.shortfall;
    ASSERT_TRUE(r.checked);
    EXPECT_EQ(r.optimum.numerics.elements, 2);
    EXPECT_EQ(r.checkCase.numerics.elements, 8);
    EXPECT_EQ(r.check.run.numerics.elements, 8);
    ASSERT_TRUE(r.check.estimated);
    EXPECT_EQ(r.check.coarse[0].numerics.elements, 4);
    EXPECT_EQ(r.check.coarse[1].numerics.elements, 2);
    EXPECT_EQ(r.checkRefined, "");
    const SmbCycle& row = r.check.run.cycles.back();
    EXPECT_EQ(r.checkMet, meetsPurity(row.extractPurity, r.check.summaryError.extractPurity, 0.95) &&
                              meetsPurity(row.raffinatePurity, r.check.summaryError.raffinatePurity, 0.95));
    EXPECT_TRUE(r.checkMet);
}

TEST_F(OptimiseTest, EstimatesThatTakeMostOfTheImpurityAllowedRefineTheGrid) {
    const OptimiseResult r = optimiseLinear(2, 0.99, 30);
    ASSERT_EQ(r.error, "");
    ASSERT_GE(r.iterations.size(), 3u);
    EXPECT_EQ(r.iterations[0].grid, 2);
    EXPECT_GT(r.iterations[0].raffinateError, 0.5 * 0.01 / 1.25);
    EXPECT_EQ(r.iterations[1].grid, 4);
    EXPECT_EQ(r.iterations[1].round, 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.iterations[1].m[j], r.iterations[0].m[j]);
    for (std::size_t i = 1; i < r.iterations.size(); ++i) EXPECT_EQ(r.iterations[i].grid, 4) << i;
    EXPECT_NE(r.refined.find("from 2 to 4 elements at evaluation 2"), std::string::npos) << r.refined;
    ASSERT_TRUE(r.met) << r.shortfall;
    EXPECT_EQ(r.result.run.numerics.elements, 4);
    EXPECT_EQ(r.optimum.numerics.elements, 4);
    EXPECT_TRUE(r.checkMet);
    EXPECT_EQ(r.checkCase.numerics.elements, 16);  // the check: four times the optimum's grid
}

// As the bed becomes ideal, the optimum approaches equilibrium theory's
// vertex w: the linear case with its dispersion and with a quarter of it.
// (The moving bed's region differs from the true moving bed's, and the
// target allows 2 % impurity, so the limit is w to about a percent.)
TEST_F(OptimiseTest, OptimumApproachesTheVertexAsTheDispersionFalls) {
    double distance[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
        SmbCase m;
        m.numerics.elements = 4;
        m.numerics.points = 5;
        m.purityTarget = 0.98;
        m.dispersion *= k == 0 ? 1.0 : 0.25;
        OptimiseSettings s;
        s.maxEvaluations = 50;
        const OptimiseResult r = optimiseSmb(m, s, context());
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.met) << r.shortfall;
        const SeparationRegion region = regionOf(m);
        const OptimiseIterate& b = r.iterations[static_cast<std::size_t>(r.best)];
        distance[k] = std::hypot(b.m[1] - region.w.m2, b.m[2] - region.w.m3);
    }
    EXPECT_LT(distance[1], 0.5 * distance[0]) << distance[0] << " then " << distance[1];
    EXPECT_LT(distance[1], 0.01);
}

}  // namespace
}  // namespace morvane::sim
