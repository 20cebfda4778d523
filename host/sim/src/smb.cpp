// SPDX-License-Identifier: Apache-2.0
// The simulated moving bed.
//
// The loop has one port at the inlet of each column, numbered along the
// flow.  The library says where the real ports stand in each switch
// interval of a cycle (PortSchedule: SU55IF_PRTSWTCH, SU55IF_PCNTMP,
// SU55IF_PRTZN, SU55IF_ACTREC); from that layout follow the flow through
// every column and the mixing at every node (nodeMixing).  Between switches
// the loop is one system of equations (LoopSystem) integrated over the
// interval; the products are the outlet integrals of the columns that the
// extract and raffinate ports draw from, summed into cycles by
// CycleAccount.
//
// Cyclic steady state.  The ports move by one column at each switch, so at
// the cyclic steady state the profile at the start of an interval is the
// profile at its end turned back by one column:
//   x = R(Phi(x)),  (R y)_j = y_(j+1),
// with Phi the interval of the first layout.  The transient method applies
// R Phi (in the turning frame of the ports) until the change is small; the
// direct one solves the fixed point by Newton's method with GMRES, where a
// linear isotherm makes Phi affine: its derivative is the interval
// integrated with no feed, and one Newton step is exact.
#include <morvane/sim/smb.h>

#include <morvane/sim/process_system.h>
#include <morvane/sim/text.h>
#include <morvane/sim/steady.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace morvane::sim {

std::vector<std::string> missingForSmb(const EntryPoints& e, const SmbCase& m) {
    std::vector<std::string> missing;
    if (m.numerics.method == Method::FiniteVolumes && !e.flxlmtre) missing.emplace_back("SU55IF_FLXLMTRE");
    if (m.numerics.method == Method::Collocation && !e.colMat) missing.emplace_back("SU55IF_COL_MAT");
    if (!e.prtswtch) missing.emplace_back("SU55IF_PRTSWTCH");
    if (!e.pcntmp) missing.emplace_back("SU55IF_PCNTMP");
    if (!e.prtzn) missing.emplace_back("SU55IF_PRTZN");
    if (!e.actrec) missing.emplace_back("SU55IF_ACTREC");
    if (!e.fraccalc) missing.emplace_back("SU55IF_FRACCALC");
    if (m.kinetics == KineticsKind::LinearDrivingForce && m.filmRate.empty() && !e.pfilmmtc)
        missing.emplace_back("PFILMMTC");
    return missing;
}

// At a cyclic steady state what leaves by extract and raffinate over an
// interval (or a cycle) is what was fed: the bed holds the same.  The
// criterion on the change of the profile alone cannot tell a bed that is
// still filling slowly: with a switch time of a hundredth of a second, or a
// component held a million times more strongly than it is carried, an
// interval changes the profile by less than the tolerance while nothing
// has yet come out (products / fed - 1 = -1).  The change a tolerance
// allows moves the loop's inventory by the tolerance times its holdup,
// large against the feed where the feed flow is small (m3 near m2): the
// named cases give |products / fed - 1| from 2e-7 to 1.3e-5 at the default
// tolerances, and the points of the default scan next to the diagonal
// m2 = m3 up to 3e-5 (direct, newton-tol 1e-6) and 3e-4 (transient,
// css-tol 1e-5): some 30 times the tolerance.  So the bound is a hundred
// times the tolerance, not below 1e-3 (0.1 % of the feed not accounted
// for by the products; 1e-3 at the default tolerances of both methods,
// thirty times the closure of a direct solve near the diagonal, three
// times that of a transient one, which runs on until it meets it) and not
// above 0.1 (a bed that keeps a tenth of its feed is filling whatever the
// tolerance asks).
double productClosureBound(double tolerance) {
    constexpr double kPerTolerance = 100.0, kFloor = 1e-3, kCeiling = 0.1;
    return std::min(kCeiling, std::max(kFloor, kPerTolerance * tolerance));
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

double columnVolume(const SmbCase& m) { return 0.25 * kPi * m.diameter * m.diameter * m.length; }

// The first of the named figures that is not finite: "the extract purity
// is nan" and the like; "" when all are.
using Figures = std::vector<std::pair<std::string, double>>;
std::string firstNotFinite(const Figures& figures) {
    for (const auto& [name, value] : figures)
        if (!std::isfinite(value)) return name + " is " + fmt("%g", value);
    return "";
}

// The figures of a row of the accounting, by name, for the check that
// all are finite.
Figures cycleFigures(const SmbCycle& c, const SmbCase& m) {
    Figures f{{"the extract purity", c.extractPurity},
              {"the raffinate purity", c.raffinatePurity},
              {"the extract recovery", c.extractRecovery},
              {"the raffinate recovery", c.raffinateRecovery}};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string& name = m.names[k];
        f.emplace_back("the amount of " + name + " in the extract", c.extractAmount[k]);
        f.emplace_back("the amount of " + name + " in the raffinate", c.raffinateAmount[k]);
        f.emplace_back("the amount of " + name + " fed", c.fed[k]);
        f.emplace_back("the change of the bed's " + name, c.inventoryChange[k]);
    }
    f.emplace_back("the mass balance", c.balanceError);
    f.emplace_back("products / fed - 1", c.productClosure);
    f.emplace_back("the change of the profile", c.change);
    return f;
}

// "" when the products of the row carry what was fed over it to within
// `bound` (every component fed); else how much they carry, of the
// component furthest off, and what that says of the bed.
std::string closureShortfall(const SmbCycle& c, const SmbCase& m, double bound, const std::string& over) {
    double worst = 0.0;
    std::size_t which = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        if (!(c.fed[k] > 0.0)) continue;
        const double closure = (c.extractAmount[k] + c.raffinateAmount[k]) / c.fed[k] - 1.0;
        if (std::fabs(closure) > std::fabs(worst)) {
            worst = closure;
            which = k;
        }
    }
    if (std::fabs(worst) <= bound) return "";
    // What the products carry, in per cent of the feed; an empty outlet's
    // integration noise (amounts a little below zero) is none.
    double carried = 100.0 * (1.0 + worst);
    if (carried < 5e-3) carried = 0.0;
    return "the products carry " + fmt("%.4g", carried) + " % of the " + m.names[which] + " fed over " +
           over + ": the bed is still " + (worst < 0.0 ? "filling" : "giving up what it holds") +
           " (products / fed - 1 = " + fmt("%+.1e", worst) + ", bound " + fmt("%g", bound) + ")";
}

}  // namespace

SmbFlows smbFlows(const SmbCase& m) {
    SmbFlows f{};
    const double V = columnVolume(m), eps = m.porosity, ts = m.switchTime;
    if (m.mValues.size() == 4) {
        for (int j = 0; j < 4; ++j) f.zone[j] = (m.mValues[j] * V * (1.0 - eps) + V * eps) / ts;
        f.extract = f.zone[0] - f.zone[1];
        f.feed = f.zone[2] - f.zone[1];
        f.raffinate = f.zone[2] - f.zone[3];
        f.desorbent = f.zone[0] - f.zone[3];
    } else {
        f.desorbent = m.flowDesorbent;
        f.extract = m.flowExtract;
        f.feed = m.flowFeed;
        f.raffinate = m.flowRaffinate;
        f.zone[0] = m.flowZone1;
        f.zone[1] = f.zone[0] - f.extract;
        f.zone[2] = f.zone[1] + f.feed;
        f.zone[3] = f.zone[2] - f.raffinate;
    }
    const double area = 0.25 * kPi * m.diameter * m.diameter;
    for (int j = 0; j < 4; ++j) {
        // Flow-rate ratio of the zone: net fluid flow over the solid flow of
        // the equivalent true moving bed.
        f.m[j] = (f.zone[j] * ts - V * eps) / (V * (1.0 - eps));
        f.velocity[j] = f.zone[j] / (area * eps);
    }
    return f;
}

SeparationRegion regionOf(const SmbCase& m) {
    return separationRegion(makeIsotherm(m.henry, m.isotherm), m.feed);
}

Production productionOf(const SmbCase& m, const SmbResult& r) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const SmbCycle& s = r.run.cycles.back();
    const SmbCycle& e = r.summaryError;
    const double solid = static_cast<double>(columnCount(m)) * r.columnVolume * (1.0 - m.porosity);
    const double time = static_cast<double>(s.intervals) * m.switchTime;
    const double collected = s.extractAmount[0] + s.raffinateAmount[1];
    Production p;
    p.productivity = collected / (time * solid);
    p.desorbent = r.flows.desorbent * time / collected;
    p.productivityError = kNaN;
    p.desorbentError = kNaN;
    if (r.estimated) {
        p.productivityError = (e.extractAmount[0] + e.raffinateAmount[1]) / (time * solid);
        p.desorbentError = p.desorbent * p.productivityError / p.productivity;
    }
    return p;
}

bool meetsPurity(double purity, double error, double target) {
    return purity - (std::isnan(error) ? 0.0 : error) >= target;
}

TriangleCheck triangleCheck(const SmbCase& m, const SmbFlows& f) {
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    const std::string zoneI = A + " is not desorbed in zone I; it is carried round into zone IV and the raffinate";
    const std::string zoneII = B + " is not desorbed in zone II; it stays with the solid and reaches the extract";
    const std::string zoneIII = A + " is not held in zone III; it breaks through into the raffinate";
    const std::string zoneIV = B + " is not held in zone IV; it is carried round into zone I and the extract";
    TriangleCheck t;
    t.region = regionOf(m);
    const SeparationRegion& R = t.region;
    t.exact = R.exact;
    if (R.basis == RegionBasis::Linear) {
        const double KA = m.henry[0], KB = m.henry[1];
        t.heading = "complete separation m1 > KA, KB < m2 < m3 < KA, m4 < KB";
        t.constraints = {
            {"m1 > KA", f.m[0], KA, f.m[0] > KA, zoneI},
            {"m2 > KB", f.m[1], KB, f.m[1] > KB, zoneII},
            {"m3 < KA", f.m[2], KA, f.m[2] < KA, zoneIII},
            {"m4 < KB", f.m[3], KB, f.m[3] < KB, zoneIV},
        };
    } else if (R.basis == RegionBasis::Langmuir) {
        const double m2 = f.m[1], m3 = f.m[2];
        t.heading = "the complete-separation region of competitive Langmuir isotherms (equilibrium "
                    "theory): m1 > HA, (m2, m3) inside the lines w-b, w-r and the curve r-a, "
                    "m4 < m4,max(m2, m3)";
        t.constraints.push_back({"m1 > HA", f.m[0], R.m1Min, f.m[0] > R.m1Min, zoneI});
        // The line w-b bounds m2 from below, or (for feeds so concentrated
        // that it rises to the right) m3.
        const bool holds = R.lineWb(m2, m3) > 0.0;
        const double m2Min = R.m2Min(m3);
        if (std::isfinite(m2Min))
            t.constraints.push_back({"m2 > m2,min(m3) (line w-b)", m2, m2Min, holds, zoneII});
        else
            t.constraints.push_back({"m3 > m3,min(m2) (line w-b)", m3,
                                     m3 - R.lineWb(m2, m3) / (R.betaA * R.HB), holds, zoneII});
        t.constraints.push_back({"m3 < m3,max(m2) (line w-r, curve r-a)", m3, R.m3Max(m2),
                                 m3 < R.m3Max(m2), zoneIII});
        t.constraints.push_back({"m4 < m4,max(m2, m3)", f.m[3], R.m4Max(m2, m3),
                                 f.m[3] < R.m4Max(m2, m3), zoneIV});
    } else {
        t.heading = "the linear limit of the initial slopes (bi-Langmuir isotherms have no "
                    "closed-form region; m1 and m4 bounds as for the isotherm itself): m1 > HA, "
                    "HB < m2 < m3 < HA, m4 < m4,max(m2, m3)";
        t.constraints = {
            {"m1 > HA", f.m[0], R.m1Min, f.m[0] > R.m1Min, zoneI},
            {"m2 > HB (linear limit)", f.m[1], R.HB, f.m[1] > R.HB, zoneII},
            {"m3 < HA (linear limit)", f.m[2], R.HA, f.m[2] < R.HA, zoneIII},
            {"m4 < m4,max(m2, m3)", f.m[3], R.m4Max(f.m[1], f.m[2]), f.m[3] < R.m4Max(f.m[1], f.m[2]),
             zoneIV},
        };
    }
    t.inside = insideRegion(R, f.m);
    return t;
}

namespace {

// ---------------------------------------------------------------------------
// Node mixing

// The streams of one switch interval: the flow through every column from
// the zone it is in, what each node adds or draws off, and which columns'
// outlets the two product ports draw from.
struct IntervalStreams {
    NodeMixing mixing;       // with the feed
    NodeMixing homogeneous;  // the same flows, no feed concentration
    std::size_t extractFrom = 0, raffinateFrom = 0;
};

std::string nodeMixing(const PortSchedule::Layout& L, const SmbFlows& f, const SmbCase& m,
                       IntervalStreams& s) {
    const std::size_t P = L.zoneOf.size(), n = 2;
    NodeMixing& x = s.mixing;
    x.velocity.assign(P, 0.0);
    x.upstream.assign(P, 0.0);
    x.source.assign(P * n, 0.0);
    for (std::size_t j = 0; j < P; ++j) {
        const std::size_t up = (j + P - 1) % P;
        const double flow = f.zone[L.zoneOf[j]], arriving = f.zone[L.zoneOf[up]];
        const int rp = L.portOf[j];
        const double inflow = rp == kDesorbent ? f.desorbent : rp == kFeed ? f.feed : 0.0;
        const double withdrawn = rp == kExtract ? f.extract : rp == kRaffinate ? f.raffinate : 0.0;
        if (rp == kExtract) s.extractFrom = up;
        if (rp == kRaffinate) s.raffinateFrom = up;
        // Node balance at the inlet of column j.
        if (std::fabs(arriving + inflow - withdrawn - flow) > 1e-9 * flow)
            return "the flows do not balance at port " + std::to_string(j + 1);
        x.velocity[j] = f.velocity[L.zoneOf[j]];
        x.upstream[j] = (arriving - withdrawn) / flow;
        if (rp == kFeed)
            for (std::size_t k = 0; k < n; ++k) x.source[j * n + k] = inflow * m.feed[k] / flow;
    }
    s.homogeneous = x;
    std::fill(s.homogeneous.source.begin(), s.homogeneous.source.end(), 0.0);
    return "";
}

// ---------------------------------------------------------------------------
// Cycle accounting

// Sums what the product ports collect and what is fed over the intervals
// of a cycle, and turns the sums into purities (SU55IF_FRACCALC),
// recoveries and the mass balance.
class CycleAccount {
public:
    explicit CycleAccount(const EntryPoints& e) : e_(e) {}

    void begin(int64_t cycle, const double* inventory) {
        row_ = SmbCycle{};
        row_.cycle = cycle;
        inventoryStart_[0] = inventory[0];
        inventoryStart_[1] = inventory[1];
    }
    void add(const double* extract, const double* raffinate, const double* fed) {
        ++row_.intervals;
        for (int c = 0; c < 2; ++c) {
            row_.extractAmount[c] += extract[c];
            row_.raffinateAmount[c] += raffinate[c];
            row_.fed[c] += fed[c];
        }
    }
    SmbCycle finish(const double* inventoryEnd, double change) {
        SmbCycle& c = row_;
        const std::vector<double> ext = fractionsOf(e_, {c.extractAmount[0], c.extractAmount[1]});
        const std::vector<double> raf = fractionsOf(e_, {c.raffinateAmount[0], c.raffinateAmount[1]});
        c.extractPurity = ext[0];
        c.raffinatePurity = raf[1];
        c.extractRecovery = c.fed[0] > 0.0 ? c.extractAmount[0] / c.fed[0] : 0.0;
        c.raffinateRecovery = c.fed[1] > 0.0 ? c.raffinateAmount[1] / c.fed[1] : 0.0;
        c.balanceError = c.productClosure = 0.0;
        for (int k = 0; k < 2; ++k) {
            c.inventoryChange[k] = inventoryEnd[k] - inventoryStart_[k];
            if (!(c.fed[k] > 0.0)) continue;
            const double products = c.extractAmount[k] + c.raffinateAmount[k];
            const double balance = (c.fed[k] - products - c.inventoryChange[k]) / c.fed[k];
            const double closure = products / c.fed[k] - 1.0;
            if (std::fabs(balance) > std::fabs(c.balanceError)) c.balanceError = balance;
            if (std::fabs(closure) > std::fabs(c.productClosure)) c.productClosure = closure;
        }
        c.change = change;
        return c;
    }

private:
    const EntryPoints& e_;
    SmbCycle row_;
    double inventoryStart_[2] = {0, 0};
};

// ---------------------------------------------------------------------------
// The loop solved with one set of numerics

// How much less accurately than a switch interval itself GMRES may have a
// late product of the linearised interval formed.
constexpr double kMostSlack = 1000.0;
// The products of a nonlinear bed's Newton iteration from a nearby point's
// steady state, as an attempt: a start on the same side of the purity
// cliff converges within 40 to 200; one across it went nowhere for 800
// and a rescue, where the bed from empty converges after some 100.
constexpr int kAttemptProducts = 200;

SmbCycle difference(const SmbCycle& a, const SmbCycle& b, double factor);

class LoopSolver {
public:
    LoopSolver(const SmbCase& m, const Numerics& numerics, double steadyTolerance,
               const SmbFlows& f, const PortSchedule& schedule, const SimContext& context,
               double from, double to)
        : m_(m), numerics_(numerics), steadyTolerance_(steadyTolerance), f_(f), schedule_(schedule), context_(context),
          from_(from), to_(to), P_(static_cast<std::size_t>(schedule.ports())),
          cref_(std::max(m.feed[0], m.feed[1])), area_(0.25 * kPi * m.diameter * m.diameter),
          account_(context.entries) {}

    std::string setUp(SmbRun& run) {
        std::string error;
        auto column = makeDiscretisation(numerics_, {m_.length, m_.dispersion, m_.peclet},
                                         bedPhysics(m_.porosity, makeIsotherm(m_.henry, m_.isotherm),
                                                    m_.kinetics == KineticsKind::LinearDrivingForce
                                                        ? m_.filmRate : std::vector<double>{}),
                                         context_.entries, cref_, error);
        if (!column) return error;
        run.detail = column->detail();
        run.numerics = numerics_;
        loop_ = std::make_unique<LoopSystem>(std::move(column), P_, cref_, m_.switchTime);
        S_ = loop_->columnSize();
        streams_.resize(P_);
        for (std::size_t k = 0; k < P_; ++k)
            if ((error = nodeMixing(schedule_.interval(static_cast<int64_t>(k)), f_, m_, streams_[k])).size())
                return error;
        IntegratorSettings settings{numerics_.integrator, numerics_.relativeTolerance,
                                    numerics_.absoluteTolerance, 0.0};
        if (numerics_.integrator == IntegratorKind::SspRk3) {
            // One step for every interval, from the fastest zone.
            loop_->configure(streams_[0].mixing);
            const ExplicitStep step = explicitStep(numerics_.cfl, loop_->stableStep(), m_.switchTime,
                                                   static_cast<double>(loop_->size()), 1e9);
            if (step.outcome != ExplicitStep::Chosen)
                return "one switch interval would take " + fmt("%.3g", step.count) + " steps of " +
                       std::to_string(loop_->size()) + " unknowns, too long a run; use fewer "
                       "cells or a shorter switch-time";
            run.stepsPerSwitch = static_cast<int64_t>(step.count);
            settings.step = step.step;
            run.step = settings.step;
        }
        integrator_ = makeIntegrator(settings, *loop_, &context_.control, error);
        return integrator_ ? "" : error;
    }

    std::string transient(SmbRun& run, int64_t cycles, int64_t maxCycles) {
        const int64_t target = cycles > 0 ? cycles : maxCycles;
        run.closureBound = productClosureBound(m_.cssTolerance);
        std::vector<double> y(loop_->size(), 0.0), cycleStart(P_ * S_, 0.0);
        double inventory[2];
        int64_t done = 0;
        for (int64_t k = 0;; ++k) {
            const PortSchedule::Layout& L = schedule_.interval(k);
            if (L.step == 1) {
                inventoryOf(y, inventory);
                account_.begin(done + 1, inventory);
            }
            const double t0 = static_cast<double>(k) * m_.switchTime;
            if (std::string e = integrate(k, y, t0, false, &run); !e.empty()) return e;
            double extract[2], raffinate[2], fed[2];
            products(k, y, extract, raffinate, fed);
            account_.add(extract, raffinate, fed);
            if (std::string e = checkFinite(y, run.switches); !e.empty()) return e;
            if (L.step != schedule_.ports()) continue;

            // End of a cycle.
            ++done;
            double change = 0.0;
            for (std::size_t i = 0; i < P_ * S_; ++i) change = std::max(change, std::fabs(y[i] - cycleStart[i]));
            std::copy(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(P_ * S_), cycleStart.begin());
            inventoryOf(y, inventory);
            run.cycles.push_back(account_.finish(inventory, change / cref_));
            // Steady when the profile repeats and the products carry the
            // feed: a bed filling slowly (short intervals, a component held
            // very strongly) meets the first alone and is run on.
            const SmbCycle& row = run.cycles.back();
            if (!run.steady && done >= 2 && row.change < m_.cssTolerance &&
                closureShortfall(row, m_, run.closureBound, "the cycle").empty()) {
                run.steady = true;
                run.steadyCycle = done;
            }
            progress(static_cast<double>(done) / static_cast<double>(target),
                     "cycle " + std::to_string(done) + ", change " + fmt("%.2e", run.cycles.back().change));
            if (cycles > 0 ? done >= cycles : (run.steady || done >= maxCycles)) {
                extractProfile(y, k, run);
                break;
            }
        }
        if (!run.steady) {
            const SmbCycle& last = run.cycles.back();
            std::vector<std::string> why;
            if (!(last.change < m_.cssTolerance) || run.cycles.size() < 2)
                why.push_back("the column profiles still changed by " + fmt("%.2e", last.change) +
                              " of the feed concentration over cycle " + std::to_string(last.cycle) +
                              (run.cycles.size() < 2 ? " (the first cycle, compared with the empty bed)"
                                                     : " (criterion < " + fmt("%g", m_.cssTolerance) + ")"));
            if (std::string c = closureShortfall(last, m_, run.closureBound, "cycle " + std::to_string(last.cycle));
                !c.empty())
                why.push_back(c);
            run.notSteady = joined(why);
        }
        finish(run);
        return "";
    }

    // The steady state of another solution of the same loop (its
    // numerics and fixed point) as a profile of this one's unknowns: as it
    // is on the same grid, else every column's concentrations (and loads)
    // interpolated linearly along the column from the other grid's axial
    // points onto this one's.  Empty where the other has no fixed point
    // of its grid's size.
    std::vector<double> profileFrom(const SmbRun& other) const {
        const ColumnDiscretisation& to = loop_->column();
        if (sameGrid(other.numerics, numerics_))
            return other.steadyState.size() == P_ * S_ ? other.steadyState : std::vector<double>();
        // A linear bed's one Newton step is exact from any start: it starts
        // from the empty bed, as it always has.
        if (to.physics().linear()) return {};
        std::string error;
        const auto from = makeDiscretisation(other.numerics, {m_.length, m_.dispersion, m_.peclet},
                                             to.physics(), context_.entries, cref_, error);
        if (!from || other.steadyState.size() != P_ * from->size()) return {};
        const std::size_t Sf = from->size(), Nf = from->axialPoints(), Nt = to.axialPoints();
        const std::size_t fields = S_ / Nt;  // components times phases, the same on both grids
        if (fields * Nt != S_ || fields * Nf != Sf) return {};
        std::vector<double> zf, zt;
        std::vector<std::vector<double>> c;
        from->profile(other.steadyState.data(), zf, c);
        std::vector<double> x(P_ * S_);
        to.profile(x.data(), zt, c);
        for (std::size_t j = 0; j < P_; ++j)
            for (std::size_t field = 0; field < fields; ++field) {
                const double* v = other.steadyState.data() + j * Sf + field * Nf;
                double* out = x.data() + j * S_ + field * Nt;
                std::size_t i = 0;
                for (std::size_t t = 0; t < Nt; ++t) {
                    const double z = zt[t];
                    while (i + 2 < Nf && zf[i + 1] < z) ++i;
                    const double w = zf[i + 1] > zf[i] ? std::clamp((z - zf[i]) / (zf[i + 1] - zf[i]), 0.0, 1.0) : 0.0;
                    out[t] = Nf == 1 ? v[0] : (1.0 - w) * v[i] + w * v[i + 1];
                }
            }
        return x;
    }

    // `residual`: also what the iterate's residual makes of the figures
    // (run.residualError).
    // From the steady state of `start` (another solution of the loop: the
    // same grid at a wider tolerance, or a nonlinear bed's coarser or
    // finer grid, see profileFrom) when given, else from the empty bed.
    // `narrowed`: `start` is this solution's own at a wider steady-state
    // tolerance.
    std::string direct(SmbRun& run, bool residual, const SmbRun* start = nullptr, bool narrowed = false) {
        const std::size_t N = P_ * S_;
        // The last interval integrated from a candidate fixed point, kept
        // for the report: the fixed point's interval is the last one.
        std::vector<double> lastEnd;
        double lastProducts[3][2] = {}, lastInventory[2][2] = {};
        const bool linear = loop_->linear();
        FixedPointProblem problem;
        problem.cancelled = [this] { return context_.control.cancelled(); };
        std::vector<double> y(loop_->size(), 0.0);
        problem.map = [&](const std::vector<double>& x, std::vector<double>& out) {
            run.historyTime.clear();
            for (auto* h : {&run.extractHistory[0], &run.extractHistory[1], &run.raffinateHistory[0],
                            &run.raffinateHistory[1]})
                h->clear();
            std::copy(x.begin(), x.end(), y.begin());
            inventoryOf(y, lastInventory[0]);
            if (std::string e = integrate(0, y, 0.0, false, &run); !e.empty()) return e;
            if (std::string e = checkFinite(y, run.switches); !e.empty()) return e;
            products(0, y, lastProducts[0], lastProducts[1], lastProducts[2]);
            inventoryOf(y, lastInventory[1]);
            lastEnd = y;
            turn(y, out);
            return std::string();
        };
        std::vector<double> moved(N);
        problem.derivative = [&](const std::vector<double>& x, const std::vector<double>& mx,
                                 const std::vector<double>& v, double slack, std::vector<double>& out) {
            double size = 0.0;
            for (double vi : v) size = std::max(size, std::fabs(vi));
            out.assign(N, 0.0);
            if (!(size > 0.0)) return std::string();
            if (linear) {
                // Phi'(x) v is the interval from v with no feed, on the scale
                // of the feed so that the tolerances mean the same.
                const double s = cref_ / size;
                for (std::size_t i = 0; i < N; ++i) y[i] = s * v[i];
                std::fill(y.begin() + static_cast<std::ptrdiff_t>(N), y.end(), 0.0);
                integrator_->loosen(std::min(slack, kMostSlack) * tightness_);
                const std::string e = integrate(0, y, 0.0, true, nullptr);
                integrator_->loosen(tightness_);
                if (!e.empty()) return e;
                turn(y, out);
                for (double& o : out) o /= s;
                return std::string();
            }
            // A difference of two intervals, with a step well above the
            // integration error and well below the profile.
            const double noise = numerics_.integrator == IntegratorKind::Bdf
                                     ? std::sqrt(numerics_.relativeTolerance) : 1e-6;
            const double eps = noise * cref_ / size;
            for (std::size_t i = 0; i < N; ++i) moved[i] = x[i] + eps * v[i];
            std::fill(y.begin() + static_cast<std::ptrdiff_t>(N), y.end(), 0.0);
            std::copy(moved.begin(), moved.end(), y.begin());
            if (std::string e = integrate(0, y, 0.0, false, nullptr); !e.empty()) return e;
            turn(y, out);
            for (std::size_t i = 0; i < N; ++i) out[i] = (out[i] - mx[i]) / eps;
            return std::string();
        };
        FixedPointSettings settings;
        settings.tolerance = steadyTolerance_ * cref_;
        if (!loop_->column().physics().linear()) {
            // A nonlinear isotherm: Newton's model of the map from the empty
            // bed is the linear bed's, far from the loaded one.  The loop is
            // first run up interval after interval (at most ten cycles)
            // until an interval changes it by less than a hundredth of the
            // feed, and Newton's steps are then solved inexactly, halved
            // where they would not help, and replaced by a cycle run on
            // where no halving does.  Within a hundred times the tolerance
            // the integration error of the interval can hold the residual
            // up (a bed loaded far above the feed): five Newton steps
            // that do not halve it end the iteration there, not converged.
            settings.startSteps = static_cast<int>(10 * P_);
            settings.startTolerance = 1e-2 * cref_;
            settings.forcing = 0.1;
            settings.halvings = 5;
            settings.fallbackSteps = static_cast<int>(P_);
            settings.newtonSteps = 40;
            settings.krylovProducts = 400;
            settings.stallSteps = 5;
            settings.stallBand = 100.0;
            // A stall at that floor tightens the interval's integration
            // eightfold, at most twice, and Newton goes on from the
            // iterate where it stalled; and an iteration whose last step
            // at least halved the residual may take another 200 products
            // past the 400 (a bed loaded far above the feed can need 20
            // damped steps before Newton's converge).
            settings.tightenings = 2;
            settings.convergingProducts = 200;
            // Each Newton step's GMRES is preconditioned by the pairs of
            // the steps before it (KrylovRecycle), the loop's slow modes
            // found once: where the caller keeps the pairs across a
            // sequence of nearby beds (SimContext::recycle: optimise), by
            // theirs too.  On the bi-naphthol map on 8 x 6 that takes a
            // quarter of the processor time off a scan, every figure
            // within its errors.  The products are differences of two
            // intervals and err relative to the vector they are formed on,
            // which the preconditioner enlarges along the slow modes: at a
            // point loaded far above the feed (m2 = 2.31, below H_B) the
            // noisier steps left the iteration 38 times above its
            // tolerance.  A bed solved alone (smb, a point of a scan) whose
            // preconditioned iteration ends short of its tolerance is
            // solved again without the pairs, from the same start: the
            // iteration it had before (see below).
            settings.recycledDirections = kSmbRecycledDirections;
            // An iteration that ends far from that floor (a bed still
            // filling, its steps going nowhere) goes back to its best
            // iterate, runs the bed on until a whole cycle of intervals
            // has each changed it by less than the stall band (a hundred
            // times the tolerance) and carried the feed out to within the
            // bound of a steady state's products, for up to two hundred
            // cycles, and starts Newton's iteration afresh, once.  With a
            // hundredth of the feed for both, a front still creeping
            // through a zone passed: bi-naphthol on 8 x 5 near its purity
            // cliff, its products 0.4 % short of the feed, ended 7.8e-3
            // from its fixed point where 200 cycles run out settle it.
            // Near the purity cliff a bed can fill for sixty to 120 cycles,
            // its fronts wandering (the change over an interval dipping
            // under the mark and rising again; with A held strongly, the
            // change of an interval stays under it while the products
            // carry three quarters of the feed), before it breaks through
            // and settles; Newton's steps on the filling bed go nowhere,
            // and those on the settled one converge.
            settings.rescues = 1;
            settings.rescueSteps = static_cast<int>(200 * P_);
            settings.rescueSettle = static_cast<int>(P_);
            settings.rescueTolerance = settings.stallBand * settings.tolerance;
            const double fillingBound = productClosureBound(steadyTolerance_);
            problem.filling = [&, fillingBound] {
                for (int c = 0; c < 2; ++c) {
                    const double fed = lastProducts[2][c];
                    if (fed > 0.0 && std::fabs((lastProducts[0][c] + lastProducts[1][c]) / fed - 1.0) > fillingBound)
                        return true;
                }
                return false;
            };
            problem.tighten = [this] {
                if (numerics_.integrator != IntegratorKind::Bdf ||
                    numerics_.relativeTolerance * tightness_ / kToleranceStep < kFinestRelativeTolerance)
                    return false;
                tightness_ /= kToleranceStep;
                integrator_->loosen(tightness_);
                return true;
            };
        }
        // The Newton correction from the iterate, to a hundredth of its
        // residual.  The figures follow the loop's slowly decaying modes
        // (those that make the plain iteration x <- M(x) slow), on which
        // I - M' is small: they add little to the residual but much to the
        // correction, and GMRES stopped at a tenth can leave them out, the
        // figures' changes then coming out up to ten times too small (the
        // named cases at --newton-tol 1e-6 and 1e-3).  At a hundredth they
        // meet the changes to the fixed point within 30 %, for some 10 to
        // 30 products.  The work reported stays the solve's own.
        settings.correction = residual;
        settings.correctionForcing = 0.01;
        IntegratorCounts solved;
        bool correcting = false;
        problem.correcting = [&] {
            solved = integrator_->counts();
            correcting = true;
        };
        std::vector<double> x0 = start ? profileFrom(*start) : std::vector<double>();
        // From another grid's steady state the bed is loaded where it will
        // be, and Newton starts at once: a run-up would only wear down what
        // the grids differ by, which the coarse grids' profiles, rippling at
        // the fronts, never bring below the run-up's mark (an interval
        // changing the bed by a hundredth of the feed) in ten cycles.
        const bool started = x0.size() == N;
        if (!started) x0.assign(N, 0.0);
        else if (!sameGrid(start->numerics, numerics_)) {
            settings.startSteps = 0;
            // At a loose tolerance the other grid's steady state can meet
            // it with a step or none, and the solution would stay on the
            // side of the other's, which the error estimate compares it
            // with: the residual must fall to a thousandth of where it
            // started (at the default tolerances it falls further anyway).
            settings.startReduction = 1e-3;
        } else if (context_.attempt && !linear) {
            // An attempt from a nearby point's steady state (see
            // SimContext::attempt): its budget, no rescue.
            settings.krylovProducts = kAttemptProducts;
            settings.rescues = 0;
        } else if (narrowed) {
            // The same solution at a tolerance eight times narrower: a
            // residual already below it does not say that the iterate is
            // nearer its fixed point (the figures follow the slowly
            // decaying modes, which add little to the residual), and the
            // solution would be the wider one's.  The residual falls to an
            // eighth of where it starts, or to the tolerance.
            settings.startReduction = 1.0 / kToleranceStep;
        }
        // The reported solution (on the case's own grid, where the coarser
        // ones of the estimate are not) of a sequence of nearby beds on one
        // grid: preconditioned by the pairs of those before it.
        KrylovRecycle* recycle = nullptr;
        if (sameGrid(numerics_, m_.numerics) && context_.recycle && settings.recycledDirections > 0) {
            if (!context_.recycle->fits(N)) context_.recycle->clear();
            recycle = context_.recycle;
        }
        const auto heard = [&](int products, double relative) {
            const double goal = std::log(std::max(settings.tolerance / cref_, 1e-300));
            const double fraction = relative > 0.0 ? std::log(relative) / goal : 1.0;
            progress(std::clamp(fraction, 0.0, 0.99), "steady state: " + std::to_string(products) + " Krylov products");
        };
        // A bed solved alone (not an attempt, whose caller solves it again
        // itself) whose preconditioned iteration ends short is solved again
        // without the pairs, from the same start and at the interval's
        // tolerances as they stand here.
        settings.plainFallback = !context_.recycle && !context_.attempt;
        const double tightness0 = tightness_;
        problem.restart = [this, tightness0] {
            tightness_ = tightness0;
            integrator_->loosen(tightness_);
        };
        const FixedPointResult r = solveFixedPoint(problem, std::move(x0), settings, heard, recycle);
        if (!r.error.empty()) return r.error;
        run.steadyState = r.x;
        run.newtonSteps = r.newtonSteps;
        run.krylovProducts = r.products;
        run.startSteps = r.startSteps;
        run.tightened = r.tightened;
        run.rescued = r.rescued;
        run.preconditionedResidual = r.preconditionedResidual / cref_;
        if (started && !sameGrid(start->numerics, numerics_)) run.startedFrom = "the steady state of " + start->detail;
        account_.begin(0, lastInventory[0]);
        account_.add(lastProducts[0], lastProducts[1], lastProducts[2]);
        run.cycles.push_back(account_.finish(lastInventory[1], r.residual / cref_));
        // Steady when the map's residual met its tolerance and the products
        // of the interval carry its feed: with a very short interval, or a
        // component held very strongly, an interval from the empty bed
        // changes the profile by less than the tolerance while nothing of
        // the feed has come out.
        run.closureBound = productClosureBound(steadyTolerance_);
        std::vector<std::string> why;
        if (!r.converged)
            why.push_back("the Newton iteration ended at a residual of " + fmt("%.2e", r.residual / cref_) +
                          " of the feed concentration (criterion < " + fmt("%g", steadyTolerance_) + ")");
        if (std::string c = closureShortfall(run.cycles.back(), m_, run.closureBound, "the interval"); !c.empty())
            why.push_back(c);
        run.steady = why.empty();
        run.notSteady = joined(why);
        extractProfile(lastEnd, 0, run);
        finish(run);
        if (correcting) run.counts = solved;
        if (!r.correction.empty()) {
            run.residualProducts = r.correctionProducts;
            if (std::string e = residualOf(r, run); !e.empty()) return e;
        }
        return "";
    }

    // One interval of the first layout from the profile x, as the direct
    // solve's map: `out` the profile at its end turned by a column, `row`
    // its figures.  The derivatives of the steady state take it at points
    // and operating points near the fixed point.
    std::string interval(const std::vector<double>& x, std::vector<double>& out, SmbCycle& row) {
        std::vector<double> y(loop_->size(), 0.0);
        std::copy(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), P_ * S_)), y.begin());
        double amounts[3][2], inventory[2][2];
        inventoryOf(y, inventory[0]);
        if (std::string e = integrate(0, y, 0.0, false, nullptr); !e.empty()) return e;
        if (std::string e = checkFinite(y, 0); !e.empty()) return e;
        products(0, y, amounts[0], amounts[1], amounts[2]);
        inventoryOf(y, inventory[1]);
        turn(y, out);
        account_.begin(0, inventory[0]);
        account_.add(amounts[0], amounts[1], amounts[2]);
        row = account_.finish(inventory[1], 0.0);
        return "";
    }
    std::size_t profileSize() const { return P_ * S_; }
    bool linearLoop() const { return loop_->linear(); }
    double feedScale() const { return cref_; }

private:
    // The interval from x + delta, the iterate corrected by its Newton step,
    // accounted as the reported row (which it leaves as it is, with the
    // profile and histories): the figures' differences from that row are
    // run.residualError.  "" also where the corrected profile cannot be
    // run (none is then formed); the error only when the run is cancelled.
    std::string residualOf(const FixedPointResult& r, SmbRun& run) {
        const std::size_t N = P_ * S_;
        std::vector<double> y(loop_->size(), 0.0);
        for (std::size_t i = 0; i < N; ++i) y[i] = r.x[i] + r.correction[i];
        double amounts[3][2], inventory[2][2];
        inventoryOf(y, inventory[0]);
        if (std::string e = integrate(0, y, 0.0, false, nullptr); !e.empty())
            return e == kCancelled ? e : std::string();
        if (!checkFinite(y, run.switches).empty()) return "";
        products(0, y, amounts[0], amounts[1], amounts[2]);
        inventoryOf(y, inventory[1]);
        const SmbCycle& reported = run.cycles.back();
        account_.begin(0, inventory[0]);
        account_.add(amounts[0], amounts[1], amounts[2]);
        run.residualError = difference(account_.finish(inventory[1], reported.change), reported, 1.0);
        run.residualEstimated = true;
        return "";
    }

    static std::string joined(const std::vector<std::string>& parts) {
        std::string s;
        for (const std::string& p : parts) s += (s.empty() ? "" : "; and ") + p;
        return s;
    }

    // One switch interval k from t0: the streams of its layout, the outlet
    // integrals from zero, the products' histories sampled.
    std::string integrate(int64_t k, std::vector<double>& y, double t0, bool homogeneous, SmbRun* run) {
        const IntervalStreams& s = streams_[static_cast<std::size_t>(k % static_cast<int64_t>(P_))];
        loop_->configure(homogeneous ? s.homogeneous : s.mixing);
        std::fill(y.begin() + static_cast<std::ptrdiff_t>(P_ * S_), y.end(), 0.0);
        if (std::string e = integrator_->start(t0, y); !e.empty()) return e;
        std::string e;
        if (run) {
            ++run->switches;
            std::vector<double> times(50);
            for (std::size_t i = 0; i < times.size(); ++i)
                times[i] = t0 + m_.switchTime * static_cast<double>(i) / static_cast<double>(times.size());
            outlets_.resize(P_ * 2);
            Sampler history(times, [&](double t, const double* state) {
                loop_->outlets(state, outlets_.data());
                run->historyTime.push_back(t);
                for (int c = 0; c < 2; ++c) {
                    run->extractHistory[c].push_back(outlets_[2 * s.extractFrom + static_cast<std::size_t>(c)]);
                    run->raffinateHistory[c].push_back(outlets_[2 * s.raffinateFrom + static_cast<std::size_t>(c)]);
                }
            });
            e = integrator_->advance(t0 + m_.switchTime, y, &history);
        } else {
            e = integrator_->advance(t0 + m_.switchTime, y);
        }
        return e;
    }

    // Amounts [mol] collected by extract and raffinate and fed over the
    // interval just integrated.
    void products(int64_t k, const std::vector<double>& y, double* extract, double* raffinate, double* fed) {
        const IntervalStreams& s = streams_[static_cast<std::size_t>(k % static_cast<int64_t>(P_))];
        for (std::size_t c = 0; c < 2; ++c) {
            extract[c] = f_.extract * y[loop_->integralsAt(s.extractFrom) + c];
            raffinate[c] = f_.raffinate * y[loop_->integralsAt(s.raffinateFrom) + c];
            fed[c] = f_.feed * m_.feed[c] * m_.switchTime;
        }
    }

    void inventoryOf(const std::vector<double>& y, double* amount) {
        amount[0] = amount[1] = 0.0;
        double a[2];
        for (std::size_t j = 0; j < P_; ++j) {
            loop_->column().inventory(y.data() + j * S_, a);
            amount[0] += a[0] * m_.porosity * area_;
            amount[1] += a[1] * m_.porosity * area_;
        }
    }

    // out_j = y_(j + advance): the profile turned back by the ports' move.
    void turn(const std::vector<double>& y, std::vector<double>& out) const {
        const auto shift = static_cast<std::size_t>(schedule_.advance());
        out.resize(P_ * S_);
        for (std::size_t j = 0; j < P_; ++j)
            std::copy(y.begin() + static_cast<std::ptrdiff_t>(((j + shift) % P_) * S_),
                      y.begin() + static_cast<std::ptrdiff_t>(((j + shift) % P_ + 1) * S_),
                      out.begin() + static_cast<std::ptrdiff_t>(j * S_));
    }

    std::string checkFinite(const std::vector<double>& y, int64_t switches) const {
        for (std::size_t i = 0; i < P_ * S_; ++i)
            if (!std::isfinite(y[i]) || std::fabs(y[i]) > 1e3 * cref_)
                return "the run became unstable in switch " + std::to_string(switches) +
                       "; take a smaller cfl or tighter tolerances";
        return "";
    }

    // Axial profile along the loop from the desorbent inlet, with the ports
    // as they stood in interval k.
    void extractProfile(const std::vector<double>& y, int64_t k, SmbRun& run) const {
        const PortSchedule::Layout& L = schedule_.interval(k);
        const auto first = static_cast<std::size_t>(L.position[kDesorbent]) - 1;
        std::vector<double> z;
        std::vector<std::vector<double>> c;
        run.profileZ.clear();
        run.profileColumn.clear();
        run.profile[0].clear();
        run.profile[1].clear();
        for (std::size_t step = 0; step < P_; ++step) {
            const std::size_t j = (first + step) % P_;
            loop_->column().profile(y.data() + j * S_, z, c);
            for (std::size_t i = 0; i < z.size(); ++i) {
                run.profileZ.push_back(static_cast<double>(step) * m_.length + z[i]);
                run.profileColumn.push_back(static_cast<double>(j + 1));
                run.profile[0].push_back(c[0][i]);
                run.profile[1].push_back(c[1][i]);
            }
        }
        const auto ports = static_cast<double>(P_);
        for (int r = 0; r < 4; ++r)
            run.portPlace[r] = std::fmod(L.position[r] - L.position[kDesorbent] + ports, ports) * m_.length;
    }

    void finish(SmbRun& run) const { run.counts = integrator_->counts(); }

    void progress(double fraction, const std::string& note) const {
        if (context_.control.wantsProgress()) context_.control.report(from_ + (to_ - from_) * fraction, note);
    }

    const SmbCase& m_;
    Numerics numerics_;
    double steadyTolerance_;
    const SmbFlows& f_;
    const PortSchedule& schedule_;
    const SimContext& context_;
    double from_, to_;
    std::size_t P_, S_ = 0;
    double cref_, area_;
    CycleAccount account_;
    std::unique_ptr<LoopSystem> loop_;
    std::unique_ptr<Integrator> integrator_;
    // The integration's tolerances over the numerics' (below 1 once a
    // stalled Newton iteration has tightened them).
    double tightness_ = 1.0;
    std::vector<IntervalStreams> streams_;
    std::vector<double> outlets_;
};

SmbCycle difference(const SmbCycle& a, const SmbCycle& b, double factor) {
    auto e = [factor](double x, double y) { return estimatedError(factor, x, y); };
    SmbCycle d;
    d.cycle = a.cycle;
    d.intervals = a.intervals;
    d.extractPurity = e(a.extractPurity, b.extractPurity);
    d.raffinatePurity = e(a.raffinatePurity, b.raffinatePurity);
    d.extractRecovery = e(a.extractRecovery, b.extractRecovery);
    d.raffinateRecovery = e(a.raffinateRecovery, b.raffinateRecovery);
    for (int c = 0; c < 2; ++c) {
        d.extractAmount[c] = e(a.extractAmount[c], b.extractAmount[c]);
        d.raffinateAmount[c] = e(a.raffinateAmount[c], b.raffinateAmount[c]);
        d.fed[c] = e(a.fed[c], b.fed[c]);
        d.inventoryChange[c] = e(a.inventoryChange[c], b.inventoryChange[c]);
    }
    d.balanceError = e(a.balanceError, b.balanceError);
    d.productClosure = e(a.productClosure, b.productClosure);
    d.change = e(a.change, b.change);
    return d;
}

// A run out until the change per cycle is small has not reached the steady
// state: each figure still moves by about d rho / (1 - rho), with d its
// change over the last cycle and rho the ratio of its last two changes
// (the slowest mode of the loop dies out geometrically).  Twice that is
// added to the figure's estimate.
void addRemainder(const std::vector<SmbCycle>& cycles, SmbCycle& error) {
    const std::size_t n = cycles.size();
    if (n < 3) return;
    auto remainder = [&](double SmbCycle::*figure) {
        const double d1 = std::fabs(cycles[n - 1].*figure - cycles[n - 2].*figure);
        const double d2 = std::fabs(cycles[n - 2].*figure - cycles[n - 3].*figure);
        const double rho = d2 > 0.0 ? std::min(d1 / d2, 0.95) : 0.95;
        return 2.0 * d1 * rho / (1.0 - rho);
    };
    for (double SmbCycle::*figure : {&SmbCycle::extractPurity, &SmbCycle::raffinatePurity,
                                     &SmbCycle::extractRecovery, &SmbCycle::raffinateRecovery})
        error.*figure += remainder(figure);
}

// `residual`: a direct solve also forms run.residualError (the reported
// solution's; the coarser ones need none).
std::string solveOnce(const SmbCase& m, const Numerics& numerics, double steadyTolerance,
                      const SmbFlows& f, const PortSchedule& schedule, const SimContext& context,
                      double from, double to, int64_t cycles, bool residual, SmbRun& run,
                      const SmbRun* steadyStart = nullptr, bool narrowed = false) {
    const auto start = Clock::now();
    LoopSolver solver(m, numerics, steadyTolerance, f, schedule, context, from, to);
    if (std::string e = solver.setUp(run); !e.empty()) return e;
    std::string e = m.steady == SteadyMethod::Direct ? solver.direct(run, residual, steadyStart, narrowed)
                                                      : solver.transient(run, cycles, m.maxCycles);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return e;
}

}  // namespace

int64_t columnCount(const SmbCase& m) {
    int64_t columns = 0;
    for (int64_t n : m.layout) columns += n;
    return columns;
}

SmbResult smbOperatingPoint(const SmbCase& m) {
    SmbResult R;
    R.flows = smbFlows(m);
    R.triangle = triangleCheck(m, R.flows);
    R.columnVolume = columnVolume(m);
    R.area = 0.25 * kPi * m.diameter * m.diameter;
    // Sizes or flows at the ends of the floating-point range give a volume
    // or a cross-section that overflows and m-values of inf / inf; nothing
    // can be solved from them.
    const SmbFlows& f = R.flows;
    const char* zones[4] = {"I", "II", "III", "IV"};
    Figures figures{{"the column volume", R.columnVolume}, {"the cross-section", R.area},
                    {"the desorbent flow", f.desorbent},   {"the extract flow", f.extract},
                    {"the feed flow", f.feed},             {"the raffinate flow", f.raffinate}};
    for (int j = 0; j < 4; ++j) {
        figures.emplace_back(std::string("the flow of zone ") + zones[j], f.zone[j]);
        figures.emplace_back("m" + std::to_string(j + 1), f.m[j]);
        figures.emplace_back(std::string("the velocity in zone ") + zones[j], f.velocity[j]);
    }
    if (std::string bad = firstNotFinite(figures); !bad.empty())
        R.error = "the operating point is not finite: " + bad + " (column volume " + fmt("%g", R.columnVolume) +
                  " m3, cross-section " + fmt("%g", R.area) + " m2)";
    return R;
}

namespace {

// "" when every figure of the result is finite, else the first that is
// not: a purity, recovery, amount or balance of a row, an estimated error,
// the productivity or the desorbent spent.  Such a result is a failure of
// the run, never a figure to report.
std::string notFiniteResult(const SmbCase& m, const SmbResult& R) {
    auto rowName = [&](const SmbCycle& c) {
        return m.steady == SteadyMethod::Direct ? std::string("the steady interval")
                                                : "cycle " + std::to_string(c.cycle);
    };
    auto errorOf = [](const std::string& bad) {
        return "the estimated error of " + (bad.rfind("the ", 0) == 0 ? bad.substr(4) : bad);
    };
    for (const SmbCycle& c : R.run.cycles)
        if (std::string bad = firstNotFinite(cycleFigures(c, m)); !bad.empty()) return bad + " in " + rowName(c);
    if (R.estimated) {
        for (const SmbCycle& c : R.errors)
            if (std::string bad = firstNotFinite(cycleFigures(c, m)); !bad.empty())
                return errorOf(bad) + " in " + rowName(c);
        if (std::string bad = firstNotFinite(cycleFigures(R.summaryError, m)); !bad.empty())
            return errorOf(bad) + " of the summary";
    }
    const Production p = productionOf(m, R);
    Figures made{{"the productivity", p.productivity}, {"the desorbent spent per product", p.desorbent}};
    if (R.estimated) {
        made.emplace_back("the estimated error of the productivity", p.productivityError);
        made.emplace_back("the estimated error of the desorbent spent", p.desorbentError);
    }
    return firstNotFinite(made);
}

// The two coarser solutions of the reported one, with progress within
// [from, to].  They run as many cycles as the reported one, so that the
// rows compare cycle by cycle, and solve their steady states to tolerances
// as much wider as their integrations'.  Each starts from the steady state
// a grid finer, or from starts[i] where given (the same solution's at a
// wider steady-state tolerance); `residual`: each also forms what its
// residual makes of the figures (a direct solve).
std::string solveCoarserRuns(const SmbCase& m, const Numerics& numerics, double steadyTolerance, SmbResult& R,
                             const PortSchedule& schedule, const SimContext& context, double from, double to,
                             bool residual = false, const SmbRun* starts = nullptr) {
    const int64_t cycles = static_cast<int64_t>(R.run.cycles.size());
    double tolerance = steadyTolerance;
    return solveCoarser(numerics, [&](int i, const Numerics& level, double a, double b) {
        tolerance *= kToleranceStep;
        // The shares of solveCoarser, moved into [from, to].
        const double at = (a - kReportedShare) / (1.0 - kReportedShare), bt = (b - kReportedShare) / (1.0 - kReportedShare);
        return solveOnce(m, level, tolerance, R.flows, schedule, context, from + (to - from) * at,
                         from + (to - from) * bt, m.steady == SteadyMethod::Transient ? cycles : 0, residual,
                         R.coarse[i], starts ? &starts[i] : i == 0 ? &R.run : &R.coarse[0], starts != nullptr);
    });
}

// The estimate of the reported solution from its two coarser ones: every
// row's, and the summary's with what the steady state's residual (direct)
// or the cycles still to come (transient) add.
void estimateSmb(const SmbCase& m, SmbResult& R) {
    R.errors.clear();
    auto products = [](const SmbCycle& c) {
        return std::vector<double>{c.extractPurity, c.raffinatePurity, c.extractRecovery,
                                   c.raffinateRecovery};
    };
    ObservedDifferences observed;
    observed.add(products(R.run.cycles.back()), products(R.coarse[0].cycles.back()),
                 products(R.coarse[1].cycles.back()));
    R.scale = estimateScale(observed.first, observed.second, m.numerics);
    R.estimated = true;
    for (std::size_t i = 0; i < R.run.cycles.size() && i < R.coarse[0].cycles.size(); ++i)
        R.errors.push_back(difference(R.run.cycles[i], R.coarse[0].cycles[i], R.scale.factor));
    R.summaryError = R.errors.back();
    if (m.steady == SteadyMethod::Transient && m.cycles == 0) addRemainder(R.run.cycles, R.summaryError);
    // A steady state solved for directly is the iterate where Newton's
    // method stopped, its residual within the tolerance but the iterate
    // not at the fixed point: what that distance makes of the figures
    // adds to what the numerics make of them (the coarser solutions, at
    // wider tolerances, show it only where their own distance happens
    // to exceed the reported one's).  Twice the change that the one
    // linearised step makes: a first-order estimate, from a correction
    // solved loosely.
    if (m.steady == SteadyMethod::Direct && R.run.residualEstimated) {
        constexpr double kResidualSafety = 2.0;
        const SmbCycle& d = R.run.residualError;
        SmbCycle& e = R.summaryError;
        for (double SmbCycle::*figure : {&SmbCycle::extractPurity, &SmbCycle::raffinatePurity,
                                         &SmbCycle::extractRecovery, &SmbCycle::raffinateRecovery})
            e.*figure += kResidualSafety * d.*figure;
        for (int c = 0; c < 2; ++c) {
            e.extractAmount[c] += kResidualSafety * d.extractAmount[c];
            e.raffinateAmount[c] += kResidualSafety * d.raffinateAmount[c];
        }
    }
}

// The figures of the moving bed against a tolerance: purities and
// recoveries in percentage points, the productivity and the desorbent
// spent relative to themselves; the largest ratio of an error to what
// the tolerance allows, with the figure's name, and the largest ratios of
// the steady state's share (its residual, or the cycles to come) and of
// the grid's.
//
// The grid's share is the difference to the first coarser solution, and
// that difference holds the distances of both solutions from their fixed
// points as well (each stopped at its steady-state tolerance, the coarser
// one's eight times wider): where the residual's part of the figures is
// known for both, what they can make of the difference counts as the
// steady state's, not the grid's (`discount`).  The estimate stays as it
// is; what changes is what a refinement narrows: a finer grid does not
// mend a difference that the steady states' distances make.  The caller
// discounts them only where the reported solution's own distance is over
// its share, so that the steady state narrows anyway: a coarser
// solution's distance alone is no reason to hold the grid back (near the
// purity cliff, where the grid's error is real, that cost a step and sent
// the refinement elsewhere).
struct SmbAssessment {
    double worst = 0, grid = 0, steady = 0;
    std::string figure;
    std::vector<std::string> unheld;  // figures not held to the tolerance, and why
};
SmbAssessment assess(const SmbCase& m, const SmbResult& R, double tolerance, bool discount) {
    SmbAssessment a;
    // error: the figure's estimate; steady: the residual's part of it;
    // noise: what the two distances make of the grid's part.
    auto consider = [&](double error, double steady, double noise, double allowed, const std::string& name) {
        if (!(allowed > 0.0)) return;
        const double ratio = error / allowed;
        if (ratio > a.worst || a.figure.empty()) a.worst = std::max(a.worst, ratio), a.figure = name;
        const double grid = std::max(0.0, error - steady);
        noise = discount ? std::clamp(noise, 0.0, grid) : 0.0;
        a.steady = std::max(a.steady, (steady + noise) / allowed);
        a.grid = std::max(a.grid, (grid - noise) / allowed);
    };
    const SmbCycle& e = R.summaryError;
    const SmbCycle& g = R.errors.back();  // the numerics' part alone
    const SmbCycle none{};
    const bool known = R.run.residualEstimated && R.coarse[0].residualEstimated;
    const SmbCycle& df = known ? R.run.residualError : none;
    const SmbCycle& dc = known ? R.coarse[0].residualError : none;
    const double factor = R.scale.factor;
    auto noiseOf = [&](double SmbCycle::*figure) { return factor * (df.*figure + dc.*figure); };
    const double points = 0.01 * tolerance;
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    // A product that carries less than the tolerance's share of the feed
    // has no purity to speak of: where both components leave by the other
    // port it is a ratio of amounts at the noise of the integration (0/0),
    // whose estimate no grid brings down.  It is reported with its
    // estimate and not held to the tolerance; the recoveries are.
    const SmbCycle* row = R.run.cycles.empty() ? nullptr : &R.run.cycles.back();
    const double fed = row ? row->fed[0] + row->fed[1] : 0.0;
    auto figure = [&](double SmbCycle::*f, const std::string& name) {
        consider(e.*f, e.*f - g.*f, noiseOf(f), points, name);
    };
    auto purity = [&](const double* amount, double SmbCycle::*f, const std::string& product, const std::string& name) {
        const double share = fed > 0.0 ? (amount[0] + amount[1]) / fed : 1.0;
        if (share < tolerance) {
            a.unheld.push_back(name + ": the " + product + " carries " + fmt("%.2g", share) + " of the feed");
            return;
        }
        figure(f, name);
    };
    const double nothing[2] = {0.0, 0.0};
    purity(row ? row->extractAmount : nothing, &SmbCycle::extractPurity, "extract", "the extract's purity (" + A + ")");
    purity(row ? row->raffinateAmount : nothing, &SmbCycle::raffinatePurity, "raffinate",
           "the raffinate's purity (" + B + ")");
    figure(&SmbCycle::extractRecovery, "the extract's recovery of " + A);
    figure(&SmbCycle::raffinateRecovery, "the raffinate's recovery of " + B);
    // The productivity and the desorbent spent follow the products'
    // amounts (A in the extract, B in the raffinate), relative to the
    // amount collected.
    const Production p = productionOf(m, R);
    const double collected = row ? row->extractAmount[0] + row->raffinateAmount[1] : 0.0;
    auto productShare = [&](const SmbCycle& c) {
        return collected > 0.0 ? (c.extractAmount[0] + c.raffinateAmount[1]) / collected : 0.0;
    };
    const double steadyShare = productShare(e) - productShare(g);
    const double noiseShare = factor * (productShare(df) + productShare(dc));
    consider(p.productivityError, steadyShare * p.productivity, noiseShare * p.productivity,
             tolerance * p.productivity, "the productivity");
    consider(p.desorbentError, steadyShare * p.desorbent, noiseShare * p.desorbent, tolerance * p.desorbent,
             "the desorbent spent");
    return a;
}

// The solution refined until every figure meets the case's tolerance, or
// the budget ends it (R.accuracy says which).  The grid is refined as the
// column's is (the solution refined from serving as the first coarser one
// of the next, where the steady state is solved for directly); where the
// steady state's share of an error is over, its tolerance narrows eightfold
// (the coarser solutions solved again from their own steady states when
// nothing else changed).  false: the run failed (R.error).
bool refineToTolerance(const SmbCase& m, SmbResult& R, const PortSchedule& schedule, const SimContext& context,
                       Clock::time_point start, const SmbRun* steadyStart) {
    const Accuracy& accuracy = m.accuracy;
    AccuracyReport& report = R.accuracy;
    report.requested = true;
    report.tolerance = accuracy.tolerance;
    const bool direct = m.steady == SteadyMethod::Direct;
    SmbCase current = m;
    double& steady = direct ? current.newtonTolerance : current.cssTolerance;
    double lastSteady = 0.0;
    double share = 0.0;
    auto elapsed = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (int attempt = 0;; ++attempt) {
        const double from = share, to = share + 0.5 * (1.0 - share);
        share = to;
        const bool same = attempt > 0 && sameNumerics(current.numerics, R.run.numerics);
        const bool keep = same && direct;
        const bool warm = direct && attempt > 0;
        const bool reuse = attempt > 0 && direct && sameNumerics(coarsened(current.numerics), R.run.numerics) &&
                           steady * kToleranceStep == lastSteady;
        const double reportedEnd = reuse ? to : from + (to - from) * kReportedShare;
        // Newton starts from the fixed point found before: as it is on the
        // grid solved before (the steady state or the time tolerances
        // narrowed), interpolated onto the finer grid of a nonlinear bed;
        // the first solution from the steady state given, if any.
        SmbRun reported;
        const SmbRun* startAt = warm ? &R.run : attempt == 0 && direct ? steadyStart : nullptr;
        if ((R.error = solveOnce(current, current.numerics, steady, R.flows, schedule, context, from, reportedEnd,
                                 current.cycles, true, reported, startAt, keep)).size())
            return false;
        if (attempt > 0 && !reported.steady && R.run.steady) {
            // A narrower steady state or a finer grid the iteration did not
            // reach: the last steady solution stands, short of the tolerance.
            report.fallShort(": the next refinement (" + describeNumerics(current.numerics) +
                             ", steady-state tolerance " + fmt("%g", steady) + ") did not reach its steady state (" +
                             reported.notSteady + ")");
            return true;
        }
        lastSteady = steady;
        if (reuse) {
            R.coarse[1] = std::move(R.coarse[0]);
            R.coarse[0] = std::move(R.run);
            R.run = std::move(reported);
        } else {
            // The steady state narrowed alone: the coarser solutions are
            // solved again at tolerances eight and 64 times the new one,
            // each from its own steady state (left at their wider ones,
            // their distances from the fixed points would be most of the
            // difference the estimate takes).
            SmbRun before[2];
            if (keep) before[0] = std::move(R.coarse[0]), before[1] = std::move(R.coarse[1]);
            R.run = std::move(reported);
            if ((R.error = solveCoarserRuns(current, current.numerics, steady, R, schedule, context, reportedEnd, to,
                                            direct, keep ? before : nullptr)).size())
                return false;
        }
        if (std::string bad = notFiniteResult(current, R); !bad.empty()) {
            R.error = "the solution is not finite: " + bad;
            return false;
        }
        estimateSmb(current, R);
        for (const SmbRun* run : {&R.run, &R.coarse[0], &R.coarse[1]}) report.saw(run->counts);
        SmbAssessment a = assess(current, R, accuracy.tolerance, false);
        if (a.steady > 0.5) a = assess(current, R, accuracy.tolerance, true);
        RefinementStep step;
        step.numerics = current.numerics;
        step.steadyTolerance = steady;
        step.seconds = R.run.seconds;
        step.worst = a.worst;
        report.unheld = a.unheld;
        step.figure = a.figure;
        step.grid = a.grid;
        step.steady = a.steady;
        if (report.record(step)) return true;
        // What to refine: each part over its share, or where none is but
        // the whole is, the larger part.
        bool grid = a.grid > 1.0, narrow = a.steady > 0.5;
        if (!grid && !narrow) (a.grid >= a.steady ? grid : narrow) = true;
        // Not at the steady state, what the run says of it ends the
        // refinement (a finer grid would not mend it).
        std::string budget = R.run.steady ? report.spent(accuracy, elapsed(), (grid ? 4.0 : 1.5) * R.run.seconds)
                                          : "in a run not at its cyclic steady state";
        if (budget.empty() && grid && !withinGrid(refined(current.numerics), 10000))
            budget = "at the finest grid allowed (" + describeNumerics(current.numerics) + ")";
        else if (budget.empty() && !grid && steady <= kFinestSteadyTolerance)
            budget = "at the finest steady-state tolerance (" + fmt("%g", steady) + ")";
        if (!budget.empty()) {
            report.fallShort(budget);
            return true;
        }
        if (grid) current.numerics = refined(current.numerics);
        steady = std::max(kFinestSteadyTolerance, steady / kToleranceStep);
        // The steady state is not solved below the noise of the interval's
        // integration: the time tolerances narrow with it.
        while (steady < kSteadyOverTime * current.numerics.relativeTolerance &&
               current.numerics.relativeTolerance > kFinestRelativeTolerance)
            current.numerics = tightened(current.numerics);
    }
}

// The solution of the case from its operating point R, timed from `start`.
void solveFrom(const SmbCase& given, const SimContext& context, SmbResult& R, Clock::time_point start,
               const SmbRun* steadyStart = nullptr) {
    if (!R.error.empty()) return;
    for (double q : R.flows.zone)
        if (!(q > 0.0)) {
            R.error = "every zone needs a positive flow";
            return;
        }
    // The film rates of the linear driving force, one per component: as
    // given, or from PFILMMTC at the interstitial velocity averaged over
    // the columns (one rate serves every zone).
    SmbCase m = given;
    if (m.kinetics == KineticsKind::LinearDrivingForce) {
        if (m.filmRate.empty()) {
            double sum = 0.0, columns = 0.0;
            for (int j = 0; j < 4; ++j) {
                sum += static_cast<double>(m.layout[static_cast<std::size_t>(j)]) * R.flows.velocity[j];
                columns += static_cast<double>(m.layout[static_cast<std::size_t>(j)]);
            }
            R.filmVelocity = sum / columns;
            R.error = filmRates(context.entries, m.particleRadius, m.diffusivity, m.viscosity,
                                m.density, R.filmVelocity, 2, R.filmCoefficient, m.filmRate);
            if (!R.error.empty()) return;
        }
        if (m.filmRate.size() == 1) m.filmRate.push_back(m.filmRate[0]);
        R.filmRate = m.filmRate;
    }
    const int64_t ports = columnCount(m);
    const std::vector<int64_t> initial{1, 1 + m.layout[0], 1 + m.layout[0] + m.layout[1],
                                       1 + m.layout[0] + m.layout[1] + m.layout[2]};
    const PortSchedule schedule(context.entries, ports, initial, m.switchTime);
    if (!schedule.error().empty()) {
        R.error = schedule.error();
        return;
    }
    const bool estimate = m.numerics.estimate;
    // A steady state given to start from: another solution's, on its own
    // grid (the loop solver interpolates it onto this one where they differ).
    if (!(m.accuracy.tolerance > 0.0) || !estimate) {
        R.error = solveOnce(m, m.numerics, m.newtonTolerance, R.flows, schedule, context, 0.0,
                            estimate ? kReportedShare : 1.0, m.cycles, estimate, R.run, steadyStart);
        if (!R.error.empty()) return;
        if (std::string bad = notFiniteResult(m, R); !bad.empty()) {
            R.error = "the solution is not finite: " + bad;
            return;
        }
        if (estimate) {
            if ((R.error = solveCoarserRuns(m, m.numerics, m.newtonTolerance, R, schedule, context, kReportedShare,
                                            1.0)).size())
                return;
            estimateSmb(m, R);
        }
    } else if (!refineToTolerance(m, R, schedule, context, start, steadyStart)) {
        return;
    }
    if (std::string bad = notFiniteResult(m, R); !bad.empty()) {
        R.error = "the solution is not finite: " + bad;
        return;
    }
    R.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    context.control.report(1.0, "done");
}

}  // namespace

void solveSmb(const SmbCase& m, const SimContext& context, SmbResult& point) {
    solveFrom(m, context, point, Clock::now());
}

SmbResult solveSmbFrom(const SmbCase& m, const SimContext& context, const std::vector<double>& steadyStart) {
    SmbRun from;
    from.numerics = m.numerics;
    from.steadyState = steadyStart;
    return solveSmbFrom(m, context, from);
}

SmbResult solveSmbFrom(const SmbCase& m, const SimContext& context, const SmbRun& steadyStart) {
    const auto start = Clock::now();
    SmbResult R = smbOperatingPoint(m);
    solveFrom(m, context, R, start, &steadyStart);
    return R;
}

SmbResult solveSmb(const SmbCase& m, const SimContext& context) {
    const auto start = Clock::now();
    SmbResult R = smbOperatingPoint(m);
    solveFrom(m, context, R, start);
    return R;
}


// ---------------------------------------------------------------------------
// One switch interval of a case, for the derivatives of its steady state

struct SmbInterval::State {
    SmbCase m;
    SmbFlows flows{};
    std::unique_ptr<PortSchedule> schedule;
    std::unique_ptr<LoopSolver> solver;
    SmbRun run;
    std::string error;
};

SmbInterval::SmbInterval(const SmbCase& given, const Numerics& numerics, const SimContext& context)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.m = given;
    SmbCase& m = s.m;
    s.flows = smbFlows(m);
    for (double q : s.flows.zone)
        if (!(q > 0.0) || !std::isfinite(q)) {
            s.error = "every zone needs a positive flow";
            return;
        }
    // The film rates as solveSmb finds them: given, or from PFILMMTC at
    // the columns' mean velocity of this operating point.
    if (m.kinetics == KineticsKind::LinearDrivingForce) {
        if (m.filmRate.empty()) {
            double sum = 0.0, columns = 0.0, coefficient = 0.0;
            for (int j = 0; j < 4; ++j) {
                sum += static_cast<double>(m.layout[static_cast<std::size_t>(j)]) * s.flows.velocity[j];
                columns += static_cast<double>(m.layout[static_cast<std::size_t>(j)]);
            }
            if ((s.error = filmRates(context.entries, m.particleRadius, m.diffusivity, m.viscosity, m.density,
                                     sum / columns, 2, coefficient, m.filmRate))
                    .size())
                return;
        }
        if (m.filmRate.size() == 1) m.filmRate.push_back(m.filmRate[0]);
    }
    const std::vector<int64_t> initial{1, 1 + m.layout[0], 1 + m.layout[0] + m.layout[1],
                                       1 + m.layout[0] + m.layout[1] + m.layout[2]};
    s.schedule = std::make_unique<PortSchedule>(context.entries, columnCount(m), initial, m.switchTime);
    if (!(s.error = s.schedule->error()).empty()) return;
    s.solver = std::make_unique<LoopSolver>(m, numerics, m.newtonTolerance, s.flows, *s.schedule, context, 0.0, 1.0);
    s.error = s.solver->setUp(s.run);
}

SmbInterval::~SmbInterval() = default;

const std::string& SmbInterval::error() const { return state_->error; }
std::size_t SmbInterval::size() const { return state_->solver ? state_->solver->profileSize() : 0; }
bool SmbInterval::linear() const { return state_->solver && state_->solver->linearLoop(); }
double SmbInterval::scale() const { return state_->solver ? state_->solver->feedScale() : 1.0; }
const SmbFlows& SmbInterval::flows() const { return state_->flows; }
const SmbCase& SmbInterval::problem() const { return state_->m; }

std::string SmbInterval::map(const std::vector<double>& x, std::vector<double>& out, SmbCycle& row) {
    if (!state_->error.empty()) return state_->error;
    return state_->solver->interval(x, out, row);
}

}  // namespace morvane::sim
