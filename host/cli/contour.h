// SPDX-License-Identifier: Apache-2.0
// Contours of a field sampled on a grid (marching squares), and the purity
// map of a scan drawn with them.
#pragma once

#include <morvane/sim/scan.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane::sim {

// A point of a contour, in grid coordinates: x = ix + fraction along the
// first axis, y the same along the second.
struct GridPoint {
    double x, y;
};

// A piece of a contour, in grid coordinates.
struct Segment {
    double x0, y0, x1, y1;
};

// The pieces of the level set value = level of a field on an nx x ny grid,
// values[iy * nx + ix].  Each cell of four neighbouring points contributes
// up to two segments, their ends interpolated linearly along the cell's
// sides; a cell whose corners lie alternately above and below takes the
// mean of its corners to decide which pair are joined (the saddle).  Cells
// with a NaN corner are left out: a contour stops at points that have no
// value.  Segments come in the order of the cells, each cell's crossing
// of a side computed once for both cells that share it, so that the ends
// of neighbouring segments are the same doubles.
std::vector<Segment> contourSegments(const std::vector<double>& values, int64_t nx, int64_t ny,
                                     double level);

// The same level set as lines: the segments joined end to end through the
// sides they share, each line open (ending at the grid's edge or at a cell
// left out) or closed (its last point the same as its first).
std::vector<std::vector<GridPoint>> contourLines(const std::vector<double>& values, int64_t nx, int64_t ny,
                                                 double level);

// The log-odds ln(p / (1 - p)) of a purity, the scale on which the map
// interpolates purities between points (p held within 1e-15 of 0 and 1;
// NaN stays NaN).  Inside the region of separation a product's impurity
// falls about exponentially with the distance from the front that lets
// the other component through, so that in log-odds a purity is close to
// linear across the front, where on its own scale it runs from the lower
// purities outside to nearly 1 within a fraction of a cell.
double logOdds(double purity);

// A point marked on the map: the best point of the scan, or one that
// another computation found (an optimum).
enum class MarkerShape { Circle, Diamond, Square, Triangle, Star };
struct MapMarker {
    double x = 0.0, y = 0.0;       // in the values of the two axes
    std::string label;             // written beside the mark ("" none)
    std::string legend;            // its entry in the legend ("" none)
    MarkerShape shape = MarkerShape::Circle;
    std::string fill = "#ffffff";  // SVG colours
    std::string stroke = "#000000";
};

// What the map of a scan shows.
struct PurityMap {
    std::string title, subtitle, xLabel, yLabel;
    std::vector<double> xs, ys;              // the values of the two axes
    // Per point (iy * nx + ix): the purity coloured and contoured, the
    // two products' purities (their own target lines), and what became of
    // the point, as PointStatus: 0 ok, 1 not at steady state, 2 failed,
    // 3 infeasible, 4 not run, 5 steady with an estimate above tolerance.
    std::vector<double> purity, extractPurity, raffinatePurity;
    std::vector<int> state;
    double target = 0.99;
    std::vector<double> levels;              // contour levels, the target among them
    // The region of equilibrium theory in the map's coordinates (empty: not
    // drawn), its vertices' labels, and whether to draw the diagonal x = y.
    std::vector<double> regionX, regionY;
    std::vector<std::string> vertexLabels;  // one per outline point ("" for none)
    bool diagonal = false;
    // Marked points, drawn over everything in their order, each with its
    // entry in the legend; a point outside the axes' ranges is named in
    // the legend only.
    std::vector<MapMarker> markers;
};

// The contour levels of a map: 90, 95, 98 and 99.9 % and the target.
std::vector<double> purityLevels(double target);

// The lines of the map, in grid coordinates: the purity at each of the
// levels and each product's purity at the target.  A line is drawn only
// through cells whose four points reached their steady state (ok, or
// above tolerance): a point short of it, failed, infeasible or not run
// stops every line a cell short of it.  Purities are interpolated in
// log-odds (logOdds).
enum class MapLineKind { Purity, ExtractAtTarget, RaffinateAtTarget };
struct MapLines {
    MapLineKind kind;
    double level;
    std::vector<std::vector<GridPoint>> lines;
};
std::vector<MapLines> mapLines(const PurityMap& map);

// The map of a scan: every point of `rows` (one per point of the plan, in
// order of their numbers) at the case's purity target, and the best point
// (`best`, -1 for none) marked; markers pushed onto the result after it
// are drawn with it (another command marks its own point on the map of a
// scan it finds so, and writes it with writePurityMap).  Defined with the
// scan command.
PurityMap scanPurityMap(const ScanPlan& plan, const std::vector<ScanRow>& rows, std::ptrdiff_t best);

// Writes the map as SVG; "" or why it could not be written.
std::string writePurityMap(const std::string& path, const PurityMap& map);

}  // namespace morvane::sim
