// SPDX-License-Identifier: Apache-2.0
// Output of a run: CSV tables, SVG line plots and the progress display.
#pragma once

#include <morvane/sim/text.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace morvane::sim {

// A CSV file written column by column; returns "" or the reason of failure.
std::string writeCsv(const std::string& path, const std::vector<std::string>& header,
                     const std::vector<std::vector<double>>& columns);

struct Series {
    std::string label;
    std::vector<double> x, y;
    bool dashed = false;
    bool markers = false;
};

// Vertical marker lines with a label at the top (port positions, for
// example).
struct Marker {
    double x;
    std::string label;
};

struct Plot {
    std::string title, xLabel, yLabel;
    std::vector<Series> series;
    std::vector<Marker> markers;
    bool yFromZero = true;
    bool integerX = false;          // ticks on whole numbers only
    double xMin = NAN, xMax = NAN;  // fixed range of the x axis when given
};

// An SVG line chart of the plot; returns "" or the reason of failure.
std::string writeSvg(const std::string& path, const Plot& plot);

// Pieces of every SVG plot: a round step for about `target` ticks over a
// span, the label of a tick at that step, and text made safe for XML.
double niceStep(double span, int target);
std::string tickLabel(double v, double step);
std::string xmlEscape(const std::string& s);

// Creates the folder (and its parents); returns "" or the reason.
std::string makeFolder(const std::string& path);

// Joins a folder and a file name.
std::string joinPath(const std::string& folder, const std::string& file);

// A progress bar on the standard error, drawn only when that is a terminal,
// only when enabled, and only once the run has taken longer than a second.
class Progress {
public:
    Progress(const std::string& label, bool enabled);
    ~Progress();
    // fraction in [0, 1]; note is shown after the bar.
    void update(double fraction, const std::string& note = "");
    void finish();

private:
    std::string label_;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// Whether the standard error is a terminal.
bool stderrIsTerminal();

// A value with its estimated error, "99.2776 ± 0.0005": the error rounded
// up to one significant digit, the value to the same decimal place (at
// most `maxDecimals` places; "± 0" when the two solutions agree exactly).
std::string withError(double value, double error, int maxDecimals = 12);

}  // namespace morvane::sim
