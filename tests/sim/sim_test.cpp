// SPDX-License-Identifier: Apache-2.0
// The reference host's problems, solved through the built library as
// morvane-sim solves them: the column against the analytic first moment
// and across methods, the simulated moving bed at its cyclic steady state
// (solved for directly and run out), inside and outside the triangle of
// complete separation, the error estimates against better solutions, and
// the parsing of arguments.
#include "options.h"
#include <morvane/sim/problem.h>
#include <morvane/sim/column.h>
#include <morvane/sim/hostlink.h>
#include "report.h"
#include "sim_host.h"
#include <morvane/sim/smb.h>

#include <morvane/morvane.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace morvane::sim {
namespace {

Numerics finiteVolumes(int64_t cells) {
    Numerics n;
    n.method = Method::FiniteVolumes;
    n.cells = cells;
    n.integrator = IntegratorKind::SspRk3;
    return n;
}

// Collocation with the BDF where the build has it, else with the explicit
// scheme at a tenth of its stable step (the stable step of coarse elements
// is long, over a hundred seconds on the loop).
Numerics collocation(int64_t elements, int64_t points, double rtol = 1e-8) {
    Numerics n;
    n.method = Method::Collocation;
    n.elements = elements;
    n.points = points;
    n.integrator = implicitIntegratorAvailable() ? IntegratorKind::Bdf : IntegratorKind::SspRk3;
    n.relativeTolerance = rtol;
    n.absoluteTolerance = 0.01 * rtol;
    n.cfl = 0.05;
    return n;
}

double largestOutletDifference(const ColumnRun& a, const ColumnRun& b) {
    double worst = 0.0;
    for (std::size_t k = 0; k < a.outlet.size(); ++k) {
        const std::vector<double> other = resample(b.times, b.outlet[k], a.times);
        for (std::size_t i = 0; i < other.size(); ++i) worst = std::max(worst, std::fabs(a.outlet[k][i] - other[i]));
    }
    return worst;
}

double largest(const std::vector<std::vector<double>>& v) {
    double worst = 0.0;
    for (const auto& x : v)
        for (double y : x) worst = std::max(worst, y);
    return worst;
}

// ---------------------------------------------------------------------------
// Host link

// The search stops at the first place that loads and names every place
// that failed before it with the loader's reason; with none loading it
// says so and names them all.
TEST_F(SimTest, LibraryLoadsFromTheFirstPlaceThatHasIt) {
    const std::string good = SimHost::get().library.path();
    const std::string absent = good + ".absent", other = good + ".other";
    Library library;
    std::string tried;
    ASSERT_TRUE(loadFirst(library, {absent, good, other}, tried));
    EXPECT_TRUE(library.loaded());
    EXPECT_EQ(library.path(), good);
    EXPECT_EQ(tried.rfind("\n  " + absent + ": ", 0), 0u) << tried;
    EXPECT_GT(tried.size(), ("\n  " + absent + ": ").size()) << "the loader's reason is missing";
    EXPECT_EQ(tried.find(other), std::string::npos) << "a place after the one that loaded was tried";
    EXPECT_EQ(std::count(tried.begin(), tried.end(), '\n'), 1);

    Library none;
    std::string all;
    EXPECT_FALSE(loadFirst(none, {absent, other}, all));
    EXPECT_FALSE(none.loaded());
    EXPECT_NE(all.find("\n  " + absent + ": "), std::string::npos) << all;
    EXPECT_NE(all.find("\n  " + other + ": "), std::string::npos) << all;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2);
}

TEST_F(SimTest, HostAnswersComeBackThroughTheLibrary) {
    SimHost& h = SimHost::get();
    ASSERT_TRUE(h.runInfo.modesAvailable());
    h.runInfo.queryModes();
    EXPECT_EQ(h.runInfo.runMode, kRunModeDynamic);
    EXPECT_EQ(h.runInfo.runModeStatus, 1);
    EXPECT_EQ(h.runInfo.solutionMode, h.options.solutionMode);

    // SU55IF_SIMINFO, called at every step, sees the host's clock: with the
    // fixed step of the explicit scheme every interval is that step.
    ColumnCase c;
    c.numerics = finiteVolumes(100);
    c.numerics.estimate = false;
    h.options.communicationInterval = 0.25;
    h.runInfo.resetIntervals();
    const ColumnResult r = solveColumn(c, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(h.runInfo.siminfoAvailable());
    // The first step after an earlier run is a restart of the clock, which
    // SU55IF_SIMINFO reports as no interval.
    EXPECT_GE(h.runInfo.samples, r.run.counts.steps - 1);
    EXPECT_LE(h.runInfo.samples, r.run.counts.steps);
    EXPECT_EQ(h.runInfo.communicationInterval, 0.25);
    EXPECT_NEAR(h.runInfo.minInterval, r.run.step, 1e-9 * r.run.step);
    EXPECT_NEAR(h.runInfo.maxInterval, r.run.step, 1e-9 * r.run.step);
}

// A handler that will not tell the solution mode.
class WithholdingOptions : public HostOptions {
public:
    int32_t request(int32_t number, int32_t* i, double* d, const char** t) override {
        if (number == kRequestSolutionMode) return -1;
        return HostOptions::request(number, i, d, t);
    }
};

TEST_F(SimTest, LibraryMessagesReachTheSinkWithTheirCodes) {
    SimHost& h = SimHost::get();
    std::FILE* shown = std::tmpfile();
    ASSERT_NE(shown, nullptr);
    HostSink sink(shown);
    WithholdingOptions options;
    DLLInitializationData record{};
    record.version = 2;
    record.messageSink = &sink;
    record.optionsHandler = &options;
    ASSERT_EQ(h.entries.hxInitialize(&record), 1);
    RunInfo info(h.entries);
    info.queryModes();
    // Back to the shared host before anything can fail.
    DLLInitializationData shared{};
    shared.version = 2;
    shared.messageSink = &h.sink;
    shared.optionsHandler = &h.options;
    h.entries.hxInitialize(&shared);

    EXPECT_EQ(info.solutionModeStatus, 4);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].code, -1);
    ASSERT_FALSE(sink.messages()[0].lines.empty());
    EXPECT_NE(sink.messages()[0].lines[0].find("solution mode"), std::string::npos);
    std::rewind(shown);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, shown), nullptr);
    EXPECT_EQ(std::string(line).rfind("morvane message -1 (0xFFFFFFFF): ", 0), 0u) << line;
    std::fclose(shown);
}

// ---------------------------------------------------------------------------
// Column

TEST_F(SimTest, DefaultColumnMeetsTheAnalyticMomentAndEstimatesItsErrors) {
    ColumnCase c;  // the defaults of `morvane-sim column`
    const ColumnResult r = solveColumn(c, context());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.estimated);
    const ColumnRun& run = r.run;
    for (std::size_t k = 0; k < run.peaks.size(); ++k) {
        const PeakReport& p = run.peaks[k];
        SCOPED_TRACE(p.name);
        EXPECT_LT(std::fabs(p.relativeError), 5e-3);
        // The schemes conserve mass: all that was injected leaves.
        EXPECT_NEAR(p.recovery, 1.0, 1e-4);
        // The peak sits near the moment and the window brackets it.
        EXPECT_NEAR(p.peakTime, p.analyticMoment, 0.01 * p.analyticMoment);
        EXPECT_GT(p.peakHeight, 0.0);
        EXPECT_LT(p.windowStart, p.peakTime);
        EXPECT_GT(p.windowEnd, p.peakTime);
        // Every figure has its estimate, and the moment's covers its
        // distance from the analytic value.
        EXPECT_GE(r.errors[k].moment + 1e-9 * p.moment, std::fabs(p.moment - p.analyticMoment));
        // Collocation is about a hundred times closer than the finite
        // volumes that a build without SUNDIALS takes.
        const bool collocation = c.numerics.method == Method::Collocation;
        EXPECT_LT(r.errors[k].peakHeight, (collocation ? 1e-3 : 0.1) * p.peakHeight);
    }
    // The default peaks are resolved: each window's fraction is almost pure.
    EXPECT_GT(run.peaks[0].fraction[0], 0.999);
    EXPECT_GT(run.peaks[1].fraction[1], 0.999);
    // One estimate per outlet sample.
    ASSERT_EQ(r.outletError.size(), 2u);
    EXPECT_EQ(r.outletError[0].size(), run.times.size());
}

TEST_F(SimTest, FiniteVolumesStayAsTheyWereAndTheirEstimateCoversTheirError) {
    // The earlier default, selected by its options: 400 cells, Koren,
    // SSP Runge-Kutta 3.  Its figures are those it always gave.
    ColumnCase c;
    c.numerics = finiteVolumes(400);
    const ColumnResult fv = solveColumn(c, context());
    ASSERT_EQ(fv.error, "");
    EXPECT_NEAR(fv.run.peaks[0].relativeError, -4.261e-05, 1e-8);
    EXPECT_NEAR(fv.run.peaks[1].relativeError, -6.441e-05, 1e-8);
    EXPECT_EQ(fv.run.counts.steps, 1885);

    // Against a much better solution the finite volumes are off by about
    // 1 % of the peak height, and their estimate says so.
    c.numerics = collocation(24, 8);
    c.numerics.estimate = false;
    const ColumnResult accurate = solveColumn(c, context());
    ASSERT_EQ(accurate.error, "");
    const double error = largestOutletDifference(fv.run, accurate.run);
    const double height = accurate.run.peaks[0].peakHeight;
    EXPECT_GT(error, 3e-3 * height);
    EXPECT_LT(error, 3e-2 * height);
    EXPECT_GE(largest(fv.outletError), error);
    for (std::size_t k = 0; k < 2; ++k)
        EXPECT_GE(fv.errors[k].peakHeight,
                  std::fabs(fv.run.peaks[k].peakHeight - accurate.run.peaks[k].peakHeight));
}

TEST_F(SimTest, LinearDrivingForceKeepsTheFirstMomentAndWidensThePeaks) {
    ColumnCase c;
    c.numerics.estimate = false;
    const ColumnResult equilibrium = solveColumn(c, context());
    c.kinetics = KineticsKind::LinearDrivingForce;
    const ColumnResult kinetic = solveColumn(c, context());
    ASSERT_EQ(kinetic.error, "");
    // PFILMMTC: Sh >= 2, so kf >= Dm / rp.
    EXPECT_GE(kinetic.filmCoefficient, c.diffusivity / c.particleRadius);
    for (std::size_t k = 0; k < c.henry.size(); ++k) {
        EXPECT_LT(std::fabs(kinetic.run.peaks[k].relativeError), 5e-3);
        // Film resistance adds to the spreading of a linear column.
        EXPECT_LT(kinetic.run.peaks[k].peakHeight, equilibrium.run.peaks[k].peakHeight);
    }
}

// ---------------------------------------------------------------------------
// Simulated moving bed

// The glucose/fructose case with a converged reference: collocation on 16
// elements of 8 points and on 12 of 10, BDF at 1e-10, steady state solved
// to 1e-9; the two agree to 1e-9 percentage points.
constexpr double kReferenceExtractPurity = 0.99277628292;
constexpr double kReferenceRaffinateRecovery = 0.99272689044;

TEST_F(SimTest, DefaultSmbSolvesItsSteadyStateWithinItsStatedError) {
    SKIP_WITHOUT_BDF();
    SmbCase m;  // the published glucose/fructose case, the defaults
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.triangle.inside);
    ASSERT_TRUE(r.run.steady);
    ASSERT_EQ(r.run.cycles.size(), 1u);
    ASSERT_TRUE(r.estimated);
    const SmbCycle& s = r.run.cycles[0];
    const SmbCycle& e = r.errors[0];
    EXPECT_LT(s.change, m.newtonTolerance);
    EXPECT_GE(s.extractPurity, 0.99);
    EXPECT_GE(s.raffinatePurity, 0.99);
    // Within 1e-4 percentage points of the converged reference, and the
    // estimate covers the distance.
    EXPECT_LT(std::fabs(s.extractPurity - kReferenceExtractPurity), 1e-6);
    EXPECT_LT(std::fabs(s.raffinateRecovery - kReferenceRaffinateRecovery), 1e-6);
    EXPECT_GE(e.extractPurity, std::fabs(s.extractPurity - kReferenceExtractPurity));
    EXPECT_GE(e.raffinateRecovery, std::fabs(s.raffinateRecovery - kReferenceRaffinateRecovery));
    // At the steady state nothing accumulates over an interval.
    EXPECT_LT(std::fabs(s.balanceError), 1e-9);
    EXPECT_LT(std::fabs(s.productClosure), 1e-4);
}

TEST_F(SimTest, DirectSteadyStateAgreesWithALongTransientAndTakesLessWork) {
    SmbCase m;
    m.numerics = collocation(2, 5, 1e-8);
    m.steady = SteadyMethod::Direct;
    const SmbResult direct = solveSmb(m, context());
    ASSERT_EQ(direct.error, "");
    ASSERT_TRUE(direct.run.steady);

    // Run out until the change per cycle meets --css-tol, then on for long.
    m.steady = SteadyMethod::Transient;
    m.numerics.estimate = false;
    const SmbResult steadyEnough = solveSmb(m, context());
    ASSERT_EQ(steadyEnough.error, "");
    ASSERT_TRUE(steadyEnough.run.steady);
    m.cycles = 40;
    const SmbResult transient = solveSmb(m, context());
    ASSERT_EQ(transient.error, "");
    EXPECT_LT(transient.run.cycles.back().change, 1e-8);

    const SmbCycle& d = direct.run.cycles[0];
    const SmbCycle& e = direct.errors[0];
    const SmbCycle& t = transient.run.cycles.back();
    // A cycle at the steady state is eight equal intervals.
    EXPECT_LE(std::fabs(d.extractPurity - t.extractPurity), e.extractPurity);
    EXPECT_LE(std::fabs(d.raffinatePurity - t.raffinatePurity), e.raffinatePurity);
    EXPECT_LE(std::fabs(d.extractRecovery - t.extractRecovery), e.extractRecovery);
    EXPECT_LE(std::fabs(d.raffinateRecovery - t.raffinateRecovery), e.raffinateRecovery);
    EXPECT_NEAR(8.0 * d.extractAmount[0], t.extractAmount[0], 1e-5 * t.extractAmount[0]);
    // And closer still than the estimate, which covers the discretisation.
    EXPECT_LT(std::fabs(d.extractPurity - t.extractPurity), 1e-6);

    // The direct solve integrates fewer switch intervals (maps and Krylov
    // products) than the transient needs to meet --css-tol.
    EXPECT_LT(direct.run.switches + direct.run.krylovProducts, steadyEnough.run.switches);
}

TEST_F(SimTest, CycleMassBalanceClosesForEveryMethod) {
    struct Case {
        const char* name;
        Numerics numerics;
        double tolerance;
    } cases[] = {
        // The finite volumes conserve mass and the Runge-Kutta stages
        // integrate the products with the state: rounding is all.
        {"finite volumes, rk3", finiteVolumes(16), 1e-12},
        // Collocation conserves the Gauss-weighted inventory exactly; the
        // BDF keeps linear invariants up to its Newton iteration.
        {"collocation", collocation(2, 6, 1e-7), 1e-8},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmbCase m;
        m.numerics = c.numerics;
        m.numerics.estimate = false;
        m.steady = SteadyMethod::Transient;
        m.cycles = 3;
        const SmbResult r = solveSmb(m, context());
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.run.cycles.size(), 3u);
        for (const SmbCycle& cycle : r.run.cycles) {
            EXPECT_LT(std::fabs(cycle.balanceError), c.tolerance) << "cycle " << cycle.cycle;
            EXPECT_EQ(cycle.intervals, 8);
        }
        // Far from the steady state: the bed is still filling.
        EXPECT_GT(r.run.cycles[0].inventoryChange[0], 0.1 * r.run.cycles[0].fed[0]);
        EXPECT_EQ(r.run.switches, 24);
    }
}

TEST_F(SimTest, ExplicitAndImplicitIntegrationOfTheLoopAgree) {
    SKIP_WITHOUT_BDF();
    // The explicit scheme solves the element ends of all columns around the
    // loop at every stage; the BDF carries them as algebraic unknowns.  (On
    // elements this coarse the stable step is long, over a hundred seconds:
    // a tenth of it is accurate.)
    SmbCase m;
    m.numerics = collocation(2, 5, 1e-9);
    m.numerics.estimate = false;
    m.newtonTolerance = 1e-8;
    const SmbResult bdf = solveSmb(m, context());
    m.numerics.integrator = IntegratorKind::SspRk3;
    const SmbResult rk = solveSmb(m, context());
    ASSERT_EQ(bdf.error, "");
    ASSERT_EQ(rk.error, "");
    ASSERT_TRUE(rk.run.steady);
    EXPECT_NEAR(rk.run.cycles[0].extractPurity, bdf.run.cycles[0].extractPurity, 2e-6);
    EXPECT_NEAR(rk.run.cycles[0].raffinateRecovery, bdf.run.cycles[0].raffinateRecovery, 2e-6);
}

TEST_F(SimTest, PointOutsideTheTriangleMissesThePurityAndSaysWhy) {
    SmbCase m;
    // Glucose's m2 below its Henry coefficient: it is not desorbed in zone II.
    const SmbFlows inside = smbFlows(m);
    m.mValues = {inside.m[0], 0.25, inside.m[2], inside.m[3]};
    m.numerics = implicitIntegratorAvailable() ? collocation(2, 6, 1e-7) : finiteVolumes(20);
    m.steady = SteadyMethod::Direct;
    const SmbResult r = solveSmb(m, context());
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.triangle.inside);
    std::vector<std::string> broken;
    for (const auto& c : r.triangle.constraints)
        if (!c.holds) broken.push_back(c.text);
    EXPECT_EQ(broken, std::vector<std::string>{"m2 > KB"});
    ASSERT_TRUE(r.run.steady);
    EXPECT_LT(r.run.cycles.back().extractPurity, 0.99);
    EXPECT_GE(r.run.cycles.back().raffinatePurity, 0.99);
}

TEST_F(SimTest, SolversOnSeveralThreadsGiveTheSameBits) {
    // Every solver owns its frames, its discretisation and its integrator,
    // and the procedures it calls are reentrant: runs on several threads at
    // once are those of one thread, to the bit.  (No run control: the host
    // link is not reentrant.)
    const RunControl none;
    const SimContext quiet{SimHost::get().entries, none};
    SmbCase m;
    m.numerics = collocation(2, 5, 1e-7);
    m.steady = SteadyMethod::Direct;
    ColumnCase c;
    c.numerics = collocation(6, 6, 1e-6);
    auto figures = [&]() {
        std::vector<double> f;
        const SmbResult smb = solveSmb(m, quiet);
        const ColumnResult column = solveColumn(c, quiet);
        if (!smb.error.empty() || !column.error.empty()) return f;
        for (const SmbCycle* row : {&smb.run.cycles.back(), &smb.errors.back()})
            f.insert(f.end(), {row->extractPurity, row->raffinatePurity, row->extractRecovery,
                               row->raffinateRecovery, row->balanceError});
        f.insert(f.end(), smb.run.profile[0].begin(), smb.run.profile[0].end());
        for (const auto& outlet : column.run.outlet) f.insert(f.end(), outlet.begin(), outlet.end());
        for (const auto& e : column.outletError) f.insert(f.end(), e.begin(), e.end());
        return f;
    };
    const std::vector<double> alone = figures();
    ASSERT_FALSE(alone.empty());
    std::vector<std::vector<double>> together(4);
    std::vector<std::thread> threads;
    for (auto& result : together) threads.emplace_back([&result, &figures] { result = figures(); });
    for (std::thread& t : threads) t.join();
    for (const auto& result : together) {
        ASSERT_EQ(result.size(), alone.size());
        EXPECT_EQ(std::memcmp(result.data(), alone.data(), alone.size() * sizeof(double)), 0);
    }
}

// The bi-Langmuir binaphthol case with film resistance, on collocation
// fine enough (2 elements of 10 points) that the discretisation's error is
// a tenth of what Newton's method leaves at a loose tolerance: stopped at
// --newton-tol 1e-3, the recoveries are 1.5e-4 to 3.5e-4 from the steady
// state that the same numerics reach at 1e-9, ten times what the coarser
// solutions show.  The summary's estimate carries the iterate's residual
// into the figures by the linearised step to the fixed point, and then
// covers that distance; the reported figures, the profile and the work
// counted are those of the solve without it.
TEST_F(SimTest, DirectSteadyStateEstimateCoversWhereNewtonStopped) {
    SKIP_WITHOUT_BDF();
    SmbCase m;
    ASSERT_EQ(applySmbCase("binaphthol-bilangmuir", m), "");
    m.kinetics = KineticsKind::LinearDrivingForce;
    m.steady = SteadyMethod::Direct;
    m.numerics = collocation(2, 10, 1e-7);
    m.newtonTolerance = 1e-3;
    const SmbResult loose = solveSmb(m, context());
    ASSERT_EQ(loose.error, "");
    ASSERT_TRUE(loose.estimated);
    ASSERT_TRUE(loose.run.residualEstimated);
    for (const SmbRun& coarser : loose.coarse) EXPECT_FALSE(coarser.residualEstimated);

    SmbCase reference = m;
    reference.newtonTolerance = 1e-9;
    reference.numerics.estimate = false;
    const SmbResult tight = solveSmb(reference, context());
    ASSERT_EQ(tight.error, "");

    const SmbCycle& s = loose.run.cycles.back();
    const SmbCycle& t = tight.run.cycles.back();
    const SmbCycle& summary = loose.summaryError;
    const SmbCycle& numerics = loose.errors.back();
    const SmbCycle& residual = loose.run.residualError;
    const struct {
        const char* name;
        double SmbCycle::*figure;
        bool newtonDominates;  // the coarser solutions alone miss the distance
    } figures[] = {
        {"extract purity", &SmbCycle::extractPurity, false},
        {"raffinate purity", &SmbCycle::raffinatePurity, false},
        {"extract recovery", &SmbCycle::extractRecovery, true},
        {"raffinate recovery", &SmbCycle::raffinateRecovery, true},
    };
    for (const auto& f : figures) {
        SCOPED_TRACE(f.name);
        const double distance = std::fabs(s.*f.figure - t.*f.figure);
        EXPECT_GE(summary.*f.figure, distance);
        EXPECT_GE(summary.*f.figure, numerics.*f.figure + residual.*f.figure);
        if (!f.newtonDominates) continue;
        EXPECT_LT(numerics.*f.figure, distance);
        // The linearised step finds the distance itself, to a few tens of
        // per cent.
        EXPECT_GT(residual.*f.figure, 0.5 * distance);
        EXPECT_LT(residual.*f.figure, 2.0 * distance);
    }

    // Without an estimate no correction is formed, and nothing else differs.
    SmbCase unestimated = m;
    unestimated.numerics.estimate = false;
    const SmbResult plain = solveSmb(unestimated, context());
    ASSERT_EQ(plain.error, "");
    EXPECT_FALSE(plain.run.residualEstimated);
    const SmbRun& a = loose.run;
    const SmbRun& b = plain.run;
    auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
    };
    const SmbCycle& p = b.cycles.back();
    for (const auto& f : figures) EXPECT_EQ(s.*f.figure, p.*f.figure) << f.name;
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(s.extractAmount[c], p.extractAmount[c]);
        EXPECT_EQ(s.raffinateAmount[c], p.raffinateAmount[c]);
        EXPECT_EQ(s.inventoryChange[c], p.inventoryChange[c]);
        EXPECT_TRUE(same(a.profile[c], b.profile[c]));
        EXPECT_TRUE(same(a.extractHistory[c], b.extractHistory[c]));
        EXPECT_TRUE(same(a.raffinateHistory[c], b.raffinateHistory[c]));
    }
    EXPECT_EQ(s.change, p.change);
    EXPECT_TRUE(same(a.historyTime, b.historyTime));
    EXPECT_EQ(a.switches, b.switches);
    EXPECT_EQ(a.krylovProducts, b.krylovProducts);
    EXPECT_EQ(a.counts.steps, b.counts.steps);
    EXPECT_EQ(a.counts.residuals, b.counts.residuals);
    EXPECT_EQ(a.counts.smallestStep, b.counts.smallestStep);
    EXPECT_EQ(a.counts.largestStep, b.counts.largestStep);
}

TEST(SmbFlowsTest, MValuesAndFlowsDescribeTheSameOperatingPoint) {
    SmbCase m;
    const SmbFlows f = smbFlows(m);
    // The published case: zone flows from the external flows.
    EXPECT_NEAR(f.zone[1], 1.047e-7, 1e-12);
    EXPECT_NEAR(f.zone[3] + f.desorbent, f.zone[0], 1e-15);
    EXPECT_NEAR(f.m[0], 0.6142, 1e-4);
    EXPECT_NEAR(f.m[1], 0.3081, 1e-4);
    EXPECT_NEAR(f.m[2], 0.4840, 1e-4);
    EXPECT_NEAR(f.m[3], 0.2500, 1e-4);
    SmbCase back = m;
    back.mValues.assign(f.m, f.m + 4);
    const SmbFlows g = smbFlows(back);
    EXPECT_NEAR(g.feed, m.flowFeed, 1e-15);
    EXPECT_NEAR(g.extract, m.flowExtract, 1e-15);
    EXPECT_NEAR(g.raffinate, m.flowRaffinate, 1e-15);
    EXPECT_NEAR(g.desorbent, m.flowDesorbent, 1e-15);
}

// ---------------------------------------------------------------------------
// Arguments

std::string problemWith(const std::vector<std::string>& args) {
    Settings s;
    std::string e = parseArguments(args, s);
    if (e.empty()) e = validate(s);
    return e;
}

TEST(ArgumentsTest, BadArgumentsAreRefusedWithAMessage) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"column", "--switch-time", "5"}, "belongs to smb"},
        {{"smb", "--sample", "1"}, "belongs to column"},
        {{"frobnicate"}, "unknown command"},
        {{"--length", "-1"}, "--length must be positive"},
        {{"--length"}, "--length needs a value"},
        {{"--length", "abc"}, "expects a number"},
        {{"--length=1e999"}, "finite"},
        {{"--porosity", "1"}, "--porosity must lie strictly between 0 and 1"},
        {{"--porosity", "0"}, "--porosity"},
        {{"--cells", "2.5"}, "whole number"},
        {{"--scheme", std::to_string(MORVANE_LIMITER_COUNT)}, "--scheme"},
        {{"--henry", "0.5,0.8", "--feed", "1,2,3"}, "--feed needs one concentration"},
        {{"--collocation", "2"}, "--points takes 3 to 16"},
        {{"--points", "17"}, "--points takes 3 to 16"},
        {{"--elements", "0"}, "--elements must lie between 1 and 2000"},
        {{"--method", "spectral"}, "expects fv or collocation"},
        {{"--integrator", "euler"}, "expects bdf or rk3"},
        {{"--rtol", "0"}, "--rtol must lie between"},
        {{"--atol", "1"}, "--atol must lie between"},
        {{"--cfl", "1.5"}, "--cfl must lie in (0, 1]"},
        {{"--sample", "0"}, "--sample must be positive"},
        {{"--no-estimate=yes"}, "takes no value"},
        {{"--method", "collocation", "--dispersion", "0"}, "--dispersion must be positive for collocation"},
        {{"--method", "collocation", "--elements", "1", "--points", "4"}, "no coarser solution"},
        {{"smb", "--switch-time", "0"}, "--switch-time must be positive"},
        {{"smb", "--porosity", "-0.2"}, "--porosity"},
        {{"smb", "--qfeed", "3e-8"}, "do not balance"},
        {{"smb", "--henry", "0.28,0.54"}, "retained more strongly"},
        {{"smb", "--layout", "2-2-2"}, "four column counts"},
        {{"smb", "--m", "0.6,0.3,0.2,0.1"}, "external flows must be positive"},
        {{"smb", "--steady", "eventually"}, "expects direct or transient"},
        {{"smb", "--newton-tol", "-1"}, "--newton-tol must be positive"},
        {{"smb", "--cycles", "-3"}, "--cycles must lie between"},
        {{"smb", "--cycles", "3", "--steady", "direct"}, "does not go with the steady state solved directly"},
        {{"--input", "/nonexistent/morvane.in"}, "cannot read the input file"},
        {{"stray"}, "unknown command"},
        {{"column", "stray"}, "unexpected argument"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const std::string e = problemWith(c.args);
        EXPECT_NE(e.find(c.says), std::string::npos) << joined << "-> '" << e << "'";
    }
    // Without SUNDIALS the BDF is refused by name; with it, it is the default.
    const std::string bdf = problemWith({"--integrator", "bdf"});
    if (implicitIntegratorAvailable()) EXPECT_EQ(bdf, "");
    else EXPECT_NE(bdf.find("built without SUNDIALS"), std::string::npos) << bdf;
}

TEST(ArgumentsTest, OptionsAndInputFilesSetTheCase) {
    Settings s;
    ASSERT_EQ(parseArguments({"--length=0.3", "--henry", "0.1,0.2,0.3", "--feed", "2",
                              "--model", "ldf", "--method", "fv", "--scheme", "vanleer", "--out", "x",
                              "--integrator", "rk3", "--no-estimate"},
                             s),
              "");
    EXPECT_EQ(validate(s), "");
    EXPECT_DOUBLE_EQ(s.column.length, 0.3);
    EXPECT_EQ(s.column.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s.column.feed, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(s.column.kinetics, KineticsKind::LinearDrivingForce);
    EXPECT_EQ(s.column.numerics.method, Method::FiniteVolumes);
    EXPECT_EQ(s.column.numerics.scheme, 2);
    EXPECT_EQ(s.column.numerics.integrator, IntegratorKind::SspRk3);
    EXPECT_FALSE(s.column.numerics.estimate);
    EXPECT_EQ(s.outputFolder, "x");

    const std::string path = ::testing::TempDir() + "morvane-sim-input.txt";
    {
        std::ofstream f(path);
        f << "# a smaller bed\nswitch-time = 1000\nlayout 1-2-2-1\nelements 3   # coarse\n"
             "cycles 5\n";
    }
    Settings t;
    // Later options override the file; --cycles asks for the transient.
    ASSERT_EQ(parseArguments({"smb", "--input", path, "--elements", "5", "--points=7"}, t), "");
    EXPECT_EQ(validate(t), "");
    EXPECT_EQ(t.command, Command::Smb);
    EXPECT_DOUBLE_EQ(t.smb.switchTime, 1000.0);
    EXPECT_EQ(t.smb.layout, (std::vector<int64_t>{1, 2, 2, 1}));
    EXPECT_EQ(t.smb.numerics.elements, 5);
    EXPECT_EQ(t.smb.numerics.points, 7);
    EXPECT_EQ(t.smb.cycles, 5);
    EXPECT_EQ(t.smb.steady, SteadyMethod::Transient);
    std::remove(path.c_str());
}

TEST(ReportTest, DigitsFollowTheEstimate) {
    const struct {
        double value, error;
        const char* shown;
    } cases[] = {
        {99.27762, 0.00031, "99.2776 \xc2\xb1 0.0004"},  // error rounded up, never down
        {99.27762, 0.0003, "99.2776 \xc2\xb1 0.0003"},
        {447.5, 0.08, "447.50 \xc2\xb1 0.08"},
        {447.0, 3.2, "447 \xc2\xb1 4"},
        {0.58150, 9.9e-5, "0.5815 \xc2\xb1 0.0001"},   // 9.9e-5 rounds up to 1e-4
        {12.0, 0.0, "12 \xc2\xb1 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(withError(c.value, c.error), c.shown) << c.value << " " << c.error;
}

}  // namespace
}  // namespace morvane::sim
