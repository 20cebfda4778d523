/*
 * Runs one simulation command from start to finish and turns its result into console text, CSV
 * files and SVG plots. Control starts in runApplication, which parses and validates the settings,
 * loads the library, resolves its entry points, hands it the host's record and then passes a
 * HostContext to either the column or the moving-bed command. Each command prints its set-up,
 * calls its solver, prints tables and checks, and writes files last, so a failed solve leaves no
 * output folder behind. Helpers that can fail return an error string that is empty on success; the
 * command functions turn a non-empty one into a line on stderr and an exit code. The library's
 * record must be accepted before modes are read back or a solver is called.
 */
#include "app.h"

#include "cases.h"
#include "column.h"
#include "hostlink.h"
#include "library.h"
#include "report.h"
#include "smb.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

// The text goes in as an argument to "%s", not as the format itself, because many of the lines
// printed here contain literal percent signs.
void printLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

// Pads on the right and never cuts: "5.2" at width 8 gains five spaces, while text already wider
// than the column passes whole and pushes the rest of its row to the right.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

// Joins the values with commas and no spaces, so {1, 2.5} becomes "1,2.5" and an empty vector
// becomes an empty string. The format is applied to one double at a time and must therefore hold
// exactly one floating-point conversion.
std::string list(const std::vector<double>& v, const char* format = "%g") {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + fmt(format, v[i]);
    return s;
}

// Takes a fraction, not a percentage: 0.98765 prints as "98.765 %". Multiplying by 100 before the
// call would scale the value twice.
std::string percent(double fraction) { return fmt("%.3f %%", 100.0 * fraction); }

// Loads the library from the first place that has it.
bool loadLibrary(Library& library, const std::string& explicitPath, std::string& tried) {
    // Places are tried in the order the search path gives them and the first success ends the
    // search, so an earlier place hides later ones.
    for (const std::string& place : librarySearchPath(explicitPath)) {
        if (library.load(place)) return true;
        // Each failure adds its own line, starting with a line break, so the caller can append the
        // whole text directly after "tried:". The error is read before the next load attempt can
        // replace it.
        tried += "\n  " + place + ": " + library.error();
    }
    return false;
}

// States that the record was accepted, so it may be called only after HXInitialize has returned 1.
// The modes come from the RunInfo that runApplication has already queried; nothing is asked of the
// library here.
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

// Closing recap of what the sink collected during the run. Just the first line of each message is
// repeated, with " ..." when more lines follow, because the full text has already appeared.
void printMessages(const HostSink& sink) {
    if (sink.messages().empty()) {
        printLine("messages     none from the library");
        return;
    }
    printLine("messages     " + std::to_string(sink.messages().size()) +
              " from the library (shown above as they arrived):");
    // A message may carry no lines at all; it is still listed by its code, with empty text after
    // the colon, and the check keeps front() from being called on an empty list.
    for (const auto& m : sink.messages())
        printLine("             code " + formatCode(m.code) + ": " +
                  (m.lines.empty() ? std::string() : m.lines.front()) +
                  (m.lines.size() > 1 ? " ..." : ""));
}

// ---------------------------------------------------------------------------
// Column

std::string writeColumnFiles(const ColumnCase& c, const ColumnResult& r, const std::string& folder,
                             std::vector<std::string>& files) {
    // Stem i belongs to run i, so the order of the runs decides the file names: the first run gets
    // the plain name and the second the collocation name. The bound of 2 in the loop keeps the
    // index inside this array. Further runs would get no outlet file, yet would still appear in
    // the peaks table and the plot.
    const char* stems[2] = {"column-outlet.csv", "column-collocation-outlet.csv"};
    for (std::size_t i = 0; i < r.runs.size() && i < 2; ++i) {
        const ColumnRun& run = r.runs[i];
        std::vector<std::string> header{"time_s"};
        // Time is put in first to match the first header entry. Header and column are then
        // appended together for each component, which keeps the two lists aligned.
        std::vector<std::vector<double>> cols{run.times};
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            header.push_back(c.names[k] + "_mol_m3");
            cols.push_back(run.outlet[k]);
        }
        const std::string path = joinPath(folder, stems[i]);
        if (std::string e = writeCsv(path, header, cols); !e.empty()) return e;
        files.push_back(path);
    }
    {
        // Written by hand instead of through writeCsv because its rows mix text (method and
        // component name) with numbers.
        const std::string path = joinPath(folder, "column-peaks.csv");
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return "cannot write " + path;
        std::fprintf(f, "method,component,henry,analytic_moment_s,moment_s,relative_error,"
                        "peak_time_s,peak_height_mol_m3,window_start_s,window_end_s,recovery");
        // The header gets one fraction column per component name, while the rows below print as
        // many values as p.fraction holds. The two counts must agree or the rows no longer line up
        // with the header.
        for (const std::string& n : c.names) std::fprintf(f, ",fraction_%s", n.c_str());
        std::fprintf(f, "\n");
        for (const ColumnRun& run : r.runs)
            for (std::size_t k = 0; k < run.peaks.size(); ++k) {
                const PeakReport& p = run.peaks[k];
                std::fprintf(f, "%s,%s,%.10g,%.10g,%.10g,%.6e,%.10g,%.10g,%.10g,%.10g,%.10g",
                             run.method.c_str(), p.name.c_str(), c.henry[k], p.analyticMoment,
                             p.moment, p.relativeError, p.peakTime, p.peakHeight, p.windowStart,
                             p.windowEnd, p.recovery);
                for (double x : p.fraction) std::fprintf(f, ",%.10g", x);
                std::fprintf(f, "\n");
            }
        // The result of closing is checked because buffered output may reach the disk only now; a
        // full disk can show up here even though the earlier prints seemed to work. The path joins
        // the list of files only after that.
        const bool ok = std::fclose(f) == 0;
        if (!ok) return "cannot write " + path;
        files.push_back(path);
    }
    Plot plot;
    plot.title = "Outlet of the column (" +
                 std::string(c.model == ColumnModel::LinearDrivingForce ? "linear driving force"
                                                                        : "equilibrium-dispersive") +
                 ")";
    plot.xLabel = "time [s]";
    plot.yLabel = "outlet concentration [mol/m3]";
    // Draws one curve per run and component. The address comparison is false for the first run and
    // true for later ones, which gives the reference curves and the comparison curves different
    // style flags. It works because run is a reference into r.runs; looping by value would make it
    // true for every run.
    for (const ColumnRun& run : r.runs)
        for (std::size_t k = 0; k < c.names.size(); ++k)
            plot.series.push_back({c.names[k] + " (" + run.method + ")", run.times, run.outlet[k],
                                   &run != &r.runs.front(), false});
    // The analytic moments are taken from the first run alone, so each component gets one marker
    // however many runs there are. This needs at least one run, with its peaks in the same order
    // as c.names.
    for (std::size_t k = 0; k < c.names.size(); ++k)
        plot.markers.push_back({r.runs.front().peaks[k].analyticMoment, "t1 " + c.names[k]});
    const std::string path = joinPath(folder, "column-chromatogram.svg");
    if (std::string e = writeSvg(path, plot); !e.empty()) return e;
    files.push_back(path);
    return "";
}

// Prints one table for one method. The padding widths of the row cells are matched by hand to the
// spacing in the header line, so a change to either needs the same change in the other.
void printColumnRun(const ColumnCase& c, const ColumnRun& run) {
    printLine("");
    printLine(run.method + ": " + run.detail + ", SSP Runge-Kutta 3, dt = " + fmt("%.4g", run.dt) +
              " s, " + std::to_string(run.steps) + " steps (" + fmt("%.2f", run.seconds) + " s)");
    printLine("  component   K        analytic t1 [s]  simulated t1 [s]  rel. error   "
              "peak at [s]  height [mol/m3]  window [s]           recovery");
    for (std::size_t k = 0; k < run.peaks.size(); ++k) {
        const PeakReport& p = run.peaks[k];
        // A start time above zero is the sign that the collection window opened. Anything else
        // prints "not reached" instead of a meaningless range such as "0.0 - 0.0".
        std::string window = p.windowStart > 0.0
                                 ? fmt("%.1f", p.windowStart) + " - " + fmt("%.1f", p.windowEnd)
                                 : "not reached";
        printLine("  " + pad(p.name, 11) + " " + pad(fmt("%.4g", c.henry[k]), 8) + " " +
                  pad(fmt("%.3f", p.analyticMoment), 16) + " " + pad(fmt("%.3f", p.moment), 17) +
                  " " + pad(fmt("%+.2e", p.relativeError), 12) + " " +
                  pad(fmt("%.1f", p.peakTime), 12) + " " + pad(fmt("%.4g", p.peakHeight), 16) +
                  " " + pad(window, 20) + " " + fmt("%.5f", p.recovery));
    }
    // With a single component there is no split between substances to report, so the fractions are
    // left out.
    if (run.peaks.size() > 1) {
        printLine("  fractions collected while each window is open (SU55IF_FRACCALC):");
        for (const PeakReport& p : run.peaks) {
            // Skips components whose window never opened, by the same test as in the table above.
            // Written as a negated comparison, it also skips a start time that is not a number.
            if (!(p.windowStart > 0.0)) continue;
            std::string line = "    " + pad(p.name + " window:", 14);
            for (std::size_t j = 0; j < p.fraction.size(); ++j)
                line += (j ? ", " : "") + c.names[j] + " " + percent(p.fraction[j]);
            printLine(line);
        }
    }
}

// Prints the set-up, solves, reports and then writes the files. The exit code reflects a solver
// error or a file error; an accuracy check that misses its limit is printed but still ends in
// kExitOk.
int runColumnCommand(const Settings& s, HostContext& host, const HostSink& sink,
                     const Library& library, const DLLInitializationData& record) {
    const ColumnCase& c = s.column;
    const bool kinetic = c.model == ColumnModel::LinearDrivingForce;
    printLine(std::string("morvane-sim column: ") +
              (kinetic ? "linear driving force with film resistance" : "equilibrium-dispersive model") +
              ", " + std::to_string(c.henry.size()) + " component" + (c.henry.size() > 1 ? "s" : "") +
              ", linear isotherms");
    printHostLink(library, record, host.runInfo);

    // The solver runs before the column is described because the phase ratio F in that description
    // comes out of the result. Library messages and progress can therefore appear above these
    // lines.
    const ColumnResult r = solveColumn(c, host);
    const double F = r.phaseRatio;
    // Pe is u L / D. With u = 0.001 m/s, L = 0.25 m and D = 1e-6 m2/s it is 250. Zero dispersion
    // is a legal case for this line and prints an infinite value instead of dividing by zero.
    printLine("column       L = " + fmt("%g", c.length) + " m, u = " + fmt("%g", c.velocity) +
              " m/s (interstitial), eps = " + fmt("%g", c.porosity) + " (F = " + fmt("%.4g", F) +
              "), D = " + fmt("%g", c.dispersion) + " m2/s, Pe = " +
              fmt("%.4g", c.dispersion > 0 ? c.velocity * c.length / c.dispersion : INFINITY));
    // The names are joined by a small lambda run on the spot, since list() takes numbers only.
    // Feed, names and Henry coefficients are all printed in component order, so they can be read
    // position by position.
    printLine("feed         pulse of " + fmt("%g", c.pulse) + " s, " + list(c.feed) + " mol/m3 of " +
              [&] {
                  std::string n;
                  for (std::size_t k = 0; k < c.names.size(); ++k) n += (k ? "," : "") + c.names[k];
                  return n;
              }() + "; Henry coefficients " + list(c.henry));
    // The film values are results of the solve, so they are shown only for the kinetic model and
    // only when no error was reported. The rate shown is that of the first component, or 0 if
    // there is none.
    if (kinetic && r.error.empty())
        printLine("film         PFILMMTC: kf = " + fmt("%.4g", r.filmCoefficient) + " m/s (rp = " +
                  fmt("%g", c.particleRadius) + " m, Dm = " + fmt("%g", c.diffusivity) +
                  " m2/s, mu = " + fmt("%g", c.viscosity) + " Pa s, rho = " + fmt("%g", c.density) +
                  " kg/m3); 3 kf / rp = " + fmt("%.4g", r.filmRate.empty() ? 0.0 : r.filmRate[0]) + " 1/s");
    // The error is tested after the case has been described, so a failed run still shows on stdout
    // which parameters it used.
    if (!r.error.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", r.error.c_str());
        return kExitFailed;
    }
    printLine("run          until t = " + fmt("%.1f", r.endTime) + " s; windows open at " +
              list(r.thresholds) + " mol/m3");
    for (const ColumnRun& run : r.runs) printColumnRun(c, run);

    printLine("");
    // The first run is the reference for both the accuracy check and the comparison below, so a
    // result without an error must hold at least one run.
    const ColumnRun& fv = r.runs.front();
    double worst = 0.0;
    for (const PeakReport& p : fv.peaks) worst = std::max(worst, std::fabs(p.relativeError));
    // The formula in the text is the expected first moment: travel time slowed by adsorption, plus
    // half the pulse. With L/u = 250 s, F = 1.5, K = 2 and tp = 10 s it gives 250 * 4 + 5 = 1005
    // s. The limit of 5e-3 is inclusive, which allows about 5 s either way in that example.
    printLine("check        first moment against (L/u)(1 + F K) + tp/2: largest |relative error| " +
              fmt("%.2e", worst) + (worst <= 5e-3 ? " (within 0.5 %)" : " (NOT within 0.5 %)"));
    if (r.runs.size() > 1) {
        // Differences are second run minus first, paired by component index, so both runs must
        // list their peaks in the same order. A first moment of 1006.2 s against 1005 s prints as
        // +1.2 s, meaning the second method elutes later.
        const ColumnRun& oc = r.runs[1];
        printLine("compare      collocation - finite volumes:");
        for (std::size_t k = 0; k < oc.peaks.size(); ++k)
            printLine("             " + pad(oc.peaks[k].name, 10) + " first moment " +
                      fmt("%+.4g", oc.peaks[k].moment - fv.peaks[k].moment) + " s, peak time " +
                      fmt("%+.4g", oc.peaks[k].peakTime - fv.peaks[k].peakTime) + " s, height " +
                      fmt("%+.4g", oc.peaks[k].peakHeight - fv.peaks[k].peakHeight) + " mol/m3");
    }
    for (const ColumnRun& run : r.runs)
        if (!run.runInfo.empty()) printLine("run info     " + run.method + ": " + run.runInfo);
    printMessages(sink);

    std::vector<std::string> files;
    if (std::string e = makeFolder(s.outputFolder); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", e.c_str());
        return kExitFailed;
    }
    if (std::string e = writeColumnFiles(c, r, s.outputFolder, files); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", e.c_str());
        return kExitFailed;
    }
    // front() has something to return because a successful writeColumnFiles has added at least the
    // peaks table and the chromatogram, even when there are no outlet files.
    printLine("files        " + files.front());
    for (std::size_t i = 1; i < files.size(); ++i) printLine("             " + files[i]);
    return kExitOk;
}

// ---------------------------------------------------------------------------
// Simulated moving bed

std::string writeSmbFiles(const SmbCase& m, const SmbResult& r, const std::string& folder,
                          std::vector<std::string>& files) {
    // Index 0 is the component meant for the extract and index 1 the one meant for the raffinate.
    // The file headers, the plots and the result arrays below all rely on this order.
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    {
        // Turns the list of cycles into the column-wise layout writeCsv takes. The order of the
        // values in v fixes the column order and must match the header names further down; a new
        // quantity has to be added to v, to the header and to each 12.
        std::vector<std::vector<double>> cols(12);
        for (const SmbCycle& c : r.cycles) {
            const double v[12] = {static_cast<double>(c.cycle), c.extractPurity, c.raffinatePurity,
                                  c.extractRecovery, c.raffinateRecovery, c.extractAmount[0],
                                  c.extractAmount[1], c.raffinateAmount[0], c.raffinateAmount[1],
                                  c.balanceError, c.productClosure, c.change};
            for (int j = 0; j < 12; ++j) cols[static_cast<std::size_t>(j)].push_back(v[j]);
        }
        const std::string path = joinPath(folder, "smb-cycles.csv");
        if (std::string e = writeCsv(path, {"cycle", "extract_purity", "raffinate_purity",
                                            "extract_recovery", "raffinate_recovery",
                                            "extract_" + A + "_mol", "extract_" + B + "_mol",
                                            "raffinate_" + A + "_mol", "raffinate_" + B + "_mol",
                                            "mass_balance_error", "product_closure", "css_change"},
                                     cols);
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, "smb-products.csv");
        if (std::string e = writeCsv(path, {"time_s", "extract_" + A + "_mol_m3", "extract_" + B + "_mol_m3",
                                            "raffinate_" + A + "_mol_m3", "raffinate_" + B + "_mol_m3"},
                                     {r.historyTime, r.extractHistory[0], r.extractHistory[1],
                                      r.raffinateHistory[0], r.raffinateHistory[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, "smb-profile.csv");
        if (std::string e = writeCsv(path, {"position_m", "column", A + "_mol_m3", B + "_mol_m3"},
                                     {r.profileZ, r.profileColumn, r.profile[0], r.profile[1]});
            !e.empty())
            return e;
        files.push_back(path);
    }
    {
        Plot plot;
        plot.title = "Axial profile at the end of cycle " +
                     std::to_string(r.cycles.empty() ? 0 : r.cycles.back().cycle);
        plot.xLabel = "position along the loop from the desorbent inlet [m]";
        plot.yLabel = "concentration [mol/m3]";
        plot.xMin = 0.0;
        // The number of points divided by the cells per column gives the number of columns, and
        // times the column length that is the length of the loop: 400 points at 50 cells are 8
        // columns, or 2 m at 0.25 m each. An empty profile falls back to the length of one column,
        // so the axis never collapses to zero.
        plot.xMax = static_cast<double>(r.profileColumn.empty() ? 1 : r.profileZ.size() / static_cast<std::size_t>(m.cells)) * m.length;
        plot.series.push_back({A, r.profileZ, r.profile[0], false, false});
        plot.series.push_back({B, r.profileZ, r.profile[1], false, false});
        const char* names[4] = {"desorbent", "extract", "feed", "raffinate"};
        // The names are matched to portPlace by index, so both must keep the order desorbent,
        // extract, feed, raffinate.
        for (int k = 0; k < 4; ++k) plot.markers.push_back({r.portPlace[k], names[k]});
        const std::string path = joinPath(folder, "smb-profile.svg");
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    {
        Plot plot;
        plot.title = "Product purities cycle by cycle";
        plot.xLabel = "cycle";
        plot.yLabel = "purity [%]";
        plot.yFromZero = false;
        plot.integerX = true;
        Series ext{"extract (" + A + ")", {}, {}, false, true};
        Series raf{"raffinate (" + B + ")", {}, {}, false, true};
        Series target{"target " + fmt("%g", 100.0 * m.purityTarget) + " %", {}, {}, true, false};
        for (const SmbCycle& c : r.cycles) {
            ext.x.push_back(static_cast<double>(c.cycle));
            ext.y.push_back(100.0 * c.extractPurity);
            raf.x.push_back(static_cast<double>(c.cycle));
            raf.y.push_back(100.0 * c.raffinatePurity);
        }
        // The target is a horizontal line given by its two end points, from cycle 1 to the last
        // cycle. Without cycles it stays empty, because back() needs at least one element.
        if (!r.cycles.empty()) {
            target.x = {1.0, static_cast<double>(r.cycles.back().cycle)};
            target.y = {100.0 * m.purityTarget, 100.0 * m.purityTarget};
        }
        // The series are copied into the plot here, so points must be added to them before this
        // line; later changes would not be drawn.
        plot.series = {ext, raf, target};
        const std::string path = joinPath(folder, "smb-purity.svg");
        if (std::string e = writeSvg(path, plot); !e.empty()) return e;
        files.push_back(path);
    }
    return "";
}

// Prints the flows and the triangle check first, then solves, reports and writes the files. An
// operating point outside the region, a missed purity target or a missing steady state is reported
// in the text but still ends in kExitOk; solver and file errors give kExitFailed.
int runSmbCommand(const Settings& s, HostContext& host, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record) {
    const SmbCase& m = s.smb;
    int64_t columns = 0;
    // The layout holds the number of columns in each zone, so 2-2-2-2 adds up to 8.
    for (int64_t n : m.layout) columns += n;
    const std::string layout = std::to_string(m.layout[0]) + "-" + std::to_string(m.layout[1]) +
                               "-" + std::to_string(m.layout[2]) + "-" + std::to_string(m.layout[3]);
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    printLine("morvane-sim smb: four-zone simulated moving bed, " + std::to_string(columns) +
              " columns (" + layout + "), " + A + " to the extract, " + B + " to the raffinate");
    printHostLink(library, record, host.runInfo);
    const SmbFlows f = smbFlows(m);
    printLine("columns      L = " + fmt("%g", m.length) + " m, d = " + fmt("%g", m.diameter) +
              " m, eps = " + fmt("%g", m.porosity) + ", D = " + fmt("%g", m.dispersion) +
              " m2/s; KA = " + fmt("%g", m.henry[0]) + " (" + A + "), KB = " + fmt("%g", m.henry[1]) +
              " (" + B + "); feed " + list(m.feed) + " mol/m3");
    printLine("flows        zones I-IV " + fmt("%.4g", f.zone[0]) + ", " + fmt("%.4g", f.zone[1]) + ", " +
              fmt("%.4g", f.zone[2]) + ", " + fmt("%.4g", f.zone[3]) + " m3/s; desorbent " +
              fmt("%.4g", f.desorbent) + ", extract " + fmt("%.4g", f.extract) + ", feed " +
              fmt("%.4g", f.feed) + ", raffinate " + fmt("%.4g", f.raffinate) +
              " m3/s; switch every " + fmt("%g", m.switchTime) + " s");
    // The design check needs only the case and its flows, so it comes before the solve and its
    // diagnosis is on screen even if the solver then fails. A broken constraint does not stop the
    // run; it adds its consequence to its line here and is named again in the final verdict.
    const TriangleCheck t = triangleCheck(m, f);
    printLine("triangle     m1..m4 = " + fmt("%.4f", f.m[0]) + ", " + fmt("%.4f", f.m[1]) + ", " +
              fmt("%.4f", f.m[2]) + ", " + fmt("%.4f", f.m[3]) +
              " against complete separation m1 > KA, KB < m2 < m3 < KA, m4 < KB:");
    for (const auto& c : t.constraints)
        printLine("             " + c.text + ": " + fmt("%.4f", c.value) + (c.holds ? " holds" : " BROKEN") +
                  " (bound " + fmt("%.4f", c.bound) + ")" + (c.holds ? "" : " - " + c.consequence));
    printLine(t.inside ? "             the point lies inside the complete-separation region"
                       : "             the point lies OUTSIDE the complete-separation region");

    const SmbResult r = solveSmb(m, host);
    if (!r.error.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", r.error.c_str());
        return kExitFailed;
    }
    printLine("numerics     " + std::to_string(m.cells) + " cells per column, scheme " +
              std::to_string(m.scheme) + " (" + schemeName(m.scheme) + "), SSP Runge-Kutta 3, dt = " +
              fmt("%.4g", r.dt) + " s, " + std::to_string(r.stepsPerSwitch) + " steps per switch, " +
              std::to_string(r.switches) + " switches (" + fmt("%.2f", r.seconds) + " s)");
    printLine("");
    printLine("  cycle  extract purity  raffinate purity  extract recovery  raffinate recovery  "
              "mass balance  profile change");
    const std::size_t n = r.cycles.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Long runs show the first 8 and the last 12 cycles. With 30 cycles, indices 8 to 17 are
        // skipped and 0 to 7 and 18 to 29 are printed; with 24 or fewer nothing is left out. The
        // dots are printed once, at index 8, which is always in the gap when n exceeds 24. The CSV
        // file still receives all cycles.
        if (n > 24 && i >= 8 && i + 12 < n) {
            if (i == 8) printLine("  ...");
            continue;
        }
        const SmbCycle& c = r.cycles[i];
        printLine("  " + pad(std::to_string(c.cycle), 6) + " " + pad(percent(c.extractPurity), 15) + " " +
                  pad(percent(c.raffinatePurity), 17) + " " + pad(percent(c.extractRecovery), 17) + " " +
                  pad(percent(c.raffinateRecovery), 19) + " " + pad(fmt("%+.1e", c.balanceError), 13) +
                  " " + fmt("%.2e", c.change));
    }
    printLine("");
    // A positive cycle count means a fixed number of cycles was requested, and steady state is
    // then merely noted. Otherwise the run aims for steady state, bounded by maxCycles, and the
    // last two branches tell whether the tolerance was met.
    if (m.cycles > 0)
        printLine("cycles       ran the " + std::to_string(m.cycles) + " cycles asked for" +
                  (r.steady ? "; cyclic steady state from cycle " + std::to_string(r.steadyCycle)
                            : "; not yet at cyclic steady state"));
    else if (r.steady)
        printLine("steady state reached after cycle " + std::to_string(r.steadyCycle) +
                  ": the column profiles changed by " + fmt("%.2e", r.cycles.back().change) +
                  " of the feed concentration over the last cycle (criterion < " +
                  fmt("%g", m.cssTolerance) + ")");
    else
        printLine("steady state NOT reached within " + std::to_string(m.maxCycles) +
                  " cycles (last change " + fmt("%.2e", r.cycles.back().change) + ", criterion < " +
                  fmt("%g", m.cssTolerance) + ")");
    // The verdict and the balance are based on the last cycle alone, not on an average over the
    // run. This requires at least one cycle in a result that reports no error.
    const SmbCycle& last = r.cycles.back();
    // Both comparisons include the limit, so a purity exactly equal to the target counts as met.
    const bool extractOk = last.extractPurity >= m.purityTarget;
    const bool raffinateOk = last.raffinatePurity >= m.purityTarget;
    printLine("products     extract " + percent(last.extractPurity) + " " + A + " (recovery " +
              percent(last.extractRecovery) + "), raffinate " + percent(last.raffinatePurity) + " " + B +
              " (recovery " + percent(last.raffinateRecovery) + ")");
    // Builds one sentence step by step. If both products fall short it reads "extract misses it,
    // raffinate misses it"; the comma is added only when both parts are present.
    std::string verdict = "target       " + fmt("%g", 100.0 * m.purityTarget) + " % purity: ";
    if (extractOk && raffinateOk) verdict += "met in both products";
    else verdict += std::string(extractOk ? "" : "extract misses it") +
                    (!extractOk && !raffinateOk ? ", " : "") + (raffinateOk ? "" : "raffinate misses it");
    // Names the broken constraints next to the purity result, whether or not the target was met,
    // so a miss can be read together with its likely cause.
    if (!t.inside) {
        std::string broken;
        for (const auto& c : t.constraints)
            if (!c.holds) broken += (broken.empty() ? "" : ", ") + c.text;
        verdict += "; the operating point breaks " + broken;
    }
    printLine(verdict);
    // Amounts are given per component, in the order of m.names, and the products are the sum of
    // extract and raffinate. What is fed but does not leave in the cycle shows up as a change in
    // the amount held in the columns, which is why products / fed - 1 can differ from zero while
    // the full balance still closes.
    printLine("balance      last cycle: fed " + fmt("%.6g", last.fed[0]) + " + " + fmt("%.6g", last.fed[1]) +
              " mol, products " + fmt("%.6g", last.extractAmount[0] + last.raffinateAmount[0]) + " + " +
              fmt("%.6g", last.extractAmount[1] + last.raffinateAmount[1]) + " mol, held up " +
              fmt("%+.3g", last.inventoryChange[0]) + " / " + fmt("%+.3g", last.inventoryChange[1]) +
              " mol; closes to " + fmt("%.1e", std::fabs(last.balanceError)) +
              " (products / fed - 1 = " + fmt("%+.1e", last.productClosure) + ")");
    if (!r.runInfo.empty()) printLine("run info     " + r.runInfo);
    printMessages(sink);

    std::vector<std::string> files;
    if (std::string e = makeFolder(s.outputFolder); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", e.c_str());
        return kExitFailed;
    }
    if (std::string e = writeSmbFiles(m, r, s.outputFolder, files); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", e.c_str());
        return kExitFailed;
    }
    printLine("files        " + files.front());
    for (std::size_t i = 1; i < files.size(); ++i) printLine("             " + files[i]);
    return kExitOk;
}

}  // namespace

// Each stage must succeed before the next one starts, and each failure returns at once. Problems
// with the arguments or settings give kExitBadArguments; a library that cannot be loaded, lacks a
// function or refuses the record gives kExitFailed.
int runApplication(int argc, const char* const* argv) {
    Settings settings;
    if (std::string e = parseArguments(argc, argv, settings); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n(run 'morvane-sim --help' for the options)\n", e.c_str());
        return kExitBadArguments;
    }
    // Help is answered before validation and before the library is loaded, so it works with
    // incomplete settings and on a machine without the library.
    if (settings.help) {
        std::fputs(usage().c_str(), stdout);
        return kExitOk;
    }
    if (std::string e = validate(settings); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n", e.c_str());
        return kExitBadArguments;
    }

    // The library object stays in this function's scope for the whole command, because the entry
    // points resolved from it are called until the command returns.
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
    // All missing names are gathered before anything is reported, so one run shows the full list.
    // What is needed depends on the command, and for a column also on the case, so a library
    // lacking functions this problem does not use is still accepted.
    std::vector<std::string> missing;
    if (!entries.hxInitialize) missing.emplace_back("HXInitialize");
    const auto more = settings.command == Command::Smb ? missingForSmb(entries)
                                                       : missingForColumn(entries, settings.column);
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
    // The braces zero the record first, so a field not set below does not reach the library with
    // an undefined value.
    DLLInitializationData record{};
    record.version = 2;
    record.messageSink = &sink;
    record.optionsHandler = &options;
    record.serviceProvider = nullptr;
    // Only a return value of 1 counts as acceptance; any other value ends the program before a
    // solver is called.
    if (entries.hxInitialize(&record) != 1) {
        std::fprintf(stderr, "morvane-sim: HXInitialize refused the host's record\n");
        return kExitFailed;
    }
    RunInfo runInfo(entries);
    // The modes are queried after the record has been accepted and before either command starts,
    // since printHostLink shows them near the top of the output.
    runInfo.queryModes();
    // Bundles what the solvers need to reach the library: its functions, the options handler that
    // was registered in the record, the run information and the progress setting. The options
    // object must be the registered one, or values set through the host would not be those the
    // library asks for.
    HostContext host{entries, options, runInfo, settings.progress};
    return settings.command == Command::Smb ? runSmbCommand(settings, host, sink, library, record)
                                            : runColumnCommand(settings, host, sink, library, record);
}

}  // namespace morvane::sim
