// SPDX-License-Identifier: Apache-2.0
// The program: arguments, library, host link, the chosen problem, and the
// report of its results (summary, CSV files, SVG plots).  The solvers tell
// of their progress and their steps through a RunControl; this file turns
// those into the progress bar and the host's clock, which the library's
// run information reads back.
#include "app.h"

#include "options.h"
#include <morvane/sim/column.h>
#include <morvane/sim/hostlink.h>
#include <morvane/sim/library.h>
#include "report.h"
#include <morvane/sim/scan.h>
#include <morvane/sim/smb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

void printLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

std::string pad(std::string s, std::size_t width) {
    // Width in characters on the screen: the two bytes of "±" take one.
    std::size_t shown = 0;
    for (unsigned char ch : s) shown += (ch & 0xC0) != 0x80;
    if (shown < width) s.append(width - shown, ' ');
    return s;
}

std::string list(const std::vector<double>& v, const char* format = "%g") {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + fmt(format, v[i]);
    return s;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (std::size_t k = 0; k < names.size(); ++k) s += (k ? "," : "") + names[k];
    return s;
}


// A figure with its estimate, or alone when there is none.
std::string figure(double value, double error, bool estimated, const char* plain = "%.6g") {
    return estimated ? withError(value, error) : fmt(plain, value);
}
std::string percentFigure(double fraction, double error, bool estimated) {
    return (estimated ? withError(100.0 * fraction, 100.0 * error) : fmt("%.3f", 100.0 * fraction)) + " %";
}

void fail(const std::string& e) { std::fprintf(stderr, "morvane-sim: %s\n", e.c_str()); }

// The isotherm's parameters for the summary.
std::string describeIsotherm(const std::vector<double>& henry, const IsothermOptions& iso) {
    switch (iso.kind) {
    case IsothermKind::Linear: return "Henry coefficients " + list(henry);
    case IsothermKind::Langmuir:
        return "competitive Langmuir, H " + list(henry) + ", b " + list(iso.affinity) + " m3/mol";
    case IsothermKind::BiLangmuir:
        return "bi-Langmuir, H " + list(henry) + ", b " + list(iso.affinity) + " m3/mol; second site H' " +
               list(iso.henry2) + ", b' " + list(iso.affinity2) + " m3/mol";
    }
    return "";
}

// Loads the library from the first place that has it.
bool loadLibrary(Library& library, const std::string& explicitPath, std::string& tried) {
    for (const std::string& place : librarySearchPath(explicitPath)) {
        if (library.load(place)) return true;
        tried += "\n  " + place + ": " + library.error();
    }
    return false;
}

void printHostLink(const Library& library, const DLLInitializationData& record,
                   const RunInfo& info) {
    printLine("library      " + library.path());
    printLine("host link    HXInitialize accepted the host's record (version " +
              std::to_string(record.version) + ": message sink and options handler)");
    if (info.modesAvailable())
        printLine("             run mode " + fmt("%g", info.runMode) + " and solution mode " +
                  fmt("%g", info.solutionMode) +
                  " read back through SU55IF_GTRNMOD and SU55IF_SPSOLMOD");
    else
        printLine("             (SU55IF_GTRNMOD / SU55IF_SPSOLMOD not exported: modes not read back)");
}

void printMessages(const HostSink& sink) {
    if (sink.messages().empty()) {
        printLine("messages     none from the library");
        return;
    }
    printLine("messages     " + std::to_string(sink.messages().size()) +
              " from the library (shown above as they arrived):");
    for (const auto& m : sink.messages())
        printLine("             code " + formatCode(m.code) + ": " +
                  (m.lines.empty() ? std::string() : m.lines.front()) +
                  (m.lines.size() > 1 ? " ..." : ""));
}

std::string describeCounts(const IntegratorCounts& c, IntegratorKind kind) {
    std::string s = std::to_string(c.steps) + " steps";
    if (kind == IntegratorKind::Bdf)
        s += " (" + fmt("%.3g", c.smallestStep) + " to " + fmt("%.3g", c.largestStep) + " s), " +
             std::to_string(c.residuals) + " residuals, " + std::to_string(c.setups) +
             " factorisations";
    return s;
}

void printFiles(const std::vector<std::string>& written) {
    if (written.empty()) return;
    printLine("files        " + written.front());
    for (std::size_t i = 1; i < written.size(); ++i) printLine("             " + written[i]);
}

// How the error estimates were made: the two coarser solutions and the
// ratio of their differences.
template <class Run>
void printEstimate(const EstimateScale& scale, const Numerics& numerics, const Run (&coarse)[2]) {
    printLine("estimate     each figure \xc2\xb1 " + fmt("%g", kSafety) + " |reported - first coarser| / (r - 1), r = " +
              fmt("%.3g", scale.ratio) + " (observed " + fmt("%.3g", scale.observed) +
              ", held to [1.5, " + fmt("%g", coarseningRatio(numerics)) + "]); coarser solutions:");
    for (const Run& run : coarse)
        printLine("             " + describeNumerics(run.numerics) + " (" + fmt("%.3f", run.seconds) + " s)");
}

// What SU55IF_SIMINFO saw of the host's clock, against the steps of every
// solution the host integrated.
template <class Run>
std::string describeRunInfo(const RunInfo& info, const Run& run, const Run (&coarse)[2], bool estimated) {
    double smallest = run.counts.smallestStep, largest = run.counts.largestStep;
    if (estimated)
        for (const Run& c : coarse) {
            smallest = std::min(smallest, c.counts.smallestStep);
            largest = std::max(largest, c.counts.largestStep);
        }
    return info.describe(smallest, largest);
}

// What the host does while a solver runs: the progress bar, and at every
// step its clock for the library's run information.
struct Watch {
    Progress bar;
    RunControl control;
    Watch(const std::string& label, bool enabled, HostOptions& options, RunInfo& info)
        : bar(label, enabled) {
        control.onProgress([this](double fraction, const std::string& note) { bar.update(fraction, note); });
        control.onStep([&options, &info](double t, double) {
            options.time = t;
            info.sample();
        });
    }
};

// ---------------------------------------------------------------------------
// Column

std::string writeColumnFiles(const ColumnCase& c, const ColumnResult& r, const std::string& folder,
                             std::vector<std::string>& files) {
    {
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
        const std::string path = joinPath(folder, "column-outlet.csv");
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, "column-peaks.csv");
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return "cannot write " + path;
        std::fprintf(f, "component,henry,analytic_moment_s,moment_s,moment_error_s,relative_error,"
                        "peak_time_s,peak_time_error_s,peak_height_mol_m3,peak_height_error_mol_m3,"
                        "window_start_s,window_start_error_s,window_end_s,window_end_error_s,"
                        "recovery,recovery_error");
        for (const std::string& n : c.names) std::fprintf(f, ",fraction_%s,fraction_%s_error", n.c_str(), n.c_str());
        std::fprintf(f, "\n");
        for (std::size_t k = 0; k < r.run.peaks.size(); ++k) {
            const PeakReport& p = r.run.peaks[k];
            const PeakReport e = r.estimated ? r.errors[k] : PeakReport{};
            std::fprintf(f, "%s,%.10g,%.10g,%.10g,%.3g,%.6e,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g,%.10g,%.3g",
                         p.name.c_str(), c.henry[k], p.analyticMoment, p.moment, e.moment,
                         p.relativeError, p.peakTime, e.peakTime, p.peakHeight, e.peakHeight,
                         p.windowStart, e.windowStart, p.windowEnd, e.windowEnd, p.recovery, e.recovery);
            for (std::size_t j = 0; j < p.fraction.size(); ++j)
                std::fprintf(f, ",%.10g,%.3g", p.fraction[j], j < e.fraction.size() ? e.fraction[j] : 0.0);
            std::fprintf(f, "\n");
        }
        const bool ok = std::fclose(f) == 0;
        if (!ok) return "cannot write " + path;
        files.push_back(path);
    }
    Plot plot;
    plot.title = "Outlet of the column (" +
                 std::string(c.kinetics == KineticsKind::LinearDrivingForce ? "linear driving force"
                                                                            : "equilibrium-dispersive") +
                 ", " + r.run.method + ")";
    plot.xLabel = "time [s]";
    plot.yLabel = "outlet concentration [mol/m3]";
    for (std::size_t k = 0; k < c.names.size(); ++k)
        plot.series.push_back({c.names[k], r.run.times, r.run.outlet[k], false, false});
    for (std::size_t k = 0; k < c.names.size(); ++k)
        plot.markers.push_back({r.run.peaks[k].analyticMoment, "t1 " + c.names[k]});
    const std::string path = joinPath(folder, "column-chromatogram.svg");
    if (std::string e = writeSvg(path, plot); !e.empty()) return e;
    files.push_back(path);
    return "";
}

void printPeaks(const ColumnCase& c, const ColumnResult& r) {
    const bool est = r.estimated;
    const ColumnRun& run = r.run;
    for (std::size_t k = 0; k < run.peaks.size(); ++k) {
        const PeakReport& p = run.peaks[k];
        const PeakReport e = est ? r.errors[k] : PeakReport{};
        const bool linear = r.reference == MomentReference::Linear;
        printLine("  " + p.name + " (" + (linear ? "K = " : "initial slope ") +
                  fmt("%g", makeIsotherm(c.henry, c.isotherm).initialSlope(k)) + ")");
        if (r.reference == MomentReference::None)
            printLine("    first moment   " + figure(p.moment, e.moment, est, "%.3f") + " s (linear limit " +
                      fmt("%.3f", p.analyticMoment) + " s)");
        else
            printLine("    first moment   " + figure(p.moment, e.moment, est, "%.3f") + " s (" +
                      (linear ? "analytic " : "ideal column ") + fmt("%.3f", p.analyticMoment) +
                      " s; relative difference " + fmt("%+.2e", p.relativeError) + ")");
        printLine("    peak           " + figure(p.peakHeight, e.peakHeight, est, "%.4g") + " mol/m3 at " +
                  figure(p.peakTime, e.peakTime, est, "%.1f") + " s");
        if (p.windowStart > 0.0)
            printLine("    window         " + figure(p.windowStart, e.windowStart, est, "%.1f") + " to " +
                      figure(p.windowEnd, e.windowEnd, est, "%.1f") + " s above " +
                      fmt("%g", r.thresholds[k]) + " mol/m3");
        else
            printLine("    window         not reached (threshold " + fmt("%g", r.thresholds[k]) + " mol/m3)");
        printLine("    recovery       " + figure(p.recovery, e.recovery, est, "%.5f"));
        if (run.peaks.size() > 1 && p.windowStart > 0.0) {
            std::string line = "    in its window  ";
            for (std::size_t j = 0; j < p.fraction.size(); ++j)
                line += (j ? ", " : "") + c.names[j] + " " +
                        percentFigure(p.fraction[j], est ? e.fraction[j] : 0.0, est);
            printLine(line + " (SU55IF_FRACCALC)");
        }
    }
}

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

    options.communicationInterval = c.sampleInterval;
    info.resetIntervals();
    Watch watch("column", s.progress, options, info);
    const ColumnResult r = solveColumn(c, SimContext{entries, watch.control});
    watch.bar.finish();
    const double F = r.phaseRatio;
    printLine("column       L = " + fmt("%g", c.length) + " m, u = " + fmt("%g", c.velocity) +
              " m/s (interstitial), eps = " + fmt("%g", c.porosity) + " (F = " + fmt("%.4g", F) +
              "), D = " + fmt("%g", c.dispersion) + " m2/s, Pe = " +
              fmt("%.4g", c.dispersion > 0 ? c.velocity * c.length / c.dispersion : INFINITY));
    printLine("feed         pulse of " + fmt("%g", c.pulse) + " s, " + list(c.feed) + " mol/m3 of " +
              joined(c.names) + "; " + describeIsotherm(c.henry, c.isotherm));
    if (kinetic && r.error.empty())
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
    printLine("             " + describeCounts(run.counts, run.numerics.integrator) +
              (run.step > 0.0 ? ", dt = " + fmt("%.4g", run.step) + " s" : "") + "; outlet sampled " +
              (run.step > 0.0 ? "every step" : "every " + fmt("%g", c.sampleInterval) + " s") + " (" +
              fmt("%.3f", run.seconds) + " s)");
    if (r.estimated)
        printEstimate(r.scale, c.numerics, r.coarse);
    else
        printLine("estimate     none (--no-estimate)");
    printLine("run          until t = " + fmt("%.1f", r.endTime) + " s; windows open at " +
              list(r.thresholds) + " mol/m3");
    printLine("");
    printPeaks(c, r);
    printLine("");

    double worst = 0.0, peak = 0.0, worstOutlet = 0.0;
    for (const PeakReport& p : run.peaks) {
        worst = std::max(worst, std::fabs(p.relativeError));
        peak = std::max(peak, p.peakHeight);
    }
    for (const auto& e : r.outletError)
        for (double v : e) worstOutlet = std::max(worstOutlet, v);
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
    if (r.estimated && peak > 0.0)
        printLine("outlet       largest estimated error " + fmt("%.2g", worstOutlet) + " mol/m3, " +
                  fmt("%.2g", worstOutlet / peak) + " of the highest peak");
    if (const std::string d = describeRunInfo(info, r.run, r.coarse, r.estimated); !d.empty())
        printLine("run info     " + d);
    printMessages(sink);

    std::vector<std::string> files;
    if (std::string e = makeFolder(s.outputFolder); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    if (std::string e = writeColumnFiles(c, r, s.outputFolder, files); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    printFiles(files);
    return kExitOk;
}

// ---------------------------------------------------------------------------
// Simulated moving bed

std::string writeSmbFiles(const SmbCase& m, const SmbResult& r, const std::string& folder,
                          std::vector<std::string>& files) {
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const SmbRun& run = r.run;
    {
        const std::vector<std::string> names{
            "extract_purity", "raffinate_purity", "extract_recovery", "raffinate_recovery",
            "extract_" + A + "_mol", "extract_" + B + "_mol", "raffinate_" + A + "_mol",
            "raffinate_" + B + "_mol"};
        std::vector<std::string> header{"cycle", "intervals"};
        for (const std::string& n : names) {
            header.push_back(n);
            header.push_back(n + "_error");
        }
        for (const char* n : {"mass_balance_error", "product_closure", "css_change"}) header.emplace_back(n);
        std::vector<std::vector<double>> cols(header.size());
        for (std::size_t i = 0; i < run.cycles.size(); ++i) {
            const SmbCycle& c = run.cycles[i];
            const SmbCycle e = r.estimated && i < r.errors.size() ? r.errors[i] : SmbCycle{};
            const double v[8] = {c.extractPurity, c.raffinatePurity, c.extractRecovery,
                                 c.raffinateRecovery, c.extractAmount[0], c.extractAmount[1],
                                 c.raffinateAmount[0], c.raffinateAmount[1]};
            const double w[8] = {e.extractPurity, e.raffinatePurity, e.extractRecovery,
                                 e.raffinateRecovery, e.extractAmount[0], e.extractAmount[1],
                                 e.raffinateAmount[0], e.raffinateAmount[1]};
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
        const std::string path = joinPath(folder, "smb-cycles.csv");
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, "smb-products.csv");
        if (std::string e = writeCsv(path, {"time_s", "extract_" + A + "_mol_m3", "extract_" + B + "_mol_m3",
                                            "raffinate_" + A + "_mol_m3", "raffinate_" + B + "_mol_m3"},
                                     {run.historyTime, run.extractHistory[0], run.extractHistory[1],
                                      run.raffinateHistory[0], run.raffinateHistory[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, "smb-profile.csv");
        if (std::string e = writeCsv(path, {"position_m", "column", A + "_mol_m3", B + "_mol_m3"},
                                     {run.profileZ, run.profileColumn, run.profile[0], run.profile[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        Plot plot;
        plot.title = m.steady == SteadyMethod::Direct
                         ? std::string("Axial profile at the cyclic steady state, end of a switch interval")
                         : "Axial profile at the end of cycle " +
                               std::to_string(run.cycles.empty() ? 0 : run.cycles.back().cycle);
        plot.xLabel = "position along the loop from the desorbent inlet [m]";
        plot.yLabel = "concentration [mol/m3]";
        plot.xMin = 0.0;
        int64_t columns = 0;
        for (int64_t n : m.layout) columns += n;
        plot.xMax = static_cast<double>(columns) * m.length;
        plot.series.push_back({A, run.profileZ, run.profile[0], false, false});
        plot.series.push_back({B, run.profileZ, run.profile[1], false, false});
        const char* names[4] = {"desorbent", "extract", "feed", "raffinate"};
        for (int k = 0; k < 4; ++k) plot.markers.push_back({run.portPlace[k], names[k]});
        const std::string path = joinPath(folder, "smb-profile.svg");
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    if (m.steady == SteadyMethod::Transient) {
        Plot plot;
        plot.title = "Product purities cycle by cycle";
        plot.xLabel = "cycle";
        plot.yLabel = "purity [%]";
        plot.yFromZero = false;
        plot.integerX = true;
        Series ext{"extract (" + A + ")", {}, {}, false, true};
        Series raf{"raffinate (" + B + ")", {}, {}, false, true};
        Series target{"target " + fmt("%g", 100.0 * m.purityTarget) + " %", {}, {}, true, false};
        for (const SmbCycle& c : run.cycles) {
            ext.x.push_back(static_cast<double>(c.cycle));
            ext.y.push_back(100.0 * c.extractPurity);
            raf.x.push_back(static_cast<double>(c.cycle));
            raf.y.push_back(100.0 * c.raffinatePurity);
        }
        if (!run.cycles.empty()) {
            target.x = {1.0, static_cast<double>(run.cycles.back().cycle)};
            target.y = {100.0 * m.purityTarget, 100.0 * m.purityTarget};
        }
        plot.series = {ext, raf, target};
        const std::string path = joinPath(folder, "smb-purity.svg");
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    return "";
}

void printCycles(const SmbResult& r) {
    const bool est = r.estimated;
    printLine("  cycle  extract purity       raffinate purity     extract recovery     "
              "raffinate recovery   mass balance  profile change");
    const std::size_t n = r.run.cycles.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (n > 24 && i >= 8 && i + 12 < n) {
            if (i == 8) printLine("  ...");
            continue;
        }
        const SmbCycle& c = r.run.cycles[i];
        const SmbCycle e = est && i < r.errors.size() ? r.errors[i] : SmbCycle{};
        printLine("  " + pad(std::to_string(c.cycle), 6) + " " +
                  pad(percentFigure(c.extractPurity, e.extractPurity, est), 20) + " " +
                  pad(percentFigure(c.raffinatePurity, e.raffinatePurity, est), 20) + " " +
                  pad(percentFigure(c.extractRecovery, e.extractRecovery, est), 20) + " " +
                  pad(percentFigure(c.raffinateRecovery, e.raffinateRecovery, est), 20) + " " +
                  pad(fmt("%+.1e", c.balanceError), 13) + " " + fmt("%.2e", c.change));
    }
}

int runSmbCommand(const Settings& s, HostOptions& options, RunInfo& info, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record,
                  const EntryPoints& entries) {
    const SmbCase& m = s.smb;
    int64_t columns = 0;
    for (int64_t n : m.layout) columns += n;
    const std::string layout = std::to_string(m.layout[0]) + "-" + std::to_string(m.layout[1]) +
                               "-" + std::to_string(m.layout[2]) + "-" + std::to_string(m.layout[3]);
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const bool kinetic = m.kinetics == KineticsKind::LinearDrivingForce;
    const bool linear = m.isotherm.kind == IsothermKind::Linear;
    printLine("morvane-sim smb: four-zone simulated moving bed, " + std::to_string(columns) +
              " columns (" + layout + "), " + A + " to the extract, " + B + " to the raffinate" +
              (linear && !kinetic ? std::string()
                                  : std::string("; ") +
                                        (kinetic ? "linear driving force" : "equilibrium-dispersive") +
                                        ", " + isothermName(m.isotherm.kind) + " isotherms"));
    printHostLink(library, record, info);
    const SmbFlows f = smbFlows(m);
    printLine("columns      L = " + fmt("%g", m.length) + " m, d = " + fmt("%g", m.diameter) +
              " m, eps = " + fmt("%g", m.porosity) + ", D = " + fmt("%g", m.dispersion) + " m2/s; " +
              (linear ? "KA = " + fmt("%g", m.henry[0]) + " (" + A + "), KB = " + fmt("%g", m.henry[1]) +
                            " (" + B + ")"
                      : describeIsotherm(m.henry, m.isotherm) + " (" + A + ", " + B + ")") +
              "; feed " + list(m.feed) + " mol/m3");
    printLine("flows        zones I-IV " + fmt("%.4g", f.zone[0]) + ", " + fmt("%.4g", f.zone[1]) + ", " +
              fmt("%.4g", f.zone[2]) + ", " + fmt("%.4g", f.zone[3]) + " m3/s; desorbent " +
              fmt("%.4g", f.desorbent) + ", extract " + fmt("%.4g", f.extract) + ", feed " +
              fmt("%.4g", f.feed) + ", raffinate " + fmt("%.4g", f.raffinate) +
              " m3/s; switch every " + fmt("%g", m.switchTime) + " s");
    const TriangleCheck t = triangleCheck(m, f);
    printLine(std::string(linear ? "triangle" : "region  ") + "     m1..m4 = " + fmt("%.4f", f.m[0]) +
              ", " + fmt("%.4f", f.m[1]) + ", " + fmt("%.4f", f.m[2]) + ", " + fmt("%.4f", f.m[3]) +
              " against " + t.heading + ":");
    if (t.region.basis == RegionBasis::Langmuir) {
        const SeparationRegion& g = t.region;
        auto point = [](const RegionPoint& p) { return "(" + fmt("%.4f", p.m2) + ", " + fmt("%.4f", p.m3) + ")"; };
        printLine("             a = " + point(g.a) + ", b = " + point(g.b) + ", w = " + point(g.w) +
                  ", r = " + point(g.r) + "; omega_G = " + fmt("%.5g", g.omegaG) + ", omega_F = " +
                  fmt("%.5g", g.omegaF));
    }
    for (const auto& c : t.constraints)
        printLine("             " + c.text + ": " + fmt("%.4f", c.value) + (c.holds ? " holds" : " BROKEN") +
                  " (bound " + fmt("%.4f", c.bound) + ")" + (c.holds ? "" : " - " + c.consequence));
    const std::string where = t.exact ? "the complete-separation region" : "the linear-limit region";
    printLine(t.inside ? "             the point lies inside " + where
                       : "             the point lies OUTSIDE " + where);

    options.communicationInterval = m.switchTime / 50.0;
    info.resetIntervals();
    Watch watch("smb", s.progress, options, info);
    const SmbResult r = solveSmb(m, SimContext{entries, watch.control});
    watch.bar.finish();
    if (!r.error.empty()) {
        fail(r.error);
        return kExitFailed;
    }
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
    printLine("             " + std::to_string(run.switches) + " switch intervals" +
              (direct ? " and " + std::to_string(run.krylovProducts) + " Krylov products" : "") + ", " +
              describeCounts(run.counts, run.numerics.integrator) +
              (run.step > 0.0 ? ", dt = " + fmt("%.4g", run.step) + " s (" +
                                    std::to_string(run.stepsPerSwitch) + " per switch)"
                              : "") +
              " (" + fmt("%.2f", run.seconds) + " s)");
    if (r.estimated)
        printEstimate(r.scale, m.numerics, r.coarse);
    else
        printLine("estimate     none (--no-estimate)");
    printLine("");
    const SmbCycle& last = run.cycles.back();
    const SmbCycle lastError = r.estimated ? r.summaryError : SmbCycle{};
    if (direct) {
        printLine(std::string(run.steady ? "steady state " : "steady state NOT ") +
                  "solved for directly: " +
                  (run.startSteps > 0 ? "the bed run up for " + std::to_string(run.startSteps) +
                                            " intervals from empty, then "
                                      : std::string()) +
                  "Newton-Krylov on one switch interval turned by a column, " +
                  std::to_string(run.newtonSteps) + " Newton step" + (run.newtonSteps == 1 ? "" : "s") +
                  ", " + std::to_string(run.krylovProducts) + " Krylov products; residual " +
                  fmt("%.2e", last.change) + " of the feed concentration (criterion < " +
                  fmt("%g", m.newtonTolerance) + ")");
        printLine("  at the cyclic steady state, over each switch interval:");
    } else {
        printCycles(r);
        printLine("");
        if (m.cycles > 0)
            printLine("cycles       ran the " + std::to_string(m.cycles) + " cycles asked for" +
                      (run.steady ? "; cyclic steady state from cycle " + std::to_string(run.steadyCycle)
                                  : "; not yet at cyclic steady state"));
        else if (run.steady)
            printLine("steady state reached after cycle " + std::to_string(run.steadyCycle) +
                      ": the column profiles changed by " + fmt("%.2e", last.change) +
                      " of the feed concentration over the last cycle (criterion < " +
                      fmt("%g", m.cssTolerance) + "); the estimates below add what the "
                      "cycles still to come would change");
        else
            printLine("steady state NOT reached within " + std::to_string(m.maxCycles) +
                      " cycles (last change " + fmt("%.2e", last.change) + ", criterion < " +
                      fmt("%g", m.cssTolerance) + ")");
        printLine("  in the last cycle:");
    }
    const bool est = r.estimated;
    printLine("  extract      purity " + percentFigure(last.extractPurity, lastError.extractPurity, est) +
              " " + A + ", recovery " + percentFigure(last.extractRecovery, lastError.extractRecovery, est));
    printLine("  raffinate    purity " + percentFigure(last.raffinatePurity, lastError.raffinatePurity, est) +
              " " + B + ", recovery " +
              percentFigure(last.raffinateRecovery, lastError.raffinateRecovery, est));
    const bool extractOk = last.extractPurity >= m.purityTarget;
    const bool raffinateOk = last.raffinatePurity >= m.purityTarget;
    std::string verdict = "target       " + fmt("%g", 100.0 * m.purityTarget) + " % purity: ";
    if (extractOk && raffinateOk) verdict += "met in both products";
    else verdict += std::string(extractOk ? "" : "extract misses it") +
                    (!extractOk && !raffinateOk ? ", " : "") + (raffinateOk ? "" : "raffinate misses it");
    if (!t.inside) {
        std::string broken;
        for (const auto& c : t.constraints)
            if (!c.holds) broken += (broken.empty() ? "" : ", ") + c.text;
        verdict += "; the operating point breaks " + broken;
    }
    printLine(verdict);
    printLine("balance      " + std::string(direct ? "one interval" : "last cycle") + ": fed " +
              fmt("%.6g", last.fed[0]) + " + " + fmt("%.6g", last.fed[1]) + " mol, products " +
              fmt("%.6g", last.extractAmount[0] + last.raffinateAmount[0]) + " + " +
              fmt("%.6g", last.extractAmount[1] + last.raffinateAmount[1]) + " mol, held up " +
              fmt("%+.3g", last.inventoryChange[0]) + " / " + fmt("%+.3g", last.inventoryChange[1]) +
              " mol; closes to " + fmt("%.1e", std::fabs(last.balanceError)) +
              " (products / fed - 1 = " + fmt("%+.1e", last.productClosure) + ")");
    if (const std::string d = describeRunInfo(info, r.run, r.coarse, r.estimated); !d.empty())
        printLine("run info     " + d);
    printMessages(sink);

    std::vector<std::string> files;
    if (std::string e = makeFolder(s.outputFolder); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    if (std::string e = writeSmbFiles(m, r, s.outputFolder, files); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    printFiles(files);
    return kExitOk;
}

bool usesBdf(const Settings& s) {
    return (s.command == Command::Column ? s.column.numerics : s.smb.numerics).integrator ==
           IntegratorKind::Bdf;
}

}  // namespace

int runApplication(int argc, const char* const* argv) {
    Settings settings;
    if (std::string e = parseArguments(argc, argv, settings); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n(run 'morvane-sim --help' for the options)\n", e.c_str());
        return kExitBadArguments;
    }
    if (settings.help) {
        std::fputs(usage().c_str(), stdout);
        return kExitOk;
    }
    if (std::string e = validate(settings); !e.empty()) {
        fail(e);
        return kExitBadArguments;
    }

    Library library;
    std::string tried;
    if (!loadLibrary(library, settings.library, tried)) {
        std::fprintf(stderr, "morvane-sim: cannot load the Morvane library; tried:%s\n"
                             "(give its path with --library or $MORVANE_LIBRARY)\n",
                     tried.c_str());
        return kExitFailed;
    }
    EntryPoints entries;
    entries.resolve(library);
    std::vector<std::string> missing;
    if (!entries.hxInitialize) missing.emplace_back("HXInitialize");
    const auto more = settings.command == Command::Column ? missingForColumn(entries, settings.column)
                                                          : missingForSmb(entries, settings.smb);
    missing.insert(missing.end(), more.begin(), more.end());
    if (!missing.empty()) {
        std::string names;
        for (const std::string& n : missing) names += " " + n;
        std::fprintf(stderr, "morvane-sim: %s does not export what this problem needs:%s\n",
                     library.path().c_str(), names.c_str());
        return kExitFailed;
    }

    // The host link: the library keeps the record's interface pointers, so
    // sink and handler live until the process ends.
    static HostSink sink(stdout);
    static HostOptions options;
    options.solutionMode = usesBdf(settings) ? kSolutionModeImplicit : kSolutionModeExplicit;
    DLLInitializationData record{};
    record.version = 2;
    record.messageSink = &sink;
    record.optionsHandler = &options;
    record.serviceProvider = nullptr;
    if (entries.hxInitialize(&record) != 1) {
        std::fprintf(stderr, "morvane-sim: HXInitialize refused the host's record\n");
        return kExitFailed;
    }
    // A scan's solvers run on many threads and never enter the host link.
    if (settings.command == Command::Scan) return runScanCommand(settings, library, entries);
    RunInfo runInfo(entries);
    runInfo.queryModes();
    return settings.command == Command::Smb
               ? runSmbCommand(settings, options, runInfo, sink, library, record, entries)
               : runColumnCommand(settings, options, runInfo, sink, library, record, entries);
}

}  // namespace morvane::sim
