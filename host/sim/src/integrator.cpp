// SPDX-License-Identifier: Apache-2.0
// The sparsity pattern and its colouring, the samples of a run, the step
// of the explicit scheme and the three-stage SSP Runge-Kutta scheme behind
// the integrator interface.
#include <morvane/sim/integrator.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::sim {

// ---------------------------------------------------------------------------
// The step of the explicit scheme

ExplicitStep explicitStep(double cfl, double stableStep, double span, double unknowns, double maxWork) {
    ExplicitStep s;
    s.stable = cfl * stableStep;
    s.count = std::ceil(span / s.stable);
    if (!(s.stable > 0.0) || !std::isfinite(s.stable))
        s.outcome = ExplicitStep::NoStableStep;
    else if (!(s.count * unknowns <= maxWork))
        s.outcome = ExplicitStep::TooMuchWork;
    s.step = span / s.count;
    return s;
}

// ---------------------------------------------------------------------------
// Sparsity pattern and its colouring

SparsePattern SparsePattern::fromEntries(std::size_t n, std::vector<std::pair<int64_t, int64_t>> entries) {
    // Sorted by column, then row; duplicates dropped.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    SparsePattern p;
    p.n = n;
    p.columnStart.assign(n + 1, 0);
    p.rows.reserve(entries.size());
    for (const auto& [row, column] : entries) {
        p.rows.push_back(row);
        ++p.columnStart[static_cast<std::size_t>(column) + 1];
    }
    for (std::size_t j = 0; j < n; ++j) p.columnStart[j + 1] += p.columnStart[j];
    return p;
}

std::vector<std::vector<int64_t>> SparsePattern::colourGroups() const {
    // The columns of every row, to find the columns a column conflicts with.
    std::vector<std::vector<int64_t>> columnsOfRow(n);
    for (std::size_t j = 0; j < n; ++j)
        for (auto k = columnStart[j]; k < columnStart[j + 1]; ++k)
            columnsOfRow[static_cast<std::size_t>(rows[static_cast<std::size_t>(k)])].push_back(static_cast<int64_t>(j));
    std::vector<int64_t> colour(n, -1);
    std::vector<std::size_t> takenBy;  // per colour: the last column that looked at it
    std::vector<std::vector<int64_t>> groups;
    for (std::size_t j = 0; j < n; ++j) {
        for (auto k = columnStart[j]; k < columnStart[j + 1]; ++k)
            for (int64_t other : columnsOfRow[static_cast<std::size_t>(rows[static_cast<std::size_t>(k)])]) {
                const int64_t c = colour[static_cast<std::size_t>(other)];
                if (c >= 0) takenBy[static_cast<std::size_t>(c)] = j + 1;
            }
        std::size_t c = 0;
        while (c < groups.size() && takenBy[c] == j + 1) ++c;
        if (c == groups.size()) {
            groups.emplace_back();
            takenBy.push_back(0);
        }
        colour[j] = static_cast<int64_t>(c);
        groups[c].push_back(static_cast<int64_t>(j));
    }
    return groups;
}

double Sampler::next() const {
    return done() ? std::numeric_limits<double>::infinity() : times_[next_];
}

// ---------------------------------------------------------------------------
// The three-stage SSP Runge-Kutta scheme
//
//   y1 = y + dt f(y)
//   y2 = 3/4 y + 1/4 (y1 + dt f(y1))
//   y  = 1/3 y + 2/3 (y2 + dt f(y2)),
// anything integrated with the state (the products of a column) taking the
// weights 1/6, 1/6, 2/3 of the stages.  f makes the algebraic unknowns of
// its argument consistent, so they are solved for at every stage.  For a
// bed at equilibrium with a nonlinear isotherm the stages combine the
// holdup c + F q*(c) instead of c (DaeSystem::conservedForm), so that they
// conserve mass as the semi-discrete equations do: combined in c, a
// nonlinear holdup would drift by a fraction of the front at each step.

namespace {

class SspRk3Integrator : public Integrator {
public:
    SspRk3Integrator(DaeSystem& system, double step, const RunControl* control)
        : system_(system), step_(step), control_(control) {}

    std::string start(double t, std::vector<double>& y) override {
        t_ = t;
        f0_.resize(y.size());
        rate(y.data(), f0_.data());
        return "";
    }

    std::string advance(double tout, std::vector<double>& y, Sampler* sampler) override {
        const std::size_t n = y.size();
        takeSamples(sampler, t_, t_, y, y);
        const double span = tout - t_;
        if (!(span > 0.0)) return "";
        const double count = std::ceil(span / step_ - 1e-9);
        if (!(count <= 5e7)) return "the Runge-Kutta scheme would take too many steps";
        const auto steps = std::max<int64_t>(1, static_cast<int64_t>(count));
        const double dt = span / static_cast<double>(steps);
        k_.resize(n);
        y1_.resize(n);
        y2_.resize(n);
        // The stages combine the conserved unknowns u (y itself, or the
        // holdup of a nonlinear bed, carried from step to step), and each
        // stage's y follows from its u.
        const bool conserved = system_.conservedForm();
        if (conserved) {
            for (auto* v : {&u_, &u1_, &u2_}) v->resize(n);
            system_.toConserved(y.data(), u_.data());
        }
        std::vector<double>& u = conserved ? u_ : y;
        std::vector<double>& u1 = conserved ? u1_ : y1_;
        std::vector<double>& u2 = conserved ? u2_ : y2_;
        const double t0 = t_;
        for (int64_t s = 0; s < steps; ++s) {
            if (sampler && !sampler->done()) previous_ = y;
            for (std::size_t i = 0; i < n; ++i) u1[i] = u[i] + dt * f0_[i];
            if (conserved) release(u1, y, y1_);
            rate(y1_.data(), k_.data());
            for (std::size_t i = 0; i < n; ++i) u2[i] = 0.75 * u[i] + 0.25 * (u1[i] + dt * k_[i]);
            if (conserved) release(u2, y1_, y2_);
            rate(y2_.data(), k_.data());
            for (std::size_t i = 0; i < n; ++i)
                u[i] = (1.0 / 3.0) * u[i] + (2.0 / 3.0) * (u2[i] + dt * k_[i]);
            if (conserved) release(u, y2_, y);
            // The derivative at the new state is the first stage of the next
            // step, and makes the state's algebraic unknowns consistent.
            rate(y.data(), f0_.data());
            const double before = t_;
            t_ = s + 1 == steps ? tout : t0 + static_cast<double>(s + 1) * dt;
            counted(dt);
            counts_.residuals += 3;
            if (sampler && !sampler->done()) takeSamples(sampler, before, t_, previous_, y);
            if (control_) {
                control_->step(t_, dt);
                if (control_->cancelled()) return kCancelled;
            }
        }
        return "";
    }

private:
    // The rate of the unknowns the stages combine.
    void rate(double* y, double* f) {
        if (system_.conservedForm()) system_.conservedRate(y, f);
        else system_.derivative(y, f);
    }
    // y from the conserved unknowns u, from the first guess `near`.
    void release(const std::vector<double>& u, const std::vector<double>& near, std::vector<double>& y) {
        if (&near != &y) y = near;
        system_.fromConserved(u.data(), y.data());
    }

    // Samples in (before, now]: taken at the step's end, or linearly
    // between the two states when a sample falls inside the step.
    void takeSamples(Sampler* sampler, double before, double now, const std::vector<double>& a,
                     const std::vector<double>& b) {
        if (!sampler) return;
        const double slack = 1e-9 * std::max(step_, std::fabs(now - before));
        while (!sampler->done() && sampler->next() <= now + slack) {
            const double ts = sampler->next();
            if (std::fabs(ts - now) <= slack || !(now > before)) {
                sampler->take(b.data());
                continue;
            }
            const double w = (ts - before) / (now - before);
            interpolated_.resize(b.size());
            for (std::size_t i = 0; i < b.size(); ++i) interpolated_[i] = a[i] + w * (b[i] - a[i]);
            sampler->take(interpolated_.data());
        }
    }

    DaeSystem& system_;
    double step_;
    const RunControl* control_;
    double t_ = 0.0;
    std::vector<double> f0_, k_, y1_, y2_, u_, u1_, u2_, previous_, interpolated_;
};

}  // namespace

#ifdef MORVANE_SIM_SUNDIALS
std::unique_ptr<Integrator> makeBdfIntegrator(const IntegratorSettings& settings, DaeSystem& system,
                                              const RunControl* control, std::string& error);
bool implicitIntegratorAvailable() { return true; }
#else
bool implicitIntegratorAvailable() { return false; }
#endif

const char* integratorName(IntegratorKind kind) {
    return kind == IntegratorKind::Bdf ? "BDF (SUNDIALS IDA, KLU)" : "SSP Runge-Kutta 3";
}

std::unique_ptr<Integrator> makeIntegrator(const IntegratorSettings& settings, DaeSystem& system,
                                           const RunControl* control, std::string& error) {
    if (settings.kind == IntegratorKind::SspRk3) {
        if (!(settings.step > 0.0)) {
            error = "the Runge-Kutta scheme needs a positive step";
            return nullptr;
        }
        return std::make_unique<SspRk3Integrator>(system, settings.step, control);
    }
#ifdef MORVANE_SIM_SUNDIALS
    return makeBdfIntegrator(settings, system, control, error);
#else
    error = "this morvane-sim was built without SUNDIALS: the BDF integrator is not available "
            "(use the integrator rk3)";
    return nullptr;
#endif
}

}  // namespace morvane::sim
