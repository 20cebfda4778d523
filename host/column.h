// The column problem: a rectangular pulse through one packed column with
// linear isotherms, by finite volumes or orthogonal collocation on finite
// elements, checked against the analytic first moment; every figure with
// an error estimate from a second, coarser solution.
#pragma once

#include "cases.h"
#include "discretisation.h"
#include "library.h"
#include "system.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane::sim {

// What a solver needs from the host around it: the library's entry points,
// and whom to tell about progress and steps.
struct SimContext {
    const EntryPoints& entries;
    Observer observer;
};

// The physics of a bed (phase ratio, linear isotherm, kinetics) from its
// porosity, Henry coefficients and, with film resistance, the film rates
// kf a per component (fluid side).
BedPhysics bedPhysics(double porosity, const std::vector<double>& henry,
                      const std::vector<double>& filmRate);
// The discretisation the numerics ask for; null with `error` set when the
// library cannot supply it.
std::unique_ptr<ColumnDiscretisation> makeDiscretisation(const Numerics& numerics,
                                                         const ColumnGeometry& geometry,
                                                         BedPhysics physics,
                                                         const EntryPoints& entries,
                                                         double cref, std::string& error);
// The error estimate.  A second solution with half the cells or elements
// (two points fewer on a single element) and tolerances 2^(q+1) times
// wider; each figure's error is then estimated as
//   |reported - second| / (2^q - 1),
// which bounds the reported figure's error whenever the coarsening makes
// the error at least 2^q times larger: q = 1 for the finite volumes
// (second order where the limiters let them be), 3 for collocation with 5
// or more points (its values at the element ends converge with order
// 2 (Np - 2)), 2 with 4 points, 1 with 3 points or one element.
int estimateOrder(const Numerics& numerics);
double estimateDivisor(const Numerics& numerics);
double coarseToleranceFactor(const Numerics& numerics);
Numerics coarsened(const Numerics& numerics);
// "collocation, 40 elements x 6 points" and the like.
std::string describeNumerics(const Numerics& numerics);

struct PeakReport {
    std::string name;
    double analyticMoment = 0;   // (L / u)(1 + F K) + tp / 2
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
    double seconds = 0;  // wall-clock time
    IntegratorCounts counts;
    std::vector<double> times;
    std::vector<std::vector<double>> outlet;  // per component
    std::vector<PeakReport> peaks;
};

struct ColumnResult {
    std::string error;   // non-empty: the run failed
    double phaseRatio = 0;
    double filmCoefficient = 0;    // m/s, from PFILMMTC (ldf)
    std::vector<double> filmRate;  // 3 kf / rp, 1/s
    double endTime = 0;
    std::vector<double> thresholds;
    ColumnRun run;                 // the solution reported
    bool estimated = false;
    ColumnRun coarse;              // the second solution, when estimated
    // Estimated errors of the reported figures, |reported - coarse|, in
    // the same layout as run.peaks, and of the outlet at each sample.
    std::vector<PeakReport> errors;
    std::vector<std::vector<double>> outletError;
    double seconds = 0;            // both solutions
};

// Names of the procedures the column problem calls that the library lacks.
std::vector<std::string> missingForColumn(const EntryPoints& e, const ColumnCase& c);

ColumnResult solveColumn(const ColumnCase& c, const SimContext& context);

// Values of a sampled signal at other times, by cubic interpolation through
// the four nearest samples (linear at the ends).
std::vector<double> resample(const std::vector<double>& times, const std::vector<double>& values,
                             const std::vector<double>& at);

}  // namespace morvane::sim
