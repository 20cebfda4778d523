// SPDX-License-Identifier: Apache-2.0
// Contours of a field sampled on a grid (marching squares), and the purity
// map of a scan drawn with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::sim {

// A piece of a contour, in grid coordinates: x = ix + fraction along the
// first axis, y the same along the second.
struct Segment {
    double x0, y0, x1, y1;
};

// The pieces of the level set value = level of a field on an nx x ny grid,
// values[iy * nx + ix].  Each cell of four neighbouring points contributes
// up to two segments, their ends interpolated linearly along the cell's
// sides; a cell whose corners lie alternately above and below takes the
// mean of its corners to decide which pair are joined (the saddle).  Cells
// with a NaN corner are left out: a contour stops at points that have no
// value.
std::vector<Segment> contourSegments(const std::vector<double>& values, int64_t nx, int64_t ny,
                                     double level);

// What the map of a scan shows.
struct PurityMap {
    std::string title, subtitle, xLabel, yLabel;
    std::vector<double> xs, ys;              // the values of the two axes
    // Per point (iy * nx + ix): the purity coloured and contoured, the
    // two products' purities (their own target lines), and what became of
    // the point: 0 solved, 1 solved but not at steady state, 2 failed,
    // 3 infeasible, 4 not run.
    std::vector<double> purity, extractPurity, raffinatePurity;
    std::vector<int> state;
    double target = 0.99;
    std::vector<double> levels;              // contour levels, the target among them
    // The region of equilibrium theory in the map's coordinates (empty: not
    // drawn), its vertices' labels, and whether to draw the diagonal x = y.
    std::vector<double> regionX, regionY;
    std::vector<std::string> vertexLabels;  // one per outline point ("" for none)
    bool diagonal = false;
    bool best = false;
    double bestX = 0.0, bestY = 0.0;
};

// The contour levels of a map: 90, 95, 98 and 99.9 % and the target.
std::vector<double> purityLevels(double target);

// Writes the map as SVG; "" or why it could not be written.
std::string writePurityMap(const std::string& path, const PurityMap& map);

}  // namespace morvane::sim
