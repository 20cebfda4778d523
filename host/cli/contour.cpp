// SPDX-License-Identifier: Apache-2.0
// Contours by marching squares, and the purity map of a scan: its cells,
// contours, region of equilibrium theory, marked points and legend in the
// shared frame of the SVG drawings, laid out so that every text stays on
// the page.
#include "contour.h"

#include "report.h"
#include <morvane/sim/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace morvane::sim {

namespace {

// The sides of the grid are numbered: side 2 (iy nx + ix) runs from point
// (ix, iy) to (ix + 1, iy), side 2 (iy nx + ix) + 1 from (ix, iy) to
// (ix, iy + 1).  A contour's crossing of a side is interpolated from the
// side's first point, whichever cell asks for it.
struct Crossings {
    const std::vector<double>& v;
    int64_t nx;
    double level;
    GridPoint at(int64_t side) const {
        const int64_t p = side / 2, ix = p % nx, iy = p / nx;
        const bool alongX = side % 2 == 0;
        const double a = v[static_cast<std::size_t>(p)];
        const double b = v[static_cast<std::size_t>(alongX ? p + 1 : p + nx)];
        const double t = (level - a) / (b - a);
        return alongX ? GridPoint{static_cast<double>(ix) + t, static_cast<double>(iy)}
                      : GridPoint{static_cast<double>(ix), static_cast<double>(iy) + t};
    }
};

// The segments of the level set as pairs of the sides they join, in the
// order of the cells.
std::vector<std::array<int64_t, 2>> crossedSides(const std::vector<double>& v, int64_t nx, int64_t ny,
                                                 double level) {
    std::vector<std::array<int64_t, 2>> out;
    // Corners of a cell, anticlockwise from (ix, iy): 0 (0,0), 1 (1,0),
    // 2 (1,1), 3 (0,1); side k of the cell runs from corner k to corner
    // k + 1.  The sides a contour crosses for each pattern of corners above
    // the level (bit k: corner k), in pairs; the saddles 5 and 10 are
    // settled below.
    static const int kSides[16][4] = {
        {-1, -1, -1, -1}, {3, 0, -1, -1}, {0, 1, -1, -1}, {3, 1, -1, -1},
        {1, 2, -1, -1},   {3, 0, 1, 2},   {0, 2, -1, -1}, {3, 2, -1, -1},
        {2, 3, -1, -1},   {0, 2, -1, -1}, {0, 1, 2, 3},   {1, 2, -1, -1},
        {3, 1, -1, -1},   {0, 1, -1, -1}, {3, 0, -1, -1}, {-1, -1, -1, -1},
    };
    for (int64_t iy = 0; iy + 1 < ny; ++iy)
        for (int64_t ix = 0; ix + 1 < nx; ++ix) {
            const int64_t p = iy * nx + ix;
            const double c[4] = {v[static_cast<std::size_t>(p)], v[static_cast<std::size_t>(p + 1)],
                                 v[static_cast<std::size_t>(p + nx + 1)], v[static_cast<std::size_t>(p + nx)]};
            if (std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2]) || std::isnan(c[3])) continue;
            int pattern = 0;
            for (int k = 0; k < 4; ++k) pattern |= (c[k] >= level) << k;
            int sides[4];
            std::copy(kSides[pattern], kSides[pattern] + 4, sides);
            const bool centreAbove = 0.25 * (c[0] + c[1] + c[2] + c[3]) >= level;
            // Saddles: with the centre above, the corners above are joined
            // through it and each corner below is cut off on its own.
            if (pattern == 5 && centreAbove) {
                const int s[4] = {0, 1, 2, 3};
                std::copy(s, s + 4, sides);
            } else if (pattern == 10 && centreAbove) {
                const int s[4] = {3, 0, 1, 2};
                std::copy(s, s + 4, sides);
            }
            // The grid's numbers of the cell's sides 0..3.
            const int64_t side[4] = {2 * p, 2 * (p + 1) + 1, 2 * (p + nx), 2 * p + 1};
            for (int j = 0; j < 4 && sides[j] >= 0; j += 2) out.push_back({side[sides[j]], side[sides[j + 1]]});
        }
    return out;
}

}  // namespace

std::vector<Segment> contourSegments(const std::vector<double>& v, int64_t nx, int64_t ny, double level) {
    const Crossings at{v, nx, level};
    std::vector<Segment> out;
    for (const auto& s : crossedSides(v, nx, ny, level)) {
        const GridPoint a = at.at(s[0]), b = at.at(s[1]);
        out.push_back({a.x, a.y, b.x, b.y});
    }
    return out;
}

std::vector<std::vector<GridPoint>> contourLines(const std::vector<double>& v, int64_t nx, int64_t ny,
                                                 double level) {
    const Crossings at{v, nx, level};
    const std::vector<std::array<int64_t, 2>> segments = crossedSides(v, nx, ny, level);
    // A side is crossed by the segments of the (at most two) cells beside
    // it, so the segments at a side are one or two.
    std::unordered_map<int64_t, std::array<std::ptrdiff_t, 2>> bySide;
    for (std::size_t k = 0; k < segments.size(); ++k)
        for (int64_t side : segments[k]) {
            auto [it, fresh] = bySide.try_emplace(side, std::array<std::ptrdiff_t, 2>{-1, -1});
            it->second[fresh ? 0 : 1] = static_cast<std::ptrdiff_t>(k);
        }
    std::vector<bool> used(segments.size(), false);
    std::vector<std::vector<GridPoint>> lines;
    // From `side` along segment k, as far as the segments go.
    auto follow = [&](int64_t side, std::size_t k) {
        std::vector<GridPoint> line{at.at(side)};
        for (;;) {
            used[k] = true;
            side = segments[k][0] == side ? segments[k][1] : segments[k][0];
            line.push_back(at.at(side));
            const std::array<std::ptrdiff_t, 2>& here = bySide.at(side);
            const std::ptrdiff_t next = here[0] == static_cast<std::ptrdiff_t>(k) ? here[1] : here[0];
            if (next < 0 || used[static_cast<std::size_t>(next)]) break;
            k = static_cast<std::size_t>(next);
        }
        lines.push_back(std::move(line));
    };
    // Open lines from their ends first, then the closed ones.
    for (std::size_t k = 0; k < segments.size(); ++k)
        for (int64_t side : segments[k])
            if (!used[k] && bySide.at(side)[1] < 0) follow(side, k);
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (!used[k]) follow(segments[k][0], k);
    return lines;
}

double logOdds(double p) {
    if (std::isnan(p)) return p;
    const double q = std::clamp(p, 1e-15, 1.0 - 1e-15);
    return std::log(q) - std::log1p(-q);
}

std::vector<double> purityLevels(double target) {
    std::vector<double> levels{0.90, 0.95, 0.98, 0.999, target};
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

std::vector<MapLines> mapLines(const PurityMap& map) {
    const auto nx = static_cast<int64_t>(map.xs.size()), ny = static_cast<int64_t>(map.ys.size());
    // The field of the purities of the points at their steady state, in
    // log-odds; NaN at every other point.
    auto steady = [&map](const std::vector<double>& purity) {
        std::vector<double> out(purity.size(), NAN);
        for (std::size_t i = 0; i < purity.size() && i < map.state.size(); ++i)
            if (map.state[i] == static_cast<int>(PointStatus::Ok) ||
                map.state[i] == static_cast<int>(PointStatus::AboveTolerance))
                out[i] = logOdds(purity[i]);
        return out;
    };
    std::vector<MapLines> out;
    if (nx * ny != static_cast<int64_t>(map.purity.size())) return out;
    const std::vector<double> lower = steady(map.purity);
    for (double level : map.levels)
        out.push_back({MapLineKind::Purity, level, contourLines(lower, nx, ny, logOdds(level))});
    if (map.extractPurity.size() == map.purity.size())
        out.push_back({MapLineKind::ExtractAtTarget, map.target,
                       contourLines(steady(map.extractPurity), nx, ny, logOdds(map.target))});
    if (map.raffinatePurity.size() == map.purity.size())
        out.push_back({MapLineKind::RaffinateAtTarget, map.target,
                       contourLines(steady(map.raffinatePurity), nx, ny, logOdds(map.target))});
    return out;
}

namespace {

// Fill of a band of purity, from below the lowest level up: grey to blue
// below the target, green at or above it.
std::string bandColour(std::size_t band, std::size_t targetBand) {
    static const char* const below[] = {"#f0f0f0", "#dbe4ee", "#bcd0e6", "#93b6d9", "#6a98c8", "#4a7fb5"};
    static const char* const above[] = {"#a1d99b", "#41ab5d", "#006d2c"};
    if (band >= targetBand) return above[std::min<std::size_t>(band - targetBand, 2)];
    return below[std::min<std::size_t>(band, 5)];
}

std::string percent(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g %%", 100.0 * v);
    return text;
}

// Sizes of the text on the map.
constexpr double kTitleSize = 16, kSubtitleSize = 12, kTickSize = 13, kLegendSize = 12, kLabelSize = 12,
                 kVertexSize = 13;
constexpr double kMargin = 8;  // kept free at the edges of the page

// The lines of `text` set at `size` within `width`: broken after the
// commas that separate its parts (a comma within parentheses does not),
// and a part too long for a line on its own at its spaces.
std::vector<std::string> wrapText(const std::string& text, double size, double width) {
    std::vector<std::string> parts;
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        if (depth <= 0 && text[i] == ',' && i + 1 < text.size() && text[i + 1] == ' ') {
            parts.push_back(text.substr(from, i + 1 - from));  // with its comma
            from = i + 2;
        }
    }
    parts.push_back(text.substr(from));
    std::vector<std::string> words;
    for (const std::string& part : parts) {
        if (textWidth(part, size) <= width) {
            words.push_back(part);
            continue;
        }
        std::size_t at = 0;
        for (std::size_t space; (space = part.find(' ', at)) != std::string::npos; at = space + 1)
            words.push_back(part.substr(at, space - at));
        words.push_back(part.substr(at));
    }
    std::vector<std::string> lines;
    for (const std::string& word : words) {
        if (!lines.empty() && textWidth(lines.back() + " " + word, size) <= width)
            lines.back() += " " + word;
        else
            lines.push_back(word);
    }
    return lines;
}

// The entries of the legend below the lines' (the marks, shown where they
// lie on the map).
std::string markerLegend(const MapMarker& marker, bool onMap) {
    return marker.legend + (onMap ? "" : " (outside the map)");
}

// The page of the map, its plot area and the cells' spacing: the cells
// are centred on the points, so the axes run half a cell beyond the first
// and last.  The page grows to hold the title and subtitle on as many
// lines as they take, the widest tick label left of the area and the
// widest entry of the legend right of it.
struct MapFrame {
    SvgFrame frame;
    int64_t nx = 0, ny = 0;
    double dx = 1, dy = 1;
    double xStep = 1, yStep = 1;          // between ticks
    double legendX = 0;                   // left edge of the legend
    std::vector<std::string> title, subtitle;
    const PurityMap* map = nullptr;
    // Grid coordinates (ix, iy, fractional) to the page.
    double GX(double g) const { return frame.X(map->xs.front() + g * dx); }
    double GY(double g) const { return frame.Y(map->ys.front() + g * dy); }
    bool onMap(double x, double y) const {
        return x >= frame.x0 && x <= frame.x1 && y >= frame.y0 && y <= frame.y1;
    }
};

// Every text of the legend, for its width (the axes' ranges of `m` set).
std::vector<std::string> legendTexts(const MapFrame& m) {
    const PurityMap& map = *m.map;
    const std::vector<double>& L = map.levels;
    std::vector<std::string> t{"lower purity", "\xe2\x89\xa5 " + percent(L.empty() ? map.target : L.back()),
                               "target " + percent(map.target), "other levels", "extract at target",
                               "raffinate at target", "equilibrium theory", "not at steady state"};
    for (std::size_t k = 0; k + 1 < L.size(); ++k) t.push_back(percent(L[k]) + " to " + percent(L[k + 1]));
    for (const MapMarker& marker : map.markers) t.push_back(markerLegend(marker, m.onMap(marker.x, marker.y)));
    return t;
}

MapFrame mapFrame(const PurityMap& map) {
    MapFrame m;
    m.map = &map;
    m.nx = static_cast<int64_t>(map.xs.size());
    m.ny = static_cast<int64_t>(map.ys.size());
    m.dx = m.nx > 1 ? (map.xs.back() - map.xs.front()) / static_cast<double>(m.nx - 1) : 1.0;
    m.dy = m.ny > 1 ? (map.ys.back() - map.ys.front()) / static_cast<double>(m.ny - 1) : 1.0;
    SvgFrame& F = m.frame;
    F.x0 = map.xs.front() - 0.5 * m.dx;
    F.x1 = map.xs.back() + 0.5 * m.dx;
    F.y0 = map.ys.front() - 0.5 * m.dy;
    F.y1 = map.ys.back() + 0.5 * m.dy;
    m.xStep = niceStep(F.x1 - F.x0, 8);
    m.yStep = niceStep(F.y1 - F.y0, 8);
    F.pw = 520;
    F.ph = 500;
    // Left of the area: the y axis' label, turned, about its line at
    // x = 18 (svgAxisLabels), then the tick labels, ending 6 short of it.
    double tickWidth = 0;
    for (double t = std::ceil(F.y0 / m.yStep) * m.yStep; t <= F.y1 + 1e-9 * m.yStep; t += m.yStep)
        tickWidth = std::max(tickWidth, textWidth(tickLabel(t, m.yStep), kTickSize));
    F.left = std::max(80.0, 18 + 0.4 * kTickSize + 6 + tickWidth + 6);
    m.legendX = F.left + F.pw + 24;
    double legendWidth = 0;
    for (const std::string& text : legendTexts(m)) legendWidth = std::max(legendWidth, textWidth(text, kLegendSize));
    F.width = std::max(820.0, m.legendX + 24 + legendWidth + kMargin);
    // Title and subtitle centred on the plot area, each line within the page.
    const double centre = F.left + F.pw / 2;
    const double lineWidth = 2 * std::min(centre, F.width - centre) - 2 * kMargin;
    m.title = wrapText(map.title, kTitleSize, lineWidth);
    m.subtitle = map.subtitle.empty() ? std::vector<std::string>{} : wrapText(map.subtitle, kSubtitleSize, lineWidth);
    F.top = 24 + 20 * static_cast<double>(m.title.size() - 1) + 15 * static_cast<double>(m.subtitle.size()) + 25;
    // Below the area: the tick labels and the x axis' label; the page as
    // long as the legend where that is longer (drawLegend's rows: the
    // heading, the bands, the lines, the states, the marks).
    std::size_t rows = 1 + (map.levels.size() + 1) + (map.regionX.empty() ? 4 : 5) + 4, marks = 0;
    for (const MapMarker& marker : map.markers) marks += !marker.legend.empty();
    const double legendEnd = F.top + 8 + 18 * static_cast<double>(rows + marks) + 12 + (marks ? 6 : 0);
    F.height = std::max(F.top + F.ph + 76, legendEnd + 16);
    return m;
}

// The band of the target among the bands of the levels (0: below the
// lowest level).
std::size_t targetBandOf(const PurityMap& map) {
    const std::vector<double>& L = map.levels;
    return static_cast<std::size_t>(std::lower_bound(L.begin(), L.end(), map.target) - L.begin()) + 1;
}

// A text of `size` beside the point (x, y) of the page, at the first of
// the places right-below, right-above, left-below and left-above it where
// it stays within the plot area, else where it leaves it least.
void labelBeside(std::FILE* f, const SvgFrame& F, double x, double y, double gap, const std::string& text,
                 double size, const char* attributes) {
    const double w = textWidth(text, size), ascent = 0.75 * size, descent = 0.25 * size;
    struct Place {
        double x, y;
        bool end;
    };
    const Place places[] = {{x + gap, y + gap + ascent, false},
                            {x + gap, y - gap, false},
                            {x - gap, y + gap + ascent, true},
                            {x - gap, y - gap, true}};
    const Place* chosen = &places[0];
    double least = INFINITY;
    for (const Place& p : places) {
        const double x0 = p.end ? p.x - w : p.x, x1 = x0 + w;
        const double out = std::max(0.0, F.left - x0) + std::max(0.0, x1 - (F.left + F.pw)) +
                           std::max(0.0, F.top - (p.y - ascent)) + std::max(0.0, p.y + descent - (F.top + F.ph));
        if (out < least) least = out, chosen = &p;
        if (out == 0) break;
    }
    std::fprintf(f, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%g\"%s%s>%s</text>\n", chosen->x, chosen->y, size,
                 chosen->end ? " text-anchor=\"end\"" : "", attributes, xmlEscape(text).c_str());
}

// A mark centred on (x, y) of the page, `r` its half size.
void drawMark(std::FILE* f, MarkerShape shape, double x, double y, double r, const std::string& fill,
              const std::string& stroke, double strokeWidth) {
    const std::string paint = "fill=\"" + xmlEscape(fill) + "\" stroke=\"" + xmlEscape(stroke) +
                              "\" stroke-width=\"" + fmt("%g", strokeWidth) + "\"";
    auto polygon = [&](const std::vector<std::pair<double, double>>& unit) {
        std::fprintf(f, "<polygon points=\"");
        for (const auto& [u, v] : unit) std::fprintf(f, "%.2f,%.2f ", x + r * u, y + r * v);
        std::fprintf(f, "\" %s/>\n", paint.c_str());
    };
    switch (shape) {
        case MarkerShape::Circle:
            std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%g\" %s/>\n", x, y, r, paint.c_str());
            break;
        case MarkerShape::Square:
            polygon({{-0.85, -0.85}, {0.85, -0.85}, {0.85, 0.85}, {-0.85, 0.85}});
            break;
        case MarkerShape::Diamond: polygon({{0, -1.25}, {1.25, 0}, {0, 1.25}, {-1.25, 0}}); break;
        case MarkerShape::Triangle: polygon({{0, -1.25}, {1.1, 0.8}, {-1.1, 0.8}}); break;
        case MarkerShape::Star: {
            std::vector<std::pair<double, double>> star;
            for (int k = 0; k < 10; ++k) {
                const double a = 3.14159265358979323846 * (0.5 + 0.2 * k), radius = k % 2 ? 0.55 : 1.4;
                star.emplace_back(radius * std::cos(a), -radius * std::sin(a));
            }
            polygon(star);
            break;
        }
    }
}

// The points as cells, coloured by their band of purity (or by what kept
// them from having one); a dot on those not at their steady state.
void drawCells(std::FILE* f, const MapFrame& m) {
    const PurityMap& map = *m.map;
    const std::vector<double>& L = map.levels;
    const std::size_t targetBand = targetBandOf(map);
    auto X = [&m](double x) { return m.frame.X(x); };
    auto Y = [&m](double y) { return m.frame.Y(y); };
    const double dx = m.dx, dy = m.dy;
    std::fprintf(f, "<g stroke=\"none\">\n");
    for (int64_t iy = 0; iy < m.ny; ++iy)
        for (int64_t ix = 0; ix < m.nx; ++ix) {
            const auto i = static_cast<std::size_t>(iy * m.nx + ix);
            const double x = map.xs[static_cast<std::size_t>(ix)], y = map.ys[static_cast<std::size_t>(iy)];
            std::string fill;
            switch (map.state[i]) {
                case 0:
                case 1:
                case 5: {
                    const auto band = static_cast<std::size_t>(
                        std::upper_bound(L.begin(), L.end(), map.purity[i]) - L.begin());
                    fill = bandColour(band, targetBand);
                    break;
                }
                case 2: fill = "#e41a1c"; break;
                case 3: fill = "#ffffff"; break;
                default: fill = "#fff7bc"; break;
            }
            std::fprintf(f, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
                         X(x - 0.5 * dx), Y(y + 0.5 * dy), X(x + 0.5 * dx) - X(x - 0.5 * dx),
                         Y(y - 0.5 * dy) - Y(y + 0.5 * dy), fill.c_str());
            if (map.state[i] == 1 || map.state[i] == 5)
                std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"1.5\" fill=\"#000\"/>\n", X(x), Y(y));
        }
    std::fprintf(f, "</g>\n");
}

const char* lineStyle(MapLineKind kind, bool target) {
    switch (kind) {
        case MapLineKind::ExtractAtTarget: return "stroke=\"#1f77b4\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"";
        case MapLineKind::RaffinateAtTarget:
            return "stroke=\"#d62728\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"";
        case MapLineKind::Purity: break;
    }
    return target ? "stroke=\"#000\" stroke-width=\"2.4\"" : "stroke=\"#333\" stroke-width=\"0.8\"";
}

// Within the plot area: the diagonal, the contours (every level of the
// purity, the target bold; the target of each product on its own,
// dashed) and the region of equilibrium theory.  Outside the clip: the
// region's vertex labels and the marks.
void drawLines(std::FILE* f, const MapFrame& m) {
    const PurityMap& map = *m.map;
    const SvgFrame& F = m.frame;
    auto X = [&F](double x) { return F.X(x); };
    auto Y = [&F](double y) { return F.Y(y); };
    svgClipArea(f, F, " fill=\"none\" stroke-linejoin=\"round\"");
    if (map.diagonal) {
        const double a = std::max(F.x0, F.y0), b = std::min(F.x1, F.y1);
        if (a < b)
            std::fprintf(f, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#777\"/>\n", X(a), Y(a),
                         X(b), Y(b));
    }
    for (const MapLines& set : mapLines(map)) {
        std::fprintf(f, "<path %s d=\"", lineStyle(set.kind, set.level == map.target));
        for (const std::vector<GridPoint>& line : set.lines)
            for (std::size_t k = 0; k < line.size(); ++k) {
                const bool closes = k + 1 == line.size() && k > 1 && line[k].x == line[0].x && line[k].y == line[0].y;
                if (closes)
                    std::fprintf(f, "Z");
                else
                    std::fprintf(f, "%s%.2f %.2f", k ? "L" : "M", m.GX(line[k].x), m.GY(line[k].y));
            }
        std::fprintf(f, "\"/>\n");
    }
    if (!map.regionX.empty()) {
        std::fprintf(f, "<polygon stroke=\"#7b3294\" stroke-width=\"2\" stroke-dasharray=\"9,4\" points=\"");
        for (std::size_t k = 0; k < map.regionX.size(); ++k)
            std::fprintf(f, "%.2f,%.2f ", X(map.regionX[k]), Y(map.regionY[k]));
        std::fprintf(f, "\"/>\n");
    }
    std::fprintf(f, "</g>\n");
    for (std::size_t k = 0; k < map.vertexLabels.size() && k < map.regionX.size(); ++k)
        if (!map.vertexLabels[k].empty() && m.onMap(map.regionX[k], map.regionY[k]))
            labelBeside(f, F, X(map.regionX[k]), Y(map.regionY[k]), 5, map.vertexLabels[k], kVertexSize,
                        " font-style=\"italic\" fill=\"#7b3294\"");
    for (const MapMarker& marker : map.markers) {
        if (!m.onMap(marker.x, marker.y)) continue;
        drawMark(f, marker.shape, X(marker.x), Y(marker.y), 6, marker.fill, marker.stroke, 2);
        if (!marker.label.empty())
            labelBeside(f, F, X(marker.x), Y(marker.y), 9, marker.label, kLabelSize, " font-weight=\"bold\"");
    }
}

// Legend, right of the plot area: the bands, the lines, the states of
// points without a purity, the marks.
void drawLegend(std::FILE* f, const MapFrame& m) {
    const PurityMap& map = *m.map;
    const std::vector<double>& L = map.levels;
    const std::size_t targetBand = targetBandOf(map);
    double ly = m.frame.top + 8;
    const double lx = m.legendX;
    auto text = [&](double x, const std::string& t) {
        std::fprintf(f, "<text x=\"%g\" y=\"%g\" font-size=\"%g\">%s</text>\n", x, ly + 11, kLegendSize,
                     xmlEscape(t).c_str());
        ly += 18;
    };
    auto swatch = [&](const std::string& fill, const std::string& t) {
        std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"18\" height=\"12\" fill=\"%s\" stroke=\"#999\"/>", lx, ly,
                     fill.c_str());
        text(lx + 24, t);
    };
    auto line = [&](const char* style, const std::string& t) {
        std::fprintf(f, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" %s/>", lx, ly + 6, lx + 18, ly + 6, style);
        text(lx + 24, t);
    };
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" font-size=\"%g\" font-weight=\"bold\">lower purity</text>\n", lx,
                 ly + 10, kLegendSize);
    ly += 18;
    for (std::size_t band = L.size() + 1; band-- > 0;) {
        const std::string t = band == L.size() ? "\xe2\x89\xa5 " + percent(L.back())
                              : band == 0     ? "< " + percent(L.front())
                                              : percent(L[band - 1]) + " to " + percent(L[band]);
        swatch(bandColour(band, targetBand), t);
    }
    ly += 6;
    line(lineStyle(MapLineKind::Purity, true), "target " + percent(map.target));
    line(lineStyle(MapLineKind::Purity, false), "other levels");
    line(lineStyle(MapLineKind::ExtractAtTarget, true), "extract at target");
    line(lineStyle(MapLineKind::RaffinateAtTarget, true), "raffinate at target");
    if (!map.regionX.empty()) line("stroke=\"#7b3294\" stroke-width=\"2\" stroke-dasharray=\"9,4\"", "equilibrium theory");
    ly += 6;
    swatch("#ffffff", "infeasible");
    swatch("#e41a1c", "failed");
    swatch("#fff7bc", "not run");
    std::fprintf(f, "<circle cx=\"%g\" cy=\"%g\" r=\"1.5\" fill=\"#000\"/>", lx + 9, ly + 6);
    text(lx + 24, "not at steady state");
    bool first = true;
    for (const MapMarker& marker : map.markers) {
        if (marker.legend.empty()) continue;
        if (first) ly += 6, first = false;
        drawMark(f, marker.shape, lx + 9, ly + 6, 5, marker.fill, marker.stroke, 1.6);
        text(lx + 24, markerLegend(marker, m.onMap(marker.x, marker.y)));
    }
}

}  // namespace

std::string writePurityMap(const std::string& path, const PurityMap& map) {
    if (map.xs.empty() || map.ys.empty()) return "no points to draw";
    const MapFrame m = mapFrame(map);
    const SvgFrame& F = m.frame;
    std::string error;
    std::FILE* f = openForWriting(path, "w", error);
    if (!f) return error;
    svgBegin(f, F);
    const double centre = F.left + F.pw / 2;
    for (std::size_t k = 0; k < m.title.size(); ++k)
        std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" font-size=\"%g\">%s</text>\n", centre,
                     24 + 20 * static_cast<double>(k), kTitleSize, xmlEscape(m.title[k]).c_str());
    for (std::size_t k = 0; k < m.subtitle.size(); ++k)
        std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" font-size=\"%g\" fill=\"#444\">%s</text>\n",
                     centre, 24 + 20 * static_cast<double>(m.title.size() - 1) + 20 + 15 * static_cast<double>(k),
                     kSubtitleSize, xmlEscape(m.subtitle[k]).c_str());
    drawCells(f, m);
    // Grid lines, ticks and the frame.
    svgTicks(f, F, m.xStep, m.yStep, "stroke=\"#000\" stroke-opacity=\"0.12\"");
    svgAxisLabels(f, F, F.top + F.ph + 52, map.xLabel, map.yLabel);
    drawLines(f, m);
    svgBorder(f, F, "#000");
    drawLegend(f, m);
    return svgEnd(f, path);
}

}  // namespace morvane::sim
