// SPDX-License-Identifier: Apache-2.0
// The column problem: the setup shared by its solutions, one solution at
// given numerics, and the reported solution with its error estimate.
#include <morvane/sim/column.h>

#include <morvane/sim/bindings.h>
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/process_system.h>
#include <morvane/sim/sampled.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

namespace morvane::sim {

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

BedPhysics bedPhysics(double porosity, Isotherm isotherm, const std::vector<double>& filmRate) {
    Kinetics kinetics;
    if (!filmRate.empty()) {
        kinetics.kind = KineticsKind::LinearDrivingForce;
        // Film transfer to a particle whose surface is in equilibrium with
        // its load: dq/dt = kf a (c - q / K) = (kf a / K) (K c - q).  A
        // component that is not adsorbed (K = 0) keeps no load.  For a
        // Langmuir isotherm K is the initial slope, and the load follows
        // q*(c) at that rate (the film resistance of the dilute bed).
        for (std::size_t k = 0; k < isotherm.components(); ++k) {
            const double K = isotherm.initialSlope(k);
            kinetics.rate.push_back(K > 0.0 ? filmRate[k] / K : 0.0);
        }
    }
    return BedPhysics((1.0 - porosity) / porosity, std::move(isotherm), std::move(kinetics));
}

std::string filmRates(const EntryPoints& entries, double particleRadius, double diffusivity,
                      double viscosity, double density, double velocity, std::size_t components,
                      double& coefficient, std::vector<double>& rates) {
    coefficient = filmCoefficient(entries, particleRadius, diffusivity, viscosity, density, velocity);
    if (!(coefficient > 0.0) || !std::isfinite(coefficient))
        return "PFILMMTC returned an unusable film coefficient (" + fmt("%g", coefficient) + " m/s)";
    rates.assign(components, 3.0 * coefficient / particleRadius);
    return "";
}

std::unique_ptr<ColumnDiscretisation> makeDiscretisation(const Numerics& numerics,
                                                         const ColumnGeometry& geometry,
                                                         BedPhysics physics,
                                                         const EntryPoints& entries,
                                                         double cref, std::string& error) {
    if (numerics.method == Method::FiniteVolumes)
        return std::make_unique<FiniteVolumeColumn>(entries.flxlmtre, geometry, std::move(physics),
                                                    numerics.cells, numerics.scheme, 1e-10 * cref);
    const CollocationMatrices m = collocationMatrices(entries, numerics.points, error);
    if (!error.empty()) return nullptr;
    return std::make_unique<CollocationColumn>(m, numerics.elements, geometry, std::move(physics));
}

const char* methodName(Method method) {
#define MORVANE_SIM_NAME(kind, word, name) \
    if (method == Method::kind) return name;
    MORVANE_SIM_METHODS(MORVANE_SIM_NAME)
#undef MORVANE_SIM_NAME
    return "collocation";
}

std::string describeNumerics(const Numerics& n) {
    std::string s = methodName(n.method);
    if (n.method == Method::FiniteVolumes)
        s += ", " + std::to_string(n.cells) + " cells, scheme " + std::to_string(n.scheme) + " (" +
             schemeName(n.scheme) + ")";
    else
        s += ", " + std::to_string(n.elements) + " element" + (n.elements > 1 ? "s" : "") + " x " +
             std::to_string(n.points) + " points";
    s += std::string(", ") + integratorName(n.integrator);
    if (n.integrator == IntegratorKind::Bdf)
        s += " (rtol " + fmt("%g", n.relativeTolerance) + ", atol " + fmt("%g", n.absoluteTolerance) + ")";
    else
        s += " (cfl " + fmt("%g", n.cfl) + ")";
    return s;
}

std::vector<std::string> missingForColumn(const EntryPoints& e, const ColumnCase& c) {
    std::vector<std::string> missing;
    if (c.numerics.method == Method::FiniteVolumes && !e.flxlmtre) missing.emplace_back("SU55IF_FLXLMTRE");
    if (c.numerics.method == Method::Collocation && !e.colMat) missing.emplace_back("SU55IF_COL_MAT");
    if (!e.chrmPeak) missing.emplace_back("SU55IF_CHRM_PEAK");
    if (!e.chrmSpec) missing.emplace_back("SU55IF_CHRM_SPEC");
    if (!e.fraccalc) missing.emplace_back("SU55IF_FRACCALC");
    if (c.kinetics == KineticsKind::LinearDrivingForce && !e.pfilmmtc) missing.emplace_back("PFILMMTC");
    return missing;
}

std::vector<double> resample(const std::vector<double>& times, const std::vector<double>& values,
                             const std::vector<double>& at) {
    std::vector<double> out(at.size(), 0.0);
    const std::size_t n = times.size();
    if (n == 0) return out;
    std::size_t i = 0;
    for (std::size_t m = 0; m < at.size(); ++m) {
        const double t = at[m];
        while (i + 2 < n && times[i + 1] < t) ++i;
        out[m] = intervalValue(times, values, i, t);
    }
    return out;
}

namespace {

struct Analytic {
    std::vector<double> moment, sigma;
};

// The moments of the linear column, or of its linear limit (the initial
// slopes), which also bounds when a favourable isotherm's peaks have left.
Analytic analyticMoments(const ColumnCase& c, const Isotherm& isotherm, double F,
                         const std::vector<double>& filmRate) {
    Analytic a;
    const double tau = c.length / c.velocity;
    for (std::size_t k = 0; k < c.henry.size(); ++k) {
        const double K = isotherm.initialSlope(k), R = 1.0 + F * K;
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
                               const std::vector<double>& reference) {
    std::vector<PeakReport> peaks;
    const auto comps = monitor.analyse();
    for (std::size_t k = 0; k < comps.size(); ++k) {
        PeakReport p;
        p.name = c.names[k];
        p.analyticMoment = reference[k];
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

// |a - b| figure by figure, times `factor`.
PeakReport difference(const PeakReport& a, const PeakReport& b, double factor) {
    auto e = [factor](double x, double y) { return estimatedError(factor, x, y); };
    PeakReport d;
    d.name = a.name;
    d.analyticMoment = 0.0;
    d.moment = e(a.moment, b.moment);
    d.relativeError = e(a.relativeError, b.relativeError);
    d.recovery = e(a.recovery, b.recovery);
    d.peakTime = e(a.peakTime, b.peakTime);
    d.peakHeight = e(a.peakHeight, b.peakHeight);
    d.windowStart = e(a.windowStart, b.windowStart);
    d.windowEnd = e(a.windowEnd, b.windowEnd);
    for (std::size_t j = 0; j < a.fraction.size() && j < b.fraction.size(); ++j)
        d.fraction.push_back(e(a.fraction[j], b.fraction[j]));
    return d;
}

// What both solutions of one column share.
struct Setup {
    double F = 0;
    Isotherm isotherm;
    std::vector<double> filmRate, thresholds;
    Analytic analytic;
    std::vector<double> reference;  // the first moments the peaks are compared with
    double endTime = 0, cref = 0;
};

// One solution with the given numerics.  The progress of the run is
// reported within [from, to].
std::string solveOnce(const ColumnCase& c, const Numerics& numerics, const Setup& setup,
                      const SimContext& context, double from, double to, ColumnRun& run) {
    const auto start = Clock::now();
    const std::size_t n = c.henry.size();
    std::string error;
    auto column = makeDiscretisation(numerics, {c.length, c.dispersion},
                                     bedPhysics(c.porosity, setup.isotherm, setup.filmRate),
                                     context.entries, setup.cref, error);
    if (!column) return error;
    run.method = column->name();
    run.detail = column->detail();
    run.numerics = numerics;
    run.integrator = integratorName(numerics.integrator);
    ColumnSystem system(std::move(column), c.velocity, setup.cref);
    run.unknowns = system.size();
    run.absoluteScale = setup.cref;

    // The samples of the outlet.  The explicit scheme takes a step that
    // divides the pulse and samples at every step; the BDF samples on a
    // grid of its own and steps as its error estimate allows.
    IntegratorSettings settings{numerics.integrator, numerics.relativeTolerance,
                                numerics.absoluteTolerance, 0.0};
    double interval = c.sampleInterval;
    if (numerics.integrator == IntegratorKind::SspRk3) {
        // The work of the whole run is bounded below, on its samples, for
        // both integrators alike.
        const ExplicitStep step = explicitStep(numerics.cfl, system.stableStep(), c.pulse,
                                               static_cast<double>(system.size()));
        if (step.outcome == ExplicitStep::NoStableStep)
            return "the " + run.method + " operator has no usable stable step";
        interval = step.step;
        settings.step = interval;
        run.step = interval;
    }
    const double sampleCount = std::ceil(setup.endTime / interval - 1e-9);
    constexpr double kMaxSamples = 5e7, kMaxWork = 2e10;
    if (!(sampleCount <= kMaxSamples) ||
        !(sampleCount * static_cast<double>(system.size()) <= kMaxWork))
        return "column (" + run.method + ") would take " + fmt("%.3g", sampleCount) + " steps of " +
               std::to_string(system.size()) + " unknowns, too long a run; use fewer cells, a "
               "shorter end-time or a larger cfl";
    const auto samples = static_cast<int64_t>(sampleCount);
    std::vector<double> times(static_cast<std::size_t>(samples) + 1);
    for (int64_t s = 0; s <= samples; ++s) times[static_cast<std::size_t>(s)] = static_cast<double>(s) * interval;
    const double endTime = times.back();

    auto integrator = makeIntegrator(settings, system, &context.control, error);
    if (!integrator) return error;

    OutletMonitor monitor(context.entries, setup.thresholds);
    std::vector<double> out(n);
    std::string unstable;
    Sampler sampler(times, [&](double t, const double* y) {
        system.column().outlet(y, out.data());
        for (double o : out)
            if (unstable.empty() && (!std::isfinite(o) || std::fabs(o) > 1e3 * setup.cref))
                unstable = "column (" + run.method + ") became unstable at t = " + fmt("%.6g", t) +
                           " s; take a smaller cfl or more cells";
        monitor.sample(t, out.data());
        if (context.control.wantsProgress())
            context.control.report(from + (to - from) * t / endTime, "column, t = " + fmt("%.0f", t) + " s");
    });

    std::vector<double> y(system.size(), 0.0);
    const std::vector<double> none(n, 0.0);
    // Feed on until the end of the pulse, then off: the inlet jumps, and
    // the integrator starts afresh from the state it reached.
    system.setInlet(c.feed);
    if ((error = integrator->start(0.0, y)).size()) return error;
    if ((error = integrator->advance(std::min(c.pulse, endTime), y, &sampler)).size()) return error;
    system.setInlet(none);
    if ((error = integrator->start(c.pulse, y)).size()) return error;
    if ((error = integrator->advance(endTime, y, &sampler)).size()) return error;
    if (!unstable.empty()) return unstable;

    run.counts = integrator->counts();
    run.times = monitor.times();
    run.outlet = monitor.outlet();
    run.sampleInterval = interval;
    run.peaks = report(monitor, c, setup.reference);
    // The column's mass balance at the end: what left it (the recovery,
    // the outlet's trapezoidal sum) and what it still holds, against what
    // was fed.  The model conserves every component exactly, so the
    // defect is an error of the solution, and the recovery carries it
    // whole where the column has emptied.
    std::vector<double> held(n, 0.0);
    system.column().inventory(y.data(), held.data());
    run.balance.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        if (c.feed[k] > 0.0)
            run.balance[k] = run.peaks[k].recovery + held[k] / (c.velocity * c.feed[k] * c.pulse) -
                             std::min(c.pulse, endTime) / c.pulse;
    // The same outlet read off every other sample (and the last).
    OutletMonitor half(context.entries, setup.thresholds);
    for (std::size_t i = 0; i < run.times.size(); ++i) {
        if (i % 2 && i + 1 != run.times.size()) continue;
        for (std::size_t k = 0; k < n; ++k) out[k] = run.outlet[k][i];
        half.sample(run.times[i], out.data());
    }
    const std::vector<PeakReport> coarser = report(half, c, setup.reference);
    run.sampling.clear();
    for (std::size_t k = 0; k < n; ++k) run.sampling.push_back(difference(run.peaks[k], coarser[k], 1.0));
    run.seconds = secondsSince(start);
    return "";
}

// The first figure of a peak that is not finite, by name ("the first
// moment of B is nan"); "" when all are.
std::string notFinitePeak(const PeakReport& p) {
    const std::pair<const char*, double> figures[] = {
        {"the reference first moment", p.analyticMoment}, {"the first moment", p.moment},
        {"the first moment's relative error", p.relativeError}, {"the recovery", p.recovery},
        {"the peak time", p.peakTime}, {"the peak height", p.peakHeight},
        {"the window's start", p.windowStart}, {"the window's end", p.windowEnd}};
    for (const auto& [name, value] : figures)
        if (!std::isfinite(value)) return std::string(name) + " of " + p.name + " is " + fmt("%g", value);
    for (std::size_t j = 0; j < p.fraction.size(); ++j)
        if (!std::isfinite(p.fraction[j]))
            return "the fraction's share " + std::to_string(j + 1) + " in the window of " + p.name + " is " +
                   fmt("%g", p.fraction[j]);
    return "";
}

// "" when every figure the result reports is finite, else the first that
// is not: of the run's set-up (end time, thresholds, film rates, the ideal
// column), of a peak of the reported solution, or of an estimated error.
// Such a result is a failure of the run, never a figure to report.
std::string notFiniteResult(const ColumnResult& r) {
    std::vector<std::pair<std::string, double>> figures{{"the end time", r.endTime},
                                                        {"the phase ratio", r.phaseRatio}};
    for (double t : r.thresholds) figures.emplace_back("a window's threshold", t);
    for (double k : r.filmRate) figures.emplace_back("a film rate", k);
    if (r.reference == MomentReference::Ideal)
        for (const auto& f : {std::pair<const char*, double>{"the ideal front's arrival", r.idealFront},
                              {"the ideal front's height", r.idealFrontHeight},
                              {"the end of the ideal rear", r.idealTail}})
            figures.emplace_back(f.first, f.second);
    for (const auto& [name, value] : figures)
        if (!std::isfinite(value)) return name + " is " + fmt("%g", value);
    for (const PeakReport& p : r.run.peaks)
        if (std::string bad = notFinitePeak(p); !bad.empty()) return bad;
    for (const PeakReport& p : r.errors)
        if (std::string bad = notFinitePeak(p); !bad.empty()) return "the estimated error of " + bad.substr(4);
    for (std::size_t k = 0; k < r.outletError.size(); ++k)
        for (double e : r.outletError[k])
            if (!std::isfinite(e))
                return "the estimated error of the outlet of " + r.run.peaks[k].name + " is " + fmt("%g", e);
    return "";
}

// Adds the errors of `more` to those of `e`, figure by figure.
void addFigures(PeakReport& e, const PeakReport& more) {
    for (auto figure : {&PeakReport::moment, &PeakReport::relativeError, &PeakReport::recovery, &PeakReport::peakTime,
                        &PeakReport::peakHeight, &PeakReport::windowStart, &PeakReport::windowEnd})
        e.*figure += more.*figure;
    for (std::size_t j = 0; j < e.fraction.size() && j < more.fraction.size(); ++j) e.fraction[j] += more.fraction[j];
}

// A figure of the BDF is trusted no closer than the integration's relative
// tolerance allows: its error is taken as at least `rtol` times the figure
// (times, heights; recoveries and shares as fractions), floorEstimates
// passing kSafety times the BDF's relative tolerance.  Where the
// grid's estimate falls below that, the BDF's own error no longer follows
// its tolerances: first moments of the linear column at rtol 1e-9 are off
// by up to 0.8 rtol of their value, the overloaded pulse's at rtol 1e-7 by
// 1.7 rtol, their coarser solutions closer than that.
void floorAtTolerance(PeakReport& e, const PeakReport& p, double rtol) {
    auto atLeast = [rtol](double& error, double value) { error = std::max(error, rtol * std::fabs(value)); };
    atLeast(e.moment, p.moment);
    atLeast(e.peakHeight, p.peakHeight);
    atLeast(e.peakTime, p.peakTime);
    atLeast(e.windowStart, p.windowStart);
    atLeast(e.windowEnd, p.windowEnd);
    atLeast(e.recovery, 1.0);
    for (double& share : e.fraction) atLeast(share, 1.0);
}

// The least error of a time at which the outlet crosses `level`: what the
// BDF may leave the outlet off by there, over the outlet's slope.  IDA
// holds the root mean square of the weighted local errors over all N
// unknowns to 1, which leaves any one of them up to sqrt(N) times its
// weight rtol |c| + atol s.  At a window's end, on a slow tail at 0.01 of
// the feed, the weight is the absolute tolerance's, and the outlet was
// off by some 50 times it (the Langmuir LDF column on 64 elements, 2820
// unknowns) for rtol 1.25e-8 and 1.56e-9 alike.
double crossingFloor(const ColumnRun& run, std::size_t k, double when, double level) {
    const std::vector<double>& t = run.times;
    const std::vector<double>& c = run.outlet[k];
    if (!(when > 0.0) || t.size() < 2) return 0.0;
    // The slope from the samples on either side of the nearest one.
    const std::size_t i = sampleAt(t, when), lo = i > 0 ? i - 1 : i, hi = std::min(i + 1, t.size() - 1);
    const double slope = std::fabs(c[hi] - c[lo]) / (t[hi] - t[lo]);
    const Numerics& n = run.numerics;
    const double offBy = kSafety * std::sqrt(static_cast<double>(run.unknowns)) *
                         (n.relativeTolerance * std::fabs(level) + n.absoluteTolerance * run.absoluteScale);
    return slope > 0.0 ? offBy / slope : 0.0;
}

// Every figure's estimate held to the floor of the reported solution's
// relative tolerance (the BDF's; none for the explicit scheme), and the
// window's ends to what the outlet may be off by where they cross the
// threshold.
void floorEstimates(ColumnResult& result) {
    const Numerics& n = result.run.numerics;
    result.errorFloor = n.integrator == IntegratorKind::Bdf ? kSafety * n.relativeTolerance : 0.0;
    if (!(result.errorFloor > 0.0)) return;
    for (std::size_t k = 0; k < result.errors.size() && k < result.run.peaks.size(); ++k) {
        PeakReport& e = result.errors[k];
        const PeakReport& p = result.run.peaks[k];
        floorAtTolerance(e, p, result.errorFloor);
        if (k < result.thresholds.size()) {
            e.windowStart = std::max(e.windowStart, crossingFloor(result.run, k, p.windowStart, result.thresholds[k]));
            e.windowEnd = std::max(e.windowEnd, crossingFloor(result.run, k, p.windowEnd, result.thresholds[k]));
        }
    }
}

// The error estimate of the reported solution from its two coarser ones,
// in `result.errors` and `result.outletError`: each figure's difference
// to the first coarser solution scaled by the observed ratio, plus what
// its sampling costs it and its mass balance's defect.  `floor`: the
// estimates held to the BDF's floors at once (floorEstimates); a
// refinement to a tolerance does so once the solution reported is known.
// "" or why the estimate is unusable.
std::string estimateColumn(ColumnResult& result, const ColumnCase& c, bool floor) {
    const std::size_t n = c.henry.size();
    // Both coarser outlets on the reported solution's samples.
    ObservedDifferences observed;
    std::vector<std::vector<double>> d1(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::vector<double> u1 = resample(result.coarse[0].times, result.coarse[0].outlet[k], result.run.times);
        const std::vector<double> u2 = resample(result.coarse[1].times, result.coarse[1].outlet[k], result.run.times);
        observed.add(result.run.outlet[k], u1, u2, &d1[k]);
    }
    result.scale = estimateScale(observed.first, observed.second, result.run.numerics);
    result.estimated = true;
    result.errors.clear();
    result.outletError.clear();
    for (std::size_t k = 0; k < n; ++k) {
        PeakReport e = difference(result.run.peaks[k], result.coarse[0].peaks[k], result.scale.factor);
        addFigures(e, result.run.sampling[k]);
        if (k < result.run.balance.size()) e.recovery += std::fabs(result.run.balance[k]);
        result.errors.push_back(std::move(e));
        for (double& v : d1[k]) v *= result.scale.factor;
        result.outletError.push_back(std::move(d1[k]));
    }
    if (floor) floorEstimates(result);
    if (std::string bad = notFiniteResult(result); !bad.empty()) return "the solution is not finite: " + bad;
    return "";
}

// The peak time's tolerance: the tolerance times the time, or where the
// peak is flat, the half-width of the span about the maximum in which the
// outlet lies within the height's tolerance of it (a time no figure of
// the tolerance's size can tell apart from the maximum's).
double peakTimeTolerance(const ColumnRun& run, std::size_t k, double tolerance, double highest) {
    const PeakReport& p = run.peaks[k];
    const std::vector<double>& t = run.times;
    const std::vector<double>& c = run.outlet[k];
    const double level = p.peakHeight - tolerance * highest;
    const std::size_t i = sampleAt(t, p.peakTime);
    if (t.size() < 2 || i >= t.size()) return tolerance * p.peakTime;
    std::size_t lo = i, hi = i;
    while (lo > 0 && c[lo] >= level) --lo;
    while (hi + 1 < t.size() && c[hi] >= level) ++hi;
    const double before = c[lo] < level ? sampledCrossing(t, c, lo + 1, level) : t[lo];
    const double after = c[hi] < level ? sampledCrossing(t, c, hi, level) : t[hi];
    return std::max(tolerance * p.peakTime, 0.5 * (after - before));
}

// How far the estimated errors are from the tolerance: the largest ratio
// of an error to what the tolerance allows it, with the figure's name,
// and the largest ratios of the grid's share, the time tolerances' and the
// sampling's.  An outlet below zero by more than the tolerance allows
// counts as a figure of the grid.
struct ColumnAssessment {
    double worst = 0, grid = 0, time = 0, sampling = 0;
    std::string figure;
};
ColumnAssessment assess(const ColumnResult& r, double tolerance) {
    ColumnAssessment a;
    double highest = 0.0;
    for (const PeakReport& p : r.run.peaks) highest = std::max(highest, p.peakHeight);
    auto consider = [&](double error, double sampling, double time, double allowed, const std::string& name) {
        if (!(allowed > 0.0)) return;
        const double ratio = error / allowed;
        if (ratio > a.worst || a.figure.empty()) a.worst = std::max(a.worst, ratio), a.figure = name;
        a.grid = std::max(a.grid, (error - sampling - time) / allowed);
        a.time = std::max(a.time, time / allowed);
        a.sampling = std::max(a.sampling, sampling / allowed);
    };
    const double points = 0.01 * tolerance;  // a fraction's share of a percentage point
    const PeakReport none;
    for (std::size_t k = 0; k < r.run.peaks.size(); ++k) {
        const PeakReport& p = r.run.peaks[k];
        const PeakReport& e = r.errors[k];
        const PeakReport& s = r.run.sampling[k];
        const PeakReport& t = k < r.timeErrors.size() ? r.timeErrors[k] : none;
        auto share = [&](std::size_t j, const PeakReport& of) { return j < of.fraction.size() ? of.fraction[j] : 0.0; };
        const std::string of = " of " + p.name;
        consider(e.moment, s.moment, t.moment, tolerance * std::fabs(p.moment), "the first moment" + of);
        consider(e.peakHeight, s.peakHeight, t.peakHeight, tolerance * highest, "the peak height" + of);
        consider(e.peakTime, s.peakTime, t.peakTime, peakTimeTolerance(r.run, k, tolerance, highest),
                 "the peak time" + of);
        if (p.windowStart > 0.0) {
            consider(e.windowStart, s.windowStart, t.windowStart, tolerance * p.windowStart, "the window's start" + of);
            consider(e.windowEnd, s.windowEnd, t.windowEnd, tolerance * p.windowEnd, "the window's end" + of);
            if (r.run.peaks.size() > 1)
                for (std::size_t j = 0; j < p.fraction.size(); ++j)
                    consider(e.fraction[j], share(j, s), share(j, t), points,
                             "the share of " + r.run.peaks[j].name + " in the window" + of);
        }
        consider(e.recovery, s.recovery, t.recovery, points, "the recovery" + of);
        double lowest = 0.0;
        for (double v : r.run.outlet[k]) lowest = std::min(lowest, v);
        consider(-lowest, 0.0, 0.0, tolerance * highest, "the outlet of " + p.name + " below zero");
    }
    return a;
}

}  // namespace

namespace {

ColumnResult solveColumnAlone(const ColumnCase& given, const SimContext& context) {
    const auto start = Clock::now();
    // One velocity: a Peclet number is the dispersion u L / Pe.
    ColumnCase c = given;
    c.velocity = columnVelocity(given);
    c.flow = 0.0;
    c.dispersion = dispersionAt(given.dispersion, given.peclet, c.velocity, given.length);
    ColumnResult result;
    const EntryPoints& e = context.entries;
    Setup setup;
    setup.F = (1.0 - c.porosity) / c.porosity;
    result.phaseRatio = setup.F;
    const std::size_t n = c.henry.size();
    if (c.kinetics == KineticsKind::LinearDrivingForce) {
        if (!c.filmRate.empty()) {
            // Rates given: one for every component, or one each.
            result.filmRate.assign(n, c.filmRate[0]);
            for (std::size_t k = 0; k < n && c.filmRate.size() == n; ++k) result.filmRate[k] = c.filmRate[k];
        } else {
            result.error = filmRates(e, c.particleRadius, c.diffusivity, c.viscosity, c.density,
                                     c.velocity, n, result.filmCoefficient, result.filmRate);
            if (!result.error.empty()) return result;
        }
    }
    setup.filmRate = result.filmRate;
    setup.isotherm = makeIsotherm(c.henry, c.isotherm);
    setup.analytic = analyticMoments(c, setup.isotherm, setup.F, result.filmRate);
    setup.endTime = c.endTime;
    if (!(setup.endTime > 0.0))
        for (std::size_t k = 0; k < n; ++k)
            setup.endTime = std::max(setup.endTime, setup.analytic.moment[k] + 0.5 * c.pulse +
                                                        12.0 * setup.analytic.sigma[k]);
    result.endTime = setup.endTime;
    setup.reference = setup.analytic.moment;
    if (!setup.isotherm.linear()) {
        result.reference = MomentReference::None;
        if (n == 1 && c.feed[0] > 0.0) {
            const IdealColumn ideal(setup.isotherm, setup.F, c.length, c.velocity, c.feed[0], c.pulse);
            result.reference = MomentReference::Ideal;
            result.idealFront = ideal.frontTime();
            result.idealFrontHeight = ideal.frontHeight();
            result.idealTail = ideal.tailTime();
            setup.reference[0] = ideal.firstMoment();
        }
    }
    for (double f : c.feed) setup.cref = std::max(setup.cref, f);
    for (std::size_t k = 0; k < n; ++k)
        result.thresholds.push_back(c.threshold > 0.0 ? c.threshold
                                                      : 0.01 * (c.feed[k] > 0.0 ? c.feed[k] : setup.cref));
    setup.thresholds = result.thresholds;

    const bool estimate = c.numerics.estimate;
    const Accuracy& accuracy = c.accuracy;
    if (!(accuracy.tolerance > 0.0) || !estimate) {
        // The reported solution takes about three quarters of the work,
        // the coarser ones the rest.
        result.error = solveOnce(c, c.numerics, setup, context, 0.0, estimate ? kReportedShare : 1.0, result.run);
        if (!result.error.empty()) return result;
        if (std::string bad = notFiniteResult(result); !bad.empty()) {
            result.error = "the solution is not finite: " + bad;
            return result;
        }
        if (estimate) {
            result.error = solveCoarser(c.numerics, [&](int i, const Numerics& level, double from, double to) {
                return solveOnce(c, level, setup, context, from, to, result.coarse[i]);
            });
            if (!result.error.empty()) return result;
            if ((result.error = estimateColumn(result, c, true)).size()) return result;
        }
        result.seconds = secondsSince(start);
        context.control.report(1.0, "done");
        return result;
    }

    // With a tolerance: solve, estimate, and refine what is too coarse.
    // The grid (elements or cells), the time tolerances of the BDF and the
    // sampling of the outlet each have their part of every figure's
    // estimate and are refined on their own: the coarser solutions halve
    // the grid alone, a solution on the same grid at wider tolerances
    // gives the time error (once the grid's part is within the tolerance),
    // and the samples give the sampling's.  With the explicit scheme,
    // whose step follows the grid, the coarser solutions widen both as
    // without a tolerance.  Each refinement of the grid makes the solution
    // refined from the first coarser one of the next, and its first
    // coarser one the second, so that one new solution serves each step.
    AccuracyReport& report = result.accuracy;
    report.requested = true;
    report.tolerance = accuracy.tolerance;
    ColumnCase current = c;
    const bool split = c.numerics.integrator == IntegratorKind::Bdf;
    if (split) {
        // The BDF's global error follows its tolerances only roughly (and
        // the absolute one, on the unloaded parts of the column, reaches
        // the outlet): they start three and four orders below the figures'
        // tolerance, and the time check narrows them further where needed.
        Numerics& n = current.numerics;
        n.relativeTolerance = std::max(kFinestRelativeTolerance, std::min(n.relativeTolerance, 1e-3 * accuracy.tolerance));
        n.absoluteTolerance = std::max(kFinestAbsoluteTolerance, std::min(n.absoluteTolerance, 1e-4 * accuracy.tolerance));
    }
    Numerics (*const coarsen)(const Numerics&) = split ? coarsenedGrid : coarsened;
    // Every solution made on the way; each is used again wherever the next
    // step needs its grid and tolerances.  A coarser solution may come at
    // tolerances wider than the reported one's, or from sparser samples:
    // its difference then holds some of its own time or sampling error,
    // and the estimate errs on the safe side.  With the BDF, where that
    // difference would decide a refinement of the grid, the coarser
    // solutions are made again at the reported one's tolerances and
    // sampling (`exact`), so that the grid's part is the grid's alone
    // (near 1e-6 a time error of the 128-element solution sent the
    // overloaded pulse from 256 to 512 elements).
    std::vector<ColumnRun> made;
    auto coarserMade = [&](const Numerics& want, bool exact) -> const ColumnRun* {
        const ColumnRun* best = nullptr;
        for (const ColumnRun& r : made) {
            if (!sameGrid(r.numerics, want)) continue;
            if (exact ? sameNumerics(r.numerics, want) && r.sampleInterval == current.sampleInterval
                      : r.numerics.relativeTolerance >= want.relativeTolerance &&
                            r.numerics.absoluteTolerance >= want.absoluteTolerance &&
                            (!best || r.numerics.relativeTolerance < best->numerics.relativeTolerance))
                best = &r;
        }
        return best;
    };
    auto exactMade = [&](const Numerics& want, double interval) -> const ColumnRun* {
        for (const ColumnRun& r : made)
            if (sameNumerics(r.numerics, want) && r.sampleInterval == interval) return &r;
        return nullptr;
    };
    double share = 0.0;  // of the progress, done
    for (int attempt = 0;; ++attempt) {
        const double from = share, to = share + 0.5 * (1.0 - share);
        share = to;
        const double reportedEnd = from + 0.6 * (to - from), coarserEnd = from + 0.8 * (to - from);
        // The solution at the current numerics: made already where the
        // step before was the time check of these numerics.
        ColumnRun reported;
        if (const ColumnRun* known = exactMade(current.numerics, current.sampleInterval)) {
            reported = *known;
        } else {
            if ((result.error = solveOnce(current, current.numerics, setup, context, from, reportedEnd, reported))
                    .size())
                return result;
            made.push_back(reported);
        }
        // The estimate and its assessment: the two coarser solutions, and
        // with the BDF, once the grid will do or will after one more
        // refinement, the time tolerances' part from a solution on the same
        // grid at tolerances 8 times tighter (their part hardly changes
        // with the grid, so that it is narrowed with the grid's
        // refinement).  The tighter solution is the one reported, and the
        // whole of its difference to `reported` is its time error: the
        // BDF's error does not follow its tolerances closely enough for a
        // solution at wider ones to bound it (on the LDF column at 1e-5 it
        // stands at 1e-6 of the peak for rtol 1e-8 to 8e-8, and a check at
        // 8e-8 saw a fifth of it); a peak's time, slower still, has
        // kPeakTimeFactor times the difference.  True when every coarser
        // solution shares `reported`'s numerics and sampling.
        auto estimateFrom = [&](bool exact, ColumnAssessment& a) {
            result.run = reported;
            Numerics level = current.numerics;
            bool alike = true;
            for (int i = 0; i < 2; ++i) {
                level = coarsen(level);
                if (const ColumnRun* known = coarserMade(level, exact)) {
                    result.coarse[i] = *known;
                    alike = alike && sameNumerics(known->numerics, level) &&
                            known->sampleInterval == current.sampleInterval;
                    continue;
                }
                const double half = 0.5 * (coarserEnd - reportedEnd);
                if ((result.error = solveOnce(current, level, setup, context, reportedEnd + i * half,
                                              reportedEnd + (i + 1) * half, result.coarse[i]))
                        .size()) {
                    result.error = "a coarser solution for the error estimate failed: " + result.error;
                    return false;
                }
                made.push_back(result.coarse[i]);
                report.saw(result.coarse[i].counts);
            }
            if (std::string bad = notFiniteResult(result); !bad.empty()) {
                result.error = "the solution is not finite: " + bad;
                return false;
            }
            if ((result.error = estimateColumn(result, current, false)).size()) return false;
            result.timeErrors.clear();
            // The floor of the solution reported: `reported`'s, or where a
            // time check follows, the tighter one's.
            a = assess(result, accuracy.tolerance);
            if (!split || a.grid > kToleranceStep) {
                floorEstimates(result);
                a = assess(result, accuracy.tolerance);
                return alike;
            }
            // At the finest tolerances there is no tighter solution: the
            // one at wider tolerances, its whole difference again.
            const Numerics tighter = tightened(current.numerics);
            const bool finest = sameNumerics(tighter, current.numerics);
            const Numerics other = finest ? loosened(current.numerics) : tighter;
            ColumnRun check;
            if (const ColumnRun* known = exactMade(other, result.run.sampleInterval)) {
                check = *known;
            } else {
                if ((result.error = solveOnce(current, other, setup, context, coarserEnd, to, check)).size())
                    return false;
                made.push_back(check);
            }
            report.saw(check.counts);
            // The grid's, the sampling's and the mass balance's parts stand
            // for the tighter solution as for `reported`: the same grid and
            // samples, and a balance no worse.
            if (!finest) std::swap(result.run, check);
            report.timeChecked = true;
            report.timeCheck = check.numerics;
            report.timeCheckSeconds = check.seconds;
            for (std::size_t k = 0; k < result.run.peaks.size(); ++k) {
                PeakReport t = difference(result.run.peaks[k], check.peaks[k], kTimeFactor);
                t.peakTime = estimatedError(kPeakTimeFactor, result.run.peaks[k].peakTime, check.peaks[k].peakTime);
                addFigures(result.errors[k], t);
                result.timeErrors.push_back(t);
                const std::vector<double> u = resample(check.times, check.outlet[k], result.run.times);
                for (std::size_t i = 0; i < u.size(); ++i)
                    result.outletError[k][i] += kTimeFactor * std::fabs(result.run.outlet[k][i] - u[i]);
            }
            floorEstimates(result);
            if (std::string bad = notFiniteResult(result); !bad.empty()) {
                result.error = "the solution is not finite: " + bad;
                return false;
            }
            a = assess(result, accuracy.tolerance);
            return alike;
        };
        // What to refine: each part over its share, or where none is but
        // the whole is, the largest part.
        const bool bdf = current.numerics.integrator == IntegratorKind::Bdf;
        bool grid = false, time = false, sampling = false;
        auto choose = [&](const ColumnAssessment& a) {
            grid = a.grid > 1.0, time = split && a.time > 0.5, sampling = bdf && a.sampling > 0.5;
            if (!grid && !time && !sampling) {
                const double t = split ? a.time : 0.0, s = bdf ? a.sampling : 0.0;
                (a.grid >= t && a.grid >= s ? grid : t >= s ? time : sampling) = true;
            }
        };
        report.saw(result.run.counts);
        ColumnAssessment a;
        const bool alike = estimateFrom(false, a);
        if (!result.error.empty()) return result;
        choose(a);
        if (split && a.worst > 1.0 && grid && !alike) {
            // The grid would be refined on a difference to coarser solutions
            // made at other tolerances or samples: made again alike first.
            estimateFrom(true, a);
            if (!result.error.empty()) return result;
            choose(a);
        }
        RefinementStep step;
        step.numerics = result.run.numerics;
        step.sampleInterval = result.run.sampleInterval;
        step.seconds = result.run.seconds;
        step.worst = a.worst;
        step.figure = a.figure;
        step.grid = a.grid;
        step.time = a.time;
        step.sampling = a.sampling;
        if (report.record(step)) break;
        const Numerics next = grid ? (split ? refinedGrid(current.numerics) : refined(current.numerics))
                                   : current.numerics;
        const Numerics finer = time ? tightened(next) : next;
        // A refinement of the grid costs about four times the solution
        // before it at the same tolerances (twice the unknowns, more
        // steps); one of the time tolerances costs the next time check.
        std::string budget = report.spent(accuracy, secondsSince(start),
                                           grid ? 4.0 * reported.seconds : 1.5 * result.run.seconds);
        if (budget.empty() && grid && !withinGrid(next, 100000))
            budget = "at the finest grid allowed (" + describeNumerics(current.numerics) + ")";
        else if (budget.empty() && !grid && !sampling && sameNumerics(finer, current.numerics))
            budget = "at the finest time tolerances (" + describeNumerics(current.numerics) + ")";
        if (!budget.empty()) {
            report.fallShort(budget);
            break;
        }
        current.numerics = finer;
        if (sampling) current.sampleInterval *= 0.5;
    }
    result.seconds = secondsSince(start);
    context.control.report(1.0, "done");
    return result;
}

}  // namespace

std::vector<std::vector<double>> measuredOutlet(const std::vector<std::vector<double>>& outlet, double noise,
                                                uint64_t seed) {
    // Normal deviates by Box and Muller from the 64-bit Mersenne twister,
    // whose sequence the standard fixes: the same file on every platform.
    std::mt19937_64 random(seed);
    auto uniform = [&random] { return (static_cast<double>(random() >> 11) + 0.5) * 0x1.0p-53; };
    std::vector<std::vector<double>> measured = outlet;
    for (std::vector<double>& component : measured) {
        double highest = 0.0;
        for (double v : component) highest = std::max(highest, std::fabs(v));
        for (std::size_t i = 0; i < component.size(); i += 2) {
            const double radius = std::sqrt(-2.0 * std::log(uniform()));
            const double angle = 6.283185307179586 * uniform();
            component[i] += noise * highest * radius * std::cos(angle);
            if (i + 1 < component.size()) component[i + 1] += noise * highest * radius * std::sin(angle);
        }
    }
    return measured;
}

ColumnResult solveColumn(const ColumnCase& c, const SimContext& context) {
    ColumnResult result = solveColumnAlone(c, context);
    if (result.error.empty() && c.noise > 0.0) result.measured = measuredOutlet(result.run.outlet, c.noise, c.seed);
    return result;
}

}  // namespace morvane::sim
