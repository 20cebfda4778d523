// SPDX-License-Identifier: Apache-2.0
// morvane-sim-convergence: the accuracy and the cost of every method of
// morvane-sim on its two default problems, against converged references
// of its own.  For each method and resolution: the wall-clock time of the
// reported solution and of the run with its error estimate, the true error
// against the reference, the estimate, and whether the estimate covers the
// error.  Prints Markdown tables (docs/morvane-sim.md records a run).
//
//   morvane-sim-convergence [column|smb|all|defaults] [--quick]
//
// `defaults` gives only the errors of the earlier and the present defaults
// of both commands, one line each ("error ..."), for scripts/sim-bench.sh.
// --quick leaves out the slowest rows and references (a check that the
// program runs, not a measurement).
#include <morvane/sim/column.h>
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/library.h>
#include "report.h"
#include <morvane/sim/smb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace morvane::sim;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Sets only the method, the grid and the integrator. Everything else, including the tolerances,
// the CFL number and the estimate switch, keeps the default of Numerics, so a caller that wants no
// estimate must turn it off afterwards.
Numerics fv(int64_t cells, IntegratorKind integrator = IntegratorKind::SspRk3) {
    Numerics n;
    n.method = Method::FiniteVolumes;
    n.cells = cells;
    n.integrator = integrator;
    return n;
}

// Collocation rows are run with the implicit BDF, which is why main refuses to start when that
// integrator is not built in.
Numerics oc(int64_t elements, int64_t points, double rtol, double atol) {
    Numerics n;
    n.method = Method::Collocation;
    n.elements = elements;
    n.points = points;
    n.integrator = IntegratorKind::Bdf;
    n.relativeTolerance = rtol;
    n.absoluteTolerance = atol;
    return n;
}

// Names the settings that tell the rows of a table apart. For finite volumes the absolute
// tolerance is left out, and an integrator other than Bdf is printed as RK3.
std::string shortName(const Numerics& n) {
    if (n.method == Method::FiniteVolumes)
        return "FV " + std::to_string(n.cells) + " cells, " +
               (n.integrator == IntegratorKind::Bdf ? "BDF rtol " + fmt("%g", n.relativeTolerance) : std::string("RK3"));
    return "collocation " + std::to_string(n.elements) + " x " + std::to_string(n.points) + ", " +
           (n.integrator == IntegratorKind::Bdf ? "BDF rtol " + fmt("%g", n.relativeTolerance) +
                                                      " atol " + fmt("%g", n.absoluteTolerance)
                                                : std::string("RK3 cfl ") + fmt("%g", n.cfl));
}

const char* yes(bool b) { return b ? "yes" : "**no**"; }

// ---------------------------------------------------------------------------
// Column

double largestDifference(const ColumnRun& a, const ColumnRun& ref) {
    // The two runs need not share sample times, so the reference is resampled at the times of the
    // run under test before subtracting. The result is in concentration units; callers divide by
    // the peak height. The reference must have an outlet for each component of the run.
    double worst = 0.0;
    for (std::size_t k = 0; k < a.outlet.size(); ++k) {
        const std::vector<double> r = resample(ref.times, ref.outlet[k], a.times);
        for (std::size_t i = 0; i < r.size(); ++i) worst = std::max(worst, std::fabs(a.outlet[k][i] - r[i]));
    }
    return worst;
}

void columnTable(const SimContext& context, bool quick) {
    ColumnCase c;
    std::printf("## Column (defaults of `morvane-sim column`)\n\n");
    // Reference: collocation with many points, tolerances near rounding;
    // a second one with other elements and points says how converged it is.
    c.numerics = quick ? oc(40, 8, 1e-10, 1e-12) : oc(80, 10, 1e-11, 1e-13);
    // The estimate is switched off for both references: the rows are judged by the distance to the
    // first one, and the second serves as its check.
    c.numerics.estimate = false;
    auto t0 = Clock::now();
    const ColumnResult ref = solveColumn(c, context);
    const double refTime = since(t0);
    // Nothing below can be computed without the reference, because its outlet and its peak height
    // enter the errors of each row.
    if (!ref.error.empty()) {
        std::printf("reference failed: %s\n", ref.error.c_str());
        return;
    }
    c.numerics = quick ? oc(30, 10, 1e-10, 1e-12) : oc(60, 12, 1e-11, 1e-13);
    c.numerics.estimate = false;
    const ColumnResult ref2 = solveColumn(c, context);
    double height = 0.0;
    // One scale for both components: the highest peak of the reference. A component with a small
    // peak is therefore not judged by its own height, and errors of different components can be
    // compared directly.
    for (const PeakReport& p : ref.run.peaks) height = std::max(height, p.peakHeight);
    std::printf("Reference: %s (%.1f s); against %s it differs by %.1e of the peak height.\n\n",
                shortName(ref.run.numerics).c_str(), refTime, shortName(ref2.run.numerics).c_str(),
                largestDifference(ref2.run, ref.run) / height);
    std::printf("Errors are the largest difference of the outlet (both components, every sample)\n"
                "from the reference, relative to the highest peak (%.6f mol/m3); the estimate is\n"
                "the largest estimated error of the outlet on the same scale.\n\n", height);
    std::printf("| method | time [s] | with estimate [s] | outlet error | estimate | covers | "
                "peak height error | first moment error [s] |\n|---|---|---|---|---|---|---|---|\n");
    // The rows vary one thing at a time: cells or elements at fixed tolerances, then relative and
    // absolute tolerance at a fixed grid. The order here is the order of the printed table.
    std::vector<Numerics> rows;
    for (int64_t n : {100, 200, 400, 800}) rows.push_back(fv(n));
    if (!quick) rows.push_back(fv(1600));
    rows.push_back(fv(400, IntegratorKind::Bdf));
    for (int64_t e : {10, 20, 40, 80}) rows.push_back(oc(e, 6, 1e-7, 1e-9));
    for (int64_t e : {8, 16, 32}) rows.push_back(oc(e, 10, 1e-8, 1e-9));
    for (double rtol : {1e-5, 1e-6, 1e-7}) rows.push_back(oc(20, 10, rtol, 1e-7));
    rows.push_back(oc(20, 12, 1e-6, 1e-7));
    for (double atol : {1e-6, 1e-7, 1e-8}) rows.push_back(oc(16, 12, 1e-6, atol));
    rows.push_back(oc(16, 12, 1e-8, 1e-9));
    // The default must stay the last row, since the loop recognises it by its position and not by
    // its settings.
    rows.push_back(ColumnCase::defaultColumnNumerics());
    // Iterating by reference matters: the address of n is compared with that of the last element
    // below, and a copy would never match.
    for (const Numerics& n : rows) {
        // Quick mode drops the 800-cell row here; the 1600-cell one was not added in the first
        // place. The 400-cell rows stay, with RK3 and with BDF.
        if (quick && n.method == Method::FiniteVolumes && n.cells > 400) continue;
        c.numerics = n;
        const ColumnResult r = solveColumn(c, context);
        if (!r.error.empty()) {
            std::printf("| %s | failed: %s |\n", shortName(n).c_str(), r.error.c_str());
            continue;
        }
        const double error = largestDifference(r.run, ref.run) / height;
        // The worst estimate over components and samples, on the same scale as the true error, so
        // that the two columns can be compared. They may come from different samples: the row asks
        // whether the largest estimate covers the largest error, not whether it does so at each
        // time.
        double estimate = 0.0;
        for (const auto& e : r.outletError)
            for (double v : e) estimate = std::max(estimate, v / height);
        double heightError = 0.0, momentError = 0.0;
        // Peaks are paired with those of the reference by index, so both runs must report them in
        // the same order and the reference must have at least as many.
        for (std::size_t k = 0; k < r.run.peaks.size(); ++k) {
            heightError = std::max(heightError, std::fabs(r.run.peaks[k].peakHeight - ref.run.peaks[k].peakHeight) / height);
            momentError = std::max(momentError, std::fabs(r.run.peaks[k].moment - ref.run.peaks[k].moment));
        }
        // Compares addresses, so another row with identical settings is not labelled as the
        // default.
        const bool isDefault = &n == &rows.back();
        // The first time is that of the reported solution alone, the second that of the whole call
        // with its error estimate. An estimate of 2e-5 covers an error of 1e-5; equality counts as
        // covered too.
        std::printf("| %s%s | %.3f | %.3f | %.2e | %.2e | %s | %.2e | %.2e |\n", shortName(n).c_str(),
                    isDefault ? " (default)" : "", r.run.seconds, r.seconds, error, estimate,
                    yes(estimate >= error), heightError, momentError);
        // Flushes row by row, so that a long run shows its progress even when the output goes to a
        // file or a pipe.
        std::fflush(stdout);
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Simulated moving bed

void smbTable(const SimContext& context, bool quick) {
    SmbCase m;
    std::printf("## Simulated moving bed (defaults of `morvane-sim smb`)\n\n");
    m.numerics = quick ? oc(8, 8, 1e-9, 1e-11) : oc(16, 8, 1e-10, 1e-12);
    m.numerics.estimate = false;
    // The reference is solved directly for the cyclic steady state instead of being marched cycle
    // by cycle, so no remainder of the start-up transient is mixed into the errors of the rows.
    m.steady = SteadyMethod::Direct;
    m.newtonTolerance = 1e-9;
    auto t0 = Clock::now();
    const SmbResult ref = solveSmb(m, context);
    const double refTime = since(t0);
    if (!ref.error.empty()) {
        std::printf("reference failed: %s\n", ref.error.c_str());
        return;
    }
    // The last cycle stands for the steady state. This is a reference into ref, which therefore
    // has to live until the table is done.
    const SmbCycle& R = ref.run.cycles.back();
    std::string check;
    // The second solution changes only the numerics and keeps the direct method and the Newton
    // tolerance set above. If it fails, check stays empty and the printed sentence simply ends
    // without the comparison.
    if (!quick) {
        m.numerics = oc(12, 10, 1e-10, 1e-12);
        const SmbResult ref2 = solveSmb(m, context);
        if (ref2.error.empty())
            check = "; against collocation 12 x 10 (same tolerances) it differs by " +
                    fmt("%.1e", 100.0 * std::fabs(ref2.run.cycles.back().extractPurity - R.extractPurity)) +
                    " pp in extract purity and " +
                    fmt("%.1e", 100.0 * std::fabs(ref2.run.cycles.back().raffinateRecovery - R.raffinateRecovery)) +
                    " pp in raffinate recovery";
    }
    std::printf("Reference: the cyclic steady state solved directly (residual below 1e-9 of the\n"
                "feed), %s (%.1f s): extract purity %.9f %%, raffinate purity %.9f %%,\n"
                "extract recovery %.9f %%, raffinate recovery %.9f %%%s.\n\n",
                shortName(ref.run.numerics).c_str(), refTime, 100.0 * R.extractPurity,
                100.0 * R.raffinatePurity, 100.0 * R.extractRecovery, 100.0 * R.raffinateRecovery,
                check.c_str());
    std::printf("Errors in percentage points against the reference's steady state; a transient\n"
                "row is the last cycle it ran.\n\n");
    std::printf("| method | steady state | time [s] | with estimate [s] | extract purity error | "
                "estimate | raffinate recovery error | estimate | covers |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    // One line of the table. A cssTolerance of 0 means that the default of the case is kept; the
    // direct rows use this. The note is printed as it stands, so it has to agree with the other
    // fields.
    struct Row {
        Numerics numerics;
        SteadyMethod steady;
        double cssTolerance;
        const char* note;
    };
    std::vector<Row> rows;
    for (int64_t n : {20, 40, 80, 160})
        rows.push_back({fv(n), SteadyMethod::Transient, 1e-9, "transient to 1e-9"});
    // Same grid as the 40-cell row above but with a looser stopping tolerance, which separates the
    // error of stopping early from the error of the grid.
    rows.push_back({fv(40), SteadyMethod::Transient, 1e-5, "transient to 1e-5 (the earlier default)"});
    for (int64_t e : {2, 3, 4, 6, 8})
        rows.push_back({oc(e, 6, 1e-7, 1e-9), SteadyMethod::Direct, 0, "direct"});
    rows.push_back({oc(2, 8, 1e-7, 1e-9), SteadyMethod::Direct, 0, "direct"});
    rows.push_back({oc(4, 8, 1e-8, 1e-10), SteadyMethod::Direct, 0, "direct"});
    // The default numerics appear twice, with the transient and with the direct method, so the
    // pair shows what the steady-state method alone changes in time and error.
    rows.push_back({SmbCase::defaultSmbNumerics(), SteadyMethod::Transient, 1e-5, "transient to 1e-5"});
    rows.push_back({SmbCase::defaultSmbNumerics(), SteadyMethod::Direct, 0, "direct (default)"});
    for (const Row& row : rows) {
        if (quick && row.numerics.method == Method::FiniteVolumes && row.numerics.cells > 40) continue;
        SmbCase s;
        s.numerics = row.numerics;
        s.steady = row.steady;
        // Starting from a fresh SmbCase, only a positive tolerance replaces the default, so the
        // direct rows do not ask for a tolerance of zero.
        if (row.cssTolerance > 0.0) s.cssTolerance = row.cssTolerance;
        // A high limit on cycles gives the transient rows room to meet the 1e-9 tolerance. The
        // number of cycles actually run is added to the note below.
        s.maxCycles = 400;
        const SmbResult r = solveSmb(s, context);
        if (!r.error.empty()) {
            std::printf("| %s | %s | failed: %s |\n", shortName(row.numerics).c_str(), row.note, r.error.c_str());
            continue;
        }
        const SmbCycle& c = r.run.cycles.back();
        // summaryError has the type of a cycle, but its fields hold the estimated errors of the
        // quantities they are named after. They are fractions, hence the factor of 100 to
        // percentage points.
        const SmbCycle& e = r.summaryError;
        // Purity and recovery are fractions: 0.9950 against 0.9948 is an error of 0.02 percentage
        // points.
        const double ep = 100.0 * std::fabs(c.extractPurity - R.extractPurity);
        const double rr = 100.0 * std::fabs(c.raffinateRecovery - R.raffinateRecovery);
        std::string steady = row.note;
        if (row.steady == SteadyMethod::Transient) steady += ", " + std::to_string(r.run.cycles.size()) + " cycles";
        // The last column says yes only if both estimates, that of extract purity and that of
        // raffinate recovery, reach their true errors.
        std::printf("| %s | %s | %.2f | %.2f | %.2e | %.1e | %.2e | %.1e | %s |\n",
                    shortName(row.numerics).c_str(), steady.c_str(), r.run.seconds, r.seconds, ep,
                    100.0 * e.extractPurity, rr, 100.0 * e.raffinateRecovery,
                    yes(100.0 * e.extractPurity >= ep && 100.0 * e.raffinateRecovery >= rr));
        std::fflush(stdout);
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------
// Shocks and dispersed waves of a Langmuir column against equilibrium theory

// The langmuir-shock column with the given pulse, dispersion and numerics.
ColumnCase langmuirColumn(double pulse, double dispersion, const Numerics& numerics) {
    // The named case has to be applied first, because the assignments after it replace some of its
    // values. The run lasts 450 s beyond the pulse, so a pulse of 100 s ends at 550 s and one of
    // 20 s at 470 s.
    ColumnCase c;
    applyColumnCase("langmuir-shock", c);
    c.dispersion = dispersion;
    c.pulse = pulse;
    c.endTime = pulse + 450.0;
    c.numerics = numerics;
    c.numerics.estimate = false;
    return c;
}

void shockTable(const SimContext& context, bool quick) {
    std::printf("## Shocks and dispersed waves (single-component Langmuir column)\n\n");
    std::printf("Errors against the ideal column of equilibrium theory: L1 is the integral of\n"
                "|c - c_ideal| dt over the outlet, relative to the amount fed (c_F t_p); front is\n"
                "the time at which the outlet first reaches half the ideal front's height, less\n"
                "the ideal front's arrival; overshoot is max(c) / c_F - 1; turns counts the\n"
                "changes of direction of the outlet (1: a single peak, no new extremum) and\n"
                "reversal is the largest of them, relative to c_F.\n\n");
    struct Pulse {
        double length;
        const char* name;
    } pulses[] = {{100.0, "pulse of 100 s (shock, plateau, dispersed rear)"},
                  {20.0, "pulse of 20 s (the rear overtakes the shock)"}};
    // Each grid has twice the cells of the one before. The order computed below relies on this
    // factor of two, so a grid added here must keep it.
    std::vector<int64_t> cells{100, 200, 400, 800};
    if (!quick) cells.push_back(1600);
    std::vector<double> dispersions{1e-7, 1e-8, 1e-9, 0.0};
    if (quick) dispersions = {1e-8, 0.0};
    for (const Pulse& pulse : pulses) {
        // Only the physical data of this case are used, to build the ideal column. The grid of 100
        // cells is a placeholder and is never solved.
        const ColumnCase base = langmuirColumn(pulse.length, 0.0, fv(100));
        // The second argument is the phase ratio, solid volume over fluid volume: a porosity of
        // 0.4 would give 0.6 / 0.4 = 1.5.
        const IdealColumn ideal(makeIsotherm(base.henry, base.isotherm), (1.0 - base.porosity) / base.porosity,
                                base.length, base.velocity, base.feed[0], base.pulse);
        std::printf("### %s\n\nIdeal front %.4f mol/m3 at %.3f s, dispersed rear ending at %.3f s, "
                    "first moment %.4f s.\n\n", pulse.name, ideal.frontHeight(), ideal.frontTime(),
                    ideal.tailTime(), ideal.firstMoment());
        std::printf("| D [m2/s] | Pe | cells | time [s] | L1 error | order | front [s] | overshoot | turns | reversal |\n"
                    "|---|---|---|---|---|---|---|---|---|---|\n");
        for (double D : dispersions) {
            // Reset for each dispersion, so the coarsest grid has no order and an error is never
            // compared with one from another dispersion.
            double previous = 0.0;
            for (int64_t n : cells) {
                const ColumnCase c = langmuirColumn(pulse.length, D, fv(n));
                const ColumnResult r = solveColumn(c, context);
                if (!r.error.empty()) {
                    std::printf("| %g | | %lld | failed: %s |\n", D, static_cast<long long>(n), r.error.c_str());
                    continue;
                }
                const std::vector<double>& out = r.run.outlet[0];
                // The area between the computed and the ideal outlet, divided by the amount fed
                // per unit of flow, which makes the two pulse lengths comparable. With D above
                // zero it also contains the real spreading by dispersion, so it need not go to
                // zero as the grid is refined.
                const double l1 = ideal.distance(r.run.times, out) / (c.feed[0] * c.pulse);
                const double top = *std::max_element(out.begin(), out.end());
                // The observed order: if doubling the cells takes the error from 4e-2 to 2e-2, the
                // ratio is 2 and the order 1.00; a fall to 1e-2 would give 2.00.
                const std::string order = previous > 0.0 ? fmt("%.2f", std::log2(previous / l1)) : "";
                previous = l1;
                // The Peclet number is velocity times length over D, printed as inf without
                // dispersion. The strings made by fmt live until the call ends, so passing their
                // c_str() is valid. Direction changes get a threshold of 1e-12 of the feed, which
                // keeps rounding noise from being counted as turns.
                std::printf("| %s | %s | %lld | %.2f | %.2e | %s | %+.3f | %.1e | %d | %.0e |\n",
                            D > 0.0 ? fmt("%g", D).c_str() : "0", D > 0.0 ? fmt("%g", c.velocity * c.length / D).c_str() : "inf",
                            static_cast<long long>(n), r.run.seconds, l1, order.c_str(),
                            ideal.arrival(r.run.times, out) - ideal.frontTime(), top / c.feed[0] - 1.0,
                            directionChanges(out, 1e-12 * c.feed[0]), largestReversal(out) / c.feed[0]);
                std::fflush(stdout);
            }
        }
        std::printf("\n");
    }
}

// ---------------------------------------------------------------------------
// The simulated moving bed against the region of complete separation

// Operating points of the binaphthol case (competitive Langmuir) on lines
// across three edges of its region, from inside to outside, with the
// detailed model nearer and nearer the ideal one: the impurity of the
// product that the edge protects goes to zero inside and stays outside.
void regionTable(const SimContext& context, bool quick) {
    SmbCase base;
    applySmbCase("binaphthol", base);
    // The region is computed once from the unmodified case. The probes take their edges from it,
    // and the levels below change only kinetics, dispersion, film rate and numerics.
    const SeparationRegion R = regionOf(base);
    std::printf("## The simulated moving bed against the region of complete separation\n\n");
    std::printf("The binaphthol case (competitive Langmuir): a = (%.4f, %.4f), b = (%.4f, %.4f), "
                "w = (%.4f, %.4f), r = (%.4f, %.4f); m1 = 4.5, m4 = 2.3.  Each row gives the "
                "impurity (100 %% - purity) of the product that the edge protects, in %%, at "
                "points a distance s outside the edge (s < 0: inside), the cyclic steady state "
                "solved directly with finite volumes (Koren) and the explicit scheme (* where "
                "it was not found to --newton-tol); then where that impurity would reach "
                "0.1 %% (linear in s between the points).\n\n",
                R.a.m2, R.a.m3, R.b.m2, R.b.m3, R.w.m2, R.w.m3, R.r.m2, R.r.m3);
    // A line through one edge of the region. One of m2 and m3 is held at fixed while the other
    // moves through edge; direction is the sign that makes a positive s lie outside.
    struct Probe {
        const char* name;
        bool alongM2;  // the point moves in m2 (else in m3)
        double fixed, edge, direction;
        bool extract;  // whose purity the edge protects
    };
    // The first edge is a lower bound on m2, so outside means a smaller m2 and the direction is
    // -1. The other two are upper bounds on m3, so their direction is +1.
    const Probe probes[] = {
        {"line w-b at m3 = 2.95 (B reaches the extract)", true, 2.95, R.m2Min(2.95), -1.0, true},
        {"line w-r at m2 = 2.8 (A reaches the raffinate)", false, 2.8, R.m3Max(2.8), 1.0, false},
        {"curve r-a at m2 = 3.3 (A reaches the raffinate)", false, 3.3, R.m3Max(3.3), 1.0, false},
    };
    // (Just outside an edge a front creeps through a zone for tens of
    // cycles, and the steady state is slow to find: s = +0.01 is left out.)
    const std::vector<double> offsets{-0.08, -0.04, -0.02, 0.0, 0.02, 0.04};
    // How close the model is to the ideal one. A filmRate of 0 marks the equilibrium levels and
    // leaves the film rate of the case untouched.
    struct Level {
        KineticsKind kinetics;
        double dispersion;
        int64_t cells;
        double filmRate;
    };
    // Cells increase as dispersion falls, so that the numerical spreading shrinks along with the
    // physical one instead of hiding it.
    std::vector<Level> levels{{KineticsKind::Equilibrium, 1e-7, 10, 0.0},
                              {KineticsKind::Equilibrium, 3e-8, 20, 0.0}};
    if (!quick) {
        levels.push_back({KineticsKind::Equilibrium, 1e-8, 40, 0.0});
        // These two share dispersion and grid and differ only in the film rate, so they show the
        // effect of mass transfer by itself.
        for (double k : {2.0, 8.0}) levels.push_back({KineticsKind::LinearDrivingForce, 1e-8, 20, k});
    }
    for (const Probe& p : probes) {
        std::printf("### %s: the edge at %s = %.4f\n\n| model | cells |", p.name, p.alongM2 ? "m2" : "m3", p.edge);
        for (double s : offsets) std::printf(" s = %+.2f |", s);
        std::printf(" 0.1 %% at s = | time [s] |\n|---|---|");
        // Closes the header separator: one cell for each offset plus two for the crossing and the
        // time. With six offsets that is eight, after the two already printed for model and cells.
        for (std::size_t i = 0; i <= offsets.size() + 1; ++i) std::printf("---|");
        std::printf("\n");
        for (const Level& level : levels) {
            // Started once per level, so the time in the last column covers all the points of the
            // row.
            const auto started = Clock::now();
            // A fresh copy for each level, so that a film rate set for one level cannot carry over
            // to the next.
            SmbCase m = base;
            m.kinetics = level.kinetics;
            m.dispersion = level.dispersion;
            if (level.filmRate > 0.0) m.filmRate = {level.filmRate};
            m.numerics = fv(level.cells);
            m.numerics.estimate = false;
            m.steady = SteadyMethod::Direct;
            std::printf("| %s D = %g m2/s | %lld |",
                        level.filmRate > 0.0 ? ("ldf, kf a = " + fmt("%g", level.filmRate) + " 1/s,").c_str() : "edm,",
                        level.dispersion, static_cast<long long>(level.cells));
            std::vector<double> impurity;
            for (double s : offsets) {
                // With direction -1 and s = -0.04 the point lies at edge + 0.04, inside a lower
                // bound. With direction +1 the same s gives edge - 0.04, inside an upper bound.
                const double at = p.edge + p.direction * s;
                // The values are m1 to m4 in order. Given all four, smbFlows derives the flows
                // from them and not from the flows of the case. The outer two stay at 4.5 and 2.3,
                // so only the tested edge is crossed.
                m.mValues = {4.5, p.alongM2 ? at : p.fixed, p.alongM2 ? p.fixed : at, 2.3};
                const SmbResult r = solveSmb(m, context);
                if (!r.error.empty() || r.run.cycles.empty()) {
                    std::printf(" failed |");
                    // The placeholder keeps impurity aligned with offsets. Comparisons with NaN
                    // are false, so the search below finds no crossing next to a failed point.
                    impurity.push_back(NAN);
                    continue;
                }
                const SmbCycle& c = r.run.cycles.back();
                // Takes the purity of the product the edge protects: the extract for the line
                // where B gets into it, the raffinate for the two where A does.
                impurity.push_back(100.0 * (1.0 - (p.extract ? c.extractPurity : c.raffinatePurity)));
                std::printf(" %.2g%s |", impurity.back(), r.run.steady ? "" : "*");
                std::fflush(stdout);
            }
            std::string crossing = "-";
            for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
                if (impurity[i] < 0.1 && impurity[i + 1] >= 0.1) {
                    // Linear interpolation between the two points around 0.1 %. With 0.04 at s = 0
                    // and 0.19 at s = 0.02 it gives 0.02 * 0.06 / 0.15 = +0.008. The divisor is
                    // positive because the condition puts the first point below the limit and the
                    // second at or above it. If there are several such pairs, the last one is
                    // printed; if there is none, the dash stays.
                    const double s = offsets[i] + (offsets[i + 1] - offsets[i]) * (0.1 - impurity[i]) /
                                                      (impurity[i + 1] - impurity[i]);
                    crossing = fmt("%+.3f", s);
                }
            std::printf(" %s | %.0f |\n", crossing.c_str(), since(started));
        }
        std::printf("\n");
    }
}

// The errors of the earlier defaults (finite volumes, explicit scheme, the
// transient for the loop) and of the present ones.
void defaultsErrors(const SimContext& context) {
    ColumnCase c;
    // The same reference as in the full column table, so these errors can be set beside its rows.
    // There is no quick variant here.
    c.numerics = oc(80, 10, 1e-11, 1e-13);
    c.numerics.estimate = false;
    const ColumnResult ref = solveColumn(c, context);
    double height = 0.0;
    for (const PeakReport& p : ref.run.peaks) height = std::max(height, p.peakHeight);
    c.numerics = fv(400);
    c.numerics.estimate = false;
    const ColumnResult before = solveColumn(c, context);
    // Replacing the whole Numerics also undoes the estimate switch set to false above. This run
    // needs the default setting because its outletError is read next.
    c.numerics = ColumnCase::defaultColumnNumerics();
    const ColumnResult now = solveColumn(c, context);
    double estimate = 0.0;
    for (const auto& e : now.outletError)
        for (double v : e) estimate = std::max(estimate, v / height);
    // The lines start with the word error and keep a fixed order of numbers because a script reads
    // them; a change of wording or order has to be made there as well.
    std::printf("error column earlier %.3e now %.3e estimate %.3e (largest outlet difference / peak height)\n",
                largestDifference(before.run, ref.run) / height, largestDifference(now.run, ref.run) / height,
                estimate);
    SmbCase m;
    m.numerics = oc(16, 8, 1e-10, 1e-12);
    m.numerics.estimate = false;
    m.steady = SteadyMethod::Direct;
    m.newtonTolerance = 1e-9;
    // Copied by value, since the result is a temporary and a reference into its cycles would
    // dangle after this statement.
    const SmbCycle R = solveSmb(m, context).run.cycles.back();
    SmbCase old;
    old.numerics = fv(40);
    old.numerics.estimate = false;
    old.steady = SteadyMethod::Transient;
    const SmbCycle b = solveSmb(old, context).run.cycles.back();
    // An untouched SmbCase is the present default, estimate included. The whole result is kept
    // because both its last cycle and its summaryError are used below.
    const SmbResult present = solveSmb(SmbCase{}, context);
    const SmbCycle& n = present.run.cycles.back();
    const SmbCycle& e = present.summaryError;
    std::printf("error smb earlier %.3e %.3e now %.3e %.3e estimate %.3e %.3e "
                "(extract purity, raffinate recovery; percentage points)\n",
                100.0 * std::fabs(b.extractPurity - R.extractPurity),
                100.0 * std::fabs(b.raffinateRecovery - R.raffinateRecovery),
                100.0 * std::fabs(n.extractPurity - R.extractPurity),
                100.0 * std::fabs(n.raffinateRecovery - R.raffinateRecovery), 100.0 * e.extractPurity,
                100.0 * e.raffinateRecovery);
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "all";
    bool quick = false;
    // The arguments may come in any order, and if several tables are named the last one wins. An
    // unknown word ends the program with code 2, while the failures further down return 1.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") quick = true;
        else if (a == "column" || a == "smb" || a == "all" || a == "defaults" || a == "shock" || a == "region")
            which = a;
        else {
            std::fprintf(stderr, "usage: morvane-sim-convergence [column|smb|shock|region|all|defaults] [--quick]\n");
            return 2;
        }
    }
    // Checked before the library is loaded, so a build that cannot run the references stops at
    // once with a clear message and not in the middle of a table.
    if (!implicitIntegratorAvailable()) {
        std::fprintf(stderr, "morvane-sim-convergence: built without SUNDIALS; the references need the BDF\n");
        return 1;
    }
    // Declared before the entry points that are resolved from it, so it is destroyed after them
    // and the library stays loaded while the tables run.
    Library library;
    std::string tried;
    if (!loadFirst(library, librarySearchPath(""), tried)) {
        std::fprintf(stderr, "morvane-sim-convergence: cannot load the Morvane library\n");
        return 1;
    }
    EntryPoints entries;
    entries.resolve(library);
    const RunControl control;
    const SimContext context{entries, control};
    // These errors are computed the same way with or without --quick.
    if (which == "defaults") {
        defaultsErrors(context);
        return 0;
    }
    // The shock and region tables run only when asked for by name; "all" means the column and the
    // moving-bed table.
    if (which == "shock") {
        shockTable(context, quick);
        return 0;
    }
    if (which == "region") {
        regionTable(context, quick);
        return 0;
    }
    // Only column, smb and all get this far, so each test leaves out the one choice that excludes
    // its table, and all runs both.
    if (which != "smb") columnTable(context, quick);
    if (which != "column") smbTable(context, quick);
    return 0;
}
