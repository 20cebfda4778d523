// SPDX-License-Identifier: Apache-2.0
// Fixed points x = M(x) of a map by Newton's method, each Newton step
// solved by restarted GMRES on (I - M'(x)) dx = M(x) - x with products
// M'(x) v given by the caller.  Used for the cyclic steady state of the
// simulated moving bed, where M is one switch interval followed by the
// turn of the profile by one column; for an affine M (a linear isotherm)
// one Newton step is exact, and GMRES works on the linear map alone.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace morvane::sim {

struct FixedPointProblem {
    // out = M(x).
    std::function<std::string(const std::vector<double>& x, std::vector<double>& out)> map;
    // out = M'(x) v, where mx = M(x) is at hand.  `slack` (>= 1) says how
    // many times less accurately than M itself the product may be formed:
    // GMRES needs its later products less accurately the more its residual
    // has fallen (inexact Krylov methods: the error of product k may grow as
    // |r_0| / |r_k|).
    std::function<std::string(const std::vector<double>& x, const std::vector<double>& mx,
                              const std::vector<double>& v, double slack, std::vector<double>& out)>
        derivative;
    // Asked before every evaluation of the map: true stops the iteration
    // with the error kCancelled of the run control.  May be empty.
    std::function<bool()> cancelled;
    // Asked when the iteration has stalled at the noise floor of the map
    // (FixedPointSettings::stallSteps): makes every later evaluation of the
    // map and its products more accurate (an integration at tighter
    // tolerances), true when it could.  May be empty.
    std::function<bool()> tighten;
    // Heard once, when the iteration has ended and the correction of
    // FixedPointSettings::correction is about to be formed (so that the
    // caller can tell the work of the one from that of the other).  May
    // be empty.
    std::function<void()> correcting;
    // Asked after each plain step of a rescue: true while the state just
    // mapped is still taking in what it is fed (a bed still filling, whose
    // interval changes it little while its products fall far short of the
    // feed), so that the step does not count as settled.  May be empty.
    std::function<bool()> filling;
    // Asked before the iteration runs again from its start without the
    // pairs (FixedPointSettings::plainFallback): the map back as it was at
    // the start (what `tighten` did undone).  May be empty.
    std::function<void()> restart;
};

struct FixedPointSettings {
    // Converged when max |M(x) - x| <= tolerance.
    double tolerance = 0.0;
    int newtonSteps = 8;
    int krylovDimension = 40;   // GMRES restart length
    int krylovProducts = 200;   // products M'(x) v at most, over all steps
    // For a nonlinear map, far from its fixed point: first up to
    // `startSteps` plain steps x <- M(x), until max |M(x) - x| is below
    // `startTolerance`, so that Newton's method starts where its model
    // holds; then GMRES solves each Newton step only to `forcing` times
    // the step's residual (inexact Newton: the last steps converge fast
    // anyway), and a step that does not make the residual (2-norm)
    // smaller (or that the map fails on) is halved, at most `halvings`
    // times; if no halving helps, the iteration goes back to where the
    // step began and takes `fallbackSteps` plain steps from there.  The defaults (none of it)
    // suit an affine map, whose one Newton step is taken as it is.
    int startSteps = 0;
    double startTolerance = 0.0;
    double forcing = 0.0;
    int halvings = 0;
    int fallbackSteps = 0;
    // Near the tolerance (the residual below `stallBand` times it) the
    // map's own integration error can hold the residual up: Newton's
    // iteration then stops, not converged, once `stallSteps` steps in a row
    // have not brought the residual to half of what it was when it last
    // did so.  0: never.
    int stallSteps = 0;
    double stallBand = 0.0;
    // Where the problem can tighten its map (FixedPointProblem::tighten),
    // a stall tightens it, up to `tightenings` times, and the iteration
    // goes on from where it stalled; it ends only at a stall the map can
    // no longer be tightened for.  Budgets spent within `stallBand` times
    // the tolerance count as a stall, and a tightening there gives the
    // iteration `convergingProducts` products and 2 stallSteps Newton
    // steps more.
    int tightenings = 0;
    // An iteration that has used up `krylovProducts` while converging (its
    // last Newton step at most halved the residual) goes on for up to
    // `convergingProducts` products more: the budget is to end an
    // iteration that goes nowhere, not one that is almost there.
    int convergingProducts = 0;
    // An iteration that ends unconverged far from the floor of the map
    // (its residual above `stallBand` times the tolerance: the budget
    // spent on steps that go nowhere) goes back to its best iterate, takes
    // up to `rescueSteps` plain steps from there (until the residual is
    // below `startTolerance`) and starts Newton's iteration afresh with
    // budgets of its own, at most `rescues` times.
    int rescues = 0;
    int rescueSteps = 0;
    // The rescue's plain steps end once this many in a row have left the
    // residual below `startTolerance` (and the problem not `filling`): a
    // bed still filling dips below it now and then while its fronts
    // wander on.
    int rescueSettle = 1;
    // > 0: the rescue's mark in place of `startTolerance`: the residual that
    // `rescueSettle` steps in a row must stay under before Newton starts
    // afresh.
    double rescueTolerance = 0.0;
    // > 0: the iteration goes on until the residual is also at most
    // `startReduction` times the residual at the start (or a hundredth of
    // `tolerance`, whichever is larger), or until it stalls or its budget
    // ends; converged means within `tolerance` still.  A start
    // from a related problem's fixed point (another grid's) can meet a
    // loose tolerance with a step or none, and the iterate then stays on
    // the side of the other fixed point, which the caller compares with
    // this one's: the residual must fall well below where it started.
    double startReduction = 0.0;
    // After the iteration has ended, converged or not: one more Newton
    // step delta, (I - M'(x)) delta = M(x) - x, solved by GMRES until its
    // residual (2-norm) is at most `correctionForcing` times |M(x) - x|
    // or it has taken `correctionProducts` products, and returned without
    // being taken.  x + delta is the fixed point to first order, so what
    // the caller derives from x is off by about the change that delta
    // makes to it: the error of stopping at the tolerance.
    // > 0: every GMRES solve preconditioned by the pairs of the solves
    // before it in this iteration, at most this many kept (see
    // KrylovRecycle; a caller's own, given to solveFixedPoint, takes its
    // place).
    int recycledDirections = 0;
    // With recycledDirections > 0 and no caller's pairs: where the
    // preconditioned iteration ends short of its tolerance, the iteration
    // runs again from x0 without the pairs (the products, formed on the
    // vectors the preconditioner enlarges, can be too noisy for its steps
    // where the plain ones converge).  The work of both is counted.
    bool plainFallback = false;
    bool correction = false;
    double correctionForcing = 0.1;
    int correctionProducts = 40;
};

struct FixedPointResult {
    std::string error;
    bool converged = false;
    std::vector<double> x, mx;  // the fixed point found and M there
    double residual = 0.0;      // max |M(x) - x|
    double goal = 0.0;          // the residual aimed at (see startReduction)
    int newtonSteps = 0, products = 0, maps = 0;
    int startSteps = 0;         // plain steps before Newton's
    int rejected = 0;           // Newton steps that no halving made good
    int tightened = 0;          // times the map was tightened at a stall
    int rescued = 0;            // times the iteration started afresh (rescues)
    // > 0: the preconditioned iteration ended at this residual, short of
    // the tolerance, and the result is the plain one's (plainFallback).
    double preconditionedResidual = 0.0;
    // With FixedPointSettings::correction: delta (x's size), empty when it
    // was not asked for or could not be formed; the products it took (not
    // in `products`), its linear residual over |M(x) - x| (2-norms), and
    // why it could not be formed ("" when it was).
    std::vector<double> correction;
    int correctionProducts = 0;
    double correctionResidual = 0.0;
    std::string correctionError;
};

// Pairs (u, A u), A = I - M'(x), kept from earlier GMRES solves, with the
// images C = A U orthonormal: the right preconditioner
// P v = v + U C^T v - C C^T v, which is A^-1 on the span of C and the
// identity across it.  The slowly decaying modes of the loop (eigenvalues
// of A near zero), which cost each solve most of its products, are found
// by the first solve and kept; A P has them near one for the later solves
// of the same Newton iteration, and of nearby maps (the operating points
// of an optimisation), whose operators differ little.  A stale pair makes
// P a worse preconditioner, never a wrong solution: GMRES minimises the
// true residual of A P y = g.  Only Newton's steps are preconditioned: a
// product formed by a difference of two intervals errs relative to the
// vector it is formed on, which P enlarges along the slow modes; a Newton
// step only takes longer for it, while a solve whose solution is itself
// the result (the Newton correction of the error estimate, the
// sensitivities) would lose accuracy.
class KrylovRecycle {
public:
    explicit KrylovRecycle(int maxDirections = 0)
        : maxDirections_(static_cast<std::size_t>(std::max(0, maxDirections))) {}
    std::size_t size() const { return images_.size(); }
    std::size_t capacity() const { return maxDirections_; }
    // Whether its pairs are of n unknowns (or there are none).
    bool fits(std::size_t n) const { return images_.empty() || images_[0].size() == n; }
    // out = P v (out may not be v).
    void apply(const std::vector<double>& v, std::vector<double>& out) const;
    // New pairs of the current operator (images orthonormal among
    // themselves): they come first, and the kept ones stay where their
    // images, made orthogonal to the new, are not mostly in them, the
    // oldest dropped beyond the capacity.
    void add(std::vector<std::vector<double>> directions, std::vector<std::vector<double>> images);
    void clear() {
        directions_.clear();
        images_.clear();
    }

private:
    std::size_t maxDirections_;
    std::vector<std::vector<double>> directions_, images_;  // newest first
};

// `progress` hears (products so far, the current relative residual).
// `recycle`: pairs to precondition every GMRES solve with, and to which
// each solve adds its own (none: every solve from scratch).
FixedPointResult solveFixedPoint(const FixedPointProblem& problem, std::vector<double> x0,
                                 const FixedPointSettings& settings,
                                 const std::function<void(int, double)>& progress = {},
                                 KrylovRecycle* recycle = nullptr);

// A solution of the linearised system of a fixed point, (I - M'(x)) d = g.
// The sensitivity of a fixed point x* = M(x*, p) to a parameter of the
// map solves it with g = dM/dp: (I - M_x) x_p = M_p.
struct LinearisedSolve {
    std::string error;
    std::vector<double> solution;
    int products = 0;
    double residual = 0.0;  // reached, over |g| (2-norms)
};

// The same linearised system for several right-hand sides in turn (the
// sensitivities to each parameter of the map), sharing what the products
// found: the pairs (u, A u), A = I - M'(x), with the images A u
// orthonormal, kept from every solve.  Each right-hand side is first
// solved in the kept space (no product), then by GMRES without restarts
// on (I - C C^T) A from what is left (C the kept images), and its new
// directions join the kept ones (augmented GMRES, as GCRO: the slow modes
// of the loop, which cost the first solve most of its products, are then
// in the space for the later ones).  Beyond `maxDirections` pairs no more
// are kept.
class LinearisedSystem {
public:
    LinearisedSystem(const FixedPointProblem& problem, std::vector<double> x, std::vector<double> mx,
                     int maxDirections);
    // Until the residual (2-norm) is at most `relative` times |g| or
    // `maxProducts` products are spent on this right-hand side.
    LinearisedSolve solve(const std::vector<double>& g, double relative, int maxProducts);
    int kept() const { return static_cast<int>(images_.size()); }

private:
    const FixedPointProblem& problem_;
    std::vector<double> x_, mx_;
    std::size_t maxDirections_;
    std::vector<std::vector<double>> directions_, images_;
    std::vector<double> product_;
};

}  // namespace morvane::sim
