// SPDX-License-Identifier: Apache-2.0
// Isotherms and column parameters from measured chromatograms by the
// inverse method: the column problem is solved for every measured run with
// the parameters of the fit, and weighted nonlinear least squares (Ceres'
// Levenberg-Marquardt, with bounds) adjusts them until the simulated
// outlets match the measured ones at the measured times.  The residual
// Jacobian comes from directional differences of whole runs; the standard
// errors and correlations from the Jacobian at the optimum and the
// residual variance.
#pragma once

#include <morvane/sim/column.h>
#include <morvane/sim/problem.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane::sim {

// One measured run: the conditions it was made at (the column, the
// velocity, the pulse and its feed; the parameters of the fit are taken
// from the fit's model instead) and the outlet measured at its times.
struct MeasuredRun {
    std::string source;                       // where it came from ("pulse-1.csv"), for messages
    std::vector<std::string> names;           // of the components, as the file's header has them
    ColumnCase conditions;
    std::vector<double> times;                // s, increasing
    std::vector<std::vector<double>> outlet;  // mol/m3, per component at every time
};

// Reads a measured outlet from a CSV file: the host's own outlet file
// (time_s, then <name>_mol_m3 per component, error columns skipped) or a
// plain table with a header whose first column is the time and the others
// one component each.  "" or what is wrong with the file (missing or
// non-numeric values, times not increasing, too few rows).
std::string readChromatogram(const std::string& path, MeasuredRun& run);

// The tolerance of the simulations of a fit on the command line where no
// numerics are given: well below the noise of any measured outlet.
inline constexpr double kDefaultFitTolerance = 1e-3;

// The parameters a fit can adjust, by the names of the parameter table.
#define MORVANE_SIM_FIT_KINDS(X)                                  \
    X(Henry, "henry", "")                                         \
    X(Affinity, "b", "m3/mol")                                    \
    X(Henry2, "henry2", "")                                       \
    X(Affinity2, "b2", "m3/mol")                                  \
    X(Dispersion, "dispersion", "m2/s")                           \
    X(Peclet, "peclet", "")                                       \
    X(FilmRate, "film-rate", "1/s")

#define MORVANE_SIM_FIT_KIND(kind, word, unit) kind,
enum class FitKind { MORVANE_SIM_FIT_KINDS(MORVANE_SIM_FIT_KIND) };
#undef MORVANE_SIM_FIT_KIND

// One fitted parameter: its kind and component (-1 for those of the
// column, the dispersion and the Peclet number).
struct FitParameter {
    FitKind kind = FitKind::Henry;
    int component = -1;
};

struct FitCase {
    // The model shared by every run: the isotherm with its values (the
    // start of the fitted ones, the held values of the others), the
    // kinetics and the numerics.
    ColumnCase model;
    std::vector<MeasuredRun> runs;
    // What to fit: "henry", "b", "henry2", "b2", "dispersion", "peclet",
    // "film-rate", each for every component or, as "henry:A" or "henry:2",
    // for one (by name or number).
    std::vector<std::string> fit;
    // The start of the fitted Henry coefficients and Langmuir b: from the
    // data (first moments of the smallest pulse; the rear of the largest)
    // where true, else the model's values.
    bool startHenryFromData = true, startAffinityFromData = true;
    // The numerics of every simulation: where the model's accuracy has a
    // tolerance, those the refinement of each run at the start values
    // ends on (checked again at the optimum); else the model's numerics.
    int64_t maxIterations = 50;
    int64_t threads = 0;        // 0: every processor this process may use
    // Warnings: parameter pairs correlated beyond this.
    double correlationWarning = 0.95;
};

// The parameters of a case by their names: "" or what is wrong ("b is named
// twice", "b is not a parameter of the linear isotherm").
std::string fitParameters(const FitCase& f, std::vector<FitParameter>& parameters);
// "henry of A", "dispersion".
std::string fitParameterName(const FitParameter& p, const ColumnCase& model);
const char* fitKindWord(FitKind kind);
const char* fitKindUnit(FitKind kind);
// The value of a parameter in a case, and setting it.
double fitValue(const ColumnCase& c, const FitParameter& p);
void setFitValue(ColumnCase& c, const FitParameter& p, double value);

// The checks of a fit before anything is solved: the model's, every run's
// conditions and data (component counts, sorted times), and the parameter
// names.  Status::parameter is "fit", "data" or a parameter of the table.
Status validate(const FitCase& f);

// Each run with the model's shared parameters: its case as simulated.
ColumnCase runCase(const ColumnCase& model, const MeasuredRun& run);

// What the data give before the fit (the start): Henry coefficients from
// the first moments of the smallest pulse, (q = H c)
//   t1 = (L / u)(1 + F H) + tp / 2,
// and Langmuir b from the rear of the largest, where the ideal column's
// dispersed rear passes the concentration c at
//   t = tp + (L / u)(1 + F H / (1 + b c)^2),
// read at half the peak's height.  Values that the data cannot give (no
// peak, a rear that comes too early) stay as the model has them.
struct FitStart {
    std::vector<double> henry, affinity;
    std::vector<std::string> notes;  // where the model's value was kept, and why
};
FitStart startFromData(const FitCase& f);

struct FitIteration {
    int iteration = 0;
    double cost = 0;             // 1/2 sum of the weighted squared residuals
    double gradient = 0;         // max-norm of the gradient
    double step = 0;             // 2-norm of the step, in the scaled parameters
    double radius = 0;           // the trust region's radius
    bool accepted = false;
    std::vector<double> values;  // the parameters after the iteration
};

struct FittedValue {
    std::string name;            // "henry of A"
    FitParameter parameter;
    double start = 0, value = 0;
    double error = 0;            // standard error
    bool atBound = false;
};

struct RunFit {
    std::vector<std::vector<double>> fitted;  // the simulated outlet at the measured times
    std::vector<double> rms;       // root-mean-square residual per component [mol/m3]
    std::vector<double> weight;    // what each component's residual is divided by [mol/m3]
    Numerics numerics;             // of the simulations
    double sampleInterval = 0;
    // At the optimum, with a tolerance: the largest estimated error of the
    // simulated outlet's figures over their tolerance (<= 1: met).
    double accuracyRatio = 0;
    bool accuracyChecked = false;
};

struct FitResult {
    // Non-empty: no fit stands.  `refused` when it ended because the data
    // do not determine the parameters (the fit itself ran).
    std::string error;
    bool refused = false;
    std::vector<FittedValue> values;
    std::vector<std::vector<double>> correlation;
    std::vector<std::string> warnings;
    std::vector<std::string> startNotes;
    std::vector<FitIteration> iterations;
    std::vector<RunFit> runs;
    ColumnCase fitted;             // the model with the fitted values
    double cost = 0;
    double residualDeviation = 0;  // sqrt(2 cost / (N - P)), of the weighted residuals
    int64_t observations = 0;
    int64_t simulations = 0;       // column solutions, Jacobians and checks included
    std::string termination;       // why the solver stopped
    double seconds = 0;
};

// The weighted residuals of every run at `values` of the fitted parameters
// (in the order fitParameters gives them), each the simulated outlet less
// the measured one over its run's highest measured value of its
// component, run after run, component after component, time after time;
// with `jacobian` also their derivatives by forward differences of whole
// runs, row by row (one row per residual, one column per parameter), as
// the fit forms them.  "" or why they could not be formed.
std::string fitResiduals(const FitCase& f, const std::vector<double>& values, const SimContext& context,
                         std::vector<double>& residuals, std::vector<double>* jacobian);

// Whether this build has the least-squares solver (Ceres).
bool fitAvailable();

// Fits the case.  Progress: the iterations on the run control's progress
// callback; cancellation stops it between simulations.
FitResult fitColumn(const FitCase& f, const SimContext& context);

}  // namespace morvane::sim
