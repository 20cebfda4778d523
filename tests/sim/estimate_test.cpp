// SPDX-License-Identifier: Apache-2.0
// The pieces the column and the moving bed share: the error estimate (the
// coarser numerics, the observed ratio and its scale, the run of the two
// coarser solutions), the step of the explicit scheme, the film rates;
// the moving bed solved from its operating point; and the writers of the
// command line's files.
#include "report.h"
#include "sim_host.h"
#include <morvane/sim/bindings.h>
#include <morvane/sim/column.h>
#include <morvane/sim/estimate.h>
#include <morvane/sim/integrator.h>
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// ---------------------------------------------------------------------------
// Error estimate

TEST(EstimateTest, CoarserNumericsHalveTheGridAndWidenTheTolerances) {
    Numerics fv;
    fv.method = Method::FiniteVolumes;
    fv.cells = 101;
    fv.relativeTolerance = 1e-7;
    fv.absoluteTolerance = 2e-3;
    // The cell count is halved and rounded up, 101 / 2 = 50.5 giving 51. Both tolerances are
    // widened, but the absolute one starts at 2e-3 and would pass the cap in a single widening, so
    // the result is exactly 1e-2 and not a multiple of the input.
    const Numerics c = coarsened(fv);
    EXPECT_FALSE(c.estimate) << "a coarser solution must not estimate in turn";
    EXPECT_EQ(c.cells, 51);  // rounded up
    EXPECT_EQ(c.relativeTolerance, kToleranceStep * 1e-7);
    EXPECT_EQ(c.absoluteTolerance, 1e-2) << "widened tolerances stop at 1e-2";
    // Halving 5 and rounding up would give 3, so the floor of four cells decides here.
    fv.cells = 5;
    EXPECT_EQ(coarsened(fv).cells, 4) << "never below four cells";

    Numerics oc;
    oc.method = Method::Collocation;
    oc.elements = 40;
    oc.points = 6;
    EXPECT_EQ(coarsened(oc).elements, 20);
    EXPECT_EQ(coarsened(oc).points, 6);
    // A single element cannot be halved, so the coarsening falls on the points instead: 6 becomes
    // 4. Starting from 4, two fewer would be 2, and the floor lifts that to 3.
    oc.elements = 1;
    EXPECT_EQ(coarsened(oc).elements, 1);
    EXPECT_EQ(coarsened(oc).points, 4) << "one element: two points fewer";
    oc.points = 4;
    EXPECT_EQ(coarsened(oc).points, 3) << "never below three points";
}

TEST(EstimateTest, TheScaleHoldsTheObservedRatioWithinWhatTheMethodCanGive) {
    Numerics fv;
    fv.method = Method::FiniteVolumes;
    Numerics oc;
    oc.method = Method::Collocation;
    oc.points = 3;
    EXPECT_EQ(coarseningRatio(fv), 4.0);  // second order in space
    EXPECT_EQ(coarseningRatio(oc), 4.0);  // 2^(3 - 1)
    // Six points give 2^(6 - 1) = 32 in space. Widening the tolerances changes the time error by
    // kToleranceStep only, so the usable ratio is the smaller of the two, while formalRatio still
    // reports the 32.
    oc.points = 6;
    EXPECT_EQ(formalRatio(oc), 32.0);
    EXPECT_EQ(coarseningRatio(oc), kToleranceStep) << "held to the time error's ratio";

    // The arguments are the difference between the reported and the coarser solution, then that
    // between the two coarser ones. Their quotient, 3 / 1, is the observed ratio, and the factor
    // is kSafety / (ratio - 1), here kSafety / 2.
    const EstimateScale mid = estimateScale(1.0, 3.0, fv);
    EXPECT_EQ(mid.observed, 3.0);
    EXPECT_EQ(mid.ratio, 3.0);
    EXPECT_EQ(mid.factor, kSafety / 2.0);
    // The quotient here is 1e9, which would shrink the estimate to almost nothing. It is cut to
    // the 4 that second order allows.
    const EstimateScale high = estimateScale(1e-9, 1.0, fv);
    EXPECT_EQ(high.ratio, 4.0) << "an observed ratio may not promise more than the method gives";
    // Equal differences give a quotient of 1, and ratio - 1 would be zero in the factor's
    // denominator. The lower limit of 1.5 keeps the factor finite, at twice kSafety.
    const EstimateScale low = estimateScale(1.0, 1.0, fv);
    EXPECT_EQ(low.ratio, 1.5);
    EXPECT_EQ(low.factor, kSafety / 0.5) << "an under-resolved pair gets more than its difference";
    // A first difference of zero cannot be divided by, so observed is set to 0 as a marker and the
    // ratio takes its lower limit.
    const EstimateScale same = estimateScale(0.0, 1.0, fv);
    EXPECT_EQ(same.observed, 0.0) << "identical solutions have no observed ratio";
    EXPECT_EQ(same.ratio, 1.5);
    // The factor multiplies the absolute difference, 2 * 0.25 = 0.5, so the order of the two
    // solutions does not matter.
    EXPECT_EQ(estimatedError(2.0, 1.0, 1.25), 0.5);
    EXPECT_EQ(estimatedError(2.0, 1.25, 1.0), 0.5);
}

TEST(EstimateTest, ObservedDifferencesAreTheLargestOverEveryFigure) {
    ObservedDifferences d;
    std::vector<double> d1;
    // The vectors are the reported, the coarser and the coarsest figures. The first differences
    // are 0.5, 0 and 1, the second ones 0.5, 2 and 0, and each maximum is kept. The optional last
    // argument receives the first differences figure by figure.
    d.add({1.0, 2.0, 3.0}, {1.5, 2.0, 2.0}, {1.0, 4.0, 2.0}, &d1);
    EXPECT_EQ(d.first, 1.0);
    EXPECT_EQ(d.second, 2.0);
    EXPECT_EQ(d1, (std::vector<double>{0.5, 0.0, 1.0}));
    // A second set of figures (another component) only raises them.
    d.add({0.0}, {0.25}, {0.0});
    EXPECT_EQ(d.first, 1.0);
    EXPECT_EQ(d.second, 2.0);
    // The coarsest figure equals the reported one here, so second can reach 3 only by comparing
    // the coarser with the coarsest, not the reported with the coarsest.
    d.add({0.0}, {3.0}, {0.0});
    EXPECT_EQ(d.first, 3.0);
    EXPECT_EQ(d.second, 3.0);
}

TEST(EstimateTest, TheCoarserSolutionsRunInTurnAndTheFirstFailureEndsThem) {
    Numerics n;
    n.method = Method::FiniteVolumes;
    n.cells = 400;
    struct Call {
        int level;
        int64_t cells;
        double from, to;
    };
    std::vector<Call> calls;
    // The callback returns an empty string for success and a reason otherwise. Level 0 gets 400 /
    // 2 = 200 cells and level 1 gets 100, each with its own stretch of the progress.
    const std::string ok = solveCoarser(n, [&](int level, const Numerics& c, double from, double to) {
        calls.push_back({level, c.cells, from, to});
        return std::string();
    });
    EXPECT_EQ(ok, "");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].level, 0);
    EXPECT_EQ(calls[0].cells, 200);
    EXPECT_EQ(calls[1].level, 1);
    EXPECT_EQ(calls[1].cells, 100) << "the second is coarsened from the first";
    // The progress goes on from where the reported solution left it.
    EXPECT_EQ(calls[0].from, kReportedShare);
    // The two stretches must meet without a gap or overlap and end at 1, or the progress shown
    // would jump or run backwards.
    EXPECT_EQ(calls[0].to, calls[1].from);
    EXPECT_EQ(calls[1].to, 1.0);

    calls.clear();
    const std::string failed = solveCoarser(n, [&](int level, const Numerics& c, double from, double to) {
        calls.push_back({level, c.cells, from, to});
        return std::string("it diverged");
    });
    EXPECT_EQ(failed, "a coarser solution for the error estimate failed: it diverged");
    EXPECT_EQ(calls.size(), 1u) << "no second solution after the first failed";
}

// ---------------------------------------------------------------------------
// The explicit step

TEST(ExplicitStepTest, TheSpanHoldsWholeStepsNoLongerThanTheStableOne) {
    // The stable step is the first argument times the second, 0.5 * 3 = 1.5. The third is the span
    // to cover and the fourth the number of unknowns, which matters only for the work bound.
    const ExplicitStep s = explicitStep(0.5, 3.0, 10.0, 100.0);
    EXPECT_EQ(s.outcome, ExplicitStep::Chosen);
    EXPECT_EQ(s.stable, 1.5);
    EXPECT_EQ(s.count, 7.0);  // 10 / 1.5 = 6.67 steps, rounded up
    EXPECT_EQ(s.step, 10.0 / 7.0);
    EXPECT_LE(s.step, s.stable);
    // A span of whole stable steps is taken in just those.
    const ExplicitStep exact = explicitStep(1.0, 2.5, 10.0, 1.0);
    EXPECT_EQ(exact.count, 4.0);
    EXPECT_EQ(exact.step, 2.5);
}

TEST(ExplicitStepTest, AnUnusableStableStepOrTooMuchWorkIsRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN fails every ordered comparison, so a plain test for stable <= 0 would let it through;
    // infinity has to be refused separately too.
    for (double stable : {0.0, -1.0, std::nan(""), inf})
        EXPECT_EQ(explicitStep(0.5, stable, 10.0, 1.0).outcome, ExplicitStep::NoStableStep) << stable;
    // The work bound counts steps times unknowns.
    EXPECT_EQ(explicitStep(1.0, 1.0, 10.0, 100.0, 1000.0).outcome, ExplicitStep::Chosen);
    const ExplicitStep tooMuch = explicitStep(1.0, 1.0, 10.0, 101.0, 1000.0);
    EXPECT_EQ(tooMuch.outcome, ExplicitStep::TooMuchWork);
    EXPECT_EQ(tooMuch.count, 10.0) << "the count is there for the message";
    EXPECT_EQ(explicitStep(1.0, 1e-12, 1e6, 1e6).outcome, ExplicitStep::Chosen)
        << "no bound unless one is given";
}

// ---------------------------------------------------------------------------
// Film rates and the moving bed from its operating point

TEST_F(SimTest, FilmRatesAreThreeFilmCoefficientsOverTheRadius) {
    const EntryPoints& e = SimHost::get().entries;
    double kf = 0.0;
    std::vector<double> rates;
    ASSERT_EQ(filmRates(e, 25e-6, 1e-9, 1e-3, 1000.0, 1e-3, 3, kf, rates), "");
    EXPECT_EQ(kf, filmCoefficient(e, 25e-6, 1e-9, 1e-3, 1000.0, 1e-3));
    EXPECT_GT(kf, 0.0);
    EXPECT_EQ(rates, std::vector<double>(3, 3.0 * kf / 25e-6));
}

TEST_F(SimTest, TheMovingBedSolvedFromItsOperatingPointIsTheSameToTheBit) {
    // The command line shows the operating point before it solves; what it
    // solves from there must be what solveSmb gives in one go.
    SmbCase m;
    m.numerics.method = Method::FiniteVolumes;
    m.numerics.cells = 20;
    m.numerics.integrator = IntegratorKind::SspRk3;
    m.steady = SteadyMethod::Transient;
    m.cycles = 3;
    const SmbResult whole = solveSmb(m, context());
    // This call takes no context and fills only the flows, the triangle and the column volume
    // checked below, leaving the cycles empty.
    SmbResult point = smbOperatingPoint(m);
    EXPECT_EQ(point.flows.zone[2], whole.flows.zone[2]);
    EXPECT_EQ(point.triangle.inside, whole.triangle.inside);
    EXPECT_EQ(point.columnVolume, whole.columnVolume);
    EXPECT_TRUE(point.run.cycles.empty()) << "nothing is solved for the operating point";
    // This overload continues in the result it is given, so point must come from smbOperatingPoint
    // for the same case m.
    solveSmb(m, context(), point);
    ASSERT_EQ(whole.error, "");
    ASSERT_EQ(point.error, "");
    ASSERT_TRUE(whole.estimated);
    // These size checks are fatal because the loop below indexes both cycle vectors with the same
    // i.
    ASSERT_EQ(point.run.cycles.size(), 3u);
    ASSERT_EQ(point.run.cycles.size(), whole.run.cycles.size());
    for (std::size_t i = 0; i < whole.run.cycles.size(); ++i) {
        // The comparisons are exact, with no tolerance: both paths must do the same arithmetic in
        // the same order.
        const SmbCycle &a = whole.run.cycles[i], &b = point.run.cycles[i];
        EXPECT_EQ(a.extractPurity, b.extractPurity) << "cycle " << i;
        EXPECT_EQ(a.raffinateRecovery, b.raffinateRecovery) << "cycle " << i;
        EXPECT_EQ(a.change, b.change) << "cycle " << i;
    }
    EXPECT_EQ(point.scale.observed, whole.scale.observed);
    EXPECT_EQ(point.summaryError.extractPurity, whole.summaryError.extractPurity);
    EXPECT_EQ(point.run.stepsPerSwitch, whole.run.stepsPerSwitch);
    // A switch is covered by a whole number of equal steps, so the ports move exactly at the end
    // of a step.
    EXPECT_EQ(point.run.step * static_cast<double>(point.run.stepsPerSwitch), m.switchTime);
    EXPECT_EQ(columnCount(m), 8);
}

// ---------------------------------------------------------------------------
// Files of the command line

// A file's text with its lines ended by LF: the writers open text files,
// whose lines end in CR LF on Windows.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(_WIN32)
    // Only the CR is erased, which leaves at on the LF, and the search goes on from there.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
    return text;
}

TEST(ReportTest, CsvCellsKeepTheirDigitsAndShortColumnsLeaveThemEmpty) {
    // A folder of this run's own: other builds may run the same test at once.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("morvane-report-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "table.csv").string();
    // Each inner vector is a column, and the longest one sets the three rows. Numbers carry ten
    // significant digits, so 1234567891.25 loses its fraction. The empty column b still has its
    // header and its commas.
    ASSERT_EQ(writeCsv(path, {"time_s", "a_mol_m3", "b"}, {{0.0, 0.1, 1.0 / 3.0}, {1e-20, 1234567891.25}, {}}), "");
    EXPECT_EQ(contentOf(path), "time_s,a_mol_m3,b\n"
                               "0,1e-20,\n"
                               "0.1,1234567891,\n"
                               "0.3333333333,,\n");

    const std::string lines = (folder / "lines.txt").string();
    ASSERT_EQ(writeFile(lines, [](std::FILE* f) { std::fputs("one\ntwo\n", f); }), "");
    EXPECT_EQ(contentOf(lines), "one\ntwo\n");

    const std::string nowhere = (folder / "missing" / "table.csv").string();
    // The reason follows the file's name.
    EXPECT_EQ(writeCsv(nowhere, {"x"}, {{1.0}}).rfind("cannot write " + nowhere + ": ", 0), 0u);
    bool called = false;
    EXPECT_EQ(writeFile(nowhere, [&called](std::FILE*) { called = true; }).rfind("cannot write " + nowhere + ": ", 0),
              0u);
    EXPECT_FALSE(called) << "nothing is written where the file cannot be opened";
    std::filesystem::remove_all(folder);
}

TEST(ReportTest, TheSvgFrameTicksEveryStepAcrossBothAxesEndsIncluded) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("morvane-svg-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "frame.svg").string();
    SvgFrame frame;
    frame.width = 300;
    frame.height = 200;
    frame.left = 50;
    frame.top = 20;
    frame.pw = 200;
    frame.ph = 100;
    frame.x0 = 0.0;
    frame.x1 = 1.0;
    frame.y0 = -1.0;
    frame.y1 = 1.0;
    // X is left + (x - x0) / (x1 - x0) * pw = 50 + 0.5 * 200 = 150. Y is measured down from the
    // top edge, so y1 lands on 20 and y0 on 20 + 100 = 120.
    EXPECT_EQ(frame.X(0.5), 150.0);
    EXPECT_EQ(frame.Y(1.0), 20.0) << "y grows upwards";
    EXPECT_EQ(frame.Y(-1.0), 120.0);
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    svgBegin(f, frame);
    svgTicks(f, frame, 0.25, 1.0, "stroke=\"#ddd\"");
    svgAxisLabels(f, frame, 190, "x <m>", "y & z");
    svgBorder(f, frame, "black");
    ASSERT_EQ(svgEnd(f, path), "");
    const std::string svg = contentOf(path);
    auto count = [&svg](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    // Exactly eight lines also means that the border is not drawn with line elements.
    EXPECT_EQ(count("<line "), 5u + 3u) << svg;  // 0, 0.25 .. 1 and -1, 0, 1
    // The angle brackets make each search match a whole label, so 0 is not found inside 0.25, nor
    // 1 inside -1. The labels 0 and 1 occur on both axes and are expected twice.
    for (const char* label : {">0<", ">0.25<", ">0.5<", ">0.75<", ">1<", ">-1<"})
        EXPECT_EQ(count(label), std::string(label) == ">0<" || std::string(label) == ">1<" ? 2u : 1u) << label;
    EXPECT_NE(svg.find("x &lt;m&gt;"), std::string::npos) << "labels are escaped for XML";
    EXPECT_NE(svg.find("y &amp; z"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace morvane::sim
