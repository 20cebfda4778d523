// SPDX-License-Identifier: Apache-2.0
// The simulated moving bed: four zones on a loop of columns, the four real
// ports (desorbent, extract, feed, raffinate) moving one column along the
// flow at every switch.  Its cyclic steady state is either run out cycle
// after cycle from an empty bed, or solved for directly as the fixed point
// of one switch interval followed by the turn of the profile by a column;
// every figure carries an error estimate from a second, coarser solution.
#pragma once

#include <morvane/sim/bindings.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/column.h>
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/integrator.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane::sim {

struct SmbFlows {
    double zone[4];       // m3/s in zones I..IV
    double desorbent, extract, feed, raffinate;
    double m[4];          // flow-rate ratios of the zones
    double velocity[4];   // interstitial, m/s
};

// Equilibrium theory for the operating point: complete separation needs,
// with linear isotherms, m1 > KA, KB < m2 < m3 < KA and m4 < KB (the
// triangle); with competitive Langmuir isotherms m1 > HA, (m2, m3) inside
// the region of separationRegion and m4 below its bound; with bi-Langmuir
// isotherms the (m2, m3) conditions are those of the linear limit only.
struct TriangleCheck {
    struct Constraint {
        std::string text;         // e.g. "m2 > KB"
        double value, bound;
        bool holds;
        std::string consequence;  // what happens when it is broken
    };
    std::vector<Constraint> constraints;
    bool inside = true;
    bool exact = true;    // false: the (m2, m3) conditions are the linear limit
    std::string heading;  // what the constraints are
    SeparationRegion region;
};

// The figures of one cycle (transient), or of one switch interval at the
// cyclic steady state (direct), where every interval is the same.
struct SmbCycle {
    int64_t cycle = 0;         // 1, 2, ...; 0 for the steady interval
    int64_t intervals = 0;     // switch intervals accounted
    double extractPurity = 0, raffinatePurity = 0;        // SU55IF_FRACCALC
    double extractRecovery = 0, raffinateRecovery = 0;
    double extractAmount[2] = {0, 0}, raffinateAmount[2] = {0, 0}, fed[2] = {0, 0};
    double inventoryChange[2] = {0, 0};
    double balanceError = 0;   // (fed - products - accumulation) / fed, worst component
    double productClosure = 0; // products / fed - 1, worst component
    double change = 0;         // profile change over the cycle (transient) or the
                               // residual of the steady map (direct), / feed
};

// One solution of the loop with one set of numerics.
struct SmbRun {
    Numerics numerics;
    std::string detail;        // of the discretisation
    double step = 0;           // Runge-Kutta step; 0 for the BDF
    int64_t stepsPerSwitch = 0;
    int64_t switches = 0;      // switch intervals integrated
    double seconds = 0;
    IntegratorCounts counts;
    std::vector<SmbCycle> cycles;   // per cycle (transient), the steady interval (direct)
    // At the cyclic steady state: the profile's change over a cycle (or the
    // residual of the steady map) below its tolerance, and the products
    // carrying the feed over that cycle (or interval), |productClosure| at
    // most closureBound.  A bed still filling changes little per interval
    // when the interval is short or a component is held very strongly, but
    // what it takes in does not come out.
    bool steady = false;
    int64_t steadyCycle = 0;        // transient: first cycle that met both
    double closureBound = 0;        // the bound |products / fed - 1| was held to
    std::string notSteady;          // why the run is not steady; "" when it is
    // Direct: the fixed-point solve (with a nonlinear isotherm, after
    // startSteps intervals run up from the empty bed).
    int newtonSteps = 0, krylovProducts = 0, startSteps = 0;
    std::vector<double> steadyState;  // direct: the fixed point found
    // Direct: where Newton's iteration started when not from the empty bed
    // (the steady state of another grid or tolerance, "the steady state
    // of 16 elements x 6 points"); "" from the empty bed.  `tightened`:
    // times a stall at the integration's noise floor tightened the
    // interval's tolerances eightfold; `rescued`: times the iteration went
    // back to its best iterate and started afresh.
    std::string startedFrom;
    int tightened = 0, rescued = 0;
    // Direct, a nonlinear bed solved alone: > 0 where Newton's iteration
    // preconditioned by the pairs of its earlier steps (KrylovRecycle)
    // ended there, short of its tolerance (relative to the feed), and the
    // bed was solved again from the same start without them.
    double preconditionedResidual = 0.0;
    // Direct, the reported solution with an estimate: what the iterate's
    // residual makes of the figures, |F(x + delta) - F(x)| with delta the
    // Newton correction (I - M'(x)) delta = M(x) - x solved loosely and the
    // interval run from x + delta (its field `change` 0), which the
    // summary's estimate adds twice to its purities, recoveries and
    // product amounts; `residualEstimated` when it was formed.  Its Krylov
    // products (residualProducts) are not in krylovProducts, nor its
    // integration in `counts` or `switches`, which stay the solve's own;
    // its time is in `seconds`.
    bool residualEstimated = false;
    SmbCycle residualError;
    int residualProducts = 0;
    // Product histories: time and the concentrations in extract and raffinate.
    std::vector<double> historyTime;
    std::vector<double> extractHistory[2], raffinateHistory[2];
    // Axial profile at the end of the last interval, along the loop from
    // the desorbent inlet, with the real ports' places on that axis.
    std::vector<double> profileZ, profile[2];
    std::vector<double> profileColumn;  // column number (1-based port of its inlet)
    double portPlace[4] = {0, 0, 0, 0};
};

struct SmbResult {
    // Non-empty: the run failed, and no figure of it stands (among them an
    // operating point or a result that is not finite).
    std::string error;
    SmbFlows flows{};
    TriangleCheck triangle;
    // Linear driving force: the film rates kf a [1/s] used, and when they
    // come from PFILMMTC its coefficient [m/s] at the velocity [m/s].
    std::vector<double> filmRate;
    double filmCoefficient = 0, filmVelocity = 0;
    double columnVolume = 0, area = 0;
    SmbRun run;                 // the solution reported
    bool estimated = false;
    SmbRun coarse[2];           // the two coarser solutions, when estimated
    EstimateScale scale;        // from the purities and recoveries of the last rows
    // Estimated errors of every figure, row by row as run.cycles.
    std::vector<SmbCycle> errors;
    // Those of the figures the summary gives as the steady state: the last
    // row's; for a transient run until --css-tol also what the cycles still
    // to come would change, from the last changes (geometric series).
    SmbCycle summaryError;
    // With a tolerance: the refinements, and whether every figure met it.
    AccuracyReport accuracy;
    double seconds = 0;
};

std::vector<std::string> missingForSmb(const EntryPoints& e, const SmbCase& m);

// The bound on |products / fed - 1| of the last interval (direct) or cycle
// (transient) of a steady state whose change or residual criterion is
// `tolerance` (--newton-tol or --css-tol).
double productClosureBound(double tolerance);

// Flows and m-values of the case (from the flows or from --m).
SmbFlows smbFlows(const SmbCase& m);
// The region of complete separation of equilibrium theory for the case's
// isotherm and feed.
SeparationRegion regionOf(const SmbCase& m);
TriangleCheck triangleCheck(const SmbCase& m, const SmbFlows& flows);

// Whether a product's purity meets the target with its estimated error
// taken off (an error of NaN: none was estimated).  The one test of the
// summary's verdict, a scan's points and its best point.
bool meetsPurity(double purity, double error, double target);

// What the bed produces over the steady interval (or the last cycle), as
// every front end reports it:
//   productivity  P = (n_E,A + n_R,B) / (t V_s)  [mol / (m3 s)], the two
//                 products' own components per time and volume of solid,
//                 V_s = N_col V_col (1 - eps);
//   desorbent     D = Q_D t / (n_E,A + n_R,B)    [m3 / mol] spent per
//                 amount of product,
// with their estimated errors (NaN when the result has no estimate).
struct Production {
    double productivity = 0, productivityError = 0;
    double desorbent = 0, desorbentError = 0;
};
Production productionOf(const SmbCase& m, const SmbResult& r);

// The columns of the loop, the four zones' together.
int64_t columnCount(const SmbCase& m);

// What is known of the case before anything is solved: its flows and
// m-values, the check against the region of complete separation, and the
// columns' volume and cross-section; `error` set when any of them is not
// finite (solveSmb then leaves the point as it is).
SmbResult smbOperatingPoint(const SmbCase& m);
// The pairs of GMRES solves a nonlinear bed's Newton iteration keeps to
// precondition its later solves where SimContext::recycle is given (two
// restart cycles' worth); a KrylovRecycle for it is made with as many.
constexpr int kSmbRecycledDirections = 80;
// Solves the case from its operating point (as smbOperatingPoint made
// it), filling in the rest of the result; the time counts from here.
void solveSmb(const SmbCase& m, const SimContext& context, SmbResult& point);
// Both in one: the operating point, then the solution.
SmbResult solveSmb(const SmbCase& m, const SimContext& context);
// The same with the reported solution's Newton iteration started from
// `steadyStart`, the fixed point of a nearby operating point solved on the
// same grid (SmbRun::steadyState), instead of the empty bed (with a
// tolerance, the first solution of the refinement; the later ones start
// from the solution before it); the coarser solutions start as solveSmb's.
// A start of another size is not used.
SmbResult solveSmbFrom(const SmbCase& m, const SimContext& context, const std::vector<double>& steadyStart);
// The same from the fixed point of another solution of the same loop on
// its own grid (its numerics and SmbRun::steadyState): a nonlinear bed's
// profile is interpolated along each column onto this grid; a linear bed,
// whose one Newton step is exact from any start, starts from the empty bed
// where the grids differ.
SmbResult solveSmbFrom(const SmbCase& m, const SimContext& context, const SmbRun& steadyStart);

// One switch interval of a case with given numerics, from a profile at
// its start: for the derivatives of the cyclic steady state, which take
// the interval at profiles and operating points near a solved one.  The
// case may be moved from the one solved (its m-values, its switch time);
// the film rates follow it as solveSmb finds them.  map(x) gives the
// profile at the end of the interval turned by a column (the map whose
// fixed point SmbRun::steadyState is) and the figures of the interval.
class SmbInterval {
public:
    SmbInterval(const SmbCase& m, const Numerics& numerics, const SimContext& context);
    ~SmbInterval();
    SmbInterval(const SmbInterval&) = delete;
    SmbInterval& operator=(const SmbInterval&) = delete;

    const std::string& error() const;   // "" when it was set up
    std::size_t size() const;           // unknowns of the profile
    bool linear() const;                // an affine map (linear isotherm)
    double scale() const;               // the feed's concentration scale
    const SmbFlows& flows() const;
    const SmbCase& problem() const;     // with the film rates found
    std::string map(const std::vector<double>& x, std::vector<double>& out, SmbCycle& row);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane::sim
