// SPDX-License-Identifier: Apache-2.0
// Derivatives of the moving bed's cyclic steady state: the sensitivity
// systems solved by the steady state's GMRES, the parameters' own part by
// central differences of one switch interval.
#include <morvane/sim/sensitivity.h>

#include <morvane/sim/steady.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace morvane::sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The GMRES of a sensitivity: to a hundred-thousandth of its right-hand
// side (the slow modes of the loop, on which I - M_x is small, carry the
// figures: a loose solve leaves them out), at most 300 products for each
// parameter; the parameters share one Krylov space of up to 600 vectors.
constexpr double kSensitivityForcing = 1e-5;
constexpr int kKrylovDirections = 600;
constexpr int kKrylovProducts = 300;

double normMax(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s = std::max(s, std::fabs(x));
    return s;
}

}  // namespace

SmbFigures figuresOf(const SmbCase& m, const SmbCycle& row) {
    const SmbFlows f = smbFlows(m);
    const double volume = 0.25 * kPi * m.diameter * m.diameter * m.length;
    const double solid = static_cast<double>(columnCount(m)) * volume * (1.0 - m.porosity);
    const double time = static_cast<double>(std::max<int64_t>(row.intervals, 1)) * m.switchTime;
    const double collected = row.extractAmount[0] + row.raffinateAmount[1];
    SmbFigures g;
    g.extractPurity = row.extractPurity;
    g.raffinatePurity = row.raffinatePurity;
    g.extractRecovery = row.extractRecovery;
    g.raffinateRecovery = row.raffinateRecovery;
    g.productivity = collected / (time * solid);
    g.desorbent = f.desorbent * time / collected;
    return g;
}

SmbCase withOperatingPoint(const SmbCase& m, const double (&mValues)[4], double switchTime) {
    SmbCase c = m;
    c.mValues.assign(mValues, mValues + 4);
    c.switchTime = switchTime;
    return c;
}

SmbSensitivity smbSensitivity(const SmbCase& m, const SmbResult& solved, const SimContext& context,
                              bool switchTime) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    SmbSensitivity S;
    const std::vector<double>& xs = solved.run.steadyState;
    if (!solved.error.empty()) {
        S.error = solved.error;
        return S;
    }
    if (xs.empty()) {
        S.error = "the derivatives need a steady state solved for directly (--steady direct)";
        return S;
    }
    const Numerics& numerics = solved.run.numerics;
    double p0[5] = {solved.flows.m[0], solved.flows.m[1], solved.flows.m[2], solved.flows.m[3], m.switchTime};
    const std::size_t K = switchTime ? 5 : 4;
    for (std::size_t k = 0; k < K; ++k) {
        S.names.push_back(k < 4 ? "m" + std::to_string(k + 1) : std::string("switch-time"));
        S.parameters.push_back(p0[k]);
    }
    auto caseAt = [&](const double (&p)[5]) {
        return withOperatingPoint(m, {p[0], p[1], p[2], p[3]}, p[4]);
    };
    // The interval at the steady state's own operating point, and its map
    // from x*.
    SmbInterval base(caseAt(p0), numerics, context);
    if (!base.error().empty()) {
        S.error = base.error();
        return S;
    }
    const std::size_t N = base.size();
    if (xs.size() != N) {
        S.error = "the steady state does not fit the interval's profile";
        return S;
    }
    std::vector<double> mx(N), out(N);
    SmbCycle row;
    if ((S.error = base.map(xs, mx, row)).size()) return S;
    ++S.intervals;
    S.value = figuresOf(base.problem(), row);
    const double cref = base.scale();

    // M_x v by a difference of two intervals at the operating point: exact
    // for the affine map of a linear isotherm on the feed's scale, and for
    // a nonlinear one with a step well above the integration error.
    const double noise = numerics.integrator == IntegratorKind::Bdf ? std::sqrt(numerics.relativeTolerance) : 1e-6;
    std::vector<double> moved(N);
    FixedPointProblem problem;
    problem.cancelled = [&context] { return context.control.cancelled(); };
    problem.derivative = [&](const std::vector<double>& x, const std::vector<double>& mxAt,
                             const std::vector<double>& v, double, std::vector<double>& product) {
        const double size = normMax(v);
        product.assign(N, 0.0);
        if (!(size > 0.0)) return std::string();
        const double eps = (base.linear() ? 1.0 : noise) * cref / size;
        for (std::size_t i = 0; i < N; ++i) moved[i] = x[i] + eps * v[i];
        SmbCycle ignored;
        ++S.intervals;
        ++S.products;
        if (std::string e = base.map(moved, product, ignored); !e.empty()) return e;
        for (std::size_t i = 0; i < N; ++i) product[i] = (product[i] - mxAt[i]) / eps;
        return std::string();
    };

    // The difference step of each parameter: where the integration's noise
    // (its relative tolerance) and the third derivative balance for a
    // central difference, relative to the parameter (m-values below 0.1
    // taken as 0.1).
    const double relative = std::cbrt(std::max(numerics.relativeTolerance, 1e-12));
    std::vector<double> forward(N), backward(N), g(N), xp(N), xm(N);
    LinearisedSystem system(problem, xs, mx, kKrylovDirections);
    for (std::size_t k = 0; k < K; ++k) {
        if (context.control.cancelled()) {
            S.error = kCancelled;
            return S;
        }
        const double h = relative * std::max(std::fabs(p0[k]), k < 4 ? 0.1 : 0.0);
        S.steps.push_back(h);
        double pp[5], pm[5];
        std::copy(p0, p0 + 5, pp);
        std::copy(p0, p0 + 5, pm);
        pp[k] += h;
        pm[k] -= h;
        SmbInterval up(caseAt(pp), numerics, context), down(caseAt(pm), numerics, context);
        for (const SmbInterval* i : {&up, &down})
            if (!i->error().empty()) {
                S.error = S.names[k] + " moved by " + fmt("%.3g", h) + ": " + i->error();
                return S;
            }
        SmbCycle rowUp, rowDown;
        if ((S.error = up.map(xs, forward, rowUp)).size() || (S.error = down.map(xs, backward, rowDown)).size())
            return S;
        S.intervals += 2;
        for (std::size_t i = 0; i < N; ++i) g[i] = (forward[i] - backward[i]) / (2.0 * h);
        const LinearisedSolve solve = system.solve(g, kSensitivityForcing, kKrylovProducts);
        if (!solve.error.empty()) {
            S.error = solve.error;
            return S;
        }
        S.residual = std::max(S.residual, solve.residual);
        for (std::size_t i = 0; i < N; ++i) {
            xp[i] = xs[i] + h * solve.solution[i];
            xm[i] = xs[i] - h * solve.solution[i];
        }
        if ((S.error = up.map(xp, forward, rowUp)).size() || (S.error = down.map(xm, backward, rowDown)).size())
            return S;
        S.intervals += 2;
        const SmbFigures a = figuresOf(up.problem(), rowUp), b = figuresOf(down.problem(), rowDown);
        SmbFigures d;
        d.extractPurity = (a.extractPurity - b.extractPurity) / (2.0 * h);
        d.raffinatePurity = (a.raffinatePurity - b.raffinatePurity) / (2.0 * h);
        d.extractRecovery = (a.extractRecovery - b.extractRecovery) / (2.0 * h);
        d.raffinateRecovery = (a.raffinateRecovery - b.raffinateRecovery) / (2.0 * h);
        d.productivity = (a.productivity - b.productivity) / (2.0 * h);
        d.desorbent = (a.desorbent - b.desorbent) / (2.0 * h);
        S.gradient.push_back(d);
    }
    S.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return S;
}

}  // namespace morvane::sim
