// SPDX-License-Identifier: Apache-2.0
// The error estimate of the column and of the moving bed: the coarser
// solutions beside the reported one, their observed ratio of differences
// and the scale that turns a difference into an estimated error.
#pragma once

#include <morvane/sim/problem.h>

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
// Solves the two coarser solutions of `reported` one after the other; the
// first failure ends it and is returned with the estimate named.
std::string solveCoarser(const Numerics& reported, const CoarserSolve& solve);

// The estimated error of a figure from the reported value and the first
// coarser one: factor |a - b|.
inline double estimatedError(double factor, double a, double b) { return factor * std::fabs(a - b); }

}  // namespace morvane::sim
