// SPDX-License-Identifier: Apache-2.0
// The output of a run: CSV tables, the frame of every SVG drawing and the
// line plots drawn in it, the output folder and the progress display.
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane::sim {

namespace {

namespace fs = std::filesystem;

// Each text carries its own article because checkRegularFile sets it between "is" and ", not a
// regular file". Regular and absent files are dealt with before the call, so the default is left
// for kinds the switch does not name.
const char* describeType(fs::file_type type) {
    switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::symlink: return "a symbolic link";
    default: return "of an unknown kind";
    }
}

}  // namespace

std::string checkRegularFile(const std::string& path, std::uintmax_t maxBytes) {
    // status follows symbolic links: a link to /dev/zero is a device.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // Tested before ec, since an absent path may set ec as well. In the other order an output file
    // that does not exist yet would be refused as one that cannot be examined.
    if (st.type() == fs::file_type::not_found) return "";
    if (ec) return "cannot examine " + path + ": " + ec.message();
    if (st.type() != fs::file_type::regular)
        return path + " is " + describeType(st.type()) + ", not a regular file";
    // A limit of 0 skips the size test, as openForWriting does by leaving the argument out. A size
    // equal to the limit passes: with 1048576 allowed, a file of 1048576 bytes is accepted and one
    // of 1048577 refused.
    if (maxBytes > 0) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) return "cannot examine " + path + ": " + ec.message();
        if (size > maxBytes)
            return path + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
                   " allowed";
    }
    return "";
}

std::string cannotWrite(const std::string& path) {
    // Copied before the message is built, because the string work may itself change errno. Call
    // this directly after the failing call, with nothing in between that could set errno.
    const int error = errno;
    return "cannot write " + path + ": " + (error ? std::strerror(error) : "an unknown error");
}

// The stream is closed whatever happened before, so the caller must not use f again even when this
// returns false.
bool closeWritten(std::FILE* f) {
    errno = 0;
    // ferror remembers a failed fprintf from earlier in the file, even where the last flush
    // succeeds. This is why the drawing and table code need not check each write.
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    const int flushError = errno;
    // fclose stands on the left of && so that it runs after a failed flush too; swapped, the
    // stream would stay open on that path.
    ok = std::fclose(f) == 0 && ok;
    // The first failure's reason (a write error seen by fflush), else the
    // close's.
    if (!ok && flushError) errno = flushError;
    // An old write error seen only through ferror leaves errno at the 0 set above, so EIO stands
    // in and cannotWrite has a reason to print.
    if (!ok && !errno) errno = EIO;
    return ok;
}

std::FILE* openForWriting(const std::string& path, const char* mode, std::string& error) {
    error = checkRegularFile(path);
    if (!error.empty()) return nullptr;
#if defined(_WIN32)
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (!f) error = cannotWrite(path);
    return f;
#else
    // Opened without blocking, so that a FIFO put in the file's place since
    // the check cannot hold the run up; then checked to be a regular file.
    const bool append = std::strchr(mode, 'a') != nullptr;
    // fdopen does not truncate, so the mode has to be turned into flags here: a mode with 'a'
    // keeps the contents, and "w" or "wb" empties the file at once. With O_NONBLOCK, opening a
    // FIFO that has no reader fails instead of waiting for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        error = cannotWrite(path);
        return nullptr;
    }
    struct stat st {};
    // fstat asks about the descriptor already open, not the path, so a file swapped in after
    // checkRegularFile is judged by what was really opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose closes it. Only when fdopen fails does
    // the descriptor still have to be closed by hand.
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        // The message is made before the close, which could overwrite errno.
        error = cannotWrite(path);
        ::close(fd);
    }
    return f;
#endif
}

// Stops at the first file that cannot be opened and returns its reason. Nothing is written to the
// files here.
std::string prepareOutputs(const std::string& folder, const std::vector<std::string>& names) {
    if (std::string e = makeFolder(folder); !e.empty()) return e;
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        std::error_code ec;
        // symlink_status looks at the link itself, so a link whose target is absent counts as
        // existing and is not removed below.
        const bool existed = fs::exists(fs::symlink_status(path, ec));
        std::string e;
        // Mode "a" rather than "w": results of an earlier run must survive this trial opening.
        std::FILE* f = openForWriting(path, "a", e);
        if (!f) return e;
        std::fclose(f);
        // A file made only to try: the run writes it when it has results.
        if (!existed) std::remove(path.c_str());
    }
    return "";
}

// The callback returns nothing and need not report errors: a failed write stays marked in the
// stream and closeWritten finds it. The callback must leave f open, as it is closed here.
std::string writeFile(const std::string& path, const std::function<void(std::FILE*)>& write, const char* mode) {
    std::string error;
    std::FILE* f = openForWriting(path, mode, error);
    if (!f) return error;
    write(f);
    return closeWritten(f) ? "" : cannotWrite(path);
}

// The names go out as they are, without quoting, so a name must not hold a comma or a line end.
void writeCsvHeader(std::FILE* f, const std::vector<std::string>& names) {
    for (std::size_t j = 0; j < names.size(); ++j)
        std::fprintf(f, "%s%s", j ? "," : "", names[j].c_str());
    std::fprintf(f, "\n");
}

std::string writeCsv(const std::string& path, const std::vector<std::string>& header,
                     const std::vector<std::vector<double>>& columns) {
    return writeFile(path, [&](std::FILE* f) {
        writeCsvHeader(f, header);
        std::size_t rows = 0;
        // The longest column sets the number of rows. Columns of 3 and 1 values give three rows,
        // the last two ending in a comma with an empty cell after it. The header is not compared
        // with the number of columns.
        for (const auto& c : columns) rows = std::max(rows, c.size());
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < columns.size(); ++j) {
                if (j) std::fputc(',', f);
                if (i < columns[j].size()) std::fprintf(f, "%.10g", columns[j][i]);
            }
            std::fputc('\n', f);
        }
    });
}

// Round step for about `target` ticks over the span.
double niceStep(double span, int target) {
    // Written as a negation so that NaN is caught along with zero and negative spans. The result
    // stays positive, which the loops of svgTicks need to advance.
    if (!(span > 0.0)) return 1.0;
    const double raw = span / target;
    // The power of ten at or below the raw step. For a span of 37 and a target of 8, raw is 4.625
    // and p is 1; the factors 1, 2 and 2.5 are too small, so the step is 5 and about seven ticks
    // fit.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    // Reached only when rounding in log10 or pow leaves raw just above 10 * p.
    return 10.0 * p;
}

// Works through the input once, character by character, so the "&" of an entity just added is not
// escaped again. Bytes of UTF-8 characters pass through unchanged.
std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else if (c == '\'') out += "&apos;";
        else out += c;
    }
    return out;
}

double textWidth(const std::string& text, double fontSize) {
    double em = 0.0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In UTF-8 the character é is the bytes C3 A9: C3 is a lead byte and adds 0.7, while A9
        // has the top bits 10 and adds nothing.
        if (c >= 0x80) {
            // One estimate per character: its lead byte; continuation bytes add nothing.
            if ((c & 0xc0) != 0x80) em += 0.7;
            continue;
        }
        if (std::strchr("ijlI.,;:'|! ", c)) em += 0.32;
        else if (std::strchr("frt()[]/-\\\"", c)) em += 0.42;
        else if (c == 'm' || c == 'M' || c == 'W' || c == '%') em += 1.0;
        else if (c == 'w' || std::strchr("=+<>~#&@", c)) em += 0.86;
        else if (c >= 'A' && c <= 'Z') em += 0.76;
        else if (c >= '0' && c <= '9') em += 0.64;
        else em += 0.64;
    }
    return em * fontSize;
}

std::string tickLabel(double v, double step) {
    char text[32];
    // Large values and very fine steps get three significant digits, so 250000 becomes "2.5e+05"
    // and the label stays short enough for the margin.
    if (v != 0.0 && (std::fabs(v) >= 1e5 || std::fabs(step) < 1e-3))
        std::snprintf(text, sizeof text, "%.3g", v);
    else
        std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-12 * step ? 0.0 : v);
    return text;
}

// The viewBox equals the page size, so one unit of every coordinate is one pixel at the natural
// size. Text without a font size of its own inherits the 13 set here.
void svgBegin(std::FILE* f, const SvgFrame& frame) {
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"13\">\n",
                 frame.width, frame.height, frame.width, frame.height);
    std::fprintf(f, "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
}

// The baseline is fixed at 24, so the frame's top must leave room for it; writeSvg starts its plot
// area at 40.
void svgTitle(std::FILE* f, double x, const std::string& title) {
    std::fprintf(f, "<text x=\"%g\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n", x,
                 xmlEscape(title).c_str());
}

void svgTicks(std::FILE* f, const SvgFrame& frame, double xs, double ys, const char* gridStyle) {
    const double top = frame.top, left = frame.left, pw = frame.pw, ph = frame.ph;
    // Starts at the first multiple of the step not below x0: with x0 = 3 and a step of 2.5,
    // ceil(1.2) * 2.5 = 5. The slack of 1e-9 steps keeps a last tick that rounding has pushed just
    // past x1. The step must be positive or the loop does not end.
    for (double t = std::ceil(frame.x0 / xs) * xs; t <= frame.x1 + 1e-9 * xs; t += xs) {
        std::fprintf(f, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" %s/>\n", frame.X(t), top, frame.X(t),
                     top + ph, gridStyle);
        std::fprintf(f, "<text x=\"%.2f\" y=\"%g\" text-anchor=\"middle\">%s</text>\n", frame.X(t),
                     top + ph + 18, tickLabel(t, xs).c_str());
    }
    for (double t = std::ceil(frame.y0 / ys) * ys; t <= frame.y1 + 1e-9 * ys; t += ys) {
        std::fprintf(f, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" %s/>\n", left, frame.Y(t),
                     left + pw, frame.Y(t), gridStyle);
        // The 4 units added to y lower the baseline so that the digits sit about centred on their
        // grid line.
        std::fprintf(f, "<text x=\"%g\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n", left - 6,
                     frame.Y(t) + 4, tickLabel(t, ys).c_str());
    }
}

void svgAxisLabels(std::FILE* f, const SvgFrame& frame, double xLabelY, const std::string& xLabel,
                   const std::string& yLabel) {
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%s</text>\n", frame.left + frame.pw / 2,
                 xLabelY, xmlEscape(xLabel).c_str());
    // The text is turned about its own anchor, so the same height appears both as its y and in the
    // rotation; change the two together.
    std::fprintf(f, "<text x=\"18\" y=\"%g\" text-anchor=\"middle\" "
                    "transform=\"rotate(-90 18 %g)\">%s</text>\n",
                 frame.top + frame.ph / 2, frame.top + frame.ph / 2, xmlEscape(yLabel).c_str());
}

void svgBorder(std::FILE* f, const SvgFrame& frame, const char* stroke) {
    std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"%s\"/>\n",
                 frame.left, frame.top, frame.pw, frame.ph, stroke);
}

void svgClipArea(std::FILE* f, const SvgFrame& frame, const char* groupAttributes) {
    // The id is a fixed name and ids must be unique within an SVG document, so call this once per
    // drawing.
    std::fprintf(f, "<clipPath id=\"area\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/>"
                    "</clipPath>\n<g clip-path=\"url(#area)\"%s>\n",
                 frame.left, frame.top, frame.pw, frame.ph, groupAttributes);
}

// Write errors from anywhere in the drawing surface here, through closeWritten. f is closed
// afterwards in either case.
std::string svgEnd(std::FILE* f, const std::string& path) {
    std::fprintf(f, "</svg>\n");
    return closeWritten(f) ? "" : cannotWrite(path);
}

namespace {

const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                "#9467bd", "#8c564b", "#e377c2", "#17becf"};

}  // namespace

// Series 8 takes the colour of series 0 again. writeSvg and drawPlotLegend index the table in the
// same way, which keeps a curve and its legend entry in one colour.
const char* seriesColour(std::size_t k) { return kColours[k % 8]; }

namespace {

// The ranges of the axes: the finite points of every series, the fixed x
// range where given, y from zero where asked, with a margin above (and
// below, where y does not start at zero).
void plotRange(const Plot& plot, double& x0, double& x1, double& y0, double& y1) {
    // Starts with the ranges inside out, so the first finite point sets both ends. If there is
    // none, x0 <= x1 stays false and the range 0 to 1 is used below.
    x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const Series& s : plot.series)
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
            // A point with one bad coordinate is left out whole, so its good coordinate does not
            // stretch the other axis.
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
            x0 = std::min(x0, s.x[i]);
            x1 = std::max(x1, s.x[i]);
            y0 = std::min(y0, s.y[i]);
            y1 = std::max(y1, s.y[i]);
        }
    if (!(x0 <= x1)) x0 = 0.0, x1 = 1.0;
    // NaN, the default of xMin and xMax, means not given. This comes after the fallback so that a
    // fixed end also holds for a plot without points.
    if (std::isfinite(plot.xMin)) x0 = plot.xMin;
    if (std::isfinite(plot.xMax)) x1 = plot.xMax;
    if (!(y0 <= y1)) y0 = 0.0, y1 = 1.0;
    if (plot.yFromZero) y0 = std::min(y0, 0.0);
    // SvgFrame::X and Y divide by these spans, so a single point or a constant series is given a
    // span of 1.
    if (x1 == x0) x1 = x0 + 1.0;
    if (y1 == y0) y1 = y0 + 1.0;
    // Values from 2 to 10 with yFromZero give y0 = 0, a pad of 0.5 and the range 0 to 10.5.
    // Without it the pad is 0.4 and the range 1.6 to 10.4.
    const double pad = 0.05 * (y1 - y0);
    y1 += pad;
    if (!plot.yFromZero || y0 < 0.0) y0 -= pad;
}

// The legend, on a white box in the upper right corner of the plot area.
void drawPlotLegend(std::FILE* f, const SvgFrame& frame, const Plot& plot) {
    const double left = frame.left, top = frame.top, pw = frame.pw;
    // Lengths are counted in bytes, so a label with characters beyond ASCII gets a somewhat wider
    // box than it needs.
    std::size_t longest = 0;
    for (const Series& s : plot.series) longest = std::max(longest, s.label.size());
    // A longest label of 10 bytes gives a width of 119. In the frame of writeSvg, whose area ends
    // at 780, lx is then 655 and the box runs from 649 to 768.
    const double boxWidth = 44 + 7.5 * static_cast<double>(longest);
    const double lx = left + pw - boxWidth - 6;
    if (!plot.series.empty())
        std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"white\" "
                        "fill-opacity=\"0.85\" stroke=\"#bbb\"/>\n", lx - 6, top + 22,
                     boxWidth, 18 * static_cast<double>(plot.series.size()) + 8);
    for (std::size_t k = 0; k < plot.series.size(); ++k) {
        // Rows are 18 apart, the same figure that sets the height of the box; change both
        // together.
        const double ly = top + 34 + 18 * static_cast<double>(k);
        std::fprintf(f, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"%s\" "
                        "stroke-width=\"2\"%s/>\n", lx, ly, lx + 24, ly, kColours[k % 8],
                     plot.series[k].dashed ? " stroke-dasharray=\"6,4\"" : "");
        std::fprintf(f, "<text x=\"%g\" y=\"%g\">%s</text>\n", lx + 30, ly + 4,
                     xmlEscape(plot.series[k].label).c_str());
    }
}

}  // namespace

// Elements are written in the order they are to cover each other: grid, border, markers, curves,
// then the legend on top.
std::string writeSvg(const std::string& path, const Plot& plot) {
    double x0, x1, y0, y1;
    plotRange(plot, x0, x1, y0, y1);
    SvgFrame frame;
    frame.width = 800;
    frame.height = 480;
    frame.left = 80;
    frame.top = 40;
    const double right = 20, bottom = 60;
    // The plot area comes to 800 - 80 - 20 = 700 by 480 - 40 - 60 = 380.
    frame.pw = frame.width - frame.left - right;
    frame.ph = frame.height - frame.top - bottom;
    frame.x0 = x0;
    frame.x1 = x1;
    frame.y0 = y0;
    frame.y1 = y1;
    const double H = frame.height, left = frame.left, top = frame.top, ph = frame.ph;
    auto X = [&frame](double x) { return frame.X(x); };
    auto Y = [&frame](double y) { return frame.Y(y); };

    std::string error;
    std::FILE* f = openForWriting(path, "w", error);
    if (!f) return error;
    svgBegin(f, frame);
    svgTitle(f, frame.width / 2, plot.title);

    // Grid and ticks.
    double xs = niceStep(x1 - x0, 8);
    // A step of 2.5 becomes 3, and one of 0.2 rounds to 0 and is raised to 1. Ticks are multiples
    // of the step, so they all fall on whole numbers.
    if (plot.integerX) xs = std::max(1.0, std::round(xs));
    const double ys = niceStep(y1 - y0, 6);
    svgTicks(f, frame, xs, ys, "stroke=\"#ddd\"");
    svgBorder(f, frame, "black");
    svgAxisLabels(f, frame, H - 16, plot.xLabel, plot.yLabel);

    for (const Marker& m : plot.markers) {
        // Markers are drawn outside the clipped group, so one beyond the axis has to be skipped
        // here or it would land in the margin.
        if (m.x < x0 || m.x > x1) continue;
        std::fprintf(f, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"#888\" "
                        "stroke-dasharray=\"2,3\"/>\n", X(m.x), top, X(m.x), top + ph);
        // A label at the left edge starts there instead of being cut.
        const bool atEdge = X(m.x) < left + 30;
        std::fprintf(f, "<text x=\"%.2f\" y=\"%g\" text-anchor=\"%s\" font-size=\"11\" "
                        "fill=\"#555\">%s</text>\n", X(m.x) + (atEdge ? 3.0 : 0.0), top + 12,
                     atEdge ? "start" : "middle", xmlEscape(m.label).c_str());
    }

    // Lines, clipped to the plot area.
    svgClipArea(f, frame, "");
    for (std::size_t k = 0; k < plot.series.size(); ++k) {
        const Series& s = plot.series[k];
        const char* colour = kColours[k % 8];
        std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"%s points=\"",
                     colour, s.dashed ? " stroke-dasharray=\"6,4\"" : "");
        // Thin out long series to about two points per pixel column.
        const std::size_t n = std::min(s.x.size(), s.y.size());
        // 5000 points give a stride of 3, so 1667 of them are taken across the 700 pixels. Below
        // 3200 points the stride is 1 and none is skipped.
        const std::size_t stride = std::max<std::size_t>(1, n / 1600);
        for (std::size_t i = 0; i < n; i += stride) {
            // A gap is not shown as a break: the polyline joins the finite points on either side
            // of it.
            if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
            std::fprintf(f, "%.2f,%.2f ", X(s.x[i]), Y(s.y[i]));
        }
        if (n && (n - 1) % stride) std::fprintf(f, "%.2f,%.2f", X(s.x[n - 1]), Y(s.y[n - 1]));
        std::fprintf(f, "\"/>\n");
        if (s.markers)
            for (std::size_t i = 0; i < n; ++i)
                if (std::isfinite(s.y[i]))
                    std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"3\" fill=\"%s\"/>\n",
                                 X(s.x[i]), Y(s.y[i]), colour);
    }
    // Ends the group opened by svgClipArea.
    std::fprintf(f, "</g>\n");

    drawPlotLegend(f, frame, plot);
    return svgEnd(f, path);
}

std::string makeFolder(const std::string& path) {
    std::error_code ec;
    // A folder that already exists is not an error here. The is_directory test below makes sure
    // that what stands at the path can hold files.
    std::filesystem::create_directories(path, ec);
    if (ec) return "cannot create the output folder '" + path + "': " + ec.message();
    if (!std::filesystem::is_directory(path, ec))
        return "the output path '" + path + "' is not a folder";
    return "";
}

std::string joinPath(const std::string& folder, const std::string& file) {
    // By the rules of std::filesystem an absolute file name replaces the folder, and an empty
    // folder gives the file name alone.
    return (std::filesystem::path(folder) / file).string();
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// The terminal is asked about once, here. last_ may copy start_ because the class declares start_
// first, and members are initialised in that order.
Progress::Progress(const std::string& label, bool enabled)
    : label_(label), active_(enabled && stderrIsTerminal()),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

// Clears the bar on early returns and exceptions too, so that a message printed next starts on an
// empty line.
Progress::~Progress() { finish(); }

void Progress::update(double fraction, const std::string& note) {
    if (!active_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    // Redraws at most ten times a second, so update may be called from a tight loop.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    // Keeps filled between 0 and 30; otherwise kWidth - filled could turn negative and become a
    // huge length when converted to size_t.
    fraction = std::clamp(fraction, 0.0, 1.0);
    constexpr int kWidth = 30;
    // The bar is rounded and the percentage cut: 0.995 fills all 30 places but shows 99%, so 100%
    // appears only at the very end.
    const int filled = static_cast<int>(fraction * kWidth + 0.5);
    char line[160];
    std::snprintf(line, sizeof line, "%s [%s%s] %3d%% %s", label_.c_str(),
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(),
                  static_cast<int>(fraction * 100.0), note.c_str());
    // Blank padding rather than terminal escapes, so that every console
    // clears the rest of the previous line.
    std::fprintf(stderr, "\r%-79s", line);
    std::fflush(stderr);
}

// Blanks the line only if one was drawn. A second call does nothing, and update stays silent from
// here on.
void Progress::finish() {
    if (drawn_) {
        std::fprintf(stderr, "\r%79s\r", "");
        std::fflush(stderr);
    }
    drawn_ = false;
    active_ = false;
}

}  // namespace morvane::sim
