// SPDX-License-Identifier: Apache-2.0
// The error estimate of the column and of the moving bed: the coarser
// solutions beside the reported one, their observed ratio of differences
// and the scale that turns a difference into an estimated error.
#pragma once

#include <morvane/sim/integrator.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace morvane::sim {

// Beside the reported solution u0 two coarser ones, u1 and u2, each with
// half the cells or elements of the one before (two points fewer where
// there is a single element) and tolerances 8 times wider.  Each
// coarsening makes the error larger by a factor that the method bounds:
// 2^p in space, p = 2 for the finite volumes and Np - 1 for collocation
// with Np points (formalRatio), and about 8 in time for the BDF, 8 for the
// Runge-Kutta scheme of third order with its step halved.  The observed
// ratio of successive differences,
//   r = |u1 - u2| / |u0 - u1|,
// largest differences over the outlet or over the products, held within
// [1.5, min(2^p, 8)] (coarseningRatio), gives every figure's error as what
// is left of a geometric series of differences, with a factor of safety:
//   |u0 - u*| ~ 3 |u0 - u1| / (r - 1).
// An under-resolved pair (r near 1) thus gets an estimate larger than the
// difference, and the bound keeps an observed ratio from promising more
// than the method can give.  The factor 3 is what grid-convergence studies
// take when the order is assumed rather than observed; it covers the time
// error of the BDF, which follows its tolerances only roughly.
inline constexpr double kToleranceStep = 8.0;
inline constexpr double kSafety = 3.0;
// The share of the progress the reported solution takes; the first
// coarser one runs to kFirstCoarserEnd, the second to the end.
inline constexpr double kReportedShare = 0.75;
inline constexpr double kFirstCoarserEnd = 0.95;

double formalRatio(const Numerics& numerics);
double coarseningRatio(const Numerics& numerics);
Numerics coarsened(const Numerics& numerics);

struct EstimateScale {
    double observed = 0;  // r as measured (0 when u0 and u1 agree exactly)
    double ratio = 0;     // r held within [1.5, formal]
    double factor = 0;    // kSafety / (ratio - 1)
};
EstimateScale estimateScale(double firstDifference, double secondDifference, const Numerics& numerics);

// The largest differences |u0 - u1| and |u1 - u2| over the figures added.
struct ObservedDifferences {
    double first = 0, second = 0;
    // Adds the figures u0, u1, u2 (u1's length) and, when `d1` is given,
    // sets it to |u0 - u1| figure by figure.
    void add(const std::vector<double>& u0, const std::vector<double>& u1,
             const std::vector<double>& u2, std::vector<double>* d1 = nullptr);
};

// One solution at the given numerics with its progress within [from, to];
// `level` is 0 for the first coarser solution and 1 for the second.  An
// empty string when it succeeded, else what went wrong.
using CoarserSolve = std::function<std::string(int level, const Numerics& numerics, double from, double to)>;
// Solves the two coarser solutions of `reported` one after the other
// (each from the one before by `coarsen`); the first failure ends it and
// is returned with the estimate named.
std::string solveCoarser(const Numerics& reported, const CoarserSolve& solve,
                         Numerics (*coarsen)(const Numerics&) = coarsened);

// With a tolerance and the BDF, the grid's error and the time
// tolerances' are told apart: the coarser solutions halve the grid alone
// (coarsenedGrid), and one more solution on the same grid at tolerances
// kToleranceStep times tighter (tightened; at the finest tolerances, wider:
// loosened) gives the time error of every figure, kTimeFactor times its
// whole difference to it; the tighter solution is the one reported.  The
// BDF's error follows its tolerances too loosely for the difference to be
// scaled down as the grid's is.  The grid is then refined alone
// (refinedGrid), the time tolerances narrowed alone (tightened) where
// their part is over.
Numerics coarsenedGrid(const Numerics& numerics);
Numerics refinedGrid(const Numerics& numerics);
Numerics loosened(const Numerics& numerics);
Numerics tightened(const Numerics& numerics);
inline constexpr double kTimeFactor = 1.0;
// A maximum's time follows the BDF's tolerances more slowly still: on the
// Langmuir columns (the overloaded pulse at 128 elements, the film model
// at 64) the error of B's peak time fell by only 1.5 and 1.4 times where
// the tolerances narrowed eightfold, so that the whole difference saw
// half and two fifths of it.  Its time part is kSafety times the whole
// difference: a bound wherever that error falls by at least 4/3 over the
// step.  A peak time's allowance is wide (TOL times the time, or the
// half-span of its top), and its time part a thousandth of it there.
inline constexpr double kPeakTimeFactor = kSafety;

// The numerics one refinement further: twice the cells or elements and
// tolerances 8 times tighter, so that the solution refined from has the
// numerics of the new one's first coarser solution and serves as it.  The
// tolerances stop at the finest below: beyond them the BDF's steps cost
// more than the grid's error is worth.
inline constexpr double kFinestRelativeTolerance = 1e-10, kFinestAbsoluteTolerance = 1e-12;
// The moving bed's steady state (newton-tol, css-tol) narrows to this, and
// to no less than this many times the relative tolerance of its
// integration (the defaults' ratio: 1e-6 against 1e-7).
inline constexpr double kFinestSteadyTolerance = 1e-12;
inline constexpr double kSteadyOverTime = 10.0;
Numerics refined(const Numerics& numerics);
// Whether the grid of `numerics` is within what a column may have (cells
// at most `maxCells`, elements at most 2000).
bool withinGrid(const Numerics& numerics, int64_t maxCells);
// Whether two numerics give the same solution (the estimate flag aside),
// and whether they have the same grid and method (their time tolerances
// aside).
bool sameNumerics(const Numerics& a, const Numerics& b);
bool sameGrid(const Numerics& a, const Numerics& b);

// One solution of a refinement and how far its figures were from the
// tolerance.
struct RefinementStep {
    Numerics numerics;
    double sampleInterval = 0;  // column, bdf: the outlet's sampling [s]
    double steadyTolerance = 0; // moving bed: newton-tol or css-tol
    double seconds = 0;         // of this solution
    double worst = 0;           // largest estimated error / its tolerance
    std::string figure;         // the figure with that ratio ("the peak height of A")
    // The largest shares of the tolerance, figure by figure, of each part
    // of the estimates: the grid's, the time tolerances' (column, BDF, once
    // checked), the sampling's (column) and the steady state's residual
    // (moving bed).
    double grid = 0, time = 0, sampling = 0, steady = 0;
};
// How a run with a tolerance got where it is.
struct AccuracyReport {
    bool requested = false;
    double tolerance = 0;
    std::vector<RefinementStep> steps;  // every solution refined to, the last reported
    bool met = false;
    std::string shortfall;
    // Figures of the last step not held to the tolerance, each with why
    // ("the raffinate's purity (B): the raffinate carries 1.3e-05 of the
    // feed"): the purity of a product that carries next to nothing.
    std::vector<std::string> unheld;
    // The smallest and largest step of every solution refined through.
    double smallestStep = HUGE_VAL, largestStep = 0;
    // The solution whose difference to the reported one gave its time
    // error (BDF), when one was made: on the same grid at tolerances 8
    // times wider.
    bool timeChecked = false;
    Numerics timeCheck;
    double timeCheckSeconds = 0;  // not met: the figure still over and the budget that ended it
    int refinements() const { return steps.empty() ? 0 : static_cast<int>(steps.size()) - 1; }
    // Takes in the steps of a solution made on the way.
    void saw(const IntegratorCounts& counts) {
        smallestStep = std::min(smallestStep, counts.smallestStep);
        largestStep = std::max(largestStep, counts.largestStep);
    }
    // Adds the solution just assessed: met when `step.worst` is at most 1.
    bool record(const RefinementStep& step);
    // Why the budget allows no further refinement ("" when it does): the
    // refinements spent, or a next solution of `predicted` seconds that
    // would end past the wall-clock bound, `elapsed` seconds in.
    std::string spent(const Accuracy& accuracy, double elapsed, double predicted) const;
    // Ends the refinement short of the tolerance, for `why` ("after 5
    // refinements ..."), naming the last step's figure.
    void fallShort(const std::string& why);
};

// The estimated error of a figure from the reported value and the first
// coarser one: factor |a - b|.
inline double estimatedError(double factor, double a, double b) { return factor * std::fabs(a - b); }

}  // namespace morvane::sim
