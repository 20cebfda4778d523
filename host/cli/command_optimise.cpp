// SPDX-License-Identifier: Apache-2.0
// The optimise command: the operating point of the smb case that
// maximises the productivity (or minimises the desorbent spent, or a
// weighted sum of both) with both purities at the target less their
// errors.  Its summary (the start, every evaluation on the progress line,
// the optimum with its figures and their errors, the active constraints,
// the gradients, the check run), optimise-iterations.csv, and
// optimise-map.svg where a scan of the same case lies in the folder.
#include "app.h"

#include "options.h"
#include "report.h"
#include "summary.h"
#include <morvane/sim/optimise.h>
#include <morvane/sim/scan.h>
#include <morvane/sim/smb.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

// The weighted form needs both weights to read correctly: with 0.7 it prints 0.7 P / P0 - 0.3 D /
// D0. The desorbent enters with a minus because less of it is better, and dividing by the start's
// figures makes the two comparable.
std::string objectiveText(const OptimiseSettings& o) {
    switch (o.objective) {
        case OptimiseObjective::Productivity: return "maximise the productivity";
        case OptimiseObjective::Desorbent: return "minimise the desorbent spent per product";
        default:
            return "maximise " + fmt("%g", o.weight) + " P / P0 - " + fmt("%g", 1.0 - o.weight) +
                   " D / D0 (P0, D0 those of the start)";
    }
}

// Takes a plain pointer so that it serves both the start vector and an iterate's array; at least
// four values must lie behind it.
std::string mText(const double* m) {
    return fmt("%.5f", m[0]) + ", " + fmt("%.5f", m[1]) + ", " + fmt("%.5f", m[2]) + ", " + fmt("%.5f", m[3]);
}

// One row per evaluation, failed ones included, so that the table shows the whole path of the
// search.
std::string writeIterations(const OptimiseResult& r, const std::string& path) {
    // The order is tied to the array `v` below, value by value. The loop that fills the columns
    // takes its length from this header, so a name added here without its value there would read
    // past the end of the array.
    const std::vector<std::string> header{
        "evaluation", "round", "m1", "m2", "m3", "m4", "switch_time_s", "zone1_flow_m3_s", "objective",
        "productivity_mol_m3_s", "productivity_error", "desorbent_m3_mol", "desorbent_error", "extract_purity",
        "extract_purity_error", "raffinate_purity", "raffinate_purity_error", "violation", "feasible", "gradient",
        "failed", "step", "seconds", "grid"};
    std::vector<std::vector<double>> cols(header.size());
    // A failed evaluation has no figures. NaN keeps them from being taken for real zeros, while
    // the point itself, its switch time and flow are still recorded and the "failed" column is 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const OptimiseIterate& it : r.iterations) {
        const bool ok = it.error.empty();
        const double v[] = {static_cast<double>(it.evaluation), static_cast<double>(it.round), it.m[0], it.m[1],
                            it.m[2], it.m[3], it.switchTime, it.zoneFlow, ok ? it.objective : nan,
                            ok ? it.productivity : nan, ok ? it.productivityError : nan, ok ? it.desorbent : nan,
                            ok ? it.desorbentError : nan, ok ? it.extractPurity : nan, ok ? it.extractError : nan,
                            ok ? it.raffinatePurity : nan, ok ? it.raffinateError : nan, ok ? it.violation : nan,
                            it.feasible ? 1.0 : 0.0, it.gradient ? 1.0 : 0.0, ok ? 0.0 : 1.0, it.step, it.seconds,
                            static_cast<double>(it.grid)};
        for (std::size_t j = 0; j < cols.size(); ++j) cols[j].push_back(v[j]);
    }
    return writeCsv(path, header, cols);
}

// The lines of a scan's settings file by their keys.
std::map<std::string, std::string> settingsLines(const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The key ends at the first blank: "henry 2 3" gives "henry" and "2 3". A line without a
        // blank becomes a key with an empty value, and of a repeated key the last line counts.
        const auto blank = line.find(' ');
        lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return lines;
}

// optimise-map.svg: the scan's map of the same case beside, with the
// optimum marked.  The map draws equilibrium theory's region in its own
// pixels, from b (its first corner) to a (its last but one), whose
// (m2, m3) are known: the optimum's place follows from theirs.  "" when
// written or when there is nothing to draw on (`note` says why not).
std::string writeMarkedMap(const SmbCase& start, const OptimiseResult& r, const std::string& folder,
                           std::vector<std::string>& files, std::string& note) {
    const std::string mapPath = joinPath(folder, kScanMapFile);
    const std::string settingsPath = joinPath(folder, kScanSettingsFile);
    std::ifstream mapIn(mapPath, std::ios::binary), settingsIn(settingsPath, std::ios::binary);
    // No scan in the folder is the ordinary case, so it passes without a note. The map is an
    // extra; where it cannot be drawn, the function returns "" and the command's outcome stays as
    // it was.
    if (!mapIn || !settingsIn) return "";
    std::stringstream mapText, settingsText;
    mapText << mapIn.rdbuf();
    settingsText << settingsIn.rdbuf();
    // The same case: every physical setting of the scan's as this case's.
    ScanPlan plan;
    // A scan plan of this case with default scan settings, made only for its description, which
    // gives this case's settings in keys that can be set beside the scan's.
    if (!ScanPlan::make(start, ScanSettings{}, {}, plan).ok()) return "";
    const auto theirs = settingsLines(settingsText.str()), ours = settingsLines(plan.description());
    // Values are compared as text, and a key missing on either side counts as a difference. The
    // first one found is named in the note. The purity target and the switch time are not among
    // the keys, so they may differ.
    for (const char* key : {"layout", "length", "diameter", "porosity", "dispersion", "henry", "feed", "names",
                            "isotherm", "affinity", "henry2", "affinity2", "model", "film-rate", "particle-radius",
                            "diffusivity", "viscosity", "density"}) {
        const auto a = theirs.find(key), b = ours.find(key);
        if (a == theirs.end() || b == ours.end() || a->second != b->second) {
            note = "the scan in the folder is of another case (its " + std::string(key) + " differs): no map drawn";
            return "";
        }
    }
    const auto x = theirs.find("x"), y = theirs.find("y");
    // The optimum is placed by m2 across and m3 up, so the scan's axes must be those two and in
    // that order.
    if (x == theirs.end() || y == theirs.end() || x->second.rfind("m2:", 0) != 0 || y->second.rfind("m3:", 0) != 0) {
        note = "the scan in the folder is not over m2 and m3: no map drawn";
        return "";
    }
    const std::string svg = mapText.str();
    // The region's outline is found by its exact drawing attributes. This text must match,
    // character for character, what the map's file contains; if the outline's style changes there,
    // the search fails and only the note appears.
    const std::string key = "stroke=\"#7b3294\" stroke-width=\"2\" stroke-dasharray=\"9,4\" points=\"";
    const auto at = svg.find(key);
    // The last closing tag, as the marker must go inside the drawing and after everything else to
    // lie on top.
    const auto end = svg.rfind("</svg>");
    if (at == std::string::npos || end == std::string::npos) {
        note = "the scan's map shows no region to place the optimum by: no map drawn";
        return "";
    }
    std::vector<std::pair<double, double>> pixels;
    // Cuts out the text between the quotes of the points attribute. Reading it word by word yields
    // pairs such as "100,300" and takes no notice of extra blanks.
    std::istringstream points(svg.substr(at + key.size(), svg.find('"', at + key.size()) - at - key.size()));
    std::string pair;
    while (points >> pair) {
        const auto comma = pair.find(',');
        if (comma == std::string::npos) break;
        pixels.emplace_back(std::atof(pair.substr(0, comma).c_str()), std::atof(pair.substr(comma + 1).c_str()));
    }
    const SeparationRegion R = regionOf(start);
    // The scale needs two known corners with different m2, or the division below would have a zero
    // divisor. Written as a negation so that a NaN is turned away too.
    if (pixels.size() < 4 || !(std::fabs(R.a.m2 - R.b.m2) > 0.0)) {
        note = "the scan's map shows no region to place the optimum by: no map drawn";
        return "";
    }
    const auto& pb = pixels.front();
    const auto& pa = pixels[pixels.size() - 2];
    // Pixels per unit of m, from two corners known in both systems. If b has m2 = 1 at pixel 100
    // and a has m2 = 4 at pixel 400, sx is 100, and an optimum at m2 = 2.5 lands at 100 + 100 *
    // 1.5 = 250. The sign of sy takes care of SVG's y axis pointing down.
    const double sx = (pa.first - pb.first) / (R.a.m2 - R.b.m2), sy = (pa.second - pb.second) / (R.a.m3 - R.b.m3);
    // The array counts from 0, so m[1] is m2 and m[2] is m3.
    const double* m = r.iterations[static_cast<std::size_t>(r.best)].m;
    const double X = pb.first + sx * (m[1] - R.b.m2), Y = pb.second + sy * (m[2] - R.b.m3);
    // A cross of 16 pixels with a dot on its centre and a label to the upper right, in a group of
    // its own.
    const std::string marker =
        "<g><path d=\"M" + fmt("%.2f", X - 8) + " " + fmt("%.2f", Y) + "L" + fmt("%.2f", X + 8) + " " +
        fmt("%.2f", Y) + "M" + fmt("%.2f", X) + " " + fmt("%.2f", Y - 8) + "L" + fmt("%.2f", X) + " " +
        fmt("%.2f", Y + 8) + "\" stroke=\"#000\" stroke-width=\"2.5\"/><circle cx=\"" + fmt("%.2f", X) +
        "\" cy=\"" + fmt("%.2f", Y) + "\" r=\"4\" fill=\"#ffd700\" stroke=\"#000\"/><text x=\"" + fmt("%.2f", X + 10) +
        "\" y=\"" + fmt("%.2f", Y - 8) + "\" font-size=\"12\" font-weight=\"bold\">optimum</text></g>\n";
    const std::string path = joinPath(folder, kOptimiseMapFile);
    // The scan's own map is only read; the marked copy goes to another file, as the text before
    // the closing tag, the marker, then the rest.
    if (std::string e = writeFile(path, [&](std::FILE* f) {
            std::fputs(svg.substr(0, end).c_str(), f);
            std::fputs(marker.c_str(), f);
            std::fputs(svg.substr(end).c_str(), f);
        });
        !e.empty())
        return e;
    files.push_back(path);
    return "";
}

// Prints the figures of the last cycle of a run, for the optimum and again for its check run, so
// that the two blocks can be compared line by line. Without an error estimate the errors are blank
// defaults, and `est` tells the formatting helpers so.
void printFigures(const SmbCase& m, const SmbResult& r, const std::string& lead) {
    const SmbCycle& s = r.run.cycles.back();
    const SmbCycle e = r.estimated ? r.summaryError : SmbCycle{};
    const bool est = r.estimated;
    const Production p = productionOf(m, r);
    printLine(lead + "extract      purity " + percentFigure(s.extractPurity, e.extractPurity, est) + " " +
              m.names[0] + ", recovery " + percentFigure(s.extractRecovery, e.extractRecovery, est));
    printLine(lead + "raffinate    purity " + percentFigure(s.raffinatePurity, e.raffinatePurity, est) + " " +
              m.names[1] + ", recovery " + percentFigure(s.raffinateRecovery, e.raffinateRecovery, est));
    printLine(lead + "production   productivity " + figure(p.productivity, p.productivityError, est) +
              " mol/(m3 s) of solid, desorbent " + figure(p.desorbent, p.desorbentError, est) +
              " m3/mol of product");
}

}  // namespace

// Announces the problem, optimises, prints the optimum and its check, writes the files, and
// decides the exit status last. Success needs the target met, a check run that reached its steady
// state and met the target too, and the files written.
int runOptimiseCommand(const Settings& s, HostOptions& options, RunInfo& info, const HostSink& sink,
                       const Library& library, const DLLInitializationData& record, const EntryPoints& entries) {
    const SmbCase& m = s.smb;
    const OptimiseSettings& o = s.optimise;
    printLine("morvane-sim optimise: the operating point of the four-zone simulated moving bed, " +
              std::to_string(columnCount(m)) + " columns, " + m.names[0] + " to the extract, " + m.names[1] +
              " to the raffinate");
    printHostLink(library, record, info);
    if (!optimiserAvailable()) {
        fail(optimiserDescription());
        return kExitFailed;
    }
    const std::vector<double> start = optimiseStart(m, o);
    const SeparationRegion region = regionOf(m);
    // Five lower bounds followed by five upper ones: entry j and entry j + 5 belong together, 0 to
    // 3 for m1 to m4 and 4 for the switch time.
    const std::vector<double> box = optimiseBounds(m, o);
    auto range = [&box](int j) { return fmt("%.4g", box[j]) + " to " + fmt("%.4g", box[j + 5]); };
    printLine("solver       " + optimiserDescription() + " on the steady states and their derivatives");
    printLine("objective    " + objectiveText(o) + " over m1..m4" +
              (o.switchTime ? " and the switch time" : " at the switch time " + fmt("%g", m.switchTime) + " s"));
    // The switch time's bounds are multiples of the case's own, hence the product: a bound of 0.5
    // with a switch time of 100 s prints as 50 s.
    printLine("constraints  both purities >= " + fmt("%g", 100.0 * m.purityTarget) + " % less their errors" +
              (o.maxFlow > 0.0 ? ", zone I's flow <= " + fmt("%g", o.maxFlow) + " m3/s" : std::string()) +
              ", m1 > m2 < m3 > m4; bounds m1 " + range(0) + ", m2 " + range(1) + ", m3 " + range(2) + ", m4 " +
              range(3) + (o.switchTime ? ", switch time " + fmt("%.4g", box[4] * m.switchTime) + " to " +
                                             fmt("%.4g", box[9] * m.switchTime) + " s"
                                       : std::string()));
    printLine("start        m1..m4 = " + mText(start.data()) + ": equilibrium theory's vertex w = (" +
              fmt("%.4f", region.w.m2) + ", " + fmt("%.4f", region.w.m3) + ") moved " +
              fmt("%g", 100.0 * o.shrink) + " % of the way into the region");

    // Fifty intervals per switch: a switch time of 200 s gives one every 4 s. As in the fit
    // command, this and the reset precede the watch that is built on them.
    options.communicationInterval = m.switchTime / 50.0;
    info.resetIntervals();
    Watch watch("optimise", s.progress, options, info);
    const OptimiseResult r = optimiseSmb(m, o, SimContext{entries, watch.control});
    watch.bar.finish();
    // Must come before any use of r.best, which indexes the iterations here and in writeMarkedMap.
    if (!r.error.empty()) {
        fail(r.error);
        return kExitFailed;
    }
    int derivatives = 0, rounds = 0;
    for (const OptimiseIterate& it : r.iterations) {
        derivatives += it.gradient ? 1 : 0;
        // The highest round number met, not a count of the evaluations; several of these can share
        // a round.
        rounds = std::max(rounds, it.round);
    }
    printLine("iterations   " + std::to_string(r.iterations.size()) + " steady states (" +
              std::to_string(derivatives) + " with their derivatives) in " + std::to_string(rounds) + " round" +
              (rounds == 1 ? "" : "s") + " of the purities' margins; " + r.stopped + " (" + fmt("%.1f", r.seconds) +
              " s)");
    if (!r.refined.empty()) printLine("grid         refined " + r.refined);
    // The best evaluation gives the point and its number, while r.optimum is the full case at that
    // point, from which the flows are worked out.
    const OptimiseIterate& b = r.iterations[static_cast<std::size_t>(r.best)];
    const SmbFlows f = smbFlows(r.optimum);
    printLine("");
    // Without a point that meets the target, the same lines describe the closest one found, and
    // the command fails at its end.
    printLine(std::string(r.met ? "optimum      " : "closest      ") + "m1..m4 = " + mText(b.m) + ", switch every " +
              fmt("%.6g", b.switchTime) + " s (evaluation " + std::to_string(b.evaluation) + ")");
    printLine("flows        zones I-IV " + fmt("%.4g", f.zone[0]) + ", " + fmt("%.4g", f.zone[1]) + ", " +
              fmt("%.4g", f.zone[2]) + ", " + fmt("%.4g", f.zone[3]) + " m3/s; desorbent " + fmt("%.4g", f.desorbent) +
              ", extract " + fmt("%.4g", f.extract) + ", feed " + fmt("%.4g", f.feed) + ", raffinate " +
              fmt("%.4g", f.raffinate) + " m3/s");
    printLine("numerics     " + describeNumerics(r.result.run.numerics) + " per column");
    printFigures(r.optimum, r.result, "  ");
    std::string active;
    for (const std::string& a : r.active) active += (active.empty() ? "" : "; ") + a;
    printLine("active       " + (active.empty() ? std::string("none") : active));
    // Gradients are optional: if they failed or are empty, the block is left out and the result
    // stands without them.
    if (r.sensitivity.error.empty() && !r.sensitivity.gradient.empty()) {
        std::string dP = "gradients    dP/d(" , dE = "             d(extract purity)/d(", dR = "             d(raffinate purity)/d(";
        std::string names;
        for (std::size_t k = 0; k < r.sensitivity.names.size(); ++k) names += (k ? ", " : "") + r.sensitivity.names[k];
        // Picks one figure out of each gradient entry by a pointer to member, so the three lines
        // below share one loop and list their values in the order of the names.
        auto values = [&](double SmbFigures::*fig) {
            std::string t;
            for (std::size_t k = 0; k < r.sensitivity.gradient.size(); ++k)
                t += (k ? ", " : "") + fmt("%.4g", r.sensitivity.gradient[k].*fig);
            return t;
        };
        printLine(dP + names + ") = " + values(&SmbFigures::productivity));
        printLine(dE + names + ") = " + values(&SmbFigures::extractPurity));
        printLine(dR + names + ") = " + values(&SmbFigures::raffinatePurity));
    }
    if (r.checked) {
        std::string verdict = r.checkMet ? "meets the target" : "MISSES the target";
        // Meeting the target and being steady are separate findings: a check run can meet the
        // target and still be marked as not steady, which also fails the command below.
        if (!r.check.run.steady)
            verdict += ": not at its steady state (" +
                       (r.check.run.notSteady.empty() ? std::string("no reason given") : r.check.run.notSteady) + ")";
        printLine("check        " + describeNumerics(r.check.run.numerics) + ", newton-tol " +
                  fmt("%g", r.checkCase.newtonTolerance) + ": " + verdict + " (" + fmt("%.2f", r.check.seconds) +
                  " s)");
        if (!r.checkRefined.empty()) printLine("             " + r.checkRefined);
        // A missing check is worth a line only where the target was met; otherwise the shortfall
        // already explains the failure.
        printFigures(r.checkCase, r.check, "  ");
    } else if (r.met) {
        printLine("check        the check run failed: " + (r.check.error.empty() ? std::string("no result") : r.check.error));
    }
    std::string mapNote;
    const int code = finishReport(describeRunInfo(info, r.result.run, r.result.coarse, r.result.estimated,
                                                  r.result.accuracy),
                                  sink, s.outputFolder, [&](const std::string& folder, std::vector<std::string>& files) {
                                      // The iterations come first, so that they are kept even if
                                      // the map then fails. The note is taken by reference and
                                      // printed only after the report, once the callback has run.
                                      const std::string path = joinPath(folder, kOptimiseIterationsFile);
                                      if (std::string e = writeIterations(r, path); !e.empty()) return e;
                                      files.push_back(path);
                                      return writeMarkedMap(m, r, folder, files, mapNote);
                                  });
    if (!mapNote.empty()) printLine("map          " + mapNote);
    // The order decides which message the user sees: trouble with the report first, then a target
    // not met, then a check that was not steady, then a check that is missing or misses the
    // target. The files are written by then in each of these cases but the first.
    if (code != kExitOk) return code;
    if (!r.met) {
        fail(r.shortfall);
        return kExitFailed;
    }
    if (r.checked && !r.check.run.steady) {
        fail("the check run of the optimum with tighter numerics did not reach its steady state");
        return kExitFailed;
    }
    if (!r.checked || !r.checkMet) {
        fail("the check run of the optimum with tighter numerics does not meet the purity target");
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace morvane::sim
