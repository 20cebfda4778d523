// SPDX-License-Identifier: Apache-2.0
// Accuracy on request: the continuous curve through a sampled outlet (its
// maximum between samples, its crossings of a level), the peak of a sharp
// chromatogram located between samples with the sampling in its estimate,
// and the refinement of a column until every figure meets a tolerance or
// its budget runs out.
#include "sim_host.h"
#include <morvane/sim/column.h>
#include <morvane/sim/estimate.h>
#include <morvane/sim/sampled.h>
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// ---------------------------------------------------------------------------
// The curve through the samples

struct Samples {
    std::vector<double> t, v;
};
Samples gaussian(double centre, double width, double step, double end) {
    Samples s;
    for (double t = 0.0; t <= end + 1e-12; t += step) {
        s.t.push_back(t);
        s.v.push_back(std::exp(-0.5 * (t - centre) * (t - centre) / (width * width)));
    }
    return s;
}

TEST(SampledTest, TheMaximumLiesBetweenTheSamplesWhereTheCurveHasIt) {
    // A peak of height 1 at centres that fall at every place between two
    // samples; its highest sample alone misses the height by up to
    // 1 - exp(-h^2 / (8 w^2)) and the time by half a sample.
    for (const double centre : {10.0, 10.1, 10.25, 10.37, 10.5, 10.93}) {
        const Samples s = gaussian(centre, 2.0, 0.5, 20.0);
        std::size_t top = 0;
        for (std::size_t i = 0; i < s.v.size(); ++i)
            if (s.v[i] > s.v[top]) top = i;
        const SampledPeak p = sampledMaximum(s.t, s.v, top);
        EXPECT_NEAR(p.time, centre, 1e-2) << "centre " << centre;
        EXPECT_NEAR(p.height, 1.0, 5e-4) << "centre " << centre;
        EXPECT_GE(p.height, s.v[top]) << "never below the highest sample";
        // Every other sample: the difference bounds the error of the curve
        // through all of them (which converges as the fourth power).
        Samples half;
        for (std::size_t i = top % 2; i < s.t.size(); i += 2) half.t.push_back(s.t[i]), half.v.push_back(s.v[i]);
        const SampledPeak q = sampledMaximum(half.t, half.v, top / 2);
        EXPECT_LE(std::fabs(p.height - 1.0), std::fabs(p.height - q.height)) << "centre " << centre;
        EXPECT_LE(std::fabs(p.time - centre), std::fabs(p.time - q.time)) << "centre " << centre;
    }
    // At the ends of the record the sample itself stands.
    const Samples s = gaussian(0.0, 2.0, 0.5, 10.0);
    EXPECT_EQ(sampledMaximum(s.t, s.v, 0).time, 0.0);
    EXPECT_EQ(sampledMaximum(s.t, s.v, 0).height, 1.0);
}

TEST(SampledTest, CrossingsOfALevelLieBetweenTheTwoSamplesAroundThem) {
    const Samples s = gaussian(10.0, 2.0, 0.5, 20.0);
    const double level = 0.3, exact = 10.0 - 2.0 * std::sqrt(-2.0 * std::log(level));
    std::size_t j = 0;
    while (s.v[j] < level) ++j;  // the first sample at the level
    EXPECT_NEAR(sampledCrossing(s.t, s.v, j, level), exact, 1e-3);
    // The falling side, from the first sample below the level.
    std::size_t k = j;
    while (s.v[k] >= level) ++k;
    EXPECT_NEAR(sampledCrossing(s.t, s.v, k, level), 20.0 - exact, 1e-3);
    // Samples on one side of the level: the sample's own time.
    EXPECT_EQ(sampledCrossing(s.t, s.v, j + 1, level), s.t[j + 1]);
    EXPECT_EQ(sampleAt(s.t, 10.24), 20u);
    EXPECT_EQ(sampleAt(s.t, 10.26), 21u);
    EXPECT_EQ(sampleAt(s.t, 99.0), s.t.size() - 1);
}

// ---------------------------------------------------------------------------
// A sharp peak: its height and time between the samples

TEST_F(SimTest, ASharpPeakIsLocatedBetweenItsSamplesWithTheSamplingInItsEstimate) {
    SKIP_WITHOUT_BDF();
    // One component, L = 1 m, u = 1/30 m/s, K = 1, D = 1e-4 m2/s and a
    // 10 s pulse: the peak is a few samples wide at 0.5 s.
    ColumnCase c;
    c.length = 1.0;
    c.velocity = 1.0 / 30.0;
    c.porosity = 0.6;
    c.henry = {1.0};
    c.feed = {1.0};
    c.names = {"A"};
    c.dispersion = 1e-4;
    c.pulse = 10.0;
    c.numerics.elements = 32;
    c.sampleInterval = 0.5;
    ColumnResult coarse = solveColumn(c, context());
    ASSERT_EQ(coarse.error, "");
    // The same solution sampled 25 times as often.
    c.sampleInterval = 0.02;
    const ColumnResult fine = solveColumn(c, context());
    ASSERT_EQ(fine.error, "");
    const PeakReport &p = coarse.run.peaks[0], &f = fine.run.peaks[0], &e = coarse.errors[0];
    double highest = 0.0;
    for (double v : coarse.run.outlet[0]) highest = std::max(highest, v);
    EXPECT_GT(p.peakHeight, highest) << "the maximum between the samples, not the highest sample";
    EXPECT_LE(std::fabs(p.peakHeight - f.peakHeight), e.peakHeight);
    EXPECT_LE(std::fabs(p.peakTime - f.peakTime), e.peakTime);
    EXPECT_LE(std::fabs(p.windowStart - f.windowStart), e.windowStart);
    EXPECT_LE(std::fabs(p.windowEnd - f.windowEnd), e.windowEnd);
    EXPECT_LT(e.peakTime, 0.1 * 0.5) << "the time is known far better than half a sample";
    EXPECT_GT(f.peakHeight - highest, 10.0 * (f.peakHeight - p.peakHeight))
        << "the highest sample alone misses the height by far more than the curve does";
}

// The overloaded two-component Langmuir pulse (L = 0.25 m, u = 1 mm/s,
// Pe = 2000, H = 2 and 3, b = 0.10 and 0.15, 5 and 5 mol/m3 for 100 s).
ColumnCase overloadedPulse() {
    ColumnCase c;
    c.porosity = 0.6;
    c.peclet = 2000.0;
    c.henry = {2.0, 3.0};
    c.isotherm.kind = IsothermKind::Langmuir;
    c.isotherm.affinity = {0.1, 0.15};
    c.feed = {5.0, 5.0};
    c.pulse = 100.0;
    return c;
}

// The overloaded pulse on 64 elements: the collocation's shocks lose a
// millionth of A, which the two coarser solutions (garbage at the shocks)
// do not see, and the column's mass balance does.  With the run cut short
// the column still holds most of B, and the balance still closes.
TEST_F(SimTest, TheRecoverysEstimateHoldsWhatTheColumnsMassBalanceLacks) {
    SKIP_WITHOUT_BDF();
    ColumnCase c = overloadedPulse();
    c.numerics.elements = 64;
    const ColumnResult r = solveColumn(c, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.estimated);
    for (std::size_t k = 0; k < 2; ++k) {
        const PeakReport &p = r.run.peaks[k], &e = r.errors[k];
        // Every mole has left by the end: the recovery's true error is its
        // distance from 1, and the balance is that distance.
        EXPECT_NEAR(r.run.balance[k], p.recovery - 1.0, 1e-3 * std::fabs(p.recovery - 1.0) + 1e-12) << p.name;
        EXPECT_GE(e.recovery, std::fabs(p.recovery - 1.0)) << p.name;
    }
    EXPECT_GT(std::fabs(r.run.peaks[0].recovery - 1.0), 1e-7) << "the case shows the fault only where A loses mass";

    c.endTime = 600.0;  // B's peak (first moment 608 s) still in the column
    c.numerics.estimate = false;
    const ColumnResult cut = solveColumn(c, context());
    ASSERT_EQ(cut.error, "");
    EXPECT_LT(cut.run.peaks[1].recovery, 0.7);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_LT(std::fabs(cut.run.balance[k]), 1e-5) << cut.run.peaks[k].name;
}

// ---------------------------------------------------------------------------
// Refinement to a tolerance

// Every figure's estimate within what the tolerance allows it.
void expectWithin(const ColumnResult& r, double tol) {
    double highest = 0.0;
    for (const PeakReport& p : r.run.peaks) highest = std::max(highest, p.peakHeight);
    for (std::size_t k = 0; k < r.run.peaks.size(); ++k) {
        const PeakReport &p = r.run.peaks[k], &e = r.errors[k];
        EXPECT_LE(e.moment, tol * p.moment) << p.name;
        EXPECT_LE(e.peakHeight, tol * highest) << p.name;
        EXPECT_LE(e.windowStart, tol * p.windowStart) << p.name;
        EXPECT_LE(e.windowEnd, tol * p.windowEnd) << p.name;
        EXPECT_LE(e.recovery, 0.01 * tol) << p.name;
        for (double share : e.fraction) EXPECT_LE(share, 0.01 * tol) << p.name;
    }
}

// The linear column at 1e-5, with and without film resistance, and the
// Langmuir pulse with film resistance at 1e-4.  With film resistance the
// linear column's BDF error stands at about 1e-6 of the peak for rtol 1e-8
// to 8e-8: a time check at tolerances 8 times wider saw a fifth of the
// peak height's error, where the reported solution's difference to the
// one at 8 times wider tolerances bounds it.  On the Langmuir pulse the
// window's end of B lies on a slow tail at 0.01 of the feed, where the
// outlet is off by some 50 times the absolute tolerance for rtol 1.25e-8
// and 1.56e-9 alike: neither difference sees it, the floor of a crossing
// does.  At 1e-5 B's peak time is off by 6.3e-6 s on 64 elements at rtol
// 1.25e-9, its BDF error only 1.4 times less than at 1e-8: the whole
// difference to the looser solution (2.2e-6 s) missed it, three times it
// holds.
TEST_F(SimTest, ARefinementReachesTheToleranceAndTheFiguresHoldAgainstAFinerSolution) {
    SKIP_WITHOUT_BDF();
    ColumnCase linear;  // two components, linear
    ColumnCase filmLinear = linear;
    filmLinear.kinetics = KineticsKind::LinearDrivingForce;
    ColumnCase filmLangmuir = overloadedPulse();
    filmLangmuir.feed = {1.0, 1.0};
    filmLangmuir.kinetics = KineticsKind::LinearDrivingForce;
    struct Case {
        const char* name;
        ColumnCase c;
        double tol;
    };
    for (const Case& k : {Case{"linear", linear, 1e-5}, Case{"linear, film resistance", filmLinear, 1e-5},
                          Case{"Langmuir, film resistance", filmLangmuir, 1e-4},
                          Case{"Langmuir, film resistance, 1e-5", filmLangmuir, 1e-5}}) {
        SCOPED_TRACE(k.name);
        ColumnCase c = k.c;
        c.accuracy.tolerance = k.tol;
        const ColumnResult r = solveColumn(c, context());
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.accuracy.requested);
        EXPECT_TRUE(r.accuracy.met) << r.accuracy.shortfall;
        ASSERT_GE(r.accuracy.refinements(), 1) << "16 elements are too coarse";
        EXPECT_LE(r.accuracy.steps.back().worst, 1.0);
        EXPECT_GT(r.accuracy.steps.front().worst, 1.0);
        EXPECT_GT(r.run.numerics.elements, c.numerics.elements);
        EXPECT_LE(r.run.numerics.relativeTolerance, 1e-3 * k.tol) << "the BDF's tolerances below the figures'";
        // The time tolerances' part comes from the same grid at wider
        // tolerances, and the coarser solutions halve that one's grid alone.
        EXPECT_TRUE(r.accuracy.timeChecked);
        EXPECT_TRUE(sameNumerics(r.accuracy.timeCheck, loosened(r.run.numerics)));
        EXPECT_TRUE(sameNumerics(r.coarse[0].numerics, coarsenedGrid(r.accuracy.timeCheck)));
        expectWithin(r, k.tol);

        // Against four times the elements and a hundred times tighter
        // tolerances, each figure within its estimate.
        ColumnCase ref = c;
        ref.accuracy.tolerance = 0.0;
        ref.numerics = r.run.numerics;
        ref.numerics.elements *= 4;
        ref.numerics.relativeTolerance /= 100;
        ref.numerics.absoluteTolerance /= 100;
        ref.numerics.estimate = false;
        ref.sampleInterval = r.run.sampleInterval;
        const ColumnResult t = solveColumn(ref, context());
        ASSERT_EQ(t.error, "");
        for (std::size_t i = 0; i < r.run.peaks.size(); ++i) {
            const PeakReport &p = r.run.peaks[i], &e = r.errors[i], &q = t.run.peaks[i];
            EXPECT_LE(std::fabs(p.moment - q.moment), e.moment) << p.name;
            EXPECT_LE(std::fabs(p.peakHeight - q.peakHeight), e.peakHeight) << p.name;
            EXPECT_LE(std::fabs(p.peakTime - q.peakTime), e.peakTime) << p.name;
            EXPECT_LE(std::fabs(p.windowStart - q.windowStart), e.windowStart) << p.name;
            EXPECT_LE(std::fabs(p.windowEnd - q.windowEnd), e.windowEnd) << p.name;
            EXPECT_LE(std::fabs(p.recovery - q.recovery), e.recovery) << p.name;
        }
    }
}

// The linear column at 1e-6: on 32 elements the grid's share of the
// estimate is 1.3 times the tolerance, and the time tolerances are
// tightened beside it.  On 64 elements the 32-element solution at the old
// tolerances put the grid's share at 2.2 times the tolerance (its own time
// error) and sent the grid to 128; made again at the reported tolerances
// it is 0.07 times, and 64 elements meet the tolerance.
TEST_F(SimTest, TheGridIsRefinedOnlyOnCoarserSolutionsAtTheReportedNumerics) {
    SKIP_WITHOUT_BDF();
    ColumnCase c;
    c.accuracy.tolerance = 1e-6;
    const ColumnResult r = solveColumn(c, context());
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.accuracy.met) << r.accuracy.shortfall;
    EXPECT_EQ(r.run.numerics.elements, 64);
    // The first coarser solution, whose difference is the grid's part, at
    // the tolerances and sampling of the time check.
    const ColumnRun& coarser = r.coarse[0];
    EXPECT_TRUE(sameNumerics(coarser.numerics, coarsenedGrid(r.accuracy.timeCheck)))
        << describeNumerics(coarser.numerics);
    EXPECT_EQ(coarser.sampleInterval, r.run.sampleInterval);
}

TEST_F(SimTest, ARefinementThatCannotReachTheToleranceSaysWhichBudgetEndedIt) {
    SKIP_WITHOUT_BDF();
    // The overloaded Langmuir pulse: 16 elements are far too coarse at its
    // shocks, and one refinement cannot make up for it.
    ColumnCase c = overloadedPulse();
    c.accuracy.tolerance = 1e-4;
    struct Budget {
        int64_t maxRefine;
        double maxSeconds;
        const char* says;
        int solutions;  // refined through
    };
    for (const Budget& b : {Budget{0, 600.0, "max-refine 0", 1}, Budget{1, 600.0, "max-refine 1", 2},
                            Budget{5, 1e-3, "max-seconds", 1}}) {
        c.accuracy.maxRefine = b.maxRefine;
        c.accuracy.maxSeconds = b.maxSeconds;
        const ColumnResult r = solveColumn(c, context());
        ASSERT_EQ(r.error, "") << "a tolerance not met is no failure of the run";
        EXPECT_FALSE(r.accuracy.met);
        EXPECT_NE(r.accuracy.shortfall.find(b.says), std::string::npos) << r.accuracy.shortfall;
        EXPECT_NE(r.accuracy.shortfall.find("times its tolerance"), std::string::npos) << r.accuracy.shortfall;
        EXPECT_EQ(static_cast<int>(r.accuracy.steps.size()), b.solutions);
        EXPECT_GT(r.accuracy.steps.back().worst, 1.0);
        ASSERT_TRUE(r.estimated) << "the figures and their estimates stand as far as they got";
    }
}

// Every purity and recovery of the steady state estimated within `bound`
// (a fraction).
void expectProductsWithin(const SmbResult& r, double bound) {
    for (double e : {r.summaryError.extractPurity, r.summaryError.raffinatePurity, r.summaryError.extractRecovery,
                     r.summaryError.raffinateRecovery})
        EXPECT_LE(e, bound);
}

TEST_F(SimTest, TheMovingBedRefinesUntilItsFiguresMeetTheTolerance) {
    SKIP_WITHOUT_BDF();
    // Glucose and fructose at the defaults: the residual of newton-tol 1e-6
    // holds the extract's recovery above 5e-5 percentage points.
    SmbCase m;
    m.accuracy.tolerance = 5e-5;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.accuracy.met) << r.accuracy.shortfall;
    ASSERT_GE(r.accuracy.refinements(), 1) << "the budget test below needs a first solution over the tolerance";
    const RefinementStep& last = r.accuracy.steps.back();
    EXPECT_LT(last.steadyTolerance, m.newtonTolerance);
    EXPECT_LE(kSteadyOverTime * last.numerics.relativeTolerance, last.steadyTolerance)
        << "the integration's noise stays below the steady state's tolerance";
    EXPECT_LE(r.run.cycles.back().change, last.steadyTolerance);
    expectProductsWithin(r, 5e-7);  // 5e-5 percentage points
    // A budget of no refinement leaves the first solution, not met.
    m.accuracy.maxRefine = 0;
    const SmbResult once = solveSmb(m, context());
    ASSERT_EQ(once.error, "");
    EXPECT_FALSE(once.accuracy.met);
    EXPECT_NE(once.accuracy.shortfall.find("max-refine 0"), std::string::npos) << once.accuracy.shortfall;
}


TEST_F(SimTest, TheMovingBedNarrowsTheSteadyStateWhereItsDistanceMakesTheGridsDifference) {
    SKIP_WITHOUT_BDF();
    // Glucose and fructose to 1e-6: the figures of 16 elements are within
    // it once the steady states are solved tightly enough, and the
    // difference to the coarser solution is then mostly the distances of
    // both from their fixed points.  Counted as the grid's, it doubled the
    // grid at every step, to 64 elements.
    SmbCase m;
    m.accuracy.tolerance = 1e-6;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.accuracy.met) << r.accuracy.shortfall;
    EXPECT_LE(r.run.numerics.elements, 32);
    bool narrowedAlone = false;
    for (std::size_t k = 1; k < r.accuracy.steps.size(); ++k)
        narrowedAlone |= r.accuracy.steps[k].numerics.elements == r.accuracy.steps[k - 1].numerics.elements;
    EXPECT_TRUE(narrowedAlone) << "a step that narrowed the steady state and kept the grid";
    expectProductsWithin(r, 1e-8);  // 1e-6 percentage points
}

TEST_F(SimTest, APurityOfAProductThatCarriesNothingIsNotHeldToTheTolerance) {
    SKIP_WITHOUT_BDF();
    // Bi-naphthol with m2 and m3 below H_B: both enantiomers leave by the
    // extract, and the raffinate carries some 1e-5 of the feed, its purity
    // a ratio of integration noise (30 +- 300 % on 8 elements).  The
    // extract's figures meet the loose tolerance on the first grid.
    SmbCase m;
    ASSERT_EQ(applySmbCase("binaphthol", m), "");
    m.mValues = {4.5, 2.30988, 2.36410, 2.3};
    m.accuracy.tolerance = 0.1;
    m.accuracy.maxRefine = 0;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.run.steady) << r.run.notSteady;
    EXPECT_TRUE(r.accuracy.met) << r.accuracy.shortfall;
    ASSERT_EQ(r.accuracy.unheld.size(), 1u);
    EXPECT_NE(r.accuracy.unheld[0].find("the raffinate's purity"), std::string::npos) << r.accuracy.unheld[0];
    EXPECT_GT(r.summaryError.raffinatePurity, 1e-3) << "the noise's estimate is reported as it is";
    EXPECT_LT(r.summaryError.extractPurity, 1e-3) << "the extract's purity is held: 0.1 percentage points";
}
TEST(AccuracyTest, RefinedNumericsCoarsenBackToTheOnesTheyCameFrom) {
    // So that the solution refined from serves as the next one's first
    // coarser solution.
    Numerics oc;
    oc.elements = 16;
    oc.relativeTolerance = 1e-7;
    oc.absoluteTolerance = 1e-8;
    Numerics fv = oc;
    fv.method = Method::FiniteVolumes;
    fv.cells = 400;
    for (const Numerics& n : {oc, fv}) {
        const Numerics r = refined(n);
        EXPECT_TRUE(sameNumerics(coarsened(r), n));
        EXPECT_FALSE(sameNumerics(r, n));
    }
    EXPECT_EQ(refined(oc).elements, 32);
    EXPECT_EQ(refined(fv).cells, 800);
    // Tolerances stop at the finest the integrator is given.
    oc.relativeTolerance = 2e-10;
    EXPECT_EQ(refined(oc).relativeTolerance, kFinestRelativeTolerance);
    // The grid stops at what a column may have.
    oc.elements = 1600;
    EXPECT_TRUE(withinGrid(oc, 100000));
    EXPECT_FALSE(withinGrid(refined(oc), 100000));
    fv.cells = 8000;
    EXPECT_FALSE(withinGrid(refined(fv), 10000));
}

TEST(AccuracyTest, AToleranceNeedsTheEstimateToRefineBy) {
    ColumnCase c;
    c.accuracy.tolerance = 1e-4;
    c.numerics.estimate = false;
    const Status s = validate(c);
    EXPECT_EQ(s.code, Status::Inconsistent);
    EXPECT_EQ(s.parameter, "tol");
    SmbCase m;
    m.accuracy.tolerance = 1e-4;
    m.numerics.estimate = false;
    EXPECT_EQ(validate(m).parameter, "tol");
}

}  // namespace
}  // namespace morvane::sim
