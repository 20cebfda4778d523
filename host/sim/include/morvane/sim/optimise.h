// SPDX-License-Identifier: Apache-2.0
// The optimal operating point of the simulated moving bed: the m-values
// (and, when asked, the switch time) that maximise the productivity, or
// minimise the desorbent spent per product, or a weighted sum of both,
// with both purities at the target less their estimated errors, zone I's
// flow within a maximum (the pressure limit) and m-values within bounds.
// Every evaluation solves the cyclic steady state directly (solveSmb, with
// its error estimate) and the gradients come from the steady state's own
// derivatives (smbSensitivity); the nonlinear programme is solved by
// IPOPT (an interior-point method with a limited-memory quasi-Newton
// Hessian), where this build has IPOPT.  The start is equilibrium theory's
// vertex w of the region of complete separation, shrunk into the region.  The optimum is solved
// once more with tighter numerics (the check run), which must meet the
// target too.
#pragma once

#include <morvane/sim/column.h>
#include <morvane/sim/sensitivity.h>
#include <morvane/sim/smb.h>

#include <string>
#include <vector>

namespace morvane::sim {

// Whether this build has the nonlinear programming solver, and what it is
// (or what is missing).
bool optimiserAvailable();
std::string optimiserDescription();

enum class OptimiseObjective {
    Productivity,  // maximise P
    Desorbent,     // minimise D
    Weighted,      // maximise w P / P0 - (1 - w) D / D0, P0 and D0 those of the start
};

struct OptimiseSettings {
    OptimiseObjective objective = OptimiseObjective::Productivity;
    double weight = 0.5;          // of the productivity, with Weighted
    bool switchTime = false;      // vary the switch time too (m-values fixed, flows scale)
    double maxFlow = 0.0;         // zone I's flow at most [m3/s]; 0: no limit
    int maxEvaluations = 60;      // steady states at most (each with its derivatives)
    double tolerance = 1e-6;      // IPOPT's tol (its scaled optimality error); acceptable at 100 times
    // The start m1..m4; empty: equilibrium theory's vertex w shrunk into
    // the region by `shrink` of the way to the middle of its corners b, w
    // and a (and m1, m4 inside their bounds by the same share).
    std::vector<double> start;
    double shrink = 0.15;
    // > 0: the check run refines its numerics (from the tighter ones) until
    // every figure meets this tolerance, as smb --tol does.
    double checkTolerance = 0.0;
    // Where the purities' estimates take more than half the impurity the
    // target allows, the grid (elements or cells) is doubled and the point
    // solved again on it, at most this many times.
    int maxGridRefine = 2;
};

// One evaluation of the operating point.
struct OptimiseIterate {
    int evaluation = 0;           // 1, 2, ...
    int round = 0;                // of the margins held (0: a point solved with its estimate)
    double m[4] = {0, 0, 0, 0};
    double switchTime = 0;
    double objective = 0;         // as minimised (a productivity negated)
    double productivity = 0, productivityError = 0, desorbent = 0, desorbentError = 0;
    // The purities, and the errors they are held to: the point's own
    // estimates (round 0), else the margins of the round.
    double extractPurity = 0, extractError = 0, raffinatePurity = 0, raffinateError = 0;
    double zoneFlow = 0;          // zone I [m3/s]
    double step = 0;              // largest relative change of a variable from the evaluation before
    double violation = 0;         // the largest constraint violation (purity points, or flow / max-flow - 1)
    bool feasible = false;        // every constraint holds
    bool gradient = false;        // the derivatives were formed
    double seconds = 0;           // of the steady state and its derivatives
    std::string error;            // the steady state failed there ("" when it stands)
    int grid = 0;                 // the elements (collocation) or cells (finite volumes) it was solved on
};

struct OptimiseResult {
    std::string error;            // the run failed: nothing below stands
    std::string solver;           // what solved the programme
    std::string stopped;          // why it stopped
    bool met = false;             // a point meeting every constraint was found
    std::string shortfall;        // when not: which purity falls short, at what it reached
    SmbCase optimum;              // the case at the best point (m-values, switch time)
    SmbResult result;             // its steady state as the iterations solved it
    SmbSensitivity sensitivity;   // its derivatives
    std::vector<OptimiseIterate> iterations;
    int best = -1;                // index of the best point in `iterations`
    std::vector<std::string> active;  // the constraints active at the best point, in words
    std::string refined;          // the grid's refinements, in words ("" when none)
    // The check run: the best point solved again with the grid refined
    // twice (its estimate from the best point's own grid and the one
    // between) and the tolerances of the steady state and of the
    // integration ten times tighter; checkMet when it reached its steady
    // state and both purities less their errors meet the target there.
    // Where that check met the target in both purities but missed it
    // less its estimate, it is solved once more on a grid twice as fine,
    // whose verdict stands: `checkRefined` then says why, in words ("" when
    // not).
    SmbCase checkCase;
    SmbResult check;
    bool checked = false, checkMet = false;
    std::string checkRefined;
    double startM[4] = {0, 0, 0, 0};
    double seconds = 0;
};

// The bounds of the variables, lower then upper, m1..m4 and the switch
// time over the case's: around the region of complete separation, by
// half the difference d = H_A - H_B of the initial slopes beyond it
// (m1 from m1,min - d/2 to m1,min + 3 d, m4 from H_B - 2 d), never where
// a zone's flow would turn (m > -eps / (2 (1 - eps))); the switch time
// within half and twice the case's.
std::vector<double> optimiseBounds(const SmbCase& m, const OptimiseSettings& settings);

// The m-values where the iteration starts by default: the vertex w of the
// case's region shrunk into it, m1 above its bound and m4 below its own.
std::vector<double> optimiseStart(const SmbCase& m, const OptimiseSettings& settings);

// The optimum of the case's operating point.  Progress: the evaluations
// (objective, purities, flow, step) on the context's run control.
OptimiseResult optimiseSmb(const SmbCase& m, const OptimiseSettings& settings, const SimContext& context);

}  // namespace morvane::sim
