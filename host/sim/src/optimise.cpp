// SPDX-License-Identifier: Apache-2.0
// The optimal operating point of the moving bed by an interior-point
// method (IPOPT) on steady states and their derivatives.
#include <morvane/sim/optimise.h>

#include <morvane/sim/estimate.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/steady.h>
#include <morvane/sim/text.h>

#if defined(MORVANE_SIM_IPOPT)
#include <IpStdCInterface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace morvane::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

// Constraint c(z) <= 0 of the programme, in the units IPOPT compares:
// each purity as the decimal logarithm of its impurity with its error,
// raised by the impurity the target allows, over twice that,
//   log10((1 - purity + error + (1 - target)) / (2 (1 - target))) <= 0,
// the flow relative to its limit, the m-values' order in their own units.
// The impurity of a sharp-fronted (Langmuir) bed falls by decades as the
// operating point moves into the region and rises as steeply past its
// edge: its logarithm is nearly linear where the purity itself is flat
// and then a cliff, which a linear model of it overshoots.  The allowed
// impurity added keeps the constraint above -log10(2) inside the region:
// the plain logarithm there (-4 at a purity of 99.9999 % against 99 %)
// changes by decades over the plateau, and its steep, far-from-zero
// values made IPOPT's iterates climb away from the target, to purer and
// less productive points (on glucose/fructose with a tenth of its
// dispersion it never left the start).
enum ConstraintKind { kExtractPurity, kRaffinatePurity, kZoneFlow, kExtractFlow, kFeedFlow, kRaffinateFlow,
                      kDesorbentFlow };

// The feasibility a constraint is held to by IPOPT and
// the band within which a constraint counts as active.
constexpr double kConstraintTolerance = 1e-7;
constexpr double kLn10 = 2.302585092994046;
// IPOPT ends within its tolerance of a bound, on either side: the purity
// bounds stand this far inside the target (in decades, 5e-5 of the
// allowed impurity), so that its last point meets the target as meetsPurity
// tests it.
constexpr double kInside = 1e-5;

// The impurity with its error (kept positive: a purity a rounding above 1)
// and the allowed impurity added.
double impurityOf(double purity, double error, double target) {
    return std::max(1.0 - purity + error, 1e-15) + (1.0 - target);
}
double impurityBound(double purity, double error, double target) {
    return std::log10(impurityOf(purity, error, target) / (2.0 * (1.0 - target))) + kInside;
}
// A round's margins: the estimate of the point it starts from, by a
// quarter more, for the estimate's change on the way to the round's best
// point (where the next round takes the larger of the two).
constexpr double kMarginGrowth = 1.25;
// Margins above this share of the impurity allowed leave a round little
// room or none: the grid is refined first.  Near the purity cliff of a
// Langmuir bed the coarser solutions place the cliff elsewhere, and the
// estimate of 8 elements grows past the whole 1 % allowed at 99 %.
constexpr double kRefineShare = 0.5;
// The first step: this share of the region's width H_A - H_B.
constexpr double kFirstStep = 0.05;
constexpr int kCreepSteps = 4;
constexpr double kCreepStep = 1e-6;
// A round that has not bettered its best feasible objective by a relative
// kStallProgress in kStallEvaluations evaluations (those whose steady
// state failed not counted: trial steps the line search steps back from)
// is at the noise of its steady states (their Newton tolerance moves the
// productivity by about a millionth): the line search then only chases
// that noise.  On bi-naphthol at 99 % a round's improvements came at most
// seven such evaluations apart, and every round that stalled spent its
// last fifteen on figures standing to six digits.
constexpr int kStallEvaluations = 8;
// The longest step from the last iterate that IPOPT may try, in each
// m-value, as a share of the region's width H_A - H_B (and of the switch
// time, relative): a trial point farther away is refused as an evaluation
// error, which makes IPOPT's line search cut its step back without a
// steady state solved.  Its quasi-Newton model of a purity that is a
// plateau with a cliff at the region's edge can ask for steps far across
// the cliff; each of them would cost a steady state and teach the model
// the cliff's slope.
constexpr double kTrustStep = 0.1;
constexpr double kStallProgress = 1e-5;
// Nor does an improvement below this share of the objective's own error
// estimate at the round's start count as progress: on 8 elements of
// bi-naphthol at 99 % (the productivity's estimate some 9e-4 of it) the
// round's last twelve evaluations moved it by 2e-5 in all, over 36 s.  On
// the linear case (8e-7) the bound of 1e-5 stands.
constexpr double kStallShare = 0.1;
constexpr double kActivePoints = 2e-3;     // a purity within 0.002 points of its bound
constexpr double kActiveRelative = 1e-3;   // a flow or bound within 0.1 %

[[maybe_unused]] int gridOf(const Numerics& n) { return n.method == Method::FiniteVolumes ? n.cells : n.elements; }
[[maybe_unused]] std::string gridText(const Numerics& n) {
    return std::to_string(gridOf(n)) + (n.method == Method::FiniteVolumes ? " cells" : " elements");
}

double columnVolume(const SmbCase& m) { return 0.25 * kPi * m.diameter * m.diameter * m.length; }

bool nearlySteady(const SmbCase& c, const SmbRun& run);
bool nearlySteadyResult(const SmbCase& c, const SmbResult& r) { return nearlySteady(c, r.run); }

// A steady state the iteration takes: reached, or a Newton iteration that
// stalled at its noise floor within kStallAllowed times its tolerance with
// the products carrying the feed (its figures then move by about its
// residual, far below the purities' errors).  The check run of the optimum
// says whether it stands at tighter numerics.
constexpr double kStallAllowed = 100.0;
bool nearlySteady(const SmbCase& c, const SmbRun& run) {
    if (run.cycles.empty()) return false;
    if (run.steady) return true;
    const SmbCycle& row = run.cycles.back();
    return row.change <= kStallAllowed * c.newtonTolerance && std::fabs(row.productClosure) <= run.closureBound;
}

// The programme around the steady states: its variables z are m1..m4 and,
// with the switch time, t_s / t_s0; every point asked for is solved once
// (objective and constraints come to IPOPT in separate calls).
class Programme {
public:
    Programme(const SmbCase& m, const OptimiseSettings& s, const SimContext& context, OptimiseResult& out)
        : m_(m), s_(s), context_(context), out_(out), ts0_(m.switchTime), region_(regionOf(m)) {
        n_ = s.switchTime ? 5 : 4;
        kinds_ = {kExtractPurity, kRaffinatePurity};
        if (s.maxFlow > 0.0) kinds_.push_back(kZoneFlow);
        for (ConstraintKind k : {kExtractFlow, kFeedFlow, kRaffinateFlow, kDesorbentFlow}) kinds_.push_back(k);
        // Separated m-values, by a thousandth of the smaller initial slope.
        gap_ = 1e-3 * std::max(region_.HB, 1e-6);
        width_ = std::max(region_.HA - region_.HB, 1e-3 * std::max(region_.HA, 1e-12));
        const std::vector<double> box = optimiseBounds(m, s);
        lower_.assign(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(n_));
        upper_.assign(box.begin() + 5, box.begin() + 5 + static_cast<std::ptrdiff_t>(n_));
    }

    // The error of the objective from those of P and D (to first order,
    // each part at its whole error).
    double objectiveErrorOf(double Perror, double Derror) const {
        const double p = P0 > 0.0 ? Perror / P0 : Perror, d = D0 > 0.0 ? Derror / D0 : Derror;
        switch (s_.objective) {
            case OptimiseObjective::Productivity: return p;
            case OptimiseObjective::Desorbent: return d;
            default: return s_.weight * p + (1.0 - s_.weight) * d;
        }
    }
    std::size_t size() const { return n_; }
    // The errors the purities are held to within a round: those of the
    // last point solved with its estimate.  The estimates come from
    // coarser solutions and move in steps from point to point; held fixed,
    // the constraints are as smooth as the purities.
    // `objectiveError`: the objective's own error at the round's start (on
    // the objective's scale), which sets what counts as progress.
    void setMargins(double extract, double raffinate, double objectiveError = 0.0) {
        margin_[0] = extract;
        margin_[1] = raffinate;
        progress_ = std::isfinite(objectiveError) ? kStallShare * std::fabs(objectiveError) : 0.0;
        last_.clear();  // a new round: nothing cached holds
        anchor_.clear();
        objectiveScale_ = 0.0;  // and the first step is set afresh
        tinySteps_ = 0;
        bestFeasible_ = std::numeric_limits<double>::infinity();
        sinceBest_ = 0;
    }
    // The line search creeping at the noise of the steady states: the last
    // kCreepSteps evaluations moved the variables by less than kCreepStep
    // (relative) each.
    // Or the round's best feasible objective standing for kStallEvaluations.
    bool creeping() const { return tinySteps_ >= kCreepSteps || sinceBest_ >= kStallEvaluations; }
    // The round's best feasible objective stood for kStallEvaluations.
    bool stalled() const { return sinceBest_ >= kStallEvaluations; }
    void setRound(int round) { round_ = round; }
    std::size_t constraints() const { return kinds_.size(); }
    const std::vector<double>& lower() const { return lower_; }
    const std::vector<double>& upper() const { return upper_; }

    // The objective and the constraints at z, with their gradients when
    // `gradient`; false when the steady state failed there (the values
    // then push IPOPT back: the objective of the last good point, every
    // purity constraint broken by a point).
    struct Values {
        double f = 0;
        std::vector<double> c, df;
        std::vector<std::vector<double>> dc;
        bool gradient = false, ok = false;
    };
    // Whether z lies within a trust step (kTrustStep) of `from`.
    bool withinTrust(const double* z, const std::vector<double>& from) const {
        for (std::size_t i = 0; i < n_ && i < from.size(); ++i)
            if (std::fabs(z[i] - from[i]) > kTrustStep * (i < 4 ? width_ : 1.0)) return false;
        return !from.empty();
    }
    // A trial point too far from the last iterate: not solved.
    bool refused(const double* z) const { return !anchor_.empty() && !withinTrust(z, anchor_); }
    const Values& at(const double* z, bool gradient) {
        // IPOPT asks for derivatives at the iterates it accepts: the anchor
        // of the next steps.
        if (gradient) anchor_.assign(z, z + n_);
        const bool same = !last_.empty() && std::equal(z, z + n_, last_.begin());
        if (same && (!gradient || values_.gradient || !values_.ok)) return values_;
        if (same && gradient) {
            addGradient();
            return values_;
        }
        evaluate(z, gradient, false);
        return values_;
    }
    // The point solved with its error estimate (round 0): the start, and
    // the best point of each round.  Its iterate is the last one.
    void verify(const double* z, bool gradient = false) { evaluate(z, gradient, true); }

    // The point of the best iterate (feasible, lowest objective; else the
    // least violation), with its result moved out.
    struct Point {
        std::vector<double> z;
        SmbCase c;
        SmbResult r;
        SmbSensitivity S;
    };
    std::vector<Point>& points() { return points_; }
    // Whether a point was solved on the grid the case has now (a steady
    // state of another grid is neither a result nor a start here).
    bool sameGrid(const Point& q) const { return morvane::sim::sameGrid(q.c.numerics, m_.numerics); }
    // The point solved nearest to z (in trust steps) on the current grid
    // (or, with `anyGrid`, on any) whose steady state stands, or none.
    const Point* nearestSteady(const double* z, bool anyGrid = false) const {
        const Point* best = nullptr;
        double closest = 0.0;
        for (const Point& q : points_) {
            if ((!anyGrid && !sameGrid(q)) || !q.r.error.empty() || q.r.run.steadyState.empty() ||
                !nearlySteadyResult(q.c, q.r))
                continue;
            double d = 0.0;
            for (std::size_t i = 0; i < n_ && i < q.z.size(); ++i)
                d = std::max(d, std::fabs(z[i] - q.z[i]) / (i < 4 ? width_ : 1.0));
            if (!best || d < closest) {
                best = &q;
                closest = d;
            }
        }
        return best;
    }

    double zoneFlow(const double* m, double ts) const {
        const double V = columnVolume(m_), eps = m_.porosity;
        return (m[0] * V * (1.0 - eps) + V * eps) / ts;
    }

    void mValues(const double* z, double (&m)[4], double& ts) const {
        for (int j = 0; j < 4; ++j) m[j] = z[j];
        ts = n_ == 5 ? z[4] * ts0_ : ts0_;
    }

    // Objective scales: productivity and desorbent of the first point.
    double P0 = 0, D0 = 0;

private:
    double objectiveOf(double P, double D) const {
        const double p = P0 > 0.0 ? P / P0 : P, d = D0 > 0.0 ? D / D0 : D;
        switch (s_.objective) {
            case OptimiseObjective::Productivity: return -p;
            case OptimiseObjective::Desorbent: return d;
            default: return -(s_.weight * p - (1.0 - s_.weight) * d);
        }
    }

    void evaluate(const double* z, bool gradient, bool estimate) {
        const auto start = Clock::now();
        OptimiseIterate it;
        it.evaluation = static_cast<int>(out_.iterations.size()) + 1;
        it.round = estimate ? 0 : round_;
        double m[4], ts;
        mValues(z, m, ts);
        std::copy(m, m + 4, it.m);
        it.switchTime = ts;
        it.zoneFlow = zoneFlow(m, ts);
        it.grid = gridOf(m_.numerics);
        if (!last_.empty())
            for (std::size_t i = 0; i < n_; ++i)
                it.step = std::max(it.step, std::fabs(z[i] - last_[i]) / std::max(std::fabs(last_[i]), 1e-12));
        tinySteps_ = !last_.empty() && it.step < kCreepStep ? tinySteps_ + 1 : 0;
        last_.assign(z, z + n_);
        Point p;
        p.c = withOperatingPoint(m_, m, ts);
        p.c.accuracy.tolerance = 0.0;  // the numerics as given, every point alike
        // Within a round its margins stand for the estimates.
        p.c.numerics.estimate = estimate && m_.numerics.estimate;
        // The steady state's progress as a share of this evaluation's.
        RunControl inner;
        const double share = 1.0 / std::max(1, s_.maxEvaluations);
        const double from = share * static_cast<double>(it.evaluation - 1);
        const std::string heading = "evaluation " + std::to_string(it.evaluation);
        inner.onProgress([&](double fraction, const std::string& note) {
            context_.control.report(std::min(0.99, from + share * 0.9 * fraction), heading + ": " + note);
        });
        inner.onStep([this](double t, double h) { context_.control.step(t, h); });
        inner.cancelWhen([this] { return context_.control.cancelled(); }, 0.0);
        const SimContext context{context_.entries, inner, &recycle_};
        // A point solved before (the best of a round, where the next one
        // starts) is not solved again.
        p.z.assign(z, z + n_);
        const Point* before = nullptr;
        for (const Point& q : points_)
            if (q.z == p.z && sameGrid(q) && q.r.error.empty() && (!estimate || q.r.estimated)) before = &q;
        if (before) {
            p.r = before->r;
            p.S = before->S;
        } else if (const Point* near = nearestSteady(z)) {
            // From the steady state of the nearest point solved: near it,
            // the Newton iteration needs no run-up from the empty bed.  As
            // an attempt (SimContext::attempt): where the point lies across
            // the purity cliff from that one, Newton goes nowhere from
            // there (800 products and a rescue, some 40 s on 8 elements),
            // and from the empty bed after all it converges in some 4 s.
            const SimContext attempt{context.entries, context.control, context.recycle, true};
            p.r = solveSmbFrom(p.c, attempt, near->r.run.steadyState);
            if (!context_.control.cancelled() && !(p.r.error.empty() && nearlySteadyResult(p.c, p.r)))
                p.r = solveSmb(p.c, context);
        } else if (const Point* coarser = nearestSteady(z, true)) {
            // The first point on a refined grid: from the steady state of
            // the coarser grid, interpolated onto this one (the bed loaded
            // where it will be), else from the empty bed.
            p.r = solveSmbFrom(p.c, context, coarser->r.run);
            if (!context_.control.cancelled() && !(p.r.error.empty() && nearlySteadyResult(p.c, p.r)))
                p.r = solveSmb(p.c, context);
        } else {
            p.r = solveSmb(p.c, context);
        }
        values_ = Values();
        values_.c.assign(kinds_.size(), 0.0);
        values_.ok = p.r.error.empty() && !p.r.run.cycles.empty() && nearlySteady(p.c, p.r.run);
        if (!p.r.error.empty()) it.error = p.r.error;
        else if (!values_.ok) it.error = "not at the cyclic steady state: " + p.r.run.notSteady;
        if (values_.ok) {
            const SmbCycle& row = p.r.run.cycles.back();
            const SmbCycle& e = p.r.summaryError;
            const Production made = productionOf(p.c, p.r);
            it.extractPurity = row.extractPurity;
            it.raffinatePurity = row.raffinatePurity;
            it.extractError = p.r.estimated ? e.extractPurity : margin_[0];
            it.raffinateError = p.r.estimated ? e.raffinatePurity : margin_[1];
            it.productivity = made.productivity;
            it.desorbent = made.desorbent;
            it.productivityError = made.productivityError;
            it.desorbentError = made.desorbentError;
            if (!(P0 > 0.0)) {
                P0 = made.productivity;
                D0 = made.desorbent;
            }
            it.objective = objectiveOf(made.productivity, made.desorbent);
            values_.f = scale() * it.objective;
            lastGood_ = values_.f;
        } else {
            // Worse than any point solved, so that IPOPT's line search
            // steps back from it.
            values_.f = lastGood_ + std::max(1.0, std::fabs(lastGood_));
        }
        const double target = m_.purityTarget;
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            double& c = values_.c[i];
            switch (kinds_[i]) {
                case kExtractPurity:
                    c = values_.ok ? impurityBound(it.extractPurity, it.extractError, target) : 1.0;
                    break;
                case kRaffinatePurity:
                    c = values_.ok ? impurityBound(it.raffinatePurity, it.raffinateError, target) : 1.0;
                    break;
                // Inside the limit by IPOPT's own tolerance, so that a point it
                // accepts keeps the flow within --max-flow.
                case kZoneFlow: c = it.zoneFlow / s_.maxFlow - 1.0 + kConstraintTolerance; break;
                case kExtractFlow: c = z[1] - z[0] + gap_; break;
                case kFeedFlow: c = z[1] - z[2] + gap_; break;
                case kRaffinateFlow: c = z[3] - z[2] + gap_; break;
                case kDesorbentFlow: c = z[3] - z[0] + gap_; break;
            }
            if (kinds_[i] == kExtractPurity || kinds_[i] == kRaffinatePurity || kinds_[i] == kZoneFlow)
                it.violation = std::max(it.violation, c);
        }
        // A purity meets the target exactly as the summary says it does.
        it.feasible = values_.ok && meetsPurity(it.extractPurity, it.extractError, target) &&
                      meetsPurity(it.raffinatePurity, it.raffinateError, target) &&
                      (s_.maxFlow > 0.0 ? it.zoneFlow <= s_.maxFlow * (1.0 + 1e-9) : true);
        if (!estimate) {
            const bool first = bestFeasible_ == std::numeric_limits<double>::infinity();
            if (it.feasible &&
                (first || it.objective < bestFeasible_ - std::max(kStallProgress * std::fabs(bestFeasible_), progress_))) {
                bestFeasible_ = it.objective;
                sinceBest_ = 0;
            } else if (!first && values_.ok) {
                ++sinceBest_;
            }
        }
        points_.push_back(std::move(p));
        out_.iterations.push_back(it);
        if (gradient && values_.ok) addGradient();
        out_.iterations.back().seconds = std::chrono::duration<double>(Clock::now() - start).count();
        report();
    }

    // The derivatives at the last point: the steady state's sensitivities,
    // the linear constraints' own.
    void addGradient() {
        Point& p = points_.back();
        OptimiseIterate& it = out_.iterations.back();
        const auto start = Clock::now();
        RunControl inner;
        inner.cancelWhen([this] { return context_.control.cancelled(); }, 0.0);
        const double share = 1.0 / std::max(1, s_.maxEvaluations);
        context_.control.report(std::min(0.99, share * (static_cast<double>(it.evaluation) - 0.1)),
                                "evaluation " + std::to_string(it.evaluation) + ": derivatives");
        if (p.S.gradient.empty() || !p.S.error.empty())
            p.S = smbSensitivity(p.c, p.r, SimContext{context_.entries, inner}, n_ == 5);
        it.seconds += std::chrono::duration<double>(Clock::now() - start).count();
        values_.df.assign(n_, 0.0);
        values_.dc.assign(kinds_.size(), std::vector<double>(n_, 0.0));
        if (!p.S.error.empty()) {
            if (p.S.error == kCancelled) return;
            it.error = "the derivatives failed: " + p.S.error;
            values_.ok = false;
            return;
        }
        values_.gradient = true;
        it.gradient = true;
        const bool first = !(objectiveScale_ > 0.0);
        if (first) objectiveScale_ = 1.0;
        const double chain = n_ == 5 ? ts0_ : 1.0;  // d/dz5 = t_s0 d/dt_s
        for (std::size_t k = 0; k < n_; ++k) {
            const SmbFigures& d = p.S.gradient[k];
            const double scale = k == 4 ? chain : 1.0;
            const double dp = P0 > 0.0 ? d.productivity / P0 : d.productivity;
            const double dd = D0 > 0.0 ? d.desorbent / D0 : d.desorbent;
            switch (s_.objective) {
                case OptimiseObjective::Productivity: values_.df[k] = -dp * scale; break;
                case OptimiseObjective::Desorbent: values_.df[k] = dd * scale; break;
                default: values_.df[k] = -(s_.weight * dp - (1.0 - s_.weight) * dd) * scale; break;
            }
            for (std::size_t i = 0; i < kinds_.size(); ++i) {
                double g = 0.0;
                switch (kinds_[i]) {
                    case kExtractPurity:
                        g = -d.extractPurity * scale / impurityOf(it.extractPurity, it.extractError, m_.purityTarget) / kLn10;
                        break;
                    case kRaffinatePurity:
                        g = -d.raffinatePurity * scale / impurityOf(it.raffinatePurity, it.raffinateError, m_.purityTarget) / kLn10;
                        break;
                    case kZoneFlow: {
                        const double V = columnVolume(m_), eps = m_.porosity, ts = it.switchTime;
                        if (k == 0) g = V * (1.0 - eps) / ts / s_.maxFlow;
                        if (k == 4) g = -it.zoneFlow / ts / s_.maxFlow * chain;
                        break;
                    }
                    case kExtractFlow: g = k == 1 ? 1.0 : k == 0 ? -1.0 : 0.0; break;
                    case kFeedFlow: g = k == 1 ? 1.0 : k == 2 ? -1.0 : 0.0; break;
                    case kRaffinateFlow: g = k == 3 ? 1.0 : k == 2 ? -1.0 : 0.0; break;
                    case kDesorbentFlow: g = k == 3 ? 1.0 : k == 0 ? -1.0 : 0.0; break;
                }
                values_.dc[i][k] = g;
            }
        }
        // The objective on a scale where a first step along its gradient
        // (the quasi-Newton Hessian starts near the identity) moves the
        // m-values by kFirstStep of the region's width: unscaled, it can
        // leap to the bounds.  Set at the first gradient, kept after.
        if (first) {
            double largest = 0.0;
            for (double g : values_.df) largest = std::max(largest, std::fabs(g));
            // Later rounds start near their optimum: a tenth of the step.
            const double step = round_ > 1 ? 0.1 * kFirstStep : kFirstStep;
            objectiveScale_ = largest > 0.0 ? step * width_ / largest : 1.0;
            lastGood_ = objectiveScale_ * it.objective;
        }
        values_.f = objectiveScale_ * it.objective;
        for (double& g : values_.df) g *= objectiveScale_;
    }

    double scale() const { return objectiveScale_ > 0.0 ? objectiveScale_ : 1.0; }

    void report() const {
        const OptimiseIterate& it = out_.iterations.back();
        const double share = 1.0 / std::max(1, s_.maxEvaluations);
        std::string note = "evaluation " + std::to_string(it.evaluation) + ": ";
        if (!it.error.empty()) {
            note += "failed (" + it.error + ")";
        } else {
            note += "P " + fmt("%.4g", it.productivity) + ", D " + fmt("%.4g", it.desorbent) + ", purities " +
                    fmt("%.4f", 100.0 * it.extractPurity) + " / " + fmt("%.4f", 100.0 * it.raffinatePurity) +
                    " %, Q1 " + fmt("%.4g", it.zoneFlow) + ", step " + fmt("%.2g", it.step) +
                    (it.feasible ? "" : ", infeasible");
        }
        context_.control.report(std::min(0.99, share * static_cast<double>(it.evaluation)), note);
    }

    const SmbCase& m_;
    const OptimiseSettings& s_;
    const SimContext& context_;
    OptimiseResult& out_;
    double ts0_;
    SeparationRegion region_;
    std::size_t n_ = 4;
    std::vector<ConstraintKind> kinds_;
    double gap_ = 0.0;
    std::vector<double> lower_, upper_, last_;
    std::vector<double> anchor_;  // the last iterate IPOPT asked derivatives at
    std::vector<Point> points_;
    // The pairs of the steady states' GMRES solves, from point to point.
    KrylovRecycle recycle_{kSmbRecycledDirections};
    Values values_;
    double lastGood_ = 0.0;
    double margin_[2] = {0.0, 0.0};
    double objectiveScale_ = 0.0;  // 0 until the first gradient
    int tinySteps_ = 0;
    double bestFeasible_ = std::numeric_limits<double>::infinity();
    int sinceBest_ = 0;  // evaluations of the round since its best feasible one
    double progress_ = 0.0;  // the least improvement of the objective that counts, beside kStallProgress
    double width_ = 1.0;           // H_A - H_B
    int round_ = 1;
};

// The index of the best point solved with its estimate: feasible with the
// lowest objective, else the one of least violation; -1 when none was.
[[maybe_unused]] int bestIterate(const std::vector<OptimiseIterate>& its) {
    int best = -1;
    for (std::size_t i = 0; i < its.size(); ++i) {
        const OptimiseIterate& a = its[i];
        if (!a.error.empty() || a.round != 0) continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        const OptimiseIterate& b = its[static_cast<std::size_t>(best)];
        const bool better = a.feasible != b.feasible ? a.feasible
                            : a.feasible             ? a.objective < b.objective
                                                     : a.violation < b.violation;
        if (better) best = static_cast<int>(i);
    }
    return best;
}

[[maybe_unused]] std::string percentText(double fraction, double error) {
    return fmt("%.4f", 100.0 * fraction) + " \xc2\xb1 " + fmt("%.2g", 100.0 * error) + " %";
}

}  // namespace

bool optimiserAvailable() {
#if defined(MORVANE_SIM_IPOPT)
    return true;
#else
    return false;
#endif
}

std::string optimiserDescription() {
#if defined(MORVANE_SIM_IPOPT)
    return "IPOPT (interior point, limited-memory quasi-Newton Hessian)";
#else
    return "this morvane-sim was built without IPOPT (Debian: coinor-libipopt-dev), which solves the "
           "optimisation";
#endif
}

std::vector<double> optimiseBounds(const SmbCase& m, const OptimiseSettings&) {
    const SeparationRegion R = regionOf(m);
    const double HA = std::max(R.HA, R.HB), HB = R.HB, span = std::max(HA - HB, 1e-3 * HA);
    // A zone's flow stays positive down to m = -eps / (1 - eps).
    const double lowest = -0.5 * m.porosity / (1.0 - m.porosity);
    return {std::max(R.m1Min - 0.5 * span, lowest), std::max(HB - 0.5 * span, lowest),
            std::max(HB - 0.5 * span, lowest),      std::max(HB - 2.0 * span, lowest), 0.5,
            R.m1Min + 3.0 * span,                   HA + 0.5 * span,
            HA + 0.5 * span,                        HB + 0.5 * span,                   2.0};
}

std::vector<double> optimiseStart(const SmbCase& m, const OptimiseSettings& s) {
    if (s.start.size() == 4) return s.start;
    const SeparationRegion R = regionOf(m);
    const double t = std::clamp(s.shrink, 0.0, 1.0);
    const double cm2 = (R.b.m2 + R.w.m2 + R.a.m2) / 3.0, cm3 = (R.b.m3 + R.w.m3 + R.a.m3) / 3.0;
    const double m2 = R.w.m2 + t * (cm2 - R.w.m2), m3 = R.w.m3 + t * (cm3 - R.w.m3);
    double m1 = R.m1Min * (1.0 + t);
    const double m4 = R.m4Max(m2, m3) * (1.0 - t);
    if (s.maxFlow > 0.0 && !s.switchTime) {
        // Within the pressure limit where the bound of m1 allows it (with
        // the switch time free, a longer one keeps it instead).
        const double V = columnVolume(m), eps = m.porosity;
        const double m1Flow = (s.maxFlow * m.switchTime - V * eps) / (V * (1.0 - eps));
        m1 = std::max(std::min(m1, m1Flow * (1.0 - 1e-3)), 0.5 * (R.m1Min + std::max(m2, m3)));
    }
    return {m1, m2, m3, m4};
}


#if defined(MORVANE_SIM_IPOPT)
namespace {

// The programme as IPOPT asks for it: objective, constraints c(z) <= 0 and
// their dense Jacobian, each at the point of the last evaluation when it
// is the same; no Hessian (its limited-memory approximation stands in).
struct Solve {
    Programme* programme;
    const RunControl* control;
    int maxEvaluations;
    const std::vector<OptimiseIterate>* iterations;
};

Bool objective(Index, Number* z, Bool, Number* f, UserDataPtr data) {
    if (static_cast<Solve*>(data)->programme->refused(z)) return FALSE;
    const Programme::Values& v = static_cast<Solve*>(data)->programme->at(z, false);
    *f = v.f;
    return TRUE;
}

Bool objectiveGradient(Index n, Number* z, Bool, Number* g, UserDataPtr data) {
    const Programme::Values& v = static_cast<Solve*>(data)->programme->at(z, true);
    for (Index i = 0; i < n; ++i) g[i] = v.df.empty() ? 0.0 : v.df[static_cast<std::size_t>(i)];
    return TRUE;
}

Bool constraints(Index, Number* z, Bool, Index m, Number* c, UserDataPtr data) {
    if (static_cast<Solve*>(data)->programme->refused(z)) return FALSE;
    const Programme::Values& v = static_cast<Solve*>(data)->programme->at(z, false);
    for (Index i = 0; i < m; ++i) c[i] = v.c[static_cast<std::size_t>(i)];
    return TRUE;
}

Bool jacobian(Index n, Number* z, Bool, Index m, Index, Index* row, Index* column, Number* values,
              UserDataPtr data) {
    Index k = 0;
    if (!values) {
        for (Index i = 0; i < m; ++i)
            for (Index j = 0; j < n; ++j, ++k) {
                row[k] = i;
                column[k] = j;
            }
        return TRUE;
    }
    const Programme::Values& v = static_cast<Solve*>(data)->programme->at(z, true);
    for (Index i = 0; i < m; ++i)
        for (Index j = 0; j < n; ++j, ++k)
            values[k] = v.dc.empty() ? 0.0 : v.dc[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    return TRUE;
}

Bool noHessian(Index, Number*, Bool, Number, Index, Number*, Bool, Index, Index*, Index*, Number*, UserDataPtr) {
    return FALSE;
}

// After every iteration: stop where the run is cancelled, the evaluations
// are spent, or the steps creep at the noise of the steady states.
Bool afterIteration(Index, Index, Number, Number, Number, Number, Number, Number, Number, Number, Index,
                    UserDataPtr data) {
    const Solve& s = *static_cast<Solve*>(data);
    return s.control->cancelled() || static_cast<int>(s.iterations->size()) >= s.maxEvaluations ||
                   s.programme->creeping()
               ? FALSE
               : TRUE;
}

// One round: IPOPT from z (returned moved to where it stopped), with at
// most `evaluations` more steady states.  Its status.
int solveRound(Programme& programme, std::vector<double>& z, const RunControl& control, int evaluations,
               const std::vector<OptimiseIterate>& iterations, double tolerance) {
    const Index n = static_cast<Index>(programme.size()), m = static_cast<Index>(programme.constraints());
    std::vector<double> lower = programme.lower(), upper = programme.upper();
    std::vector<double> cLower(static_cast<std::size_t>(m), -2e19), cUpper(static_cast<std::size_t>(m), 0.0);
    IpoptProblem nlp = CreateIpoptProblem(n, lower.data(), upper.data(), m, cLower.data(), cUpper.data(), n * m, 0,
                                          0, objective, constraints, objectiveGradient, jacobian, noHessian);
    if (!nlp) return -199;
    std::unique_ptr<IpoptProblemInfo, void (*)(IpoptProblem)> owner(nlp, FreeIpoptProblem);
    auto text = [nlp](const char* key, const char* value) {
        AddIpoptStrOption(nlp, const_cast<char*>(key), const_cast<char*>(value));
    };
    auto number = [nlp](const char* key, double value) { AddIpoptNumOption(nlp, const_cast<char*>(key), value); };
    text("hessian_approximation", "limited-memory");
    text("sb", "yes");  // no banner
    AddIpoptIntOption(nlp, const_cast<char*>("print_level"), 0);
    AddIpoptIntOption(nlp, const_cast<char*>("max_iter"), std::max(1, evaluations));
    number("tol", tolerance);
    number("acceptable_tol", 100.0 * tolerance);
    number("constr_viol_tol", kConstraintTolerance);
    SetIntermediateCallback(nlp, afterIteration);
    Solve data{&programme, &control, static_cast<int>(iterations.size()) + evaluations, &iterations};
    double f = 0.0;
    std::vector<double> c(static_cast<std::size_t>(m));
    return static_cast<int>(IpoptSolve(nlp, z.data(), c.data(), &f, nullptr, nullptr, nullptr, &data));
}

std::string statusText(int status) {
    switch (status) {
        case Solve_Succeeded: return "converged";
        case Solved_To_Acceptable_Level: return "converged to the acceptable level";
        case Infeasible_Problem_Detected: return "the constraints look infeasible";
        case Search_Direction_Becomes_Too_Small: return "the step became too small";
        case User_Requested_Stop: return "stopped (evaluations spent, or the steps crept or stood at the steady states' noise)";
        case Maximum_Iterations_Exceeded: return "the iterations allowed were spent";
        case Restoration_Failed: return "the restoration of feasibility failed";
        case Error_In_Step_Computation: return "the step could not be computed";
        case Invalid_Number_Detected: return "a figure was not finite";
        default: return "IPOPT ended with status " + std::to_string(status);
    }
}

}  // namespace
#endif

OptimiseResult optimiseSmb(const SmbCase& given, const OptimiseSettings& s, const SimContext& context) {
    const auto start = Clock::now();
    OptimiseResult out;
    out.solver = optimiserDescription();
    if (!optimiserAvailable()) {
        out.error = optimiserDescription();
        return out;
    }
    SmbCase m = given;
    if (m.steady != SteadyMethod::Direct) {
        out.error = "optimise needs the steady state solved for directly (--steady direct): its derivatives "
                    "come from the fixed point";
        return out;
    }
    if (!(s.weight >= 0.0 && s.weight <= 1.0)) {
        out.error = "the weight of the productivity must lie in [0, 1]";
        return out;
    }
    const std::vector<double> z0m = optimiseStart(m, s);
    std::copy(z0m.begin(), z0m.end(), out.startM);
#if defined(MORVANE_SIM_IPOPT)
    Programme programme(m, s, context, out);
    const std::size_t n = programme.size();
    std::vector<double> z(z0m.begin(), z0m.end());
    if (n == 5) {
        // A switch time long enough for the start's zone I to keep within
        // the flow limit.
        const double q = programme.zoneFlow(z0m.data(), m.switchTime);
        z.push_back(s.maxFlow > 0.0 && q > s.maxFlow ? 1.001 * q / s.maxFlow : 1.0);
    }
    for (std::size_t i = 0; i < n; ++i) z[i] = std::clamp(z[i], programme.lower()[i], programme.upper()[i]);
    double lastMargin[2] = {0.0, 0.0};
    int refinements = 0;
    std::string futile;  // a round not run: its margins leave no point that meets the target
    // Rounds: the start solved with its estimate gives the margins; IPOPT
    // solves the programme with them held; the best point of the round is
    // solved with its estimate, and where its own errors exceed the
    // margins, the next round starts there with the larger of both.
    programme.verify(z.data(), true);
    int status = -1;
    constexpr int kRounds = 4;
    constexpr int kVerifications = 2;
    // The constraints and bounds active at a point, in words: what holds it
    // where it is.
    auto activeAt = [&](const OptimiseIterate& it) {
        std::vector<std::string> active;
        const double target = m.purityTarget;
        if (target + it.extractError - it.extractPurity > -kActivePoints / 100.0)
            active.push_back("extract purity at the target less its error");
        if (target + it.raffinateError - it.raffinatePurity > -kActivePoints / 100.0)
            active.push_back("raffinate purity at the target less its error");
        if (s.maxFlow > 0.0 && it.zoneFlow > s.maxFlow * (1.0 - kActiveRelative))
            active.push_back("zone I's flow at --max-flow");
        const double zi[5] = {it.m[0], it.m[1], it.m[2], it.m[3], it.switchTime / m.switchTime};
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = i < 4 ? "m" + std::to_string(i + 1) : std::string("the switch time");
            const double span = programme.upper()[i] - programme.lower()[i];
            if (zi[i] - programme.lower()[i] < kActiveRelative * span) active.push_back(name + " at its lower bound");
            if (programme.upper()[i] - zi[i] < kActiveRelative * span) active.push_back(name + " at its upper bound");
        }
        return active;
    };
    bool spent = false;  // a round ended with its evaluations spent
    bool restarted = false;  // a fresh round followed one that stalled
    for (int round = 1; round <= kRounds; ++round) {
        if (context.control.cancelled()) break;
        const OptimiseIterate& at = out.iterations.back();
        if (!at.error.empty() && round == 1) break;
        const double me = at.error.empty() ? at.extractError : 0.0, mr = at.error.empty() ? at.raffinateError : 0.0;
        double extractMargin = std::max(kMarginGrowth * me, lastMargin[0]);
        double raffinateMargin = std::max(kMarginGrowth * mr, lastMargin[1]);
        const double allowed = 1.0 - m.purityTarget;
        // Margins that take more than half the impurity allowed: the grid
        // doubled and the round's start solved again on it, whose own
        // estimates then set the margins (those of the coarser grid do not
        // hold on the finer one).
        bool failed = false;
        while ((extractMargin > kRefineShare * allowed || raffinateMargin > kRefineShare * allowed) &&
               refinements < s.maxGridRefine && !context.control.cancelled()) {
            const std::string from = std::to_string(gridOf(m.numerics));
            m.numerics = refinedGrid(m.numerics);
            ++refinements;
            programme.verify(z.data(), true);
            const OptimiseIterate& v = out.iterations.back();
            out.refined += std::string(out.refined.empty() ? "" : "; ") + "from " + from + " to " +
                           gridText(m.numerics) + " at evaluation " + std::to_string(v.evaluation) +
                           " (margins of " + fmt("%.2g", 100.0 * extractMargin) + " and " +
                           fmt("%.2g", 100.0 * raffinateMargin) + " points against " + fmt("%.2g", 100.0 * allowed) +
                           " allowed)";
            if (!v.error.empty()) {
                futile = "the steady state on " + gridText(m.numerics) + " failed: " + v.error;
                failed = true;
                break;
            }
            extractMargin = kMarginGrowth * v.extractError;
            raffinateMargin = kMarginGrowth * v.raffinateError;
        }
        if (failed || context.control.cancelled()) break;
        lastMargin[0] = extractMargin;
        lastMargin[1] = raffinateMargin;
        // A margin as large as the impurity allowed leaves no point that
        // could meet the target less it, and the round would spend its
        // evaluations for nothing: 8 elements of bi-naphthol at 99.9 %
        // with no refinement allowed (an estimate of 0.14 points against
        // 0.1 allowed), or a round after a point on the purity cliff,
        // whose coarser solutions place the cliff elsewhere.
        if (extractMargin >= allowed || raffinateMargin >= allowed) {
            futile = "round " + std::to_string(round) + " not run: its margins (" +
                     fmt("%.2g", 100.0 * extractMargin) + " and " + fmt("%.2g", 100.0 * raffinateMargin) +
                     " points, the purities' estimates) are not below the impurity allowed (" +
                     fmt("%.2g", 100.0 * allowed) + " points); a finer grid brings the estimates down";
            break;
        }
        {
            const OptimiseIterate& from = out.iterations.back();  // the round's start, solved with its estimate
            programme.setMargins(extractMargin, raffinateMargin,
                                 from.error.empty() ? programme.objectiveErrorOf(from.productivityError, from.desorbentError)
                                                    : 0.0);
        }
        programme.setRound(round);
        // The round's evaluations leave room for the verifications after
        // it (its best point, and a fallback), within --max-evaluations.
        const int left = s.maxEvaluations - static_cast<int>(out.iterations.size()) - kVerifications;
        if (left < 2) break;
        const std::size_t first = out.iterations.size();
        status = solveRound(programme, z, context.control, left, out.iterations, s.tolerance);
        if (context.control.cancelled()) break;
        spent = spent || static_cast<int>(out.iterations.size() - first) >= left;
        const bool stalled = programme.stalled();
        // The round's best point (feasible with its margins), solved with
        // its estimate.
        int best = -1;
        for (std::size_t i = first; i < out.iterations.size(); ++i) {
            const OptimiseIterate& it = out.iterations[i];
            if (!it.error.empty()) continue;
            if (best < 0 || (it.feasible && !out.iterations[static_cast<std::size_t>(best)].feasible) ||
                (it.feasible == out.iterations[static_cast<std::size_t>(best)].feasible &&
                 (it.feasible ? it.objective < out.iterations[static_cast<std::size_t>(best)].objective
                              : it.violation < out.iterations[static_cast<std::size_t>(best)].violation)))
                best = static_cast<int>(i);
        }
        if (best < 0) break;
        const OptimiseIterate b = out.iterations[static_cast<std::size_t>(best)];  // a copy: verify appends
        double zb[5] = {b.m[0], b.m[1], b.m[2], b.m[3], b.switchTime / m.switchTime};
        std::copy(zb, zb + n, z.begin());
        programme.verify(z.data());
        const OptimiseIterate v = out.iterations.back();
        if (!v.error.empty() || !b.feasible) break;
        const bool another = round < kRounds &&
                             s.maxEvaluations - static_cast<int>(out.iterations.size()) - kVerifications >= 2;
        if (v.feasible) {
            // At a maximum of the productivity a constraint or a bound holds
            // the point.  A round that stood without progress with its best
            // point off every one of them has lost its way (the
            // quasi-Newton model of a purity that is a plateau with a cliff
            // sends its steps across the cliff, on bi-naphthol at 99.9 %
            // for fifteen evaluations): the next round starts afresh there.
            // Once: a second such round repeats the first one's steps (on
            // bi-naphthol at 99.9 % it spent 750 s on trial points beside
            // the first one's best, whose steady states failed as before).
            // Held by what the round held it to: its row carries the
            // round's margins as the purities' errors.  A point on a purity
            // bound with the round's margin has not lost its way even where
            // its own estimate is smaller (a fresh round keeps the larger
            // margins and repeats the round's steps: on bi-naphthol at 99 %
            // nine evaluations, 35 s, that found nothing better).
            if (stalled && another && activeAt(b).empty() && !restarted) {
                restarted = true;
                continue;
            }
            break;
        }
        // Its own estimate is above the round's margins.  Where no further
        // round can run, the most productive point of this round that
        // meets the target less margins raised to that estimate is solved
        // with its own instead: near the purity cliff the estimates grow,
        // and the round's start, deep in the region, set its margins too
        // small for the point it ended at.
        if (another) continue;
        const double me2 = std::max(extractMargin, kMarginGrowth * v.extractError);
        const double mr2 = std::max(raffinateMargin, kMarginGrowth * v.raffinateError);
        int fallback = -1;
        for (std::size_t i = first; i < out.iterations.size(); ++i) {
            const OptimiseIterate& it = out.iterations[i];
            if (!it.error.empty() || it.round != round ||
                (std::equal(it.m, it.m + 4, b.m) && it.switchTime == b.switchTime))
                continue;
            if (!meetsPurity(it.extractPurity, me2, m.purityTarget) ||
                !meetsPurity(it.raffinatePurity, mr2, m.purityTarget) ||
                (s.maxFlow > 0.0 && it.zoneFlow > s.maxFlow * (1.0 + 1e-9)))
                continue;
            if (fallback < 0 || it.objective < out.iterations[static_cast<std::size_t>(fallback)].objective)
                fallback = static_cast<int>(i);
        }
        if (fallback >= 0 && static_cast<int>(out.iterations.size()) < s.maxEvaluations) {
            const OptimiseIterate& f = out.iterations[static_cast<std::size_t>(fallback)];
            double zf[5] = {f.m[0], f.m[1], f.m[2], f.m[3], f.switchTime / m.switchTime};
            std::copy(zf, zf + n, z.begin());
            programme.verify(z.data());
        }
        break;
    }
    if (status == -1) out.stopped = futile.empty() ? std::string("no round ran") : futile;
    else out.stopped = statusText(status) + (futile.empty() ? "" : "; " + futile);
    if (spent || static_cast<int>(out.iterations.size()) >= s.maxEvaluations)
        out.stopped += "; the most evaluations allowed (" + std::to_string(s.maxEvaluations) + ") were spent";
    out.best = bestIterate(out.iterations);
    if (out.best < 0) {
        out.error = "no operating point solved with its estimate reached its steady state; the first said: " +
                    (out.iterations.empty() ? std::string("nothing") : out.iterations.front().error);
        return out;
    }
    const OptimiseIterate& b = out.iterations[static_cast<std::size_t>(out.best)];
    Programme::Point& point = programme.points()[static_cast<std::size_t>(out.best)];
    out.optimum = point.c;
    out.result = std::move(point.r);
    out.sensitivity = std::move(point.S);
    if (out.sensitivity.gradient.empty()) {
        // The derivatives of the optimum, where the line search that found
        // it did not ask for them.
        RunControl inner;
        inner.cancelWhen([&context] { return context.control.cancelled(); }, 0.0);
        context.control.report(0.99, "the derivatives at the optimum");
        out.sensitivity = smbSensitivity(out.optimum, out.result, SimContext{context.entries, inner}, n == 5);
    }
    out.met = b.feasible;
    const double target = m.purityTarget;
    if (!out.met) {
        std::string what;
        if (!meetsPurity(b.extractPurity, b.extractError, target))
            what += "the extract's purity reached " + percentText(b.extractPurity, b.extractError);
        if (!meetsPurity(b.raffinatePurity, b.raffinateError, target))
            what += (what.empty() ? "" : " and ") + std::string("the raffinate's purity reached ") +
                    percentText(b.raffinatePurity, b.raffinateError);
        if (what.empty() && s.maxFlow > 0.0 && b.zoneFlow > s.maxFlow)
            what = "zone I's flow reached " + fmt("%.4g", b.zoneFlow) + " m3/s, above --max-flow";
        out.shortfall = "the purity target " + fmt("%g", 100.0 * target) + " % cannot be met: at the closest point " +
                        "the iteration found, " + what;
    }
    out.active = activeAt(b);
    // The check run: the grid refined twice, the tolerances ten times
    // tighter.  Its estimate then comes from the optimum's own grid and the
    // one between, never from one coarser than the iteration's: from an
    // optimum on 8 elements, a check on 16 took its estimate from 8 and 4,
    // which near a Langmuir bed's purity cliff place the cliff elsewhere
    // (bi-naphthol at 99 %: an observed ratio of 1.4 and 0.3 points on the
    // raffinate's purity, where the check on 32 then gave 0.00005), and the
    // check was solved again on 32 after 37 s spent for nothing.
    if (out.met) {
        out.checkCase = out.optimum;
        Numerics& nu = out.checkCase.numerics;
        nu = refinedGrid(refinedGrid(nu));
        nu.relativeTolerance /= 10.0;
        nu.absoluteTolerance /= 10.0;
        nu.estimate = true;
        out.checkCase.newtonTolerance /= 10.0;
        out.checkCase.cssTolerance /= 10.0;
        out.checkCase.accuracy.tolerance = s.checkTolerance;
        RunControl inner;
        inner.onProgress([&context](double fraction, const std::string& note) {
            context.control.report(std::min(0.999, 0.99 + 0.01 * fraction), "check run: " + note);
        });
        inner.onStep([&context](double t, double h) { context.control.step(t, h); });
        inner.cancelWhen([&context] { return context.control.cancelled(); }, 0.0);
        // From a steady state of another grid, interpolated onto the check's
        // (a nonlinear bed near its purity cliff runs up from the empty bed
        // for hundreds of intervals); from the empty bed where that fails.
        const SimContext checking{context.entries, inner};
        auto solveCheck = [&](const SmbCase& c, const SmbRun& start) {
            SmbResult r = solveSmbFrom(c, checking, start);
            if (!context.control.cancelled() && !(r.error.empty() && r.run.steady)) r = solveSmb(c, checking);
            return r;
        };
        out.check = solveCheck(out.checkCase, out.result.run);
        if (context.control.cancelled()) {
            out.error = kCancelled;
            return out;
        }
        auto judge = [&] {
            out.checked = out.check.error.empty() && !out.check.run.cycles.empty();
            if (!out.checked) return;
            const SmbCycle& row = out.check.run.cycles.back();
            const SmbCycle& e = out.check.summaryError;
            const double none = std::numeric_limits<double>::quiet_NaN();
            out.checkMet = out.check.run.steady &&
                           meetsPurity(row.extractPurity, out.check.estimated ? e.extractPurity : none, target) &&
                           meetsPurity(row.raffinatePurity, out.check.estimated ? e.raffinatePurity : none, target);
        };
        judge();
        // Both purities at or above the target, one of them short of it
        // less its estimate: near the purity cliff the coarser solutions of
        // the check's estimate place the cliff elsewhere (bi-naphthol at
        // 99 %: 0.3 points on 16 elements, against 0.02 from the optimum's 8
        // and a difference of 0.06 between the two grids), and the estimate
        // cannot decide.  The check is solved once more on a grid twice as
        // fine, from its own steady state (else the empty bed); its verdict
        // stands.
        if (out.checked && !out.checkMet && out.check.run.steady && out.check.estimated &&
            out.check.accuracy.steps.empty()) {
            const SmbCycle& row = out.check.run.cycles.back();
            const SmbCycle& e = out.check.summaryError;
            SmbCase finer = out.checkCase;
            finer.numerics = refinedGrid(finer.numerics);
            if (meetsPurity(row.extractPurity, 0.0, target) && meetsPurity(row.raffinatePurity, 0.0, target) &&
                withinGrid(finer.numerics, 10000)) {
                const std::string why =
                    "on " + gridText(out.checkCase.numerics) + " the purities " + percentText(row.extractPurity, e.extractPurity) +
                    " and " + percentText(row.raffinatePurity, e.raffinatePurity) +
                    " met the target but not less their estimates (" + fmt("%.3g", out.check.seconds) +
                    " s); solved again on " + gridText(finer.numerics);
                SmbResult again = solveCheck(finer, out.check.run);
                if (!context.control.cancelled() && again.error.empty() && again.run.steady) {
                    out.checkCase = finer;
                    out.check = std::move(again);
                    out.checkRefined = why;
                    judge();
                }
            }
        }
    }
#else
    (void)context;
#endif
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    context.control.report(1.0, "done");
    return out;
}

}  // namespace morvane::sim
