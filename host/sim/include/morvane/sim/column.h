// SPDX-License-Identifier: Apache-2.0
// The column problem: a rectangular pulse through one packed column with
// linear isotherms, by finite volumes or orthogonal collocation on finite
// elements, checked against the analytic first moment; every figure with
// an error estimate from a second, coarser solution.
#pragma once

#include <morvane/sim/problem.h>
#include <morvane/sim/discretisation.h>
#include <morvane/sim/estimate.h>
#include <morvane/sim/library.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/system.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane::sim {

class KrylovRecycle;

// What a solver needs from the host around it: the library's entry points,
// and the run control that hears of its progress and steps and may cancel
// it.  `recycle`: where a sequence of nearby moving beds is solved one
// after the other on one grid (the points of an optimisation), the pairs
// of their Newton iterations' GMRES solves, which precondition the next
// one's and the later steps of each (null: no GMRES is preconditioned so;
// a bed solved alone keeps to plain GMRES).  `attempt`: a moving bed solved
// from a nearby point's steady state on its own grid is an attempt, which
// the caller follows with a solve from the empty bed where it fails: the
// Newton iteration of a nonlinear bed then ends after a budget of its own,
// with no rescue (a start on the other side of the purity cliff, from
// which Newton goes nowhere, costs little).
struct SimContext {
    const EntryPoints& entries;
    const RunControl& control;
    KrylovRecycle* recycle = nullptr;
    bool attempt = false;
};

// The physics of a bed (phase ratio, isotherm, kinetics) from its
// porosity, isotherm and, with film resistance, the film rates kf a per
// component (fluid side).
BedPhysics bedPhysics(double porosity, Isotherm isotherm, const std::vector<double>& filmRate);
// The film coefficient kf of PFILMMTC at the interstitial velocity
// `velocity` (into `coefficient`) and the film rates kf a = 3 kf / rp of
// `components` components (into `rates`).  "" or why the coefficient is
// unusable.
std::string filmRates(const EntryPoints& entries, double particleRadius, double diffusivity,
                      double viscosity, double density, double velocity, std::size_t components,
                      double& coefficient, std::vector<double>& rates);
// The discretisation the numerics ask for; null with `error` set when the
// library cannot supply it.
std::unique_ptr<ColumnDiscretisation> makeDiscretisation(const Numerics& numerics,
                                                         const ColumnGeometry& geometry,
                                                         BedPhysics physics,
                                                         const EntryPoints& entries,
                                                         double cref, std::string& error);
// "collocation, 40 elements x 6 points" and the like.
std::string describeNumerics(const Numerics& numerics);

// What the first moment of each peak is compared with.
enum class MomentReference {
    Linear,  // the linear column, (L / u)(1 + F K) + tp / 2
    Ideal,   // the ideal column of equilibrium theory (one component, Langmuir)
    None,    // no closed form (coupled nonlinear isotherms): the linear limit, shown only
};

struct PeakReport {
    std::string name;
    double analyticMoment = 0;   // (L / u)(1 + F K) + tp / 2, or the ideal column's
    double moment = 0;           // first moment of the simulated outlet
    double relativeError = 0;    // (moment - analytic) / analytic
    double recovery = 0;         // eluted / injected
    double peakTime = 0, peakHeight = 0;
    double windowStart = 0, windowEnd = 0;
    std::vector<double> fraction;  // composition of the fraction in the window
};

struct ColumnRun {
    std::string method, detail, integrator;
    Numerics numerics;
    double step = 0;     // Runge-Kutta step; 0 for the BDF
    double sampleInterval = 0;  // between two outlet samples [s]
    double seconds = 0;  // wall-clock time
    IntegratorCounts counts;
    std::vector<double> times;
    std::vector<std::vector<double>> outlet;  // per component
    std::vector<PeakReport> peaks;
    // What the sampling costs each figure: its difference to the same
    // figure read off every other sample (the curve between samples
    // converges at least as fast as the interval).
    std::vector<PeakReport> sampling;
    // Per component: what left the column and what it holds at the end,
    // less what was fed, as a share of the feed (the recovery's unit).
    // The model conserves mass, so this is an error of the solution.
    std::vector<double> balance;
    // The integrated system: its unknowns, and the concentration that
    // scales its absolute tolerance (the BDF's weight of a concentration c
    // is rtol |c| + atol absoluteScale).
    std::size_t unknowns = 0;
    double absoluteScale = 0;
};

struct ColumnResult {
    std::string error;   // non-empty: the run failed (among others: a figure not finite)
    double phaseRatio = 0;
    double filmCoefficient = 0;    // m/s, from PFILMMTC (ldf)
    std::vector<double> filmRate;  // 3 kf / rp, 1/s
    double endTime = 0;
    std::vector<double> thresholds;
    MomentReference reference = MomentReference::Linear;
    // The ideal column (MomentReference::Ideal): the front's arrival and
    // height, and the end of the dispersed rear.
    double idealFront = 0, idealFrontHeight = 0, idealTail = 0;
    ColumnRun run;                 // the solution reported
    bool estimated = false;
    ColumnRun coarse[2];           // the two coarser solutions, when estimated
    EstimateScale scale;
    // Estimated errors of the reported figures in the same layout as
    // run.peaks, and of the outlet at each sample.
    std::vector<PeakReport> errors;
    // The least error of a figure, as a fraction of it (recoveries and
    // shares: of 1): kSafety times the BDF's relative tolerance; 0 for the
    // explicit scheme.
    double errorFloor = 0;
    std::vector<std::vector<double>> outletError;
    // With a tolerance and the BDF: each figure's time error (in `errors`
    // too), from the solution at tolerances 8 times wider
    // (AccuracyReport::timeCheck).
    std::vector<PeakReport> timeErrors;
    // With a tolerance: the refinements, and whether every figure met it.
    AccuracyReport accuracy;
    double seconds = 0;            // all the solutions
    // With noise (ColumnCase::noise): the outlet as an instrument would
    // measure it, at run.times.
    std::vector<std::vector<double>> measured;
};

// Names of the procedures the column problem calls that the library lacks.
std::vector<std::string> missingForColumn(const EntryPoints& e, const ColumnCase& c);

ColumnResult solveColumn(const ColumnCase& c, const SimContext& context);

// The outlet with normal noise of standard deviation `noise` times each
// component's highest value, from the seed: the same on every platform.
std::vector<std::vector<double>> measuredOutlet(const std::vector<std::vector<double>>& outlet, double noise,
                                                uint64_t seed);

// Values of a sampled signal at other times, by cubic interpolation through
// the four nearest samples (linear at the ends).
std::vector<double> resample(const std::vector<double>& times, const std::vector<double>& values,
                             const std::vector<double>& at);

}  // namespace morvane::sim
