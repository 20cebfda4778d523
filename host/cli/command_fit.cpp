// SPDX-License-Identifier: Apache-2.0
// The fit command: measured chromatograms in, the isotherm and column
// parameters that reproduce them out.  Its summary (the parameters with
// their standard errors, correlations, residuals, warnings) on the
// standard output; the parameters, the correlation matrix, the iterations
// and each run's measured and fitted outlet as CSV, and each run drawn
// with its residual beneath as SVG.
#include "app.h"

#include "options.h"
#include "report.h"
#include "summary.h"
#include <morvane/sim/fit.h>
#include <morvane/sim/parameters.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

// The names of the files written once per fit. fitOutputFiles announces them and writeFitFiles
// writes them, so both take them from here and cannot drift apart.
inline constexpr const char* kFitParametersFile = "fit-parameters.csv";
inline constexpr const char* kFitCorrelationFile = "fit-correlation.csv";
inline constexpr const char* kFitIterationsFile = "fit-iterations.csv";

// Runs count from 0 in the code and from 1 in file names, as in the printed summary: run 0 with
// ".csv" gives fit-run-1.csv.
std::string runFile(std::size_t run, const char* extension) {
    return "fit-run-" + std::to_string(run + 1) + extension;
}

// Tells an option the user typed from a default value, which the settings alone cannot show. The
// "=" belongs to the prefix compared, so that asking for "feed" does not match a longer option
// name that merely begins with it; the bare form without a value counts too.
bool given(const Settings& s, const std::string& name) {
    for (const std::string& g : s.given)
        if (g.rfind("--" + name + "=", 0) == 0 || g == "--" + name) return true;
    return false;
}

// The same question for the options that belong to one run. Here only the --name=value form
// counts, the form that makeFitCase takes apart below.
bool givenIn(const std::vector<std::string>& options, const std::string& name) {
    for (const std::string& o : options)
        if (o.rfind("--" + name + "=", 0) == 0) return true;
    return false;
}

// The fit as the command line gives it: the model, and every run with its
// data and conditions.  "" or what is wrong (exit status 2).
std::string makeFitCase(const Settings& s, FitCase& f) {
    // The fit settings are the base, but the model is the column of the command line and the runs
    // are built afresh from the data files, in their order. That order matters: run r is later
    // matched with s.fitData[r] for its options.
    f = s.fit;
    f.model = s.column;
    f.runs.clear();
    if (s.fitData.empty()) return "fit needs at least one measured run (--data FILE)";
    for (const Settings::FitData& d : s.fitData) {
        MeasuredRun run;
        if (std::string e = readChromatogram(d.path, run); !e.empty()) return e;
        f.runs.push_back(std::move(run));
    }
    // The components: as many as the data have, named by them, where the
    // model does not give them.
    ColumnCase& m = f.model;
    // The first run's data set the number of components. Without --henry each component gets a
    // Henry coefficient of 1.0, which gives the vector its length; the later steps take the number
    // of components from m.henry.
    const std::size_t n = f.runs.front().outlet.size();
    if (!given(s, "henry")) m.henry.assign(n, 1.0);
    if (!given(s, "names")) m.names = f.runs.front().names;
    // Names that do not match the number of components, whether given or read from the data, are
    // replaced by letters: two coefficients with three names give A and B.
    if (m.names.size() != m.henry.size()) {
        m.names.clear();
        for (std::size_t k = 0; k < m.henry.size(); ++k) m.names.push_back(std::string(1, static_cast<char>('A' + k % 26)));
    }
    // A nonlinear isotherm needs one affinity per component. Zeros give the vector its length only
    // where the start is to come from the data; otherwise an empty affinity goes on to validate as
    // it is.
    if (m.isotherm.kind != IsothermKind::Linear && m.isotherm.affinity.empty() && f.startAffinityFromData)
        m.isotherm.affinity.assign(m.henry.size(), 0.0);
    // Feed and pulse given for the whole command serve every run. Where one is missing there, each
    // run must bring its own, since a default would be fitted as if it had been the experiment's
    // condition.
    const bool feedShared = given(s, "feed"), pulseShared = given(s, "pulse");
    for (std::size_t r = 0; r < f.runs.size(); ++r) {
        MeasuredRun& run = f.runs[r];
        const std::vector<std::string>& options = s.fitData[r].options;
        // A fresh copy of the completed model for each run, so that one run's options neither
        // reach the next run nor change the shared model. It must come after the defaults above,
        // or the runs would lack the components' names and coefficients.
        ColumnCase c = m;
        for (const std::string& o : options) {
            const auto eq = o.find('=');
            // Takes --name=value apart: in "--feed=1,2" the "=" is at 6, so the name is the 4
            // characters from 2, "feed", and the value "1,2". The option must contain an "=".
            const std::string name = o.substr(2, eq - 2), value = o.substr(eq + 1);
            // The message is expected to begin with the option's name, hence the dashes before it;
            // the run's source is added because several runs may carry the same option.
            if (std::string e = setParameter(c, name, value); !e.empty()) return "--" + e + " (for " + run.source + ")";
        }
        if (!feedShared && !givenIn(options, "feed"))
            return "the run of " + run.source + " needs its feed concentrations (--feed after its --data)";
        if (!pulseShared && !givenIn(options, "pulse"))
            return "the run of " + run.source + " needs its pulse length (--pulse after its --data)";
        // One feed concentration stands for all components: --feed=5 with two Henry coefficients
        // becomes 5, 5. Any other mismatch in length is left as it is.
        if (c.feed.size() == 1 && c.henry.size() > 1) c.feed.assign(c.henry.size(), c.feed.front());
        run.conditions = c;
    }
    // Validation comes last, when the model and the conditions of every run are complete.
    if (Status st = validate(f); !st.ok()) return "--" + st.text();
    return "";
}

// Prints a value with its standard error. An error that is zero, negative, infinite or not a
// number says nothing about the digits, so the value then stands alone with six of them.
std::string valueText(double value, double error) {
    if (!(std::isfinite(error) && error > 0.0)) return fmt("%.6g", value);
    // Small and large values (a dispersion, a Peclet number) in powers of
    // ten, the value to the digits its error allows.
    const double size = std::fabs(value);
    if (size > 0.0 && (size < 1e-3 || size >= 1e6)) {
        // Digits down to one place beyond the error's leading one, kept between 1 and 12. For
        // 2.5e-7 with error 1e-8 the ratio is 25, its logarithm 1.4, the floor 1, so 3 digits:
        // 2.50e-07 ± 1.0e-08. An error far above the value leaves one digit.
        const int digits = std::max(1, std::min(12, static_cast<int>(std::floor(std::log10(size / error))) + 2));
        char format[16];
        // The format is itself made by a format: 3 digits give "%.2e", as the digit before the
        // point counts too. With at most 12 digits the result fits the 16 characters.
        std::snprintf(format, sizeof format, "%%.%de", digits - 1);
        return fmt(format, value) + " ± " + fmt("%.1e", error);
    }
    return withError(value, error);
}

// A run drawn: measured points and fitted lines above, the residuals
// beneath on an axis of their own.
std::string writeRunSvg(const std::string& path, const MeasuredRun& m, const RunFit& fit,
                        const std::vector<std::string>& names) {
    const double t0 = m.times.front(), t1 = m.times.back();
    // Starting top and low at 0 keeps zero on the concentration axis, even when all measured
    // values lie above it. Only the measured values can lower the axis below zero.
    double top = 0.0, low = 0.0, spread = 0.0;
    for (std::size_t k = 0; k < m.outlet.size(); ++k)
        for (std::size_t i = 0; i < m.times.size(); ++i) {
            top = std::max({top, m.outlet[k][i], k < fit.fitted.size() ? fit.fitted[k][i] : 0.0});
            low = std::min(low, m.outlet[k][i]);
            if (k < fit.fitted.size()) spread = std::max(spread, std::fabs(fit.fitted[k][i] - m.outlet[k][i]));
        }
    // Guards against an axis of no height, which could not be scaled. Data that are all zero get
    // an axis from 0 to 1 before the headroom, and a residual of zero everywhere gets -1.1 to 1.1.
    if (!(top > low)) top = low + 1.0;
    if (!(spread > 0.0)) spread = 1.0;
    // The layout in pixels: the upper frame is 800 - 90 - 30 = 680 wide and runs from 40 to 410,
    // the lower one from 440 to 580. The 60 left below hold the time axis's labels, so a change of
    // one height must be carried through to the total.
    SvgFrame upper;
    upper.width = 800;
    upper.height = 640;
    upper.left = 90;
    upper.top = 40;
    upper.pw = upper.width - upper.left - 30;
    upper.ph = 370;
    upper.x0 = t0;
    upper.x1 = t1;
    upper.y0 = low;
    upper.y1 = top * 1.05;
    // Copied so that both frames share the left edge, the width and the time range; a residual
    // then stands exactly beneath its point. Only the vertical placing and scale differ.
    SvgFrame lower = upper;
    lower.top = upper.top + upper.ph + 30;
    lower.ph = 140;
    lower.y0 = -1.1 * spread;
    lower.y1 = 1.1 * spread;

    std::string error;
    std::FILE* f = openForWriting(path, "w", error);
    if (!f) return error;
    svgBegin(f, upper);
    svgTitle(f, upper.width / 2, "Measured (points) and fitted (lines) outlet: " + m.source);
    const double xs = niceStep(t1 - t0, 8);
    svgTicks(f, upper, xs, niceStep(upper.y1 - upper.y0, 6), "stroke=\"#ddd\"");
    svgTicks(f, lower, xs, niceStep(lower.y1 - lower.y0, 4), "stroke=\"#ddd\"");
    svgBorder(f, upper, "black");
    svgBorder(f, lower, "black");
    svgAxisLabels(f, upper, upper.top + upper.ph + 26, "", "outlet [mol/m3]");
    svgAxisLabels(f, lower, lower.top + lower.ph + 36, "time [s]", "fitted - measured");
    // Thins long records to keep the file small: up to 1599 times every point is drawn, from 1600
    // every second, from 2400 every third. The axis ranges above still come from all points.
    const std::size_t stride = std::max<std::size_t>(1, m.times.size() / 800);
    for (const SvgFrame* frame : {&upper, &lower}) {
        svgClipArea(f, *frame, "");
        for (std::size_t k = 0; k < m.outlet.size(); ++k) {
            const char* colour = seriesColour(k);
            const bool residual = frame == &lower;
            for (std::size_t i = 0; i < m.times.size(); i += stride) {
                // A component without a fitted curve yields NAN here, which the test below skips,
                // so it shows its measured points but no residuals.
                const double y = residual ? (k < fit.fitted.size() ? fit.fitted[k][i] - m.outlet[k][i] : NAN)
                                          : m.outlet[k][i];
                if (std::isfinite(y))
                    std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"1.6\" fill=\"%s\" fill-opacity=\"0.5\"/>\n",
                                 frame->X(m.times[i]), frame->Y(y), colour);
            }
            if (!residual && k < fit.fitted.size()) {
                std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\" points=\"", colour);
                for (std::size_t i = 0; i < m.times.size(); i += stride)
                    std::fprintf(f, "%.2f,%.2f ", upper.X(m.times[i]), upper.Y(fit.fitted[k][i]));
                std::fprintf(f, "\"/>\n");
            }
        }
        // The zero line of the residuals, drawn after the points so that it stays visible over
        // them.
        if (frame == &lower)
            std::fprintf(f, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#444\"/>\n",
                         lower.left, lower.Y(0.0), lower.left + lower.pw, lower.Y(0.0));
        // Ends the group that svgClipArea began for this frame; one is needed per pass of the
        // loop, or the second frame would be clipped by the first.
        std::fprintf(f, "</g>\n");
    }
    // The legend, right-aligned inside the upper frame, one line of 16 pixels per component. It
    // uses the same index for the colour as the curves do.
    for (std::size_t k = 0; k < names.size(); ++k)
        std::fprintf(f, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"12\" fill=\"%s\" text-anchor=\"end\">%s</text>\n",
                     upper.left + upper.pw - 8, upper.top + 18 + 16.0 * static_cast<double>(k), seriesColour(k),
                     xmlEscape(names[k]).c_str());
    return svgEnd(f, path);
}

// Writes the three tables and then a CSV and an SVG per run. A path joins `files` only once its
// file is written, and the first failure returns at once, so `files` then holds just what was
// completed.
std::string writeFitFiles(const FitCase& fc, const FitResult& r, const std::string& folder,
                          std::vector<std::string>& files) {
    const ColumnCase& model = fc.model;
    {
        const std::string path = joinPath(folder, kFitParametersFile);
        const std::string e = writeFile(path, [&](std::FILE* f) {
            writeCsvHeader(f, {"parameter", "component", "unit", "start", "value", "standard_error", "at_bound"});
            for (const FittedValue& v : r.values) {
                // A negative component marks a parameter that belongs to the column as a whole;
                // its component cell stays blank.
                const int k = v.parameter.component;
                std::fprintf(f, "%s,%s,%s,%.10g,%.10g,%.4g,%d\n", fitKindWord(v.parameter.kind),
                             k >= 0 ? model.names[static_cast<std::size_t>(k)].c_str() : "",
                             fitKindUnit(v.parameter.kind), v.start, v.value, v.error, v.atBound ? 1 : 0);
            }
        });
        if (!e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, kFitCorrelationFile);
        const std::string e = writeFile(path, [&](std::FILE* f) {
            std::vector<std::string> header{"parameter"};
            for (const FittedValue& v : r.values) header.push_back(v.name);
            writeCsvHeader(f, header);
            for (std::size_t i = 0; i < r.values.size(); ++i) {
                std::fprintf(f, "%s", r.values[i].name.c_str());
                // The full square matrix, rows and columns in the order of r.values. The printed
                // summary shows only its lower half.
                for (std::size_t j = 0; j < r.values.size(); ++j) std::fprintf(f, ",%.6f", r.correlation[i][j]);
                std::fprintf(f, "\n");
            }
        });
        if (!e.empty()) return e;
        files.push_back(path);
    }
    {
        const std::string path = joinPath(folder, kFitIterationsFile);
        const std::string e = writeFile(path, [&](std::FILE* f) {
            std::vector<std::string> header{"iteration", "cost", "gradient_max", "step", "radius", "accepted"};
            // One column per fitted parameter follows the six fixed ones. Each iteration's values
            // must be in the order of r.values for the headings to hold.
            for (const FittedValue& v : r.values) header.push_back(v.name);
            writeCsvHeader(f, header);
            for (const FitIteration& it : r.iterations) {
                std::fprintf(f, "%d,%.10g,%.4g,%.4g,%.4g,%d", it.iteration, it.cost, it.gradient, it.step, it.radius,
                             it.accepted ? 1 : 0);
                for (double v : it.values) std::fprintf(f, ",%.10g", v);
                std::fprintf(f, "\n");
            }
        });
        if (!e.empty()) return e;
        files.push_back(path);
    }
    for (std::size_t run = 0; run < fc.runs.size() && run < r.runs.size(); ++run) {
        const MeasuredRun& m = fc.runs[run];
        const RunFit& fit = r.runs[run];
        // A run without a fitted curve for every measured component gets neither of its files, as
        // the columns below pair each measured curve with its fitted one.
        if (fit.fitted.size() != m.outlet.size()) continue;
        std::vector<std::string> header{"time_s"};
        std::vector<std::vector<double>> cols{m.times};
        for (std::size_t k = 0; k < m.outlet.size(); ++k) {
            header.push_back(model.names[k] + "_measured_mol_m3");
            cols.push_back(m.outlet[k]);
            header.push_back(model.names[k] + "_fitted_mol_m3");
            cols.push_back(fit.fitted[k]);
        }
        const std::string csv = joinPath(folder, runFile(run, ".csv"));
        if (std::string e = writeCsv(csv, header, cols); !e.empty()) return e;
        files.push_back(csv);
        const std::string svg = joinPath(folder, runFile(run, ".svg"));
        if (std::string e = writeRunSvg(svg, m, fit, model.names); !e.empty()) return e;
        files.push_back(svg);
    }
    return "";
}

// The files the command may write, needed before the fit when only the number of runs is known. It
// must name whatever writeFitFiles can write; a new output has to be added in both.
std::vector<std::string> fitOutputFiles(std::size_t runs) {
    std::vector<std::string> files{kFitParametersFile, kFitCorrelationFile, kFitIterationsFile};
    for (std::size_t r = 0; r < runs; ++r) {
        files.push_back(runFile(r, ".csv"));
        files.push_back(runFile(r, ".svg"));
    }
    return files;
}

}  // namespace

// Checks the arguments and the output folder, announces the case, fits, then prints the summary
// and writes the files. Wrong arguments return kExitBadArguments; a missing solver, a failed fit
// or a refused result returns kExitFailed.
int runFitCommand(const Settings& s, HostOptions& options, RunInfo& info, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record, const EntryPoints& entries) {
    if (!fitAvailable()) {
        fail("this morvane-sim was built without a least-squares solver: fit needs Ceres Solver "
             "(Debian: libceres-dev)");
        return kExitFailed;
    }
    FitCase fc;
    if (std::string e = makeFitCase(s, fc); !e.empty()) {
        fail(e);
        return kExitBadArguments;
    }
    // Done before the fit, so that an unusable folder ends the command before time goes into
    // simulations.
    if (std::string e = prepareOutputs(s.outputFolder, fitOutputFiles(fc.runs.size())); !e.empty()) {
        fail(e);
        return kExitFailed;
    }
    const ColumnCase& m = fc.model;
    std::vector<FitParameter> parameters;
    // Expands the names in fc.fit into single parameters. The headline gives both, since one name
    // can stand for several parameters.
    fitParameters(fc, parameters);
    std::string fitted;
    for (const std::string& name : fc.fit) fitted += (fitted.empty() ? "" : ", ") + name;
    printLine(std::string("morvane-sim fit: ") + std::to_string(fc.runs.size()) + " run" +
              (fc.runs.size() == 1 ? "" : "s") + ", " +
              (m.kinetics == KineticsKind::LinearDrivingForce ? "linear driving force" : "equilibrium-dispersive") +
              " model, " + isothermName(m.isotherm.kind) + " isotherm" + (m.henry.size() > 1 ? "s" : "") +
              " of " + joined(m.names) + "; fitting " + fitted + " (" + std::to_string(parameters.size()) +
              " parameter" + (parameters.size() == 1 ? "" : "s") + ")");
    printHostLink(library, record, info);
    for (std::size_t r = 0; r < fc.runs.size(); ++r) {
        const MeasuredRun& run = fc.runs[r];
        const ColumnCase& c = run.conditions;
        printLine("run " + std::to_string(r + 1) + "        " + run.source + ": " + std::to_string(run.times.size()) +
                  " times from " + fmt("%g", run.times.front()) + " to " + fmt("%g", run.times.back()) +
                  " s; pulse of " + fmt("%g", c.pulse) + " s at " + list(c.feed) + " mol/m3; L = " +
                  fmt("%g", c.length) + " m, u = " + fmt("%g", columnVelocity(c)) + " m/s, eps = " + fmt("%g", c.porosity));
    }

    // The interval and the cleared record must be in place before the watch is built on them, and
    // the watch before the fit that reports to its control.
    options.communicationInterval = m.sampleInterval;
    info.resetIntervals();
    Watch watch("fit", s.progress, options, info);
    const FitResult r = fitColumn(fc, SimContext{entries, watch.control});
    // Ends the progress line first, so that the summary does not run into it.
    watch.bar.finish();

    // The notes and numerics come before the error check, so a failed fit still shows how far its
    // start got.
    for (const std::string& note : r.startNotes) printLine("start        " + note);
    for (std::size_t run = 0; run < r.runs.size(); ++run)
        printLine("numerics     run " + std::to_string(run + 1) + ": " + describeNumerics(r.runs[run].numerics) +
                  ", every " + fmt("%g", r.runs[run].sampleInterval) + " s" +
                  (m.accuracy.tolerance > 0.0 ? " (refined to the tolerance " + fmt("%g", m.accuracy.tolerance) +
                                                    " at the start)"
                                              : ""));
    // Only an error without a result ends here. A refused result also carries an error, but its
    // figures are printed and its files written first; the refusal is reported at the end.
    if (!r.error.empty() && !r.refused) {
        fail(r.error);
        return kExitFailed;
    }
    // The number carried by the last record, not the count of records; 0 when none was recorded.
    int iterations = r.iterations.empty() ? 0 : r.iterations.back().iteration;
    printLine("solver       Levenberg-Marquardt (Ceres Solver), bounded below by 0: " + std::to_string(iterations) +
              " iteration" + (iterations == 1 ? "" : "s") + ", " + std::to_string(r.simulations) +
              " simulations, " + fmt("%.1f", r.seconds) + " s; " + r.termination);
    printLine("");
    printLine("  parameter               start          fitted (± standard error)");
    for (const FittedValue& v : r.values) {
        std::string line = "  " + v.name;
        // Pads to column 26, where the heading has "start", while a longer name still gets one
        // blank before the next figure. The start value is padded to 15 in the same way, which
        // puts the fitted value at column 41.
        line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
        std::string start = fmt("%.6g", v.start);
        start.resize(std::max<std::size_t>(start.size() + 1, 15), ' ');
        const char* unit = fitKindUnit(v.parameter.kind);
        printLine(line + start + valueText(v.value, v.error) + (*unit ? std::string(" ") + unit : "") +
                  (v.atBound ? "  (at its bound)" : ""));
    }
    if (r.values.size() > 1) {
        printLine("");
        printLine("  correlation");
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            std::string line = "  " + r.values[i].name;
            line.resize(std::max<std::size_t>(line.size() + 1, 26), ' ');
            // The matrix is symmetric, so the lower half with its diagonal is enough. With a
            // single parameter the whole table is left out, as it could only show the parameter
            // against itself.
            for (std::size_t j = 0; j <= i; ++j) line += fmt("%+7.3f", r.correlation[i][j]) + " ";
            printLine(line);
        }
    }
    printLine("");
    for (std::size_t run = 0; run < r.runs.size(); ++run) {
        std::string line = "residual     run " + std::to_string(run + 1) + ":";
        // The share in per cent is of the weight the fit used for that component in that run: an
        // rms of 0.02 on a weight of 2 prints as 1 %.
        for (std::size_t k = 0; k < r.runs[run].rms.size(); ++k)
            line += std::string(k ? "," : "") + " " + m.names[k] + " " + fmt("%.3g", r.runs[run].rms[k]) +
                    " mol/m3 rms (" + fmt("%.3g", 100.0 * r.runs[run].rms[k] / r.runs[run].weight[k]) + " %)";
        printLine(line);
    }
    printLine("             weighted residuals' standard deviation " + fmt("%.4g", r.residualDeviation) + " over " +
              std::to_string(r.observations) + " values (each residual over its run's highest value of its component)");
    bool checked = false;
    double worst = 0.0;
    // One verdict for all runs: the largest ratio counts, and the line appears if at least one run
    // was checked. The ratio is in units of the tolerance, so 0.4 is well within it and anything
    // above 1 is marked.
    for (const RunFit& run : r.runs) {
        checked = checked || run.accuracyChecked;
        worst = std::max(worst, run.accuracyRatio);
    }
    if (checked)
        printLine("check        at the optimum the simulations' figures are within " + fmt("%.2g", worst) +
                  " of the tolerance " + fmt("%g", m.accuracy.tolerance) + (worst <= 1.0 ? "" : " (NOT within it)"));
    for (const std::string& w : r.warnings) printLine("warning      " + w);
    const int code = finishReport("", sink, s.outputFolder, [&](const std::string& folder, std::vector<std::string>& files) {
        return writeFitFiles(fc, r, folder, files);
    });
    // Comes after the report so that the user has the figures and files that explain the refusal.
    // It outranks the report's own exit code.
    if (r.refused) {
        fail(r.error);
        return kExitFailed;
    }
    return code;
}

}  // namespace morvane::sim
