// SPDX-License-Identifier: Apache-2.0
// Where the steady state of the moving bed starts.  A nonlinear case's
// coarser solutions start from the steady state a grid finer (its profile
// interpolated onto their grids), and a refinement from the steady state it
// refines; they must end at the same fixed points as solutions from the
// empty bed, for every kind of unknowns the columns carry (collocation
// nodes, finite-volume cells, the loads of a linear driving force).  A
// linear case starts every solution from the empty bed.
#include "sim_host.h"
#include <morvane/sim/estimate.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// The binaphthol case at its default operating point on small grids (the
// start does not depend on the resolution), no tolerance to refine to.
SmbCase binaphthol(const std::vector<std::pair<std::string, std::string>>& options) {
    SmbCase m;
    EXPECT_EQ(setParameter(m, "case", "binaphthol"), "");
    EXPECT_EQ(setParameter(m, "tol", "0"), "");
    for (const auto& [name, value] : options) EXPECT_EQ(setParameter(m, name, value), "") << name;
    return m;
}

// The figures of the steady interval.
std::vector<double> figures(const SmbRun& run) {
    const SmbCycle& c = run.cycles.back();
    return {c.extractPurity, c.raffinatePurity, c.extractRecovery, c.raffinateRecovery};
}

class SteadyStart : public SimTest {};

struct StartCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
};

TEST_F(SteadyStart, CoarserSolutionsFromTheFinerSteadyStateEndWhereTheEmptyBedLeads) {
    SKIP_WITHOUT_BDF();
    const StartCase cases[] = {
        {"collocation", {{"elements", "4"}, {"points", "5"}}},
        {"finite volumes", {{"method", "fv"}, {"cells", "24"}}},
        {"collocation, linear driving force", {{"elements", "4"}, {"points", "5"}, {"model", "ldf"}}},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SmbCase m = binaphthol(c.options);
        const SmbResult r = solveSmb(m, context());
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.run.steady) << r.run.notSteady;
        EXPECT_EQ(r.run.startedFrom, "") << "the reported solution starts from the empty bed";
        EXPECT_GT(r.run.startSteps, 0);
        double tolerance = m.newtonTolerance;
        Numerics numerics = m.numerics;
        for (int level = 0; level < 2; ++level) {
            SCOPED_TRACE("coarser solution " + std::to_string(level + 1));
            const SmbRun& warm = r.coarse[level];
            const SmbRun& finer = level == 0 ? r.run : r.coarse[0];
            ASSERT_TRUE(warm.steady) << warm.notSteady;
            EXPECT_EQ(warm.startedFrom, "the steady state of " + finer.detail);
            EXPECT_EQ(warm.startSteps, 0);
            // The same solution from the empty bed: the fixed point of the
            // same map, to the tolerance both were solved to.
            tolerance *= kToleranceStep;
            numerics = coarsened(numerics);
            SmbCase cold = m;
            cold.numerics = numerics;
            cold.numerics.estimate = false;
            cold.newtonTolerance = tolerance;
            const SmbResult e = solveSmb(cold, context());
            ASSERT_EQ(e.error, "");
            ASSERT_TRUE(e.run.steady) << e.run.notSteady;
            EXPECT_EQ(e.run.detail, warm.detail);
            EXPECT_GT(e.run.startSteps, 0);
            const std::vector<double> a = figures(warm), b = figures(e.run);
            // A residual of the tolerance times the feed moves a purity or
            // recovery by about as much; a tenth of a per cent would be
            // another fixed point.
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 100.0 * tolerance) << "figure " << i;
        }
    }
}

TEST_F(SteadyStart, ARefinementStartsFromTheSteadyStateItRefines) {
    SKIP_WITHOUT_BDF();
    // A tolerance the smallest grid misses: the grid is refined once at
    // least, the finer solution from the coarser one's steady state.
    SmbCase m = binaphthol({{"elements", "2"}, {"points", "5"}});
    m.accuracy.tolerance = 1e-2;
    m.accuracy.maxRefine = 2;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_GE(r.accuracy.steps.size(), 2u);
    ASSERT_TRUE(r.run.steady) << r.run.notSteady;
    EXPECT_NE(r.run.numerics.elements, 2);
    EXPECT_EQ(r.run.startedFrom, "the steady state of " + r.coarse[0].detail);
    EXPECT_EQ(r.run.startSteps, 0);
}

// A solution started from another solution's steady state on a coarser
// grid (as the optimiser starts its first point on a refined grid): the
// bed loaded where it will be, no run-up, the fixed point the empty bed
// leads to.
TEST_F(SteadyStart, ASolutionStartsFromTheSteadyStateOfAnotherGrid) {
    SKIP_WITHOUT_BDF();
    SmbCase coarse = binaphthol({{"elements", "2"}, {"points", "5"}});
    coarse.numerics.estimate = false;
    const SmbResult from = solveSmb(coarse, context());
    ASSERT_EQ(from.error, "");
    ASSERT_TRUE(from.run.steady) << from.run.notSteady;
    SmbCase fine = coarse;
    fine.numerics.elements = 4;
    const SmbResult warm = solveSmbFrom(fine, context(), from.run);
    const SmbResult cold = solveSmb(fine, context());
    ASSERT_EQ(warm.error, "");
    ASSERT_EQ(cold.error, "");
    ASSERT_TRUE(warm.run.steady) << warm.run.notSteady;
    EXPECT_EQ(warm.run.startedFrom, "the steady state of " + from.run.detail);
    EXPECT_EQ(warm.run.startSteps, 0);
    EXPECT_GT(cold.run.startSteps, 0);
    const std::vector<double> a = figures(warm.run), b = figures(cold.run);
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 100.0 * fine.newtonTolerance) << "figure " << i;

    // With a tolerance (the optimiser's check run), the first solution of
    // the refinement starts there too, and ends at the same fixed point.
    SmbCase refined = fine;
    refined.numerics.estimate = true;
    refined.accuracy.tolerance = 1e-2;
    refined.accuracy.maxRefine = 0;
    const SmbResult checked = solveSmbFrom(refined, context(), from.run);
    ASSERT_EQ(checked.error, "");
    ASSERT_EQ(checked.accuracy.steps.size(), 1u);
    ASSERT_TRUE(checked.run.steady) << checked.run.notSteady;
    EXPECT_EQ(checked.run.startedFrom, "the steady state of " + from.run.detail);
    EXPECT_EQ(checked.run.startSteps, 0);
    const std::vector<double> c = figures(checked.run);
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_NEAR(c[i], b[i], 100.0 * fine.newtonTolerance) << "figure " << i;
}

// The one step is exact up to the integration's error: the BDF's own
// steps make the map of a linear bed affine only to about its rtol (at the
// default 1e-7 one step left 6.5e-7 to 6.8e-7 of the feed against the
// Newton tolerance of 1e-6 on Linux, and above it under Wine, where a
// second step followed).  At rtol 1e-9 it leaves 1e-7.
TEST_F(SteadyStart, ALinearBedStartsEverySolutionFromTheEmptyBed) {
    SKIP_WITHOUT_BDF();
    SmbCase m;
    ASSERT_EQ(setParameter(m, "tol", "0"), "");
    ASSERT_EQ(setParameter(m, "rtol", "1e-9"), "");
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.run.steady);
    for (const SmbRun* run : {&r.run, &r.coarse[0], &r.coarse[1]}) {
        EXPECT_EQ(run->startedFrom, "");
        EXPECT_EQ(run->newtonSteps, 1) << "one exact step from the empty bed";
    }
}

}  // namespace
}  // namespace morvane::sim
