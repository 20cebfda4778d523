// SPDX-License-Identifier: Apache-2.0
// Integrators behind one small interface: the three-stage SSP Runge-Kutta
// scheme of Shu and Osher with a fixed step, and the variable-order,
// variable-step BDF of SUNDIALS' IDA with a sparse direct solver (KLU) and
// a Jacobian by coloured differences, where the build has SUNDIALS.
#pragma once

#include <morvane/sim/run_control.h>
#include <morvane/sim/system.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace morvane::sim {

enum class IntegratorKind { SspRk3, Bdf };

struct IntegratorSettings {
    IntegratorKind kind = IntegratorKind::Bdf;
    double relativeTolerance = 1e-7;
    // Absolute tolerance per unknown, as a fraction of its typical
    // magnitude (DaeSystem::scale).
    double absoluteTolerance = 1e-9;
    // Runge-Kutta: the step, which the process chooses so that its
    // intervals hold a whole number of steps.
    double step = 0.0;
};

// The fixed step of the Runge-Kutta scheme over a span of time (the feed
// pulse, a switch interval): the span in the fewest whole steps no longer
// than cfl times the stable step of the operator.  Counts are formed in
// doubles and checked before they become integers, so that no parameter
// makes the conversion undefined.
struct ExplicitStep {
    enum Outcome { Chosen, NoStableStep, TooMuchWork };
    Outcome outcome = Chosen;
    double stable = 0;  // cfl times the stable step
    double count = 0;   // whole steps in the span, ceil(span / stable)
    double step = 0;    // span / count
};
// NoStableStep when cfl times the stable step is not positive and finite;
// TooMuchWork when the steps times `unknowns` exceed `maxWork`.  Count and
// step are filled in whatever the outcome.
ExplicitStep explicitStep(double cfl, double stableStep, double span, double unknowns,
                          double maxWork = std::numeric_limits<double>::infinity());

struct IntegratorCounts {
    long steps = 0, residuals = 0, jacobians = 0, setups = 0, errorTestFailures = 0;
    double smallestStep = 0, largestStep = 0;
};

class Integrator {
public:
    virtual ~Integrator() = default;
    // (Re)starts at time t from y, whose algebraic unknowns are made
    // consistent first.  Returns "" or what went wrong.
    virtual std::string start(double t, std::vector<double>& y) = 0;
    // Advances to tout exactly, never stepping past it; y holds the
    // solution at tout.  Samples falling in the way are taken.
    virtual std::string advance(double tout, std::vector<double>& y, Sampler* sampler = nullptr) = 0;
    // Scales the tolerances of the settings by `factor` (1 restores them)
    // from the next start on; the explicit scheme has none.
    virtual void loosen(double /*factor*/) {}
    const IntegratorCounts& counts() const { return counts_; }

protected:
    void counted(double step) {
        ++counts_.steps;
        if (counts_.steps == 1 || step < counts_.smallestStep) counts_.smallestStep = step;
        if (step > counts_.largestStep) counts_.largestStep = step;
    }
    IntegratorCounts counts_;
};

// Whether this build has the implicit integrator (SUNDIALS).
bool implicitIntegratorAvailable();
const char* integratorName(IntegratorKind kind);

// The integrator of the settings for the system; null with `error` set when
// it cannot be had (the BDF without SUNDIALS).  The run control hears of
// every step and is asked after each whether the run is cancelled (the
// advance then returns kCancelled).
std::unique_ptr<Integrator> makeIntegrator(const IntegratorSettings& settings, DaeSystem& system,
                                           const RunControl* control, std::string& error);

}  // namespace morvane::sim
