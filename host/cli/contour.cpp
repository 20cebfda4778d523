// SPDX-License-Identifier: Apache-2.0
// Contours by marching squares, and the purity map of a scan: its cells,
// contours, region of equilibrium theory and legend in the shared frame of
// the SVG drawings.
#include "contour.h"

#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace morvane::sim {

std::vector<Segment> contourSegments(const std::vector<double>& v, int64_t nx, int64_t ny, double level) {
    std::vector<Segment> out;
    // Corners of a cell, anticlockwise from (ix, iy): 0 (0,0), 1 (1,0),
    // 2 (1,1), 3 (0,1); side k runs from corner k to corner k + 1.
    const double cornerX[4] = {0, 1, 1, 0}, cornerY[4] = {0, 0, 1, 1};
    // The sides a contour crosses for each pattern of corners above the
    // level (bit k: corner k), in pairs; the saddles 5 and 10 are settled
    // below.
    static const int kSides[16][4] = {
        {-1, -1, -1, -1}, {3, 0, -1, -1}, {0, 1, -1, -1}, {3, 1, -1, -1},
        {1, 2, -1, -1},   {3, 0, 1, 2},   {0, 2, -1, -1}, {3, 2, -1, -1},
        {2, 3, -1, -1},   {0, 2, -1, -1}, {0, 1, 2, 3},   {1, 2, -1, -1},
        {3, 1, -1, -1},   {0, 1, -1, -1}, {3, 0, -1, -1}, {-1, -1, -1, -1},
    };
    for (int64_t iy = 0; iy + 1 < ny; ++iy)
        for (int64_t ix = 0; ix + 1 < nx; ++ix) {
            const double c[4] = {v[static_cast<std::size_t>(iy * nx + ix)],
                                 v[static_cast<std::size_t>(iy * nx + ix + 1)],
                                 v[static_cast<std::size_t>((iy + 1) * nx + ix + 1)],
                                 v[static_cast<std::size_t>((iy + 1) * nx + ix)]};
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
            double px[4] = {0, 0, 0, 0}, py[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4 && sides[j] >= 0; ++j) {
                const int a = sides[j], b = (a + 1) % 4;
                const double t = (level - c[a]) / (c[b] - c[a]);
                px[j] = static_cast<double>(ix) + cornerX[a] + t * (cornerX[b] - cornerX[a]);
                py[j] = static_cast<double>(iy) + cornerY[a] + t * (cornerY[b] - cornerY[a]);
            }
            for (int j = 0; j < 4 && sides[j] >= 0; j += 2) out.push_back({px[j], py[j], px[j + 1], py[j + 1]});
        }
    return out;
}

std::vector<double> purityLevels(double target) {
    std::vector<double> levels{0.90, 0.95, 0.98, 0.999, target};
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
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

// The page of the map, its plot area and the cells' spacing: the cells
// are centred on the points, so the axes run half a cell beyond the first
// and last.
struct MapFrame {
    SvgFrame frame;
    int64_t nx = 0, ny = 0;
    double dx = 1, dy = 1;
    const PurityMap* map = nullptr;
    // Grid coordinates (ix, iy, fractional) to the page.
    double GX(double g) const { return frame.X(map->xs.front() + g * dx); }
    double GY(double g) const { return frame.Y(map->ys.front() + g * dy); }
};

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
    F.width = 820;
    F.height = 640;
    F.left = 80;
    F.top = 64;
    F.pw = 520;
    F.ph = 500;
    return m;
}

// The band of the target among the bands of the levels (0: below the
// lowest level).
std::size_t targetBandOf(const PurityMap& map) {
    const std::vector<double>& L = map.levels;
    return static_cast<std::size_t>(std::lower_bound(L.begin(), L.end(), map.target) - L.begin()) + 1;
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

// Within the plot area: the diagonal, the contours (every level of the
// purity, the target bold; the target of each product on its own,
// dashed) and the region of equilibrium theory.  Outside the clip: the
// region's vertex labels and the best point.
void drawLines(std::FILE* f, const MapFrame& m) {
    const PurityMap& map = *m.map;
    const SvgFrame& F = m.frame;
    auto X = [&F](double x) { return F.X(x); };
    auto Y = [&F](double y) { return F.Y(y); };
    svgClipArea(f, F, " fill=\"none\"");
    if (map.diagonal) {
        const double a = std::max(F.x0, F.y0), b = std::min(F.x1, F.y1);
        if (a < b)
            std::fprintf(f, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#777\"/>\n", X(a), Y(a),
                         X(b), Y(b));
    }
    auto contour = [&](const std::vector<double>& field, double level, const char* style) {
        std::fprintf(f, "<path %s d=\"", style);
        for (const Segment& s : contourSegments(field, m.nx, m.ny, level))
            std::fprintf(f, "M%.2f %.2fL%.2f %.2f", m.GX(s.x0), m.GY(s.y0), m.GX(s.x1), m.GY(s.y1));
        std::fprintf(f, "\"/>\n");
    };
    for (double level : map.levels)
        contour(map.purity, level,
                level == map.target ? "stroke=\"#000\" stroke-width=\"2.4\"" : "stroke=\"#333\" stroke-width=\"0.8\"");
    contour(map.extractPurity, map.target, "stroke=\"#1f77b4\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"");
    contour(map.raffinatePurity, map.target, "stroke=\"#d62728\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"");
    if (!map.regionX.empty()) {
        std::fprintf(f, "<polygon stroke=\"#7b3294\" stroke-width=\"2\" stroke-dasharray=\"9,4\" points=\"");
        for (std::size_t k = 0; k < map.regionX.size(); ++k)
            std::fprintf(f, "%.2f,%.2f ", X(map.regionX[k]), Y(map.regionY[k]));
        std::fprintf(f, "\"/>\n");
    }
    std::fprintf(f, "</g>\n");
    for (std::size_t k = 0; k < map.vertexLabels.size() && k < map.regionX.size(); ++k)
        if (!map.vertexLabels[k].empty())
            std::fprintf(f, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"13\" font-style=\"italic\" fill=\"#7b3294\">%s</text>\n",
                         X(map.regionX[k]) + 5, Y(map.regionY[k]) - 5, xmlEscape(map.vertexLabels[k]).c_str());
    if (map.best)
        std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"6\" fill=\"white\" stroke=\"#000\" stroke-width=\"2\"/>\n"
                        "<text x=\"%.2f\" y=\"%.2f\" font-size=\"12\" font-weight=\"bold\">best</text>\n",
                     X(map.bestX), Y(map.bestY), X(map.bestX) + 9, Y(map.bestY) + 16);
}

// Legend, right of the plot area: the bands, the lines, the states of
// points without a purity.
void drawLegend(std::FILE* f, const MapFrame& m) {
    const PurityMap& map = *m.map;
    const std::vector<double>& L = map.levels;
    const std::size_t targetBand = targetBandOf(map);
    double ly = m.frame.top + 8;
    const double lx = m.frame.left + m.frame.pw + 24;
    auto swatch = [&](const std::string& fill, const std::string& text) {
        std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"18\" height=\"12\" fill=\"%s\" stroke=\"#999\"/>"
                        "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s</text>\n",
                     lx, ly, fill.c_str(), lx + 24, ly + 11, xmlEscape(text).c_str());
        ly += 18;
    };
    auto line = [&](const char* style, const std::string& text) {
        std::fprintf(f, "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" %s/>"
                        "<text x=\"%g\" y=\"%g\" font-size=\"12\">%s</text>\n",
                     lx, ly + 6, lx + 18, ly + 6, style, lx + 24, ly + 11, xmlEscape(text).c_str());
        ly += 18;
    };
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" font-size=\"12\" font-weight=\"bold\">lower purity</text>\n", lx,
                 ly + 10);
    ly += 18;
    for (std::size_t band = L.size() + 1; band-- > 0;) {
        const std::string text = band == L.size() ? "\xe2\x89\xa5 " + percent(L.back())
                                 : band == 0     ? "< " + percent(L.front())
                                                 : percent(L[band - 1]) + " to " + percent(L[band]);
        swatch(bandColour(band, targetBand), text);
    }
    ly += 6;
    line("stroke=\"#000\" stroke-width=\"2.4\"", "target " + percent(map.target));
    line("stroke=\"#333\" stroke-width=\"0.8\"", "other levels");
    line("stroke=\"#1f77b4\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"", "extract at target");
    line("stroke=\"#d62728\" stroke-width=\"1.4\" stroke-dasharray=\"5,3\"", "raffinate at target");
    if (!map.regionX.empty())
        line("stroke=\"#7b3294\" stroke-width=\"2\" stroke-dasharray=\"9,4\"", "equilibrium theory");
    ly += 6;
    swatch("#ffffff", "infeasible");
    swatch("#e41a1c", "failed");
    swatch("#fff7bc", "not run");
    std::fprintf(f, "<circle cx=\"%g\" cy=\"%g\" r=\"1.5\" fill=\"#000\"/><text x=\"%g\" y=\"%g\" "
                    "font-size=\"12\">not at steady state</text>\n",
                 lx + 9, ly + 6, lx + 24, ly + 11);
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
    svgTitle(f, F.left + F.pw / 2, map.title);
    std::fprintf(f, "<text x=\"%g\" y=\"44\" text-anchor=\"middle\" font-size=\"12\" fill=\"#444\">%s</text>\n",
                 F.left + F.pw / 2, xmlEscape(map.subtitle).c_str());
    drawCells(f, m);
    // Grid lines, ticks and the frame.
    svgTicks(f, F, niceStep(F.x1 - F.x0, 8), niceStep(F.y1 - F.y0, 8), "stroke=\"#000\" stroke-opacity=\"0.12\"");
    svgAxisLabels(f, F, F.height - 24, map.xLabel, map.yLabel);
    drawLines(f, m);
    svgBorder(f, F, "#000");
    drawLegend(f, m);
    return svgEnd(f, path);
}

}  // namespace morvane::sim
