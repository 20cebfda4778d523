// SPDX-License-Identifier: Apache-2.0
// The column command: a pulse through one packed column, its summary on
// the standard output (peaks against their reference, the error
// estimate, the run information) and its files (the outlet and the peaks
// as CSV, the chromatogram as SVG).
#include "app.h"

#include "options.h"
#include "report.h"
#include "summary.h"
#include <morvane/sim/column.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

// Writes the outlet, the measured outlet if there is one, the peaks and the chromatogram, in that
// order. The first failure returns its message and skips the rest; an empty string means success.
// A path joins `files` only once its file is written, so after a failure the list still names the
// finished ones.
std::string writeColumnFiles(const ColumnCase& c, const ColumnResult& r, const std::string& folder,
                             std::vector<std::string>& files) {
    {
        // Header and columns grow in step, so each name stays above its data. Components A and B
        // with an estimate give five columns: time, A, A's error, B, B's error. Without one,
        // outletError is not read and three remain.
        std::vector<std::string> header{"time_s"};
        std::vector<std::vector<double>> cols{r.run.times};
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            header.push_back(c.names[k] + "_mol_m3");
            cols.push_back(r.run.outlet[k]);
            if (r.estimated) {
                header.push_back(c.names[k] + "_error_mol_m3");
                cols.push_back(r.outletError[k]);
            }
        }
        const std::string path = joinPath(folder, kColumnOutletFile);
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    if (!r.measured.empty()) {
        // The outlet as measured, in the same layout without the errors:
        // what a fit reads back.
        std::vector<std::string> header{"time_s"};
        std::vector<std::vector<double>> cols{r.run.times};
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            header.push_back(c.names[k] + "_mol_m3");
            cols.push_back(r.measured[k]);
        }
        const std::string path = joinPath(folder, kColumnMeasuredFile);
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, kColumnPeaksFile);
        // The order here has to match the fprintf below, value for value. There are 16 fixed
        // columns and two more per component, so a case with two components has 20.
        std::vector<std::string> header{
            "component", "henry", "analytic_moment_s", "moment_s", "moment_error_s", "relative_error",
            "peak_time_s", "peak_time_error_s", "peak_height_mol_m3", "peak_height_error_mol_m3",
            "window_start_s", "window_start_error_s", "window_end_s", "window_end_error_s",
            "recovery", "recovery_error"};
        for (const std::string& n : c.names) {
            header.push_back("fraction_" + n);
            header.push_back("fraction_" + n + "_error");
        }
        // Figures to ten digits, their estimated errors to three.
        const std::string written = writeFile(path, [&](std::FILE* f) {
            writeCsvHeader(f, header);
            for (std::size_t k = 0; k < r.run.peaks.size(); ++k) {
                const PeakReport& p = r.run.peaks[k];
                // Without an estimate r.errors is not indexed; a default PeakReport fills the
                // error columns, so the number of columns does not depend on the estimate.
                const PeakReport e = r.estimated ? r.errors[k] : PeakReport{};
                std::fprintf(f, "%s,%.10g,%.10g,%.10g,%.3g,%.6e,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g",
                             p.name.c_str(), c.henry[k], p.analyticMoment, p.moment, e.moment,
                             p.relativeError, p.peakTime, e.peakTime, p.peakHeight, e.peakHeight,
                             p.windowStart, e.windowStart, p.windowEnd, e.windowEnd, p.recovery, e.recovery);
                // The error list may be shorter than the fractions, as it can be without an
                // estimate; a missing entry is written as 0 to keep the row complete.
                for (std::size_t j = 0; j < p.fraction.size(); ++j)
                    std::fprintf(f, ",%.10g,%.3g", p.fraction[j], j < e.fraction.size() ? e.fraction[j] : 0.0);
                std::fprintf(f, "\n");
            }
        });
        if (!written.empty()) return written;
        files.push_back(path);
    }
    Plot plot;
    plot.title = "Outlet of the column (" +
                 std::string(c.kinetics == KineticsKind::LinearDrivingForce ? "linear driving force"
                                                                            : "equilibrium-dispersive") +
                 ", " + r.run.method + ")";
    plot.xLabel = "time [s]";
    plot.yLabel = "outlet concentration [mol/m3]";
    // Curves and markers are both indexed by component, so run.outlet and run.peaks must follow
    // the order of c.names. Each marker stands at the reference moment, not at the computed one,
    // so the plot shows how far the peak lies from it.
    for (std::size_t k = 0; k < c.names.size(); ++k)
        plot.series.push_back({c.names[k], r.run.times, r.run.outlet[k], false, false});
    for (std::size_t k = 0; k < c.names.size(); ++k)
        plot.markers.push_back({r.run.peaks[k].analyticMoment, "t1 " + c.names[k]});
    const std::string path = joinPath(folder, kColumnChromatogramFile);
    if (std::string e = writeSvg(path, plot); !e.empty()) return e;
    files.push_back(path);
    return "";
}

// Prints one block per component from the same reports that writeColumnFiles puts in the peaks
// file. `est` goes along to the formatting helpers, and r.errors is read only when it is set.
void printPeaks(const ColumnCase& c, const ColumnResult& r) {
    const bool est = r.estimated;
    const ColumnRun& run = r.run;
    for (std::size_t k = 0; k < run.peaks.size(); ++k) {
        const PeakReport& p = run.peaks[k];
        const PeakReport e = est ? r.errors[k] : PeakReport{};
        const bool linear = r.reference == MomentReference::Linear;
        // For a linear isotherm the initial slope is the constant K itself. For the others it
        // holds only towards zero concentration, hence the different label.
        printLine("  " + p.name + " (" + (linear ? "K = " : "initial slope ") +
                  fmt("%g", makeIsotherm(c.henry, c.isotherm).initialSlope(k)) + ")");
        // With no reference that holds for the case, the analytic moment appears only as the
        // linear limit and no relative difference is printed, since it would look like an error of
        // the solver.
        if (r.reference == MomentReference::None)
            printLine("    first moment   " + figure(p.moment, e.moment, est, "%.3f") + " s (linear limit " +
                      fmt("%.3f", p.analyticMoment) + " s)");
        else
            printLine("    first moment   " + figure(p.moment, e.moment, est, "%.3f") + " s (" +
                      (linear ? "analytic " : "ideal column ") + fmt("%.3f", p.analyticMoment) +
                      " s; relative difference " + fmt("%+.2e", p.relativeError) + ")");
        printLine("    peak           " + figure(p.peakHeight, e.peakHeight, est, "%.4g") + " mol/m3 at " +
                  figure(p.peakTime, e.peakTime, est, "%.1f") + " s");
        // A start time of zero or less marks a window that never opened, so its times are left out
        // and only the threshold is shown.
        if (p.windowStart > 0.0)
            printLine("    window         " + figure(p.windowStart, e.windowStart, est, "%.1f") + " to " +
                      figure(p.windowEnd, e.windowEnd, est, "%.1f") + " s above " +
                      fmt("%g", r.thresholds[k]) + " mol/m3");
        else
            printLine("    window         not reached (threshold " + fmt("%g", r.thresholds[k]) + " mol/m3)");
        printLine("    recovery       " + figure(p.recovery, e.recovery, est, "%.5f"));
        // The make-up of a window says something only when there is another component to share it
        // and the window did open.
        if (run.peaks.size() > 1 && p.windowStart > 0.0) {
            std::string line = "    in its window  ";
            for (std::size_t j = 0; j < p.fraction.size(); ++j)
                line += (j ? ", " : "") + c.names[j] + " " +
                        percentFigure(p.fraction[j], est ? e.fraction[j] : 0.0, est);
            printLine(line + " (SU55IF_FRACCALC)");
        }
    }
}

}  // namespace

// Describes the case, solves it, prints the report and leaves the files to finishReport. A failed
// solve returns before any result file is written. An unmet tolerance is different: the report and
// the files are still produced, and only the exit status tells.
int runColumnCommand(const Settings& s, HostOptions& options, RunInfo& info, const HostSink& sink,
                     const Library& library, const DLLInitializationData& record,
                     const EntryPoints& entries) {
    const ColumnCase& c = s.column;
    const bool kinetic = c.kinetics == KineticsKind::LinearDrivingForce;
    printLine(std::string("morvane-sim column: ") +
              (kinetic ? "linear driving force with film resistance" : "equilibrium-dispersive model") +
              ", " + std::to_string(c.henry.size()) + " component" + (c.henry.size() > 1 ? "s" : "") +
              ", " + (c.isotherm.kind == IsothermKind::Linear ? std::string("linear")
                                                               : isothermName(c.isotherm.kind)) +
              " isotherm" + (c.henry.size() > 1 ? "s" : ""));
    printHostLink(library, record, info);

    // This is the object that run() gave to linkHost, so the interval has to be set before the
    // solve starts.
    options.communicationInterval = c.sampleInterval;
    info.resetIntervals();
    // The solver works with watch.control, so the watch has to outlive the call. The bar is
    // finished before the next report line is printed.
    Watch watch("column", s.progress, options, info);
    // A failure reported by the solver comes back in r.error. It is tested only after the column
    // and feed lines, so the user sees which case failed.
    const ColumnResult r = solveColumn(c, SimContext{entries, watch.control});
    watch.bar.finish();
    const double F = r.phaseRatio;
    const double u = columnVelocity(c);
    // A given Peclet number is shown as it is; otherwise it is u L / D. With u = 0.001 m/s, L =
    // 0.1 m and D = 1e-7 m2/s that is 1000. With neither number above zero it is infinite, which
    // also avoids a division by zero.
    printLine("column       L = " + fmt("%g", c.length) + " m, u = " + fmt("%g", u) + " m/s (interstitial" +
              (c.flow > 0.0 ? ", from Q = " + fmt("%g", c.flow) + " m3/s and d = " + fmt("%g", c.diameter) + " m" : "") +
              "), eps = " + fmt("%g", c.porosity) + " (F = " + fmt("%.4g", F) +
              "), D = " + fmt("%g", dispersionAt(c.dispersion, c.peclet, u, c.length)) + " m2/s, Pe = " +
              fmt("%.4g", c.peclet > 0 ? c.peclet
                          : c.dispersion > 0 ? u * c.length / c.dispersion : INFINITY));
    printLine("feed         pulse of " + fmt("%g", c.pulse) + " s, " + list(c.feed) + " mol/m3 of " +
              joined(c.names) + "; " + describeIsotherm(c.henry, c.isotherm));
    // The film figures come from the result, so both branches need a solve without error. Rates
    // given in the case are listed for the components; otherwise the coefficient is shown with the
    // first component's rate. For a sphere the area per volume is 3 / rp, so kf = 1e-5 m/s and rp
    // = 5e-5 m give 0.6 1/s.
    if (kinetic && r.error.empty() && !c.filmRate.empty())
        printLine("film         kf a = " + list(r.filmRate, "%.4g") + " 1/s (given)");
    else if (kinetic && r.error.empty())
        printLine("film         PFILMMTC: kf = " + fmt("%.4g", r.filmCoefficient) + " m/s (rp = " +
                  fmt("%g", c.particleRadius) + " m, Dm = " + fmt("%g", c.diffusivity) +
                  " m2/s, mu = " + fmt("%g", c.viscosity) + " Pa s, rho = " + fmt("%g", c.density) +
                  " kg/m3); 3 kf / rp = " + fmt("%.4g", r.filmRate.empty() ? 0.0 : r.filmRate[0]) + " 1/s");
    if (!r.error.empty()) {
        fail(r.error);
        return kExitFailed;
    }
    const ColumnRun& run = r.run;
    printLine("numerics     " + describeNumerics(run.numerics));
    // A step above zero means a fixed time step with the outlet taken at every step; otherwise the
    // samples lie sampleInterval apart.
    printLine("             " + describeCounts(run.counts, run.numerics.integrator) +
              (run.step > 0.0 ? ", dt = " + fmt("%.4g", run.step) + " s" : "") + "; outlet sampled " +
              (run.step > 0.0 ? "every step" : "every " + fmt("%g", run.sampleInterval) + " s") + " (" +
              fmt("%.3f", run.seconds) + " s)");
    // The sampling interval is added to a refinement step for BDF only; for other integrators the
    // grid describes it.
    printAccuracy(r.accuracy, r.seconds, [](const RefinementStep& step) {
        return describeGrid(step.numerics) + (step.numerics.integrator == IntegratorKind::Bdf
                                                  ? ", every " + fmt("%g", step.sampleInterval) + " s"
                                                  : std::string());
    });
    if (r.estimated)
        printEstimate(r.scale, run.numerics, r.coarse, r.errorFloor);
    else
        printLine("estimate     none (--no-estimate)");
    printLine("run          until t = " + fmt("%.1f", r.endTime) + " s; windows open at " +
              list(r.thresholds) + " mol/m3");
    printLine("");
    printPeaks(c, r);
    printLine("");

    // Relative errors carry a sign, so their size is compared. All three maxima start at 0, and
    // worstOutlet stays there when there are no outlet errors.
    double worst = 0.0, peak = 0.0, worstOutlet = 0.0;
    for (const PeakReport& p : run.peaks) {
        worst = std::max(worst, std::fabs(p.relativeError));
        peak = std::max(peak, p.peakHeight);
    }
    for (const auto& e : r.outletError)
        for (double v : e) worstOutlet = std::max(worstOutlet, v);
    // Only the linear reference has a criterion, and it changes the printed words, not the exit
    // status. With L/u = 100 s, F = 1.5, K = 2 and tp = 10 s the formula gives 100 * 4 + 5 = 405
    // s. A largest error of 2.5e-3 passes and 6e-3 does not.
    if (r.reference == MomentReference::Linear)
        printLine("check        first moment against (L/u)(1 + F K) + tp/2: largest |relative error| " +
                  fmt("%.2e", worst) + (worst <= 5e-3 ? " (within 0.5 %)" : " (NOT within 0.5 %)"));
    else if (r.reference == MomentReference::Ideal)
        printLine("check        against the ideal column of equilibrium theory: the front, " +
                  fmt("%.4g", r.idealFrontHeight) + " mol/m3, arrives at " + fmt("%.2f", r.idealFront) +
                  " s, the dispersed rear ends at " + fmt("%.2f", r.idealTail) +
                  " s; first moment's relative difference " + fmt("%.2e", worst) +
                  " (dispersion and mass transfer move it; no criterion)");
    else
        printLine("check        none: the first moments of a linear column do not hold for coupled "
                  "nonlinear isotherms (their linear limits are shown)");
    // A highest peak of zero would make the ratio meaningless, so the line is left out then.
    if (r.estimated && peak > 0.0)
        printLine("outlet       largest estimated error " + fmt("%.2g", worstOutlet) + " mol/m3, " +
                  fmt("%.2g", worstOutlet / peak) + " of the highest peak");
    // Concentrations below zero are a defect of the grid at a front, never
    // a result: said where they pass the tolerance (or 1e-4 of the highest
    // peak without one).
    const double allowed = (r.accuracy.requested ? r.accuracy.tolerance : kDefaultTolerance) * peak;
    // The limit is scaled by the highest peak of all components, not by each one's own. With a
    // tolerance of 1e-4 and a peak of 2 mol/m3 it is 2e-4, so a lowest value of -5e-4 is reported,
    // as 2.5e-4 of the peak. Each outlet needs at least one sample, since the minimum is
    // dereferenced. The message leaves the exit status alone.
    for (std::size_t k = 0; k < run.outlet.size(); ++k) {
        const double lowest = *std::min_element(run.outlet[k].begin(), run.outlet[k].end());
        if (peak > 0.0 && -lowest > allowed)
            printLine("defect       the outlet of " + c.names[k] + " falls to " + fmt("%.3g", lowest) +
                      " mol/m3, below zero by " + fmt("%.2g", -lowest / peak) +
                      " of the highest peak: the grid does not resolve its fronts" +
                      (r.accuracy.requested ? "" : " (more elements or cells, or --tol)"));
    }
    const int code = finishReport(describeRunInfo(info, r.run, r.coarse, r.estimated, r.accuracy), sink,
                                  s.outputFolder, [&](const std::string& folder, std::vector<std::string>& files) {
                                      return writeColumnFiles(c, r, folder, files);
                                  });
    // Tested last, so the files are there to look at even when the tolerance was missed. Only a
    // status of kExitOk is replaced; any other code from finishReport is returned unchanged.
    if (code == kExitOk && r.accuracy.requested && !r.accuracy.met) {
        fail("the figures do not meet the tolerance " + fmt("%g", r.accuracy.tolerance) + ": " + r.accuracy.shortfall);
        return kExitFailed;
    }
    return code;
}

}  // namespace morvane::sim
