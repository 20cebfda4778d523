// SPDX-License-Identifier: Apache-2.0
// Output of a run: CSV tables, SVG line plots and the progress display.
#pragma once

#include <morvane/sim/text.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace morvane::sim {

// The largest files morvane-sim reads: an input file of options (a few
// hundred lines at most in any real use) and a scan's scan.csv read back
// (a row is about 400 bytes: some 600000 points).  A larger file, or one
// that never ends (a device), is refused before it is read.
inline constexpr std::uintmax_t kMaxInputFileBytes = std::uintmax_t{1} << 20;    // 1 MiB
inline constexpr std::uintmax_t kMaxScanFileBytes = std::uintmax_t{256} << 20;   // 256 MiB

// Checks the file at `path` before it is read or written, without opening
// it: "" when it is absent or a regular file (a symbolic link counts as
// what it points to), of at most `maxBytes` bytes when that is not 0; else
// a message naming the file and what it is ("scan.csv is a directory, not
// a regular file", "in.txt is 2000000 bytes, more than the 1048576 allowed").
std::string checkRegularFile(const std::string& path, std::uintmax_t maxBytes = 0);

// Makes the output folder and makes sure that each of the files `names`
// can be written in it before a run computes them: an existing one must be
// a regular file open for writing (it is opened without being changed), an
// absent one is created and removed again.  "" or why not, with the reason.
std::string prepareOutputs(const std::string& folder, const std::vector<std::string>& names);

// Writes the file at `path`, opened with `mode` as by fopen, through
// `write`; "" or "cannot write <path>: <reason>" when it is not a regular
// file, cannot be opened, or when a write, the flush or the close fails.
std::string writeFile(const std::string& path, const std::function<void(std::FILE*)>& write,
                      const char* mode = "w");
// Flushes and closes a file written; false when anything written was lost
// (errno then holds the reason).
bool closeWritten(std::FILE* f);
// Opens `path` for writing as fopen does, after checkRegularFile; null with
// `error` set to "cannot write <path>: <reason>" when it cannot.
std::FILE* openForWriting(const std::string& path, const char* mode, std::string& error);
// "cannot write <path>: <strerror(errno)>".
std::string cannotWrite(const std::string& path);

// The header line of a CSV file: the names separated by commas.
void writeCsvHeader(std::FILE* f, const std::vector<std::string>& names);
// A CSV file written column by column, every number in %.10g (a shorter
// column leaves its cells empty); returns "" or the reason of failure.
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

// The colour of the k-th series of every plot (eight, then again).
const char* seriesColour(std::size_t k);

// An SVG line chart of the plot; returns "" or the reason of failure.
std::string writeSvg(const std::string& path, const Plot& plot);

// Pieces of every SVG plot: a round step for about `target` ticks over a
// span, the label of a tick at that step, and text made safe for XML (in
// content and in attribute values: < > & " ').
double niceStep(double span, int target);
std::string tickLabel(double v, double step);
std::string xmlEscape(const std::string& s);
// An estimate of the width of `text` (UTF-8) set in a sans-serif face at
// `fontSize`, on the generous side, so that a drawing can keep its text
// within the page: the advance widths of the common sans-serif faces by
// classes of characters, 0.7 em for a character beyond ASCII.
double textWidth(const std::string& text, double fontSize);

// The frame every SVG drawing shares: the page, the plot area on it and
// the ranges of the two axes across that area.
struct SvgFrame {
    double width = 0, height = 0;           // the page
    double left = 0, top = 0, pw = 0, ph = 0;  // the plot area
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;  // the axes' ranges
    double X(double x) const { return left + (x - x0) / (x1 - x0) * pw; }
    double Y(double y) const { return top + (1.0 - (y - y0) / (y1 - y0)) * ph; }
};
// The opening of the drawing (the page, white) and a title centred on `x`.
void svgBegin(std::FILE* f, const SvgFrame& frame);
void svgTitle(std::FILE* f, double x, const std::string& title);
// Grid lines across the plot area at every tick, steps xs and ys, with the
// ticks' labels below and left of it; `gridStyle` gives the lines'
// attributes.
void svgTicks(std::FILE* f, const SvgFrame& frame, double xs, double ys, const char* gridStyle);
// The axes' labels: x centred below the area at height `xLabelY`, y turned
// along the left edge.
void svgAxisLabels(std::FILE* f, const SvgFrame& frame, double xLabelY, const std::string& xLabel,
                   const std::string& yLabel);
// The outline of the plot area, in `stroke`.
void svgBorder(std::FILE* f, const SvgFrame& frame, const char* stroke);
// The clip path of the plot area and a group drawn within it (with the
// attributes `groupAttributes`, "" or starting with a space); closed by
// "</g>".
void svgClipArea(std::FILE* f, const SvgFrame& frame, const char* groupAttributes);
// Closes the drawing and the file; "" or why it could not be written.
std::string svgEnd(std::FILE* f, const std::string& path);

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

}  // namespace morvane::sim
