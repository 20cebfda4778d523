// SPDX-License-Identifier: Apache-2.0
// The error estimate shared by the column and the moving bed: how the
// numerics are coarsened, the observed ratio of the differences and the
// scale of the estimate, and the run of the two coarser solutions.
#include <morvane/sim/estimate.h>

#include <algorithm>
#include <cmath>

namespace morvane::sim {

// The growth of the error expected when the grid is halved: 4 for the second-order cells, and
// 2^(points - 1) for elements, so 3 points give 4 and 5 points give 16.
double formalRatio(const Numerics& n) {
    if (n.method == Method::FiniteVolumes) return 4.0;
    return std::ldexp(1.0, static_cast<int>(n.points) - 1);
}

// coarsened() loosens the tolerances by kToleranceStep, so the differences are not expected to
// grow by more than that, however high the order of the grid.
double coarseningRatio(const Numerics& n) { return std::min(formalRatio(n), kToleranceStep); }

// Elements are halved while there is more than one; a single element loses two points instead.
// Halves round up: 101 cells become 51, 5 elements become 3.
Numerics coarsened(const Numerics& numerics) {
    Numerics c = numerics;
    c.estimate = false;
    if (numerics.method == Method::FiniteVolumes) {
        // Below the floor of 4 cells nothing is removed, so a grid of 4 cells keeps its size.
        c.cells = std::max<int64_t>(4, (numerics.cells + 1) / 2);
    } else if (numerics.elements > 1) {
        c.elements = (numerics.elements + 1) / 2;
    } else {
        c.points = std::max<int64_t>(3, numerics.points - 2);
    }
    c.relativeTolerance = std::min(1e-2, kToleranceStep * numerics.relativeTolerance);
    c.absoluteTolerance = std::min(1e-2, kToleranceStep * numerics.absoluteTolerance);
    return c;
}

// Puts the tolerances back after coarsened(), so that a difference to the given numerics comes
// from the grid alone.
Numerics coarsenedGrid(const Numerics& numerics) {
    Numerics c = coarsened(numerics);
    c.relativeTolerance = numerics.relativeTolerance;
    c.absoluteTolerance = numerics.absoluteTolerance;
    return c;
}

Numerics refinedGrid(const Numerics& numerics) {
    Numerics r = numerics;
    if (numerics.method == Method::FiniteVolumes) r.cells = 2 * numerics.cells;
    else r.elements = 2 * numerics.elements;
    return r;
}

// The counterpart of coarsenedGrid(): the grid stays, so a difference comes from the time
// tolerances alone.
Numerics loosened(const Numerics& numerics) {
    Numerics c = numerics;
    c.estimate = false;
    c.relativeTolerance = std::min(1e-2, kToleranceStep * numerics.relativeTolerance);
    c.absoluteTolerance = std::min(1e-2, kToleranceStep * numerics.absoluteTolerance);
    return c;
}

// At the finest tolerances this gives back what it was given; a caller can see that with
// sameNumerics().
Numerics tightened(const Numerics& numerics) {
    Numerics r = numerics;
    r.relativeTolerance = std::max(kFinestRelativeTolerance, numerics.relativeTolerance / kToleranceStep);
    r.absoluteTolerance = std::max(kFinestAbsoluteTolerance, numerics.absoluteTolerance / kToleranceStep);
    return r;
}

// The steps of refinedGrid() and tightened() at once; the points per element stay as they are.
Numerics refined(const Numerics& numerics) {
    Numerics r = numerics;
    if (numerics.method == Method::FiniteVolumes) r.cells = 2 * numerics.cells;
    else r.elements = 2 * numerics.elements;
    r.relativeTolerance = std::max(kFinestRelativeTolerance, numerics.relativeTolerance / kToleranceStep);
    r.absoluteTolerance = std::max(kFinestAbsoluteTolerance, numerics.absoluteTolerance / kToleranceStep);
    return r;
}

// maxCells bounds finite volumes only; elements have their own fixed bound of 2000.
bool withinGrid(const Numerics& n, int64_t maxCells) {
    return n.method == Method::FiniteVolumes ? n.cells <= maxCells : n.elements <= 2000;
}

// The estimate flag is not compared, so numerics that differ only in it count as the same.
bool sameGrid(const Numerics& a, const Numerics& b) {
    return a.method == b.method && a.cells == b.cells && a.scheme == b.scheme && a.points == b.points &&
           a.elements == b.elements && a.integrator == b.integrator && a.cfl == b.cfl;
}

bool sameNumerics(const Numerics& a, const Numerics& b) {
    return sameGrid(a, b) && a.relativeTolerance == b.relativeTolerance &&
           a.absoluteTolerance == b.absoluteTolerance;
}

// Differences of 0.01 and 0.03 give an observed ratio of 3 and, if the upper bound allows it, a
// factor of kSafety / 2. The lower bound of 1.5 keeps the factor at or below 2 kSafety, also where
// first is zero. std::clamp needs coarseningRatio() to be at least 1.5.
EstimateScale estimateScale(double first, double second, const Numerics& numerics) {
    EstimateScale s;
    s.observed = first > 0.0 ? second / first : 0.0;
    s.ratio = std::clamp(s.observed, 1.5, coarseningRatio(numerics));
    s.factor = kSafety / (s.ratio - 1.0);
    return s;
}

// The maxima carry over from call to call, so several curves can share one estimate. u0 and u2
// must be at least as long as u1; d1, if given, receives the difference of the first pair point by
// point.
void ObservedDifferences::add(const std::vector<double>& u0, const std::vector<double>& u1,
                              const std::vector<double>& u2, std::vector<double>* d1) {
    if (d1) d1->resize(u1.size());
    for (std::size_t i = 0; i < u1.size(); ++i) {
        const double d = std::fabs(u0[i] - u1[i]);
        if (d1) (*d1)[i] = d;
        first = std::max(first, d);
        second = std::max(second, std::fabs(u1[i] - u2[i]));
    }
}

// Only the latest step decides whether the tolerance is met.
bool AccuracyReport::record(const RefinementStep& step) {
    steps.push_back(step);
    met = step.worst <= 1.0;
    return met;
}

// An empty string means that another refinement may start. The predicted time counts before it is
// spent: 50 s elapsed and 20 s predicted exceed a bound of 60 s.
std::string AccuracyReport::spent(const Accuracy& accuracy, double elapsed, double predicted) const {
    const int n = refinements();
    if (n >= accuracy.maxRefine)
        return "after " + std::to_string(n) + " refinement" + (n == 1 ? "" : "s") + " (max-refine " +
               std::to_string(accuracy.maxRefine) + ")";
    if (elapsed + predicted > accuracy.maxSeconds)
        return "within the bound of " + fmt("%g", accuracy.maxSeconds) + " s (max-seconds; " + fmt("%.3g", elapsed) +
               " s spent)";
    return "";
}

// Needs at least one recorded step. A reason that begins with a colon is joined without a space.
void AccuracyReport::fallShort(const std::string& why) {
    const RefinementStep& last = steps.back();
    shortfall = last.figure + " is " + fmt("%.3g", last.worst) + " times its tolerance" +
                (why.rfind(':', 0) == 0 ? "" : " ") + why;
}

// The second level is coarsened from the first, not from the reported numerics. The shares handed
// to solve meet at kFirstCoarserEnd and end at 1, and a failure of the first solution skips the
// second.
std::string solveCoarser(const Numerics& reported, const CoarserSolve& solve,
                         Numerics (*coarsen)(const Numerics&)) {
    Numerics level = reported;
    for (int i = 0; i < 2; ++i) {
        level = coarsen(level);
        const std::string error = solve(i, level, i ? kFirstCoarserEnd : kReportedShare,
                                        i ? 1.0 : kFirstCoarserEnd);
        if (!error.empty()) return "a coarser solution for the error estimate failed: " + error;
    }
    return "";
}

}  // namespace morvane::sim
