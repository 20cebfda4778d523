// SPDX-License-Identifier: Apache-2.0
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

}  // namespace

std::string writePurityMap(const std::string& path, const PurityMap& map) {
    const auto nx = static_cast<int64_t>(map.xs.size()), ny = static_cast<int64_t>(map.ys.size());
    if (nx < 1 || ny < 1) return "no points to draw";
    const double dx = nx > 1 ? (map.xs.back() - map.xs.front()) / static_cast<double>(nx - 1) : 1.0;
    const double dy = ny > 1 ? (map.ys.back() - map.ys.front()) / static_cast<double>(ny - 1) : 1.0;
    const double x0 = map.xs.front() - 0.5 * dx, x1 = map.xs.back() + 0.5 * dx;
    const double y0 = map.ys.front() - 0.5 * dy, y1 = map.ys.back() + 0.5 * dy;

    const double W = 820, H = 640, left = 80, top = 64, pw = 520, ph = 500;
    auto X = [&](double x) { return left + (x - x0) / (x1 - x0) * pw; };
    auto Y = [&](double y) { return top + (1.0 - (y - y0) / (y1 - y0)) * ph; };
    // Grid coordinates (ix, iy, fractional) to the page.
    auto GX = [&](double g) { return X(map.xs.front() + g * dx); };
    auto GY = [&](double g) { return Y(map.ys.front() + g * dy); };

    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot write " + path;
    std::fprintf(f,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
                 "viewBox=\"0 0 %g %g\" font-family=\"sans-serif\" font-size=\"13\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
                 W, H, W, H);
    std::fprintf(f, "<text x=\"%g\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n",
                 left + pw / 2, xmlEscape(map.title).c_str());
    std::fprintf(f, "<text x=\"%g\" y=\"44\" text-anchor=\"middle\" font-size=\"12\" fill=\"#444\">%s</text>\n",
                 left + pw / 2, xmlEscape(map.subtitle).c_str());

    // The points as cells, coloured by their band of purity.
    const std::vector<double>& L = map.levels;
    const std::size_t targetBand =
        static_cast<std::size_t>(std::lower_bound(L.begin(), L.end(), map.target) - L.begin()) + 1;
    std::fprintf(f, "<g stroke=\"none\">\n");
    for (int64_t iy = 0; iy < ny; ++iy)
        for (int64_t ix = 0; ix < nx; ++ix) {
            const auto i = static_cast<std::size_t>(iy * nx + ix);
            const double x = map.xs[static_cast<std::size_t>(ix)], y = map.ys[static_cast<std::size_t>(iy)];
            std::string fill;
            switch (map.state[i]) {
                case 0:
                case 1: {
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
            if (map.state[i] == 1)
                std::fprintf(f, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"1.5\" fill=\"#000\"/>\n", X(x), Y(y));
        }
    std::fprintf(f, "</g>\n");

    // Grid lines, ticks and the frame.
    const double xs = niceStep(x1 - x0, 8), ys = niceStep(y1 - y0, 8);
    for (double t = std::ceil(x0 / xs) * xs; t <= x1 + 1e-9 * xs; t += xs)
        std::fprintf(f, "<line x1=\"%.2f\" y1=\"%g\" x2=\"%.2f\" y2=\"%g\" stroke=\"#000\" stroke-opacity=\"0.12\"/>\n"
                        "<text x=\"%.2f\" y=\"%g\" text-anchor=\"middle\">%s</text>\n",
                     X(t), top, X(t), top + ph, X(t), top + ph + 18, tickLabel(t, xs).c_str());
    for (double t = std::ceil(y0 / ys) * ys; t <= y1 + 1e-9 * ys; t += ys)
        std::fprintf(f, "<line x1=\"%g\" y1=\"%.2f\" x2=\"%g\" y2=\"%.2f\" stroke=\"#000\" stroke-opacity=\"0.12\"/>\n"
                        "<text x=\"%g\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n",
                     left, Y(t), left + pw, Y(t), left - 6, Y(t) + 4, tickLabel(t, ys).c_str());
    std::fprintf(f, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%s</text>\n", left + pw / 2, H - 24,
                 xmlEscape(map.xLabel).c_str());
    std::fprintf(f, "<text x=\"18\" y=\"%g\" text-anchor=\"middle\" transform=\"rotate(-90 18 %g)\">%s</text>\n",
                 top + ph / 2, top + ph / 2, xmlEscape(map.yLabel).c_str());

    std::fprintf(f, "<clipPath id=\"area\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></clipPath>\n"
                    "<g clip-path=\"url(#area)\" fill=\"none\">\n", left, top, pw, ph);
    if (map.diagonal) {
        const double a = std::max(x0, y0), b = std::min(x1, y1);
        if (a < b)
            std::fprintf(f, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"#777\"/>\n", X(a), Y(a),
                         X(b), Y(b));
    }
    // Contours: every level of the purity, the target bold; the target of
    // each product on its own, dashed.
    auto contour = [&](const std::vector<double>& field, double level, const char* style) {
        std::fprintf(f, "<path %s d=\"", style);
        for (const Segment& s : contourSegments(field, nx, ny, level))
            std::fprintf(f, "M%.2f %.2fL%.2f %.2f", GX(s.x0), GY(s.y0), GX(s.x1), GY(s.y1));
        std::fprintf(f, "\"/>\n");
    };
    for (double level : L)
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
    std::fprintf(f, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"#000\"/>\n", left, top,
                 pw, ph);

    // Legend: the bands, the lines, the states of points without a purity.
    double ly = top + 8;
    const double lx = left + pw + 24;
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
    std::fprintf(f, "</svg>\n");
    const bool ok = std::fflush(f) == 0 && !std::ferror(f);
    std::fclose(f);
    return ok ? "" : "cannot write " + path;
}

}  // namespace morvane::sim
