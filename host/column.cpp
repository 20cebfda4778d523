#include "column.h"

#include "model.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvane::sim {

std::vector<std::string> missingForColumn(const EntryPoints& e, const ColumnCase& c) {
    std::vector<std::string> missing;
    if (!e.flxlmtre) missing.emplace_back("SU55IF_FLXLMTRE");
    if (!e.chrmPeak) missing.emplace_back("SU55IF_CHRM_PEAK");
    if (!e.chrmSpec) missing.emplace_back("SU55IF_CHRM_SPEC");
    if (!e.fraccalc) missing.emplace_back("SU55IF_FRACCALC");
    if (c.model == ColumnModel::LinearDrivingForce && !e.pfilmmtc) missing.emplace_back("PFILMMTC");
    if (c.collocationPoints > 0 && !e.colMat) missing.emplace_back("SU55IF_COL_MAT");
    return missing;
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Film coefficient [m/s] from PFILMMTC, which works in cm, cm2/min and
// cm/min; the viscosity goes in as Pa s, the density as kg/m3.
double filmCoefficient(const EntryPoints& e, const ColumnCase& c) {
    ProcedureCall call;
    call.realInput(c.particleRadius * 100.0);
    call.realInput(c.diffusivity * 1.0e4 * 60.0);
    call.realInput(c.viscosity);
    call.realInput(c.density);
    call.realInput(c.velocity * 100.0 * 60.0);
    call.output(1);
    call.runCorrelation(e.pfilmmtc);
    return call.out(1) / (100.0 * 60.0);
}

// The operator of a collocation column: orthogonal collocation on E equal
// elements with Np points each (both ends included), from the matrices of
// SU55IF_COL_MAT on [0, 1].  The unknowns are the values at the interior
// points; the values at the element ends follow from algebraic conditions,
// solved for at every evaluation: the Danckwerts inlet, continuity of value
// and gradient where two elements meet, and a zero gradient at the outlet.
class CollocationColumn {
public:
    CollocationColumn(const std::vector<double>& A, const std::vector<double>& B, int64_t points,
                      int64_t elements, double length, double dispersion, double phaseRatio,
                      std::vector<double> henry, std::vector<double> filmRate)
        : A_(A), B_(B), np_(static_cast<std::size_t>(points)),
          ne_(static_cast<std::size_t>(elements)), h_(length / static_cast<double>(elements)),
          D_(dispersion), F_(phaseRatio), henry_(std::move(henry)), rate_(std::move(filmRate)),
          ends_(ne_ + 1), lower_(ne_ + 1), diag_(ne_ + 1), upper_(ne_ + 1), rhs_(ne_ + 1) {}

    std::size_t interior() const { return ne_ * (np_ - 2); }
    std::size_t components() const { return henry_.size(); }
    std::size_t stateSize() const { return components() * interior() * (rate_.empty() ? 1 : 2); }

    double a(std::size_t i, std::size_t j) const { return A_[j * np_ + i]; }  // 0-based
    double b(std::size_t i, std::size_t j) const { return B_[j * np_ + i]; }

    // Values at the element ends for one component.
    void solveEnds(const double* c, double u, double cf) {
        const std::size_t m = np_ - 2, last = np_ - 1;
        auto s1 = [&](std::size_t e) {  // interior part of the gradient at the left end
            double s = 0.0;
            for (std::size_t j = 1; j <= m; ++j) s += a(0, j) * c[e * m + j - 1];
            return s;
        };
        auto sN = [&](std::size_t e) {
            double s = 0.0;
            for (std::size_t j = 1; j <= m; ++j) s += a(last, j) * c[e * m + j - 1];
            return s;
        };
        const double a11 = a(0, 0), a1n = a(0, last), an1 = a(last, 0), ann = a(last, last);
        // Inlet: u (b0 - cf) = D (dc/dz at the inlet).
        lower_[0] = 0.0;
        diag_[0] = u - D_ * a11 / h_;
        upper_[0] = -D_ * a1n / h_;
        rhs_[0] = u * cf + D_ / h_ * s1(0);
        // Where elements e and e + 1 meet: equal gradients.
        for (std::size_t e = 1; e < ne_; ++e) {
            lower_[e] = an1;
            diag_[e] = ann - a11;
            upper_[e] = -a1n;
            rhs_[e] = s1(e) - sN(e - 1);
        }
        // Outlet: no gradient.
        lower_[ne_] = an1;
        diag_[ne_] = ann;
        upper_[ne_] = 0.0;
        rhs_[ne_] = -sN(ne_ - 1);
        // Tridiagonal elimination.
        for (std::size_t e = 1; e <= ne_; ++e) {
            const double w = lower_[e] / diag_[e - 1];
            diag_[e] -= w * upper_[e - 1];
            rhs_[e] -= w * rhs_[e - 1];
        }
        ends_[ne_] = rhs_[ne_] / diag_[ne_];
        for (std::size_t e = ne_; e-- > 0;) ends_[e] = (rhs_[e] - upper_[e] * ends_[e + 1]) / diag_[e];
    }

    void rhs(const double* y, double u, const double* cf, double* dy, double* outlet) {
        const std::size_t n = components(), I = interior();
        for (std::size_t k = 0; k < n; ++k) {
            const double* c = y + k * I;
            double* dc = dy + k * I;
            solveEnds(c, u, cf[k]);
            if (outlet) outlet[k] = ends_[ne_];
            transport(c, u, dc);
            if (rate_.empty()) {
                const double R = 1.0 + F_ * henry_[k];
                for (std::size_t i = 0; i < I; ++i) dc[i] /= R;
            } else {
                const double* q = y + (n + k) * I;
                double* dq = dy + (n + k) * I;
                const double K = henry_[k];
                for (std::size_t i = 0; i < I; ++i) {
                    dq[i] = K > 0.0 ? rate_[k] * (c[i] - q[i] / K) : 0.0;
                    dc[i] -= F_ * dq[i];
                }
            }
        }
    }

    // Convection and dispersion of one component at the interior points of
    // every element, -u c' + D c'', from the collocation matrices A and B;
    // the end values of the elements come from the last solveEnds().
    void transport(const double* c, double u, double* out) {
        const std::size_t m = np_ - 2;
        std::vector<double>& v = work_;
        v.resize(np_);
        for (std::size_t e = 0; e < ne_; ++e) {
            v[0] = ends_[e];
            for (std::size_t j = 0; j < m; ++j) v[j + 1] = c[e * m + j];
            v[np_ - 1] = ends_[e + 1];
            for (std::size_t i = 1; i <= m; ++i) {
                double conv = 0.0, disp = 0.0;
                for (std::size_t j = 0; j < np_; ++j) {
                    conv += a(i, j) * v[j];
                    disp += b(i, j) * v[j];
                }
                out[e * m + i - 1] = -u * conv / h_ + D_ * disp / (h_ * h_);
            }
        }
    }

    // Spectral radius of the transport operator of one component without
    // retention (R = 1), by power iteration: the explicit step must keep
    // dt times every eigenvalue inside the stability region.
    double spectralRadius(double u) {
        const std::size_t I = interior();
        std::vector<double> x(I), y(I), zero(1, 0.0);
        uint64_t seed = 12345;
        for (double& xi : x) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            xi = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        }
        auto apply = [&](const std::vector<double>& in, std::vector<double>& out) {
            solveEnds(in.data(), u, 0.0);
            transport(in.data(), u, out.data());
        };
        auto norm = [](const std::vector<double>& z) {
            double s = 0.0;
            for (double zi : z) s += zi * zi;
            return std::sqrt(s);
        };
        double logGrowth = 0.0;
        const int iterations = 600, counted = 300;
        for (int it = 0; it < iterations; ++it) {
            apply(x, y);
            const double g = norm(y);
            if (!(g > 0.0) || !std::isfinite(g)) return 0.0;
            if (it >= iterations - counted) logGrowth += std::log(g);
            for (std::size_t i = 0; i < I; ++i) x[i] = y[i] / g;
        }
        return std::exp(logGrowth / counted);
    }

private:
    std::vector<double> A_, B_;
    std::size_t np_, ne_;
    double h_, D_, F_;
    std::vector<double> henry_, rate_;
    std::vector<double> ends_, lower_, diag_, upper_, rhs_, work_;
};

struct Analytic {
    std::vector<double> moment, sigma;
};

Analytic analyticMoments(const ColumnCase& c, double F, const std::vector<double>& filmRate) {
    Analytic a;
    const double tau = c.length / c.velocity;
    for (std::size_t k = 0; k < c.henry.size(); ++k) {
        const double K = c.henry[k], R = 1.0 + F * K;
        a.moment.push_back(tau * R + 0.5 * c.pulse);
        // Second central moment of a linear column: axial dispersion, film
        // resistance and the width of the pulse.
        double var = 2.0 * tau * c.dispersion * R * R / (c.velocity * c.velocity);
        if (!filmRate.empty() && K > 0.0) var += 2.0 * tau * F * K * K / filmRate[k];
        var += c.pulse * c.pulse / 12.0;
        a.sigma.push_back(std::sqrt(var));
    }
    return a;
}

std::vector<PeakReport> report(OutletMonitor& monitor, const ColumnCase& c,
                               const Analytic& analytic) {
    std::vector<PeakReport> peaks;
    const auto comps = monitor.analyse();
    for (std::size_t k = 0; k < comps.size(); ++k) {
        PeakReport p;
        p.name = c.names[k];
        p.analyticMoment = analytic.moment[k];
        p.moment = comps[k].firstMoment;
        p.relativeError = (p.moment - p.analyticMoment) / p.analyticMoment;
        p.recovery = c.feed[k] > 0.0 ? comps[k].zerothMoment / (c.feed[k] * c.pulse) : 0.0;
        p.peakTime = comps[k].peakTime;
        p.peakHeight = comps[k].peakHeight;
        p.windowStart = comps[k].windowStart;
        p.windowEnd = comps[k].windowEnd;
        p.fraction = comps[k].fraction;
        peaks.push_back(p);
    }
    return peaks;
}

// Runs the explicit scheme with a step that divides the pulse exactly.
// `evaluate(stage, y, feedOn, dy)` gives the derivative and
// `outletOf(y, feedOn, out)` the outlet concentrations of a state.
template <class Evaluate, class Outlet>
std::string integrate(const ColumnCase& c, double stableStep, double endTime, std::size_t size,
                      HostContext& host, const std::string& label, OutletMonitor& monitor,
                      ColumnRun& run, Evaluate&& evaluate, Outlet&& outletOf) {
    // Counts are formed in doubles and checked before they become integers,
    // so that no parameter, however large, makes the conversion undefined.
    const double pulseCount = std::ceil(c.pulse / stableStep);
    const double stepCount = std::ceil(endTime / (c.pulse / pulseCount) - 1e-9);
    constexpr double kMaxSteps = 5e7, kMaxWork = 2e10;
    if (!(stepCount <= kMaxSteps) ||
        !(stepCount * static_cast<double>(size) <= kMaxWork))
        return label + " would take " + fmt("%.3g", stepCount) + " steps of " +
               std::to_string(size) + " unknowns, too long a run; use fewer cells, a shorter "
               "--end-time or a larger --cfl";
    const auto pulseSteps = static_cast<int64_t>(pulseCount);
    const double dt = c.pulse / pulseCount;
    const auto steps = static_cast<int64_t>(stepCount);
    run.dt = dt;
    run.steps = steps;
    std::vector<double> y(size, 0.0), out(c.henry.size());
    double scale = 0.0;
    for (double f : c.feed) scale = std::max(scale, f);
    SspRk3 rk;
    Progress progress(label, host.progress);
    host.options.communicationInterval = dt;
    host.runInfo.resetIntervals();
    for (int64_t s = 0; s <= steps; ++s) {
        const double t = static_cast<double>(s) * dt;
        host.options.time = t;
        host.runInfo.sample();
        const bool feedOn = s < pulseSteps;
        outletOf(y.data(), feedOn, out.data());
        for (double o : out)
            if (!std::isfinite(o) || std::fabs(o) > 1e3 * scale)
                return label + " became unstable at t = " + fmt("%.6g", t) +
                       " s; take a smaller --cfl or more cells";
        monitor.sample(t, out);
        if (s == steps) break;
        rk.step(y, dt, [&](int stage, const double* ys, double* dy) {
            evaluate(stage, ys, feedOn, dy);
        });
        progress.update(static_cast<double>(s + 1) / static_cast<double>(steps));
    }
    progress.finish();
    run.runInfo = host.runInfo.describe(dt);
    run.times = monitor.times();
    run.outlet = monitor.outlet();
    return "";
}

}  // namespace

ColumnResult solveColumn(const ColumnCase& c, HostContext& host) {
    ColumnResult result;
    const EntryPoints& e = host.entries;
    const double F = (1.0 - c.porosity) / c.porosity;
    result.phaseRatio = F;
    const std::size_t n = c.henry.size();
    const bool kinetic = c.model == ColumnModel::LinearDrivingForce;
    if (kinetic) {
        result.filmCoefficient = filmCoefficient(e, c);
        if (!(result.filmCoefficient > 0.0) || !std::isfinite(result.filmCoefficient)) {
            result.error = "PFILMMTC returned an unusable film coefficient (" +
                           fmt("%g", result.filmCoefficient) + " m/s)";
            return result;
        }
        result.filmRate.assign(n, 3.0 * result.filmCoefficient / c.particleRadius);
    }
    const Analytic analytic = analyticMoments(c, F, result.filmRate);
    double endTime = c.endTime;
    if (!(endTime > 0.0))
        for (std::size_t k = 0; k < n; ++k)
            endTime = std::max(endTime, analytic.moment[k] + 0.5 * c.pulse + 12.0 * analytic.sigma[k]);
    result.endTime = endTime;
    double maxFeed = 0.0;
    for (double f : c.feed) maxFeed = std::max(maxFeed, f);
    for (std::size_t k = 0; k < n; ++k)
        result.thresholds.push_back(c.threshold > 0.0 ? c.threshold
                                                      : 0.01 * (c.feed[k] > 0.0 ? c.feed[k] : maxFeed));
    const std::vector<double> zeroFeed(n, 0.0);

    // Finite volumes.
    {
        FvColumn::Parameters p{c.length, c.dispersion, F, c.henry, result.filmRate,
                               c.cells, c.scheme, 1e-10 * maxFeed};
        FvColumn column(e.flxlmtre, p);
        ColumnRun run;
        run.method = "finite volumes";
        run.detail = std::to_string(c.cells) + " cells, scheme " + std::to_string(c.scheme) +
                     " (" + schemeName(c.scheme) + ")";
        OutletMonitor monitor(e, result.thresholds);
        const auto start = Clock::now();
        const std::string err = integrate(
            c, c.cfl / column.stiffness(c.velocity), endTime, column.stateSize(), host,
            "column (finite volumes)", monitor, run,
            [&](int, const double* y, bool feedOn, double* dy) {
                column.rhs(y, c.velocity, feedOn ? c.feed.data() : zeroFeed.data(), dy);
            },
            [&](const double* y, bool, double* out) { column.outlet(y, out); });
        if (!err.empty()) {
            result.error = err;
            return result;
        }
        run.seconds = secondsSince(start);
        run.peaks = report(monitor, c, analytic);
        result.runs.push_back(std::move(run));
    }

    // Orthogonal collocation on finite elements.
    if (c.collocationPoints > 0) {
        const int64_t np = c.collocationPoints;
        int64_t ne = c.elements;
        if (ne == 0) ne = std::max<int64_t>(1, (c.cells + np - 2) / (np - 1));
        ProcedureCall mat;
        const auto N = static_cast<std::size_t>(np);
        mat.output(N * N, {np, np});
        mat.output(N * N, {np, np});
        mat.output(N, {np});
        mat.workspace(2 * N * N + N + 1);
        mat.derivatives(0, 0);
        mat.run(e.colMat, 0.0);
        std::vector<double> A(mat.outputData(1), mat.outputData(1) + N * N);
        std::vector<double> B(mat.outputData(2), mat.outputData(2) + N * N);
        for (double v : A)
            if (!std::isfinite(v)) {
                result.error = "SU55IF_COL_MAT returned a matrix that is not finite";
                return result;
            }
        CollocationColumn column(A, B, np, ne, c.length, c.dispersion, F, c.henry, result.filmRate);
        double minR = 1e300, film = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            minR = std::min(minR, 1.0 + F * c.henry[k]);
            if (kinetic && c.henry[k] > 0.0)
                film = std::max(film, result.filmRate[k] * (1.0 / c.henry[k] + F));
        }
        const double rho = column.spectralRadius(c.velocity);
        if (!(rho > 0.0)) {
            result.error = "the collocation operator has no usable spectral radius";
            return result;
        }
        // dt |lambda| <= 2 cfl keeps every eigenvalue inside the region of
        // the three-stage scheme (which reaches 2.5 on the real axis and 1.7
        // on the imaginary one).
        const double stable = 2.0 * c.cfl / (1.1 * (kinetic ? rho + film : rho / minR));
        ColumnRun run;
        run.method = "collocation";
        run.detail = std::to_string(ne) + " element" + (ne > 1 ? "s" : "") + " x " +
                     std::to_string(np) + " points";
        OutletMonitor monitor(e, result.thresholds);
        std::vector<double> scratch(column.stateSize());
        const auto start = Clock::now();
        const std::string err = integrate(
            c, stable, endTime, column.stateSize(), host, "column (collocation)", monitor, run,
            [&](int, const double* y, bool feedOn, double* dy) {
                column.rhs(y, c.velocity, feedOn ? c.feed.data() : zeroFeed.data(), dy, nullptr);
            },
            [&](const double* y, bool feedOn, double* out) {
                // The end values couple through the inlet condition, so the
                // outlet value is solved for with the feed of the moment.
                column.rhs(y, c.velocity, feedOn ? c.feed.data() : zeroFeed.data(),
                           scratch.data(), out);
            });
        if (!err.empty()) {
            result.error = err;
            return result;
        }
        run.seconds = secondsSince(start);
        run.peaks = report(monitor, c, analytic);
        result.runs.push_back(std::move(run));
    }
    return result;
}

}  // namespace morvane::sim
