// SPDX-License-Identifier: Apache-2.0
// The problems of the solver layer as plain descriptions with their
// defaults: the numerics of a column, the isotherm, one packed column, the
// simulated moving bed, the named cases, and the checks of a description
// before it is solved.
#pragma once

#include <morvane/sim/integrator.h>
#include <morvane/sim/physics.h>

#include <morvane/morvane.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::sim {

// The discretisations of a column, one row each: X(kind, word, name).  The
// word names it in the parameter table, the name in summaries and in a
// scan's settings.  A new method is a row here, a discretisation class
// and its case in makeDiscretisation.
#define MORVANE_SIM_METHODS(X)                          \
    X(FiniteVolumes, "fv", "finite volumes")            \
    X(Collocation, "collocation", "collocation")

enum class Method { MORVANE_SIM_METHODS(MORVANE_SIM_KIND) };

// How one column is discretised and integrated, and whether a second,
// refined solution gives the error estimate of every reported figure.
struct Numerics {
    Method method = Method::Collocation;
    int64_t cells = 400;      // finite volumes per column
    int64_t scheme = 11;      // limiter of SU55IF_FLXLMTRE
    int64_t points = 6;       // collocation points per element, ends included
    int64_t elements = 40;    // collocation elements per column
    IntegratorKind integrator = IntegratorKind::Bdf;
    double relativeTolerance = 1e-7;
    double absoluteTolerance = 1e-9;  // of the feed concentration
    double cfl = 0.5;                 // Runge-Kutta: fraction of the stable step
    bool estimate = true;
};

const char* methodName(Method method);

// Accuracy on request.  With a tolerance, the numerics of a case are where
// refinement starts: the host solves, estimates every figure's error,
// refines what the estimate says is too coarse and solves again, until
// each figure is within the tolerance or the budget is spent.  What the
// tolerance means per figure:
//   concentrations (peak heights)      tolerance x the highest peak
//   times (moments, peaks, windows)    tolerance x the time itself
//   purities, recoveries, fractions    tolerance in percentage points
//   the column's recovery (a ratio)    tolerance / 100 (the same points)
// and an outlet may not fall below zero by more than its peak's share.
struct Accuracy {
    double tolerance = 0.0;     // 0: solve the numerics as given, once
    int64_t maxRefine = 8;      // refinements at most
    double maxSeconds = 600.0;  // wall-clock bound of all the solutions [s]
};
// The default tolerance of the command line, where no numerics are given.
inline constexpr double kDefaultTolerance = 1e-4;

// The isotherm of a case beside its Henry coefficients (`henry`, the H_k
// of the first or only site): its kind and Langmuir coefficients.
struct IsothermOptions {
    IsothermKind kind = IsothermKind::Linear;
    std::vector<double> affinity;          // b_k [m3/mol] (Langmuir, bi-Langmuir)
    std::vector<double> henry2, affinity2; // H'_k, b'_k of the second site (bi-Langmuir)
};
Isotherm makeIsotherm(const std::vector<double>& henry, const IsothermOptions& options);

// One packed column with linear isotherms q_i = K_i c_i (or Langmuir ones)
// and a rectangular feed pulse.  SI units throughout.
struct ColumnCase {
    KineticsKind kinetics = KineticsKind::Equilibrium;
    IsothermOptions isotherm;
    double length = 0.25;             // m
    double velocity = 1.0e-3;         // interstitial, m/s
    // > 0: the volumetric flow [m3/s] sets the velocity instead, through
    // the column's diameter: u = Q / (eps pi d^2 / 4) (columnVelocity).
    double flow = 0.0;
    double diameter = 4.6e-3;         // m
    double porosity = 0.4;            // bed (interparticle) porosity
    std::vector<double> henry{0.5, 0.8};
    std::vector<double> feed{1.0, 1.0};  // mol/m3 during the pulse
    std::vector<std::string> names{"A", "B"};
    double dispersion = 1.0e-7;       // axial, m2/s
    double peclet = 0.0;              // > 0: the dispersion is u L / Pe, `dispersion` unused
    double pulse = 20.0;              // s
    // Linear driving force: the film rate kf a per component [1/s], fluid
    // side, one for every component or one each; when none is given,
    // PFILMMTC's film coefficient at the velocity, with a = 3 / rp.
    std::vector<double> filmRate;
    double particleRadius = 25.0e-6;  // m
    double diffusivity = 1.0e-9;      // molecular, m2/s
    double viscosity = 1.0e-3;        // Pa s
    double density = 1000.0;          // kg/m3
    Numerics numerics = defaultColumnNumerics();
    Accuracy accuracy;
    double sampleInterval = 0.5;      // s, outlet samples of the BDF
    double endTime = 0.0;             // 0: long enough for every peak to leave
    double threshold = 0.0;           // window reference; 0: 1 % of the feed
    // > 0: the outlet is also given as measured, with normal noise of this
    // standard deviation relative to each component's highest value, from
    // the seed (ColumnResult::measured); the figures stay the solution's.
    double noise = 0.0;
    int64_t seed = 1;

    static Numerics defaultColumnNumerics();
};

enum class SteadyMethod { Direct, Transient };

// A four-zone simulated moving bed for a binary mixture with linear
// isotherms (or Langmuir ones).  Component A is the more strongly retained
// one (extract), component B the weaker (raffinate).
struct SmbCase {
    KineticsKind kinetics = KineticsKind::Equilibrium;
    IsothermOptions isotherm;
    std::vector<int64_t> layout{2, 2, 2, 2};  // columns in zones I..IV
    double length = 0.536;            // m, per column
    double diameter = 0.026;          // m
    double porosity = 0.38;
    double dispersion = 3.81e-6;      // m2/s
    // > 0: the dispersion of every column follows its zone's velocity,
    // D_j = u_j L / Pe (the convention of most published cases), and
    // `dispersion` is not used.
    double peclet = 0.0;
    std::vector<double> henry{0.54, 0.28};
    std::vector<double> feed{2.78e3, 2.78e3};  // mol/m3
    std::vector<std::string> names{"fructose", "glucose"};
    double switchTime = 1552.0;       // s
    double flowZone1 = 1.395e-7;      // m3/s
    double flowFeed = 2.00e-8;
    double flowRaffinate = 2.66e-8;
    double flowDesorbent = 4.14e-8;
    double flowExtract = 3.48e-8;
    std::vector<double> mValues;      // if given: m1..m4 set the flows
    Numerics numerics = defaultSmbNumerics();
    Accuracy accuracy;
    SteadyMethod steady = defaultSteady();
    int64_t maxCycles = 200;
    int64_t cycles = 0;               // > 0: run exactly this many (transient)
    double cssTolerance = 1.0e-5;     // transient: change over a cycle / feed
    double newtonTolerance = 1.0e-6;  // direct: residual of the steady map / feed
    double purityTarget = 0.99;
    // Linear driving force: the film rate kf a per component [1/s], fluid
    // side (the solid-side rate is kf a over the initial slope); when none
    // is given, PFILMMTC's film coefficient at the interstitial velocity
    // averaged over the columns, with a = 3 / rp.
    std::vector<double> filmRate;
    double particleRadius = 25.0e-6;  // m
    double diffusivity = 1.0e-9;      // molecular, m2/s
    double viscosity = 1.0e-3;        // Pa s
    double density = 1000.0;          // kg/m3

    static Numerics defaultSmbNumerics();
    // Direct with the defaults of a build with SUNDIALS (collocation, whose
    // interval is an affine map); the transient with the finite volumes.
    static SteadyMethod defaultSteady();
};

// What is wrong with a description: the parameter it concerns (named as
// in the parameter table: "length", "switch-time", "m") and what is wrong
// with it, a phrase that follows the name ("must be positive (got 0)"),
// or a clause of its own after a colon (": the flows do not balance ...").
struct Status {
    enum Code {
        Ok = 0,
        OutOfRange,    // a value outside its bounds
        Inconsistent,  // values that do not fit each other (counts, flows)
        Unavailable,   // asks for what this build lacks
    };
    Code code = Ok;
    std::string parameter;
    std::string message;

    bool ok() const { return code == Ok; }
    // "length must be positive (got 0)".
    std::string text() const {
        if (ok()) return "";
        return parameter + (message.rfind(':', 0) == 0 ? "" : " ") + message;
    }
    static Status fail(Code code, std::string parameter, std::string message) {
        return Status{code, std::move(parameter), std::move(message)};
    }
};

// The interstitial velocity of a column: given, or from its flow.
double columnVelocity(const ColumnCase& c);

// The axial dispersion of a column at the velocity of its zone [m2/s].
inline double dispersionAt(double dispersion, double peclet, double velocity, double length) {
    return peclet > 0.0 ? velocity * length / peclet : dispersion;
}

// A column as a user gives it completed: components without names of
// their own are called A, B, C, ..., and one feed concentration (or the
// default's first, when only the Henry coefficients were given) serves
// every component.
void completeColumnCase(ColumnCase& c, bool namesGiven, bool feedGiven);

// The checks of a description: the first thing wrong, or Ok.
Status validate(const ColumnCase& c);
Status validate(const SmbCase& m);

// The named columns: the default one,
// and a single component with a Langmuir isotherm whose ideal solution
// equilibrium theory gives (its shock and dispersed rear; the numerics
// stay).
std::vector<std::string> columnCaseNames();
std::string applyColumnCase(const std::string& name, ColumnCase& c);

// The published simulated moving beds by name (the physical parameters
// and the operating point; the numerics stay), "" or a message when the
// name is unknown.
std::vector<std::string> smbCaseNames();
std::string applySmbCase(const std::string& name, SmbCase& m);

// Names of the limiter schemes by code (MORVANE_LIMITERS of the library's
// header) and back: -1 when the name is none of them.
inline constexpr int64_t kSchemeCount = MORVANE_LIMITER_COUNT;
const char* schemeName(int64_t code);
int64_t schemeCode(const std::string& name);

}  // namespace morvane::sim
