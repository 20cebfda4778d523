// SPDX-License-Identifier: Apache-2.0
// The pieces of the column's and the moving bed's summaries.
#include "summary.h"

#include "app.h"
#include "report.h"

#include <cstdio>

namespace morvane::sim {

// Turns the results of a run into the text of its summary and puts it on the standard output. Some
// functions only build a string from their arguments, such as a list, a figure or a grid; the
// printing ones join such pieces and send them through printLine(). A heading fills the first 13
// columns and the lines that continue it start with 13 spaces, so new lines must keep that width.
// Nothing is stored between calls. finishReport() closes a report and turns the outcome of writing
// the files into the exit status.
void printLine(const std::string& s) { std::printf("%s\n", s.c_str()); }

std::string pad(std::string s, std::size_t width) {
    // Width in characters on the screen: the two bytes of "±" take one.
    std::size_t shown = 0;
    // In UTF-8 each byte after a character's first has 10 as its top two bits, so it is not
    // counted: "±" is C2 B1, and only C2 counts.
    for (unsigned char ch : s) shown += (ch & 0xC0) != 0x80;
    // The test also guards the subtraction, which is unsigned and would wrap for a longer text;
    // such a text comes back whole, not cut.
    if (shown < width) s.append(width - shown, ' ');
    return s;
}

std::string list(const std::vector<double>& v, const char* format) {
    std::string s;
    // The comma goes before each number but the first, so an empty vector gives an empty string
    // and {1.5, 2} with "%g" gives "1.5,2".
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + fmt(format, v[i]);
    return s;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (std::size_t k = 0; k < names.size(); ++k) s += (k ? "," : "") + names[k];
    return s;
}

// A figure with its estimate, or alone when there is none.
std::string figure(double value, double error, bool estimated, const char* plain) {
    return estimated ? withError(value, error) : fmt(plain, value);
}
std::string percentFigure(double fraction, double error, bool estimated) {
    // Value and error are scaled alike, so the estimate is in percentage points; 0.9951 without an
    // estimate gives "99.510 %".
    return (estimated ? withError(100.0 * fraction, 100.0 * error) : fmt("%.3f", 100.0 * fraction)) + " %";
}

// Only prints: the caller still has to stop and return a failing status, as finishReport() does.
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
    // Reached only when the kind is none of the three above.
    return "";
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
    // Only the first line of a message is repeated, with " ..." when more follow; a message
    // without lines shows its code alone, since front() needs an element.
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
    // Without this return, front() would be called on an empty vector.
    if (written.empty()) return;
    printLine("files        " + written.front());
    for (std::size_t i = 1; i < written.size(); ++i) printLine("             " + written[i]);
}

std::vector<std::string> columnOutputFiles(const ColumnCase& c) {
    std::vector<std::string> files{kColumnOutletFile, kColumnPeaksFile, kColumnChromatogramFile};
    // The measured file is listed only for a case with noise, so this condition has to agree with
    // the one under which it is written.
    if (c.noise > 0.0) files.emplace_back(kColumnMeasuredFile);
    return files;
}

std::string describeGrid(const Numerics& n) {
    return n.method == Method::FiniteVolumes ? std::to_string(n.cells) + " cells"
                                             : std::to_string(n.elements) + " x " + std::to_string(n.points);
}

void printAccuracy(const AccuracyReport& a, double seconds,
                   const std::function<std::string(const RefinementStep&)>& describe) {
    // The test for empty steps protects back() below.
    if (!a.requested || a.steps.empty()) return;
    const RefinementStep& last = a.steps.back();
    if (a.met)
        printLine("accuracy     every figure within the tolerance " + fmt("%g", a.tolerance) + "; the closest, " +
                  last.figure + ", at " + fmt("%.2g", last.worst) + " of it");
    else
        printLine("accuracy     NOT within the tolerance " + fmt("%g", a.tolerance) + ": " + a.shortfall);
    for (const std::string& u : a.unheld)
        printLine("             not held to it, " + u + " (less than the tolerance's share)");
    std::string path;
    // The grid part is shown for each step, with a negative value printed as 0; the other parts
    // appear only when above zero. A step may read "400 cells (2.4: grid 2.1, time 0.3)", where a
    // worst ratio above 1 means over the tolerance.
    for (const RefinementStep& step : a.steps) {
        // The worst ratio, and the parts of the estimates behind it.
        std::string parts = "grid " + fmt("%.2g", std::max(0.0, step.grid));
        if (step.time > 0.0) parts += ", time " + fmt("%.2g", step.time);
        if (step.sampling > 0.0) parts += ", sampling " + fmt("%.2g", step.sampling);
        if (step.steady > 0.0) parts += ", steady state " + fmt("%.2g", step.steady);
        path += (path.empty() ? "" : ", ") + describe(step) + " (" + fmt("%.2g", step.worst) + ": " + parts + ")";
    }
    const int n = a.refinements();
    printLine("             " + (n == 0 ? std::string("no refinement: ")
                                        : "refined " + std::to_string(n) + (n == 1 ? " time: " : " times: ")) +
              path + " (error / tolerance); " + fmt("%.3g", seconds) + " s in all");
    // The text refers to coarser solutions "below", so printEstimate() has to come after this
    // call.
    if (a.timeChecked)
        printLine("             the time tolerances' part of each estimate: the whole of its difference to " +
                  describeNumerics(a.timeCheck) + " (" + fmt("%.3f", a.timeCheckSeconds) +
                  " s), 3 times it for a peak's time; the coarser solutions below halve its grid alone");
}

std::vector<std::string> smbOutputFiles(const SmbCase& m) {
    std::vector<std::string> names{kSmbCyclesFile, kSmbProductsFile, kSmbProfileFile, kSmbProfilePlotFile};
    // The purities cycle by cycle: only a run cycle after cycle has them.
    if (m.steady == SteadyMethod::Transient) names.emplace_back(kSmbPurityPlotFile);
    return names;
}

int finishReport(const std::string& runInfo, const HostSink& sink, const std::string& folder,
                 const WriteFiles& write) {
    if (!runInfo.empty()) printLine("run info     " + runInfo);
    printMessages(sink);
    std::vector<std::string> files;
    // An empty string means success here and from write(), which runs only once the folder is
    // there. After a failure the names already gathered in files are not printed.
    std::string e = makeFolder(folder);
    if (e.empty()) e = write(folder, files);
    if (!e.empty()) {
        fail(e);
        return kExitFailed;
    }
    printFiles(files);
    return kExitOk;
}

}  // namespace morvane::sim
