// SPDX-License-Identifier: Apache-2.0
// The pieces of the column's and the moving bed's summaries on the
// standard output: lines, figures with their estimates, the host link, the
// library's messages, the integrator's counts, the error estimate and the
// files written; and the watch that turns a solver's progress and steps
// into the progress bar and the host's clock.
#pragma once

#include "report.h"
#include <morvane/sim/column.h>
#include <morvane/sim/hostlink.h>
#include <morvane/sim/library.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace morvane::sim {

// One line on the standard output; an error on the standard error.
void printLine(const std::string& s);
void fail(const std::string& e);

// The text padded with spaces to `width` characters on the screen.
std::string pad(std::string s, std::size_t width);
// Numbers or names separated by commas.
std::string list(const std::vector<double>& v, const char* format = "%g");
std::string joined(const std::vector<std::string>& names);

// A figure with its estimate, or alone (in `plain`) when there is none;
// a fraction the same in per cent.
std::string figure(double value, double error, bool estimated, const char* plain = "%.6g");
std::string percentFigure(double fraction, double error, bool estimated);

// The isotherm's parameters for the summary.
std::string describeIsotherm(const std::vector<double>& henry, const IsothermOptions& iso);
// The library loaded and what the host link read back.
void printHostLink(const Library& library, const DLLInitializationData& record, const RunInfo& info);
// The messages the library sent through the sink.
void printMessages(const HostSink& sink);
// The steps of an integrator and, for the BDF, its work.
std::string describeCounts(const IntegratorCounts& c, IntegratorKind kind);
// The files written, one a line.
void printFiles(const std::vector<std::string>& written);

// How the error estimates were made: the two coarser solutions and the
// ratio of their differences, and the least error a figure is given
// (`floor`, kSafety times the BDF's relative tolerance; 0: none).
template <class Run>
void printEstimate(const EstimateScale& scale, const Numerics& numerics, const Run (&coarse)[2], double floor = 0.0) {
    printLine("estimate     each figure \xc2\xb1 " + fmt("%g", kSafety) + " |reported - first coarser| / (r - 1), r = " +
              fmt("%.3g", scale.ratio) + " (observed " + fmt("%.3g", scale.observed) +
              ", held to [1.5, " + fmt("%g", coarseningRatio(numerics)) + "])" +
              (floor > 0.0 ? ", and no less than " + fmt("%g", floor) + " of the figure (" + fmt("%g", kSafety) +
                                 " times the BDF's rtol)"
                           : "") +
              "; coarser solutions:");
    for (const Run& run : coarse)
        printLine("             " + describeNumerics(run.numerics) + " (" + fmt("%.3f", run.seconds) + " s)");
}

// How a run with a tolerance got there: whether every figure met it (the
// one closest to it, or the one still over and why the refinement
// stopped), and the solutions refined through, each with its worst ratio
// of error to tolerance.  Nothing without a tolerance.
void printAccuracy(const AccuracyReport& accuracy, double seconds,
                   const std::function<std::string(const RefinementStep&)>& describe);
// The grid of a solution in a few words: "16 x 12" (elements x points)
// or "400 cells".
std::string describeGrid(const Numerics& numerics);

// What SU55IF_SIMINFO saw of the host's clock, against the steps of every
// solution the host integrated.
template <class Run>
std::string describeRunInfo(const RunInfo& info, const Run& run, const Run (&coarse)[2], bool estimated,
                           const AccuracyReport& accuracy) {
    double smallest = std::min(run.counts.smallestStep, accuracy.smallestStep);
    double largest = std::max(run.counts.largestStep, accuracy.largestStep);
    if (estimated)
        for (const Run& c : coarse) {
            smallest = std::min(smallest, c.counts.smallestStep);
            largest = std::max(largest, c.counts.largestStep);
        }
    return info.describe(smallest, largest);
}

// The end of a run's report, the same for every command: what the run
// information saw, the library's messages, and the files written into the
// output folder by `write` (which lists them); the exit status.
using WriteFiles = std::function<std::string(const std::string& folder, std::vector<std::string>& files)>;
int finishReport(const std::string& runInfo, const HostSink& sink, const std::string& folder,
                 const WriteFiles& write);

// The names of the files the commands write into the output folder, in
// one place for the writers and for the check of the folder before a run.
inline constexpr const char* kColumnOutletFile = "column-outlet.csv";
inline constexpr const char* kColumnPeaksFile = "column-peaks.csv";
inline constexpr const char* kColumnChromatogramFile = "column-chromatogram.svg";
inline constexpr const char* kColumnMeasuredFile = "column-measured.csv";
inline constexpr const char* kSmbCyclesFile = "smb-cycles.csv";
inline constexpr const char* kSmbProductsFile = "smb-products.csv";
inline constexpr const char* kSmbProfileFile = "smb-profile.csv";
inline constexpr const char* kSmbProfilePlotFile = "smb-profile.svg";
inline constexpr const char* kSmbPurityPlotFile = "smb-purity.svg";
inline constexpr const char* kScanFile = "scan.csv";
inline constexpr const char* kScanSettingsFile = "scan-settings.txt";
inline constexpr const char* kScanMapFile = "scan-map.svg";
inline constexpr const char* kScanSummaryFile = "scan-summary.txt";
inline constexpr const char* kOptimiseIterationsFile = "optimise-iterations.csv";
inline constexpr const char* kOptimiseMapFile = "optimise-map.svg";

// The files the column and the smb commands write into the output folder
// (those of writeColumnFiles and writeSmbFiles), made sure of by
// prepareOutputs before the solution starts.
std::vector<std::string> columnOutputFiles(const ColumnCase& c);
std::vector<std::string> smbOutputFiles(const SmbCase& m);
// Those of optimise: the iterations (the map only where a scan lies beside).
inline std::vector<std::string> optimiseOutputFiles() { return {kOptimiseIterationsFile}; }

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

}  // namespace morvane::sim
