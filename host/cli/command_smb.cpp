// SPDX-License-Identifier: Apache-2.0
// The smb command: the four-zone simulated moving bed at one operating
// point, its summary on the standard output (flows, the region of complete
// separation, the cycles or the steady state, the products against the
// purity target, the mass balance) and its files (cycles, products and
// profile as CSV, profile and purities as SVG).
#include "app.h"

#include "options.h"
#include "report.h"
#include "summary.h"
#include <morvane/sim/smb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

// Writes the cycle, product and profile tables and the profile plot, plus the purity plot for a
// transient run. It returns an empty string on success and otherwise the message of the first
// writer that failed, skipping what follows. A path joins files only after its write succeeded, so
// after a failure the list still names exactly the files completed by this call.
std::string writeSmbFiles(const SmbCase& m, const SmbResult& r, const std::string& folder,
                          std::vector<std::string>& files) {
    // Index 0 is the component meant for the extract and index 1 the one meant for the raffinate;
    // the same indices select the amounts, histories and profiles below.
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const SmbRun& run = r.run;
    {
        // The order here must match the arrays v and w below, which are filled by position with
        // nothing to tie a value to its name.
        const std::vector<std::string> names{
            "extract_purity", "raffinate_purity", "extract_recovery", "raffinate_recovery",
            "extract_" + A + "_mol", "extract_" + B + "_mol", "raffinate_" + A + "_mol",
            "raffinate_" + B + "_mol"};
        // The header comes to 21 columns: cycle and intervals, then eight figures each followed by
        // its _error column, then three closing checks that carry no error.
        std::vector<std::string> header{"cycle", "intervals"};
        for (const std::string& n : names) {
            header.push_back(n);
            header.push_back(n + "_error");
        }
        for (const char* n : {"mass_balance_error", "product_closure", "css_change"}) header.emplace_back(n);
        // One vector per header entry, so the table is built column by column. Adding a header
        // name without a matching push below would leave that column shorter than the others.
        std::vector<std::vector<double>> cols(header.size());
        for (std::size_t i = 0; i < run.cycles.size(); ++i) {
            const SmbCycle& c = run.cycles[i];
            // Without an estimate, or for a cycle beyond the end of the errors, a
            // default-constructed SmbCycle stands in. The _error columns are therefore present in
            // every table and the layout does not depend on whether an estimate was made.
            const SmbCycle e = r.estimated && i < r.errors.size() ? r.errors[i] : SmbCycle{};
            const double v[8] = {c.extractPurity, c.raffinatePurity, c.extractRecovery,
                                 c.raffinateRecovery, c.extractAmount[0], c.extractAmount[1],
                                 c.raffinateAmount[0], c.raffinateAmount[1]};
            const double w[8] = {e.extractPurity, e.raffinatePurity, e.extractRecovery,
                                 e.raffinateRecovery, e.extractAmount[0], e.extractAmount[1],
                                 e.raffinateAmount[0], e.raffinateAmount[1]};
            // j walks the columns in header order: 0 and 1 for the cycle and its intervals, 2 to
            // 17 for the eight value and error pairs, 18 to 20 for the balance error, the product
            // closure and the change.
            std::size_t j = 0;
            cols[j++].push_back(static_cast<double>(c.cycle));
            cols[j++].push_back(static_cast<double>(c.intervals));
            for (int q = 0; q < 8; ++q) {
                cols[j++].push_back(v[q]);
                cols[j++].push_back(w[q]);
            }
            cols[j++].push_back(c.balanceError);
            cols[j++].push_back(c.productClosure);
            cols[j++].push_back(c.change);
        }
        const std::string path = joinPath(folder, kSmbCyclesFile);
        // The error text lives only inside the if; a non-empty one goes straight back to the
        // caller before the path is recorded.
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, kSmbProductsFile);
        // Both products share the one time column, so the four histories have to run parallel to
        // historyTime, sample for sample.
        if (std::string e = writeCsv(path, {"time_s", "extract_" + A + "_mol_m3", "extract_" + B + "_mol_m3",
                                            "raffinate_" + A + "_mol_m3", "raffinate_" + B + "_mol_m3"},
                                     {run.historyTime, run.extractHistory[0], run.extractHistory[1],
                                      run.raffinateHistory[0], run.raffinateHistory[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, kSmbProfileFile);
        if (std::string e = writeCsv(path, {"position_m", "column", A + "_mol_m3", B + "_mol_m3"},
                                     {run.profileZ, run.profileColumn, run.profile[0], run.profile[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        Plot plot;
        // The title says which state the profile shows: a direct solution is called steady only if
        // run.steady holds, and a transient run names its last cycle, or 0 when no cycle was
        // recorded.
        plot.title = m.steady == SteadyMethod::Direct
                         ? std::string(run.steady ? "Axial profile at the cyclic steady state, end of a switch interval"
                                                  : "Axial profile at the end of the last switch interval "
                                                    "(not at the cyclic steady state)")
                         : "Axial profile at the end of cycle " +
                               std::to_string(run.cycles.empty() ? 0 : run.cycles.back().cycle);
        plot.xLabel = "position along the loop from the desorbent inlet [m]";
        plot.yLabel = "concentration [mol/m3]";
        plot.xMin = 0.0;
        // The axis spans the whole loop, the number of columns times the length of one: eight
        // columns of 0.25 m give 0 to 2 m.
        plot.xMax = static_cast<double>(columnCount(m)) * m.length;
        plot.series.push_back({A, run.profileZ, run.profile[0], false, false});
        plot.series.push_back({B, run.profileZ, run.profile[1], false, false});
        // These labels are paired by index with run.portPlace, so the order desorbent, extract,
        // feed, raffinate has to stay that of the port positions.
        const char* names[4] = {"desorbent", "extract", "feed", "raffinate"};
        for (int k = 0; k < 4; ++k) plot.markers.push_back({run.portPlace[k], names[k]});
        const std::string path = joinPath(folder, kSmbProfilePlotFile);
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    // Only a transient run has a history of cycles worth plotting; a direct solution writes four
    // files instead of five.
    if (m.steady == SteadyMethod::Transient) {
        Plot plot;
        plot.title = "Product purities cycle by cycle";
        plot.xLabel = "cycle";
        plot.yLabel = "purity [%]";
        plot.yFromZero = false;
        plot.integerX = true;
        Series ext{"extract (" + A + ")", {}, {}, false, true};
        Series raf{"raffinate (" + B + ")", {}, {}, false, true};
        // Purities and their target are held as fractions and shown in percent, so a target of
        // 0.99 gives the label "target 99 %" and a line at 99.
        Series target{"target " + fmt("%g", 100.0 * m.purityTarget) + " %", {}, {}, true, false};
        for (const SmbCycle& c : run.cycles) {
            ext.x.push_back(static_cast<double>(c.cycle));
            ext.y.push_back(100.0 * c.extractPurity);
            raf.x.push_back(static_cast<double>(c.cycle));
            raf.y.push_back(100.0 * c.raffinatePurity);
        }
        // The target is a level line from cycle 1 to the last cycle, two points being enough. With
        // no cycles its series stays empty, which also keeps back() from being called on an empty
        // vector.
        if (!run.cycles.empty()) {
            target.x = {1.0, static_cast<double>(run.cycles.back().cycle)};
            target.y = {100.0 * m.purityTarget, 100.0 * m.purityTarget};
        }
        plot.series = {ext, raf, target};
        const std::string path = joinPath(folder, kSmbPurityPlotFile);
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    return "";
}

// Prints one row per cycle, leaving out the middle of a long run. The estimate flag goes to
// percentFigure with each value and its error, so the same columns serve runs with and without an
// estimate.
void printCycles(const SmbResult& r) {
    const bool est = r.estimated;
    printLine("  cycle  extract purity       raffinate purity     extract recovery     "
              "raffinate recovery   mass balance  profile change");
    const std::size_t n = r.run.cycles.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Up to 24 cycles are printed in full; beyond that only the first 8 and the last 12 are.
        // With n = 30, indices 8 to 17 are skipped, leaving 0 to 7 and 18 to 29. The index 8 is
        // always the first one skipped, so the dots appear once.
        if (n > 24 && i >= 8 && i + 12 < n) {
            if (i == 8) printLine("  ...");
            continue;
        }
        const SmbCycle& c = r.run.cycles[i];
        const SmbCycle e = est && i < r.errors.size() ? r.errors[i] : SmbCycle{};
        // The pad widths 6, 20 and 13 follow the spacing of the heading line above; changing one
        // means changing the other.
        printLine("  " + pad(std::to_string(c.cycle), 6) + " " +
                  pad(percentFigure(c.extractPurity, e.extractPurity, est), 20) + " " +
                  pad(percentFigure(c.raffinatePurity, e.raffinatePurity, est), 20) + " " +
                  pad(percentFigure(c.extractRecovery, e.extractRecovery, est), 20) + " " +
                  pad(percentFigure(c.raffinateRecovery, e.raffinateRecovery, est), 20) + " " +
                  pad(fmt("%+.1e", c.balanceError), 13) + " " + fmt("%.2e", c.change));
    }
}

// The first line: the loop, the products and the model.
void printSmbHeading(const SmbCase& m) {
    const std::string layout = std::to_string(m.layout[0]) + "-" + std::to_string(m.layout[1]) +
                               "-" + std::to_string(m.layout[2]) + "-" + std::to_string(m.layout[3]);
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    // The model is named only when it departs from the plain case: linear isotherms without a
    // linear driving force add nothing to the line, while either a kinetic model or a nonlinear
    // isotherm adds both the kinetics and the isotherm name.
    const bool kinetic = m.kinetics == KineticsKind::LinearDrivingForce;
    const bool linear = m.isotherm.kind == IsothermKind::Linear;
    const int64_t columns = columnCount(m);
    printLine("morvane-sim smb: four-zone simulated moving bed, " + std::to_string(columns) +
              " columns (" + layout + "), " + A + " to the extract, " + B + " to the raffinate" +
              (linear && !kinetic ? std::string()
                                  : std::string("; ") +
                                        (kinetic ? "linear driving force" : "equilibrium-dispersive") +
                                        ", " + isothermName(m.isotherm.kind) + " isotherms"));
}

// The columns, the flows and the operating point against the region of
// complete separation, before anything is solved.
void printOperatingPoint(const SmbCase& m, const SmbResult& r) {
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const bool linear = m.isotherm.kind == IsothermKind::Linear;
    const SmbFlows& f = r.flows;
    // With a Peclet number, each zone's dispersion from its velocity.
    std::string dispersion = "D = " + fmt("%g", m.dispersion) + " m2/s";
    // A positive Peclet number replaces the single dispersion figure by four, since each zone has
    // its own velocity. The text then reads "Pe = 100 (D = ..., ..., ..., ... m2/s in zones
    // I-IV)", the comma being put before every figure but the first.
    if (m.peclet > 0.0) {
        dispersion = "Pe = " + fmt("%g", m.peclet) + " (D = ";
        for (int j = 0; j < 4; ++j)
            dispersion += (j ? ", " : "") + fmt("%.4g", dispersionAt(m.dispersion, m.peclet, f.velocity[j], m.length));
        dispersion += " m2/s in zones I-IV)";
    }
    // Linear isotherms are fully described by the two Henry constants, printed as KA and KB; any
    // other kind goes through describeIsotherm, which also gets the isotherm's own parameters.
    printLine("columns      L = " + fmt("%g", m.length) + " m, d = " + fmt("%g", m.diameter) +
              " m, eps = " + fmt("%g", m.porosity) + ", " + dispersion + "; " +
              (linear ? "KA = " + fmt("%g", m.henry[0]) + " (" + A + "), KB = " + fmt("%g", m.henry[1]) +
                            " (" + B + ")"
                      : describeIsotherm(m.henry, m.isotherm) + " (" + A + ", " + B + ")") +
              "; feed " + list(m.feed) + " mol/m3");
    printLine("flows        zones I-IV " + fmt("%.4g", f.zone[0]) + ", " + fmt("%.4g", f.zone[1]) + ", " +
              fmt("%.4g", f.zone[2]) + ", " + fmt("%.4g", f.zone[3]) + " m3/s; desorbent " +
              fmt("%.4g", f.desorbent) + ", extract " + fmt("%.4g", f.extract) + ", feed " +
              fmt("%.4g", f.feed) + ", raffinate " + fmt("%.4g", f.raffinate) +
              " m3/s; switch every " + fmt("%g", m.switchTime) + " s");
    const TriangleCheck& t = r.triangle;
    // "region" is padded with two spaces to the length of "triangle", so that the figures start in
    // the same column either way.
    printLine(std::string(linear ? "triangle" : "region  ") + "     m1..m4 = " + fmt("%.4f", f.m[0]) +
              ", " + fmt("%.4f", f.m[1]) + ", " + fmt("%.4f", f.m[2]) + ", " + fmt("%.4f", f.m[3]) +
              " against " + t.heading + ":");
    // Only a region built on the Langmuir basis has the corner points and the two omega values
    // printed, each point as its (m2, m3) pair.
    if (t.region.basis == RegionBasis::Langmuir) {
        const SeparationRegion& g = t.region;
        auto point = [](const RegionPoint& p) { return "(" + fmt("%.4f", p.m2) + ", " + fmt("%.4f", p.m3) + ")"; };
        printLine("             a = " + point(g.a) + ", b = " + point(g.b) + ", w = " + point(g.w) +
                  ", r = " + point(g.r) + "; omega_G = " + fmt("%.5g", g.omegaG) + ", omega_F = " +
                  fmt("%.5g", g.omegaF));
    }
    // Each constraint shows its value and its bound whether it holds or not; the consequence is
    // added only to a broken one.
    for (const auto& c : t.constraints)
        printLine("             " + c.text + ": " + fmt("%.4f", c.value) + (c.holds ? " holds" : " BROKEN") +
                  " (bound " + fmt("%.4f", c.bound) + ")" + (c.holds ? "" : " - " + c.consequence));
    // Where the check is not exact, the wording limits the verdict to the linear-limit region, so
    // that the line does not claim complete separation for a point judged by an approximation.
    const std::string where = t.exact ? "the complete-separation region" : "the linear-limit region";
    printLine(t.inside ? "             the point lies inside " + where
                       : "             the point lies OUTSIDE " + where);
}

// The film rates, the numerics with their work, and the error estimate.
void printSmbNumerics(const SmbCase& m, const SmbResult& r) {
    const bool kinetic = m.kinetics == KineticsKind::LinearDrivingForce;
    // A positive filmCoefficient marks rates worked out from PFILMMTC, and the line then shows the
    // velocity and particle radius behind them; otherwise the rates are reported as given.
    if (kinetic)
        printLine("film         kf a = " + list(r.filmRate, "%.4g") + " 1/s" +
                  (r.filmCoefficient > 0.0
                       ? " from PFILMMTC: kf = " + fmt("%.4g", r.filmCoefficient) + " m/s at u = " +
                             fmt("%.4g", r.filmVelocity) + " m/s (the columns' mean), rp = " +
                             fmt("%g", m.particleRadius) + " m"
                       : std::string(" (given)")) +
                  "; solid side kf a / K");
    const SmbRun& run = r.run;
    const bool direct = m.steady == SteadyMethod::Direct;
    printLine("numerics     " + describeNumerics(run.numerics) + " per column");
    // Krylov products appear only for a direct solution, and the time step only when run.step is
    // positive, that is, when there is a step size to report.
    printLine("             " + std::to_string(run.switches) + " switch intervals" +
              (direct ? " and " + std::to_string(run.krylovProducts) + " Krylov products" : "") + ", " +
              describeCounts(run.counts, run.numerics.integrator) +
              (run.step > 0.0 ? ", dt = " + fmt("%.4g", run.step) + " s (" +
                                    std::to_string(run.stepsPerSwitch) + " per switch)"
                              : "") +
              " (" + fmt("%.2f", run.seconds) + " s)");
    // printAccuracy calls back for the description of each refinement step. The steadyTolerance of
    // a step stands for the Newton tolerance in a direct run and for the cycle-to-cycle tolerance
    // in a transient one, so the label follows the method.
    printAccuracy(r.accuracy, r.seconds, [direct](const RefinementStep& step) {
        return describeGrid(step.numerics) + (direct ? ", newton-tol " : ", css-tol ") + fmt("%g", step.steadyTolerance);
    });
    if (r.estimated)
        printEstimate(r.scale, run.numerics, r.coarse);
    else
        printLine("estimate     none (--no-estimate)");
}

// How the steady state was reached (or not): directly, or cycle by cycle.
void printSteadyState(const SmbCase& m, const SmbResult& r) {
    const SmbRun& run = r.run;
    // Needs at least one recorded cycle, since back() on an empty vector is undefined;
    // printProducts relies on the same. Both are called only after solveSmb has returned without
    // an error.
    const SmbCycle& last = run.cycles.back();
    // The criterion the reported solution met: as given, or as a tolerance
    // refined it.
    const bool refined = !r.accuracy.steps.empty();
    const double newtonTolerance = refined ? r.accuracy.steps.back().steadyTolerance : m.newtonTolerance;
    const double cssTolerance = refined ? r.accuracy.steps.back().steadyTolerance : m.cssTolerance;
    // A direct solution is told in one sentence of optional parts. A named starting point takes
    // precedence over a run-up of the bed, and with neither the text goes straight to
    // Newton-Krylov. The tightening factor is 8 to the power of run.tightened: 1 gives 8-fold, 2
    // gives 64-fold. The residual is last.change, the field that holds the profile change in a
    // transient run.
    if (m.steady == SteadyMethod::Direct) {
        printLine(std::string(run.steady ? "steady state " : "steady state NOT ") +
                  "solved for directly: " +
                  (!run.startedFrom.empty() ? "from " + run.startedFrom + ", "
                   : run.startSteps > 0     ? "the bed run up for " + std::to_string(run.startSteps) +
                                              " intervals from empty, then "
                                            : std::string()) +
                  "Newton-Krylov on one switch interval turned by a column, " +
                  std::to_string(run.newtonSteps) + " Newton step" + (run.newtonSteps == 1 ? "" : "s") +
                  ", " + std::to_string(run.krylovProducts) + " Krylov products" +
                  (run.tightened > 0 ? ", the interval's tolerances tightened " + std::to_string(1 << (3 * run.tightened)) +
                                           "-fold at the noise floor of its integration"
                                     : std::string()) +
                  (run.preconditionedResidual > 0.0
                       ? ", solved again without the preconditioning pairs where the preconditioned iteration ended at a "
                         "residual of " + fmt("%.2e", run.preconditionedResidual)
                       : std::string()) +
                  (run.rescued > 0 ? ", started afresh from its best iterate after " +
                                         std::to_string(run.rescued) + " iteration" + (run.rescued == 1 ? "" : "s") +
                                         " that went nowhere"
                                   : std::string()) +
                  "; residual " +
                  fmt("%.2e", last.change) + " of the feed concentration (criterion < " +
                  fmt("%g", newtonTolerance) + ")");
        // The products printed next belong under this heading, so an unsteady result has to be
        // labelled here, with its reason, before any figure is shown.
        if (run.steady) {
            printLine("  at the cyclic steady state, over each switch interval:");
        } else {
            printLine("not steady   " + run.notSteady);
            printLine("  over the last switch interval integrated (not at the cyclic steady state):");
        }
    } else {
        printCycles(r);
        printLine("");
        // A positive m.cycles means a fixed number of cycles was asked for, and missing the steady
        // state is then merely noted. With 0 the run was looking for the steady state, up to
        // m.maxCycles, and not reaching it is reported with the last change and the reason.
        if (m.cycles > 0)
            printLine("cycles       ran the " + std::to_string(m.cycles) + " cycles asked for" +
                      (run.steady ? "; cyclic steady state from cycle " + std::to_string(run.steadyCycle)
                                  : "; not yet at cyclic steady state"));
        else if (run.steady)
            printLine("steady state reached after cycle " + std::to_string(run.steadyCycle) +
                      ": the column profiles changed by " + fmt("%.2e", last.change) +
                      " of the feed concentration over the last cycle (criterion < " +
                      fmt("%g", cssTolerance) + "); the estimates below add what the "
                      "cycles still to come would change");
        else {
            printLine("steady state NOT reached within " + std::to_string(m.maxCycles) +
                      " cycles (last change " + fmt("%.2e", last.change) + ", criterion < " +
                      fmt("%g", cssTolerance) + ")");
            printLine("not steady   " + run.notSteady);
        }
        printLine("  in the last cycle:");
    }
}

// The products of the last cycle or interval against the purity target,
// and its mass balance.
void printProducts(const SmbCase& m, const SmbResult& r) {
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const TriangleCheck& t = r.triangle;
    const bool direct = m.steady == SteadyMethod::Direct;
    const SmbCycle& last = r.run.cycles.back();
    // The errors here come from summaryError, not from the per-cycle list that the cycle table
    // uses.
    const SmbCycle lastError = r.estimated ? r.summaryError : SmbCycle{};
    const bool est = r.estimated;
    printLine("  extract      purity " + percentFigure(last.extractPurity, lastError.extractPurity, est) +
              " " + A + ", recovery " + percentFigure(last.extractRecovery, lastError.extractRecovery, est));
    printLine("  raffinate    purity " + percentFigure(last.raffinatePurity, lastError.raffinatePurity, est) +
              " " + B + ", recovery " +
              percentFigure(last.raffinateRecovery, lastError.raffinateRecovery, est));
    // Met when the purity less its estimated error reaches the target, as
    // in a scan.
    const double none = std::numeric_limits<double>::quiet_NaN();
    // Without an estimate NaN is passed in place of the error, so that a default-constructed
    // figure is not taken for a real estimate.
    const bool extractOk = meetsPurity(last.extractPurity, est ? lastError.extractPurity : none, m.purityTarget);
    const bool raffinateOk =
        meetsPurity(last.raffinatePurity, est ? lastError.raffinatePurity : none, m.purityTarget);
    std::string verdict = "target       " + fmt("%g", 100.0 * m.purityTarget) + " % purity: ";
    // Each product that misses is named: if both do, the text reads "extract misses it, raffinate
    // misses it", and the comma is left out when only one does.
    if (extractOk && raffinateOk) verdict += "met in both products";
    else verdict += std::string(extractOk ? "" : "extract misses it") +
                    (!extractOk && !raffinateOk ? ", " : "") + (raffinateOk ? "" : "raffinate misses it");
    // A broken operating point is added whether or not the target was met, listing every broken
    // constraint separated by commas.
    if (!t.inside) {
        std::string broken;
        for (const auto& c : t.constraints)
            if (!c.holds) broken += (broken.empty() ? "" : ", ") + c.text;
        verdict += "; the operating point breaks " + broken;
    }
    printLine(verdict);
    // The plus signs separate the two components, A first, and are not sums to be carried out;
    // each product figure adds extract and raffinate for one component. The closure is shown
    // without its sign, while the products / fed - 1 figure keeps it.
    printLine("balance      " + std::string(direct ? "one interval" : "last cycle") + ": fed " +
              fmt("%.6g", last.fed[0]) + " + " + fmt("%.6g", last.fed[1]) + " mol, products " +
              fmt("%.6g", last.extractAmount[0] + last.raffinateAmount[0]) + " + " +
              fmt("%.6g", last.extractAmount[1] + last.raffinateAmount[1]) + " mol, held up " +
              fmt("%+.3g", last.inventoryChange[0]) + " / " + fmt("%+.3g", last.inventoryChange[1]) +
              " mol; closes to " + fmt("%.1e", std::fabs(last.balanceError)) +
              " (products / fed - 1 = " + fmt("%+.1e", last.productClosure) + ")");
}

}  // namespace

// Runs the command in order: the operating point, the solution, the report, then the files. The
// one SmbResult passes through every stage. Exit is with kExitFailed when a stage reports an
// error, with the code of finishReport when that is not kExitOk, and otherwise according to the
// steady state and the tolerance.
int runSmbCommand(const Settings& s, HostOptions& options, RunInfo& info, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record,
                  const EntryPoints& entries) {
    const SmbCase& m = s.smb;
    printSmbHeading(m);
    printHostLink(library, record, info);
    // The flows and the region are shown before the solution starts (the
    // library's messages come in as it runs); the solver takes them from
    // this result.
    SmbResult r = smbOperatingPoint(m);
    // An operating point that cannot be worked out ends the command here, before any solving and
    // before its flows are printed.
    if (!r.error.empty()) {
        fail(r.error);
        return kExitFailed;
    }
    printOperatingPoint(m, r);

    // Fifty communication intervals to a switch, so a switch time of 300 s gives 6 s. This is set
    // before the Watch is built, because the Watch is handed these options.
    options.communicationInterval = m.switchTime / 50.0;
    info.resetIntervals();
    Watch watch("smb", s.progress, options, info);
    // The solver works on the r that already holds the flows and the region, and adds its run,
    // errors and accuracy to it.
    solveSmb(m, SimContext{entries, watch.control}, r);
    // The progress bar is finished first, so that neither the error message nor the report is
    // printed while it is still open.
    watch.bar.finish();
    if (!r.error.empty()) {
        fail(r.error);
        return kExitFailed;
    }
    printSmbNumerics(m, r);
    printLine("");
    printSteadyState(m, r);
    printProducts(m, r);
    // The callback holds m and r by reference, so it must be called before this function returns.
    // It leaves the choice of folder to finishReport and supplies only the writing.
    const int code = finishReport(describeRunInfo(info, r.run, r.coarse, r.estimated, r.accuracy), sink, s.outputFolder,
                                  [&](const std::string& folder, std::vector<std::string>& files) {
                                      return writeSmbFiles(m, r, folder, files);
                                  });
    // A failure in finishReport comes before the verdicts below, so its code is the one returned
    // even if the run was also unsteady.
    if (code != kExitOk) return code;
    // A run that looked for the cyclic steady state and did not reach it
    // has failed, though its last figures are shown and written; a run of
    // the --cycles asked for has done what it was asked.
    if (!r.run.steady && m.cycles == 0) {
        fail("not at the cyclic steady state: " + r.run.notSteady);
        return kExitFailed;
    }
    // Applies only if a tolerance was requested; the figures have been printed by now, and the
    // shortfall text says what was missed.
    if (r.accuracy.requested && !r.accuracy.met) {
        fail("the figures do not meet the tolerance " + fmt("%g", r.accuracy.tolerance) + ": " + r.accuracy.shortfall);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace morvane::sim
