// SPDX-License-Identifier: Apache-2.0
// The fixed point of a map by Newton's method: plain steps to start with,
// each Newton step by restarted GMRES, halved where it does not help.
#include <morvane/sim/steady.h>

#include <morvane/sim/run_control.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace morvane::sim {

namespace {

double norm2(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

double normMax(const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s = std::max(s, std::fabs(x));
    return s;
}

// The work space of restarted GMRES with restart length m on n unknowns:
// the Krylov basis V, the Hessenberg matrix H turned triangular by the
// Givens rotations (cs, sn), the rotated right-hand side s, and room for
// the products.
// With a preconditioner, Z holds P V and Hbar the columns of H as the
// Arnoldi process made them (before the rotations), for the pairs the
// cycle leaves behind.
struct KrylovSpace {
    KrylovSpace(std::size_t m, std::size_t n)
        : m(m), V(m + 1, std::vector<double>(n)), H(m + 1, std::vector<double>(m, 0.0)), cs(m),
          sn(m), s(m + 1), w(n), jv(n) {}
    std::size_t m;
    std::vector<std::vector<double>> V, H, Z, Hbar;
    std::vector<double> cs, sn, s, w, jv;
};

// From an Arnoldi relation A W = V_{m+1} Hbar (W: the m vectors `pre`, V
// orthonormal, Hbar (m+1) x m given by its columns): the pairs
// (W R^-1, V_{m+1} Q), Hbar = Q R by Householder's reflections, whose
// images are orthonormal.  Columns past a vanishing diagonal of R (a
// direction A hardly moves, or one the others already hold) are left out.
void pairsFromArnoldi(const std::vector<std::vector<double>>& Hbar, const std::vector<std::vector<double>>& V,
                      const std::vector<std::vector<double>>& pre, std::vector<std::vector<double>>& directions,
                      std::vector<std::vector<double>>& images) {
    directions.clear();
    images.clear();
    const std::size_t m = std::min(Hbar.size(), pre.size());
    if (m == 0 || V.size() < m) return;
    const std::size_t n = pre[0].size(), rows = std::min(m + 1, V.size());
    std::vector<std::vector<double>> A(Hbar.begin(), Hbar.begin() + static_cast<std::ptrdiff_t>(m));
    for (auto& c : A) c.resize(m + 1, 0.0);
    std::vector<std::vector<double>> house;
    double largest = 0.0;
    std::size_t kept = m;
    for (std::size_t j = 0; j < m; ++j) {
        std::vector<double> v(m + 1, 0.0);
        double size = 0.0;
        for (std::size_t i = j; i <= m; ++i) size += A[j][i] * A[j][i];
        size = std::sqrt(size);
        largest = std::max(largest, size);
        if (!(size > 1e-10 * largest)) {
            kept = j;
            break;
        }
        const double alpha = A[j][j] > 0.0 ? -size : size;
        for (std::size_t i = j; i <= m; ++i) v[i] = A[j][i];
        v[j] -= alpha;
        const double vv = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
        for (std::size_t c = j; c < m; ++c) {
            double t = 0.0;
            for (std::size_t i = j; i <= m; ++i) t += v[i] * A[c][i];
            t *= 2.0 / vv;
            for (std::size_t i = j; i <= m; ++i) A[c][i] -= t * v[i];
        }
        house.push_back(std::move(v));
    }
    // Q's first `kept` columns: the reflectors applied to the unit vectors.
    std::vector<std::vector<double>> Q(kept, std::vector<double>(m + 1, 0.0));
    for (std::size_t c = 0; c < kept; ++c) {
        Q[c][c] = 1.0;
        for (std::size_t j = house.size(); j-- > 0;) {
            const std::vector<double>& v = house[j];
            const double vv = std::inner_product(v.begin(), v.end(), v.begin(), 0.0);
            double t = 0.0;
            for (std::size_t i = j; i <= m; ++i) t += v[i] * Q[c][i];
            t *= 2.0 / vv;
            for (std::size_t i = j; i <= m; ++i) Q[c][i] -= t * v[i];
        }
    }
    directions.assign(kept, std::vector<double>(n, 0.0));
    images.assign(kept, std::vector<double>(n, 0.0));
    for (std::size_t c = 0; c < kept; ++c) {
        // D_c = (W_c - sum_{j<c} R_jc D_j) / R_cc
        std::vector<double>& d = directions[c];
        d = pre[c];
        for (std::size_t j = 0; j < c; ++j)
            for (std::size_t l = 0; l < n; ++l) d[l] -= A[c][j] * directions[j][l];
        for (double& v : d) v /= A[c][c];
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t l = 0; l < n; ++l) images[c][l] += Q[c][i] * V[i][l];
    }
}

// Restarted GMRES for (I - M'(x)) dx = g from dx = 0 (dx zeroed by the
// caller), until the residual of the linear system (2-norm) is at most
// `target` or `products` reaches `maxProducts`.  `normG` is |g|, the
// scale of the slack the later products are allowed.  `progress` hears
// (products so far, the residual of the linear system).  "" or the error
// of a product.
//
// With `recycle`: right-preconditioned by it (A P y = g, dx = P y), and
// every cycle's pairs added to it.
std::string gmres(const FixedPointProblem& problem, const std::vector<double>& x,
                  const std::vector<double>& mx, const std::vector<double>& g, double normG,
                  double target, int maxProducts, const std::function<void(int, double)>& progress,
                  KrylovSpace& space, std::vector<double>& dx, int& products, KrylovRecycle* recycle = nullptr) {
    const std::size_t n = g.size(), m = space.m;
    const bool keep = recycle && recycle->capacity() > 0;
    if (keep && space.Z.size() != m) {
        space.Z.assign(m, std::vector<double>(n));
        space.Hbar.assign(m, std::vector<double>(m + 1));
    }
    auto& V = space.V;
    auto& H = space.H;
    auto& cs = space.cs;
    auto& sn = space.sn;
    auto& s = space.s;
    auto& w = space.w;
    auto& jv = space.jv;
    std::vector<double> r = g;
    bool done = false;
    while (!done && products < maxProducts) {
        const double beta = norm2(r);
        if (!(beta > target)) break;
        for (std::size_t i = 0; i < n; ++i) V[0][i] = r[i] / beta;
        std::fill(s.begin(), s.end(), 0.0);
        s[0] = beta;
        std::size_t k = 0;
        for (; k < m && products < maxProducts; ++k) {
            ++products;
            const double slack = std::max(1.0, normG / std::max(std::fabs(s[k]), 1e-300));
            const std::vector<double>& z = keep ? space.Z[k] : V[k];
            if (keep) recycle->apply(V[k], space.Z[k]);
            if (std::string e = problem.derivative(x, mx, z, slack, jv); !e.empty()) return e;
            for (std::size_t i = 0; i < n; ++i) w[i] = z[i] - jv[i];
            // Modified Gram-Schmidt, twice for the orthogonality that a
            // slowly converging run needs.
            for (int pass = 0; pass < 2; ++pass)
                for (std::size_t i = 0; i <= k; ++i) {
                    double h = 0.0;
                    for (std::size_t l = 0; l < n; ++l) h += w[l] * V[i][l];
                    for (std::size_t l = 0; l < n; ++l) w[l] -= h * V[i][l];
                    H[i][k] = (pass ? H[i][k] : 0.0) + h;
                }
            const double hn = norm2(w);
            H[k + 1][k] = hn;
            if (hn > 0.0)
                for (std::size_t l = 0; l < n; ++l) V[k + 1][l] = w[l] / hn;
            else
                std::fill(V[k + 1].begin(), V[k + 1].end(), 0.0);
            if (keep)
                for (std::size_t i = 0; i <= m; ++i) space.Hbar[k][i] = i <= k + 1 ? H[i][k] : 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                const double t = cs[i] * H[i][k] + sn[i] * H[i + 1][k];
                H[i + 1][k] = -sn[i] * H[i][k] + cs[i] * H[i + 1][k];
                H[i][k] = t;
            }
            const double d = std::hypot(H[k][k], H[k + 1][k]);
            cs[k] = d > 0.0 ? H[k][k] / d : 1.0;
            sn[k] = d > 0.0 ? H[k + 1][k] / d : 0.0;
            H[k][k] = d;
            H[k + 1][k] = 0.0;
            s[k + 1] = -sn[k] * s[k];
            s[k] = cs[k] * s[k];
            if (progress) progress(products, std::fabs(s[k + 1]));
            if (std::fabs(s[k + 1]) <= target || !(hn > 0.0)) {
                ++k;
                done = true;
                break;
            }
        }
        // dx += V y with H y = s (upper triangular, k x k).
        std::vector<double> coef(k, 0.0);
        for (std::size_t i = k; i-- > 0;) {
            double t = s[i];
            for (std::size_t j = i + 1; j < k; ++j) t -= H[i][j] * coef[j];
            coef[i] = H[i][i] != 0.0 ? t / H[i][i] : 0.0;
        }
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t l = 0; l < n; ++l) dx[l] += coef[i] * (keep ? space.Z[i][l] : V[i][l]);
        if (keep && k > 0) {
            // This cycle's pairs for A: A (P V_k) = V_{k+1} Hbar_k.
            const auto first = [](const std::vector<std::vector<double>>& a, std::size_t count) {
                return std::vector<std::vector<double>>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count));
            };
            std::vector<std::vector<double>> hbar = first(space.Hbar, k), directions, images;
            for (auto& column : hbar) column.resize(k + 1);
            pairsFromArnoldi(hbar, first(V, k + 1), first(space.Z, k), directions, images);
            recycle->add(std::move(directions), std::move(images));
        }
        if (done) break;
        // Restart from the true residual of the linear system.
        ++products;
        if (std::string e = problem.derivative(x, mx, dx, 1.0, jv); !e.empty()) return e;
        for (std::size_t i = 0; i < n; ++i) r[i] = g[i] - (dx[i] - jv[i]);
    }
    return "";
}

}  // namespace

void KrylovRecycle::apply(const std::vector<double>& v, std::vector<double>& out) const {
    out = v;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const std::vector<double>& c = images_[i];
        const std::vector<double>& u = directions_[i];
        double a = 0.0;
        for (std::size_t l = 0; l < v.size(); ++l) a += c[l] * v[l];
        for (std::size_t l = 0; l < v.size(); ++l) out[l] += a * (u[l] - c[l]);
    }
}

void KrylovRecycle::add(std::vector<std::vector<double>> directions, std::vector<std::vector<double>> images) {
    if (directions.size() > maxDirections_) {
        directions.resize(maxDirections_);
        images.resize(maxDirections_);
    }
    // The kept pairs, newest first, made orthogonal to every image taken
    // before them (twice, modified Gram-Schmidt; the direction follows its
    // image); one mostly in the span of those is dropped.
    for (std::size_t k = 0; k < images_.size() && images.size() < maxDirections_; ++k) {
        std::vector<double> c = std::move(images_[k]), u = std::move(directions_[k]);
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < images.size(); ++i) {
                double a = 0.0;
                for (std::size_t l = 0; l < c.size(); ++l) a += images[i][l] * c[l];
                for (std::size_t l = 0; l < c.size(); ++l) {
                    c[l] -= a * images[i][l];
                    u[l] -= a * directions[i][l];
                }
            }
        const double left = norm2(c);
        if (!(left > 0.5)) continue;
        for (std::size_t l = 0; l < c.size(); ++l) {
            c[l] /= left;
            u[l] /= left;
        }
        images.push_back(std::move(c));
        directions.push_back(std::move(u));
    }
    images_ = std::move(images);
    directions_ = std::move(directions);
}

namespace {

// The iteration of solveFixedPoint from x0, without its plain fallback.
FixedPointResult iterate(const FixedPointProblem& problem, std::vector<double> x0, const FixedPointSettings& settings,
                         const std::function<void(int, double)>& progress, KrylovRecycle* recycle) {
    FixedPointResult result;
    KrylovRecycle own(recycle ? 0 : settings.recycledDirections);
    if (!recycle && settings.recycledDirections > 0) recycle = &own;
    const std::size_t n = x0.size();
    std::vector<double> x = std::move(x0), mx(n), g(n);
    auto evaluate = [&]() -> std::string {
        if (problem.cancelled && problem.cancelled()) return kCancelled;
        ++result.maps;
        if (std::string e = problem.map(x, mx); !e.empty()) return e;
        for (std::size_t i = 0; i < n; ++i) g[i] = mx[i] - x[i];
        result.residual = normMax(g);
        return "";
    };
    if ((result.error = evaluate()).size()) return result;
    const double start = std::max(result.residual, 1e-300);
    // The residual aimed at: the tolerance, narrowed where the start is to
    // be left far behind.
    const double tolerance =
        settings.startReduction > 0.0
            ? std::max(std::min(settings.tolerance, settings.startReduction * result.residual), 1e-2 * settings.tolerance)
            : settings.tolerance;
    result.goal = tolerance;
    if (progress) progress(0, 1.0);
    KrylovSpace space(static_cast<std::size_t>(std::max(1, settings.krylovDimension)), n);
    std::vector<double> dx(n), from, mapped, best;
    const std::function<void(int, double)> gmresProgress =
        progress ? [&](int products, double relative) { progress(products, relative / start); }
                 : std::function<void(int, double)>();
    // The budgets of products and Newton steps, from where the round began.
    int productsFrom = 0, stepsFrom = 0, runUp = settings.startSteps;
    double bestResidual = result.residual;
    for (int round = 0;; ++round) {
        // Plain steps until the residual is below startTolerance: at the
        // start once, in a rescue for rescueSettle steps in a row.
        const int settle = round == 0 ? 1 : std::max(1, settings.rescueSettle);
        auto settledHere = [&] {
            const double mark =
                round > 0 && settings.rescueTolerance > 0.0 ? settings.rescueTolerance : settings.startTolerance;
            return result.residual <= mark && !(round > 0 && problem.filling && problem.filling());
        };
        int settled = settledHere() ? 1 : 0;
        for (int k = 0; k < runUp && settled < settle && result.residual > tolerance; ++k) {
            ++result.startSteps;
            x = mx;
            if ((result.error = evaluate()).size()) return result;
            settled = settledHere() ? settled + 1 : 0;
            if (progress) progress(result.products, result.residual / start);
        }
        // The residual when it last fell to half of its mark before, and the
        // Newton steps since.
        double mark = result.residual;
        int sinceHalved = 0;
        // The residual before the last Newton step, to tell an iteration that
        // converges from one that goes nowhere.
        double previous = result.residual;
        int extraProducts = 0, extraSteps = 0;
        while (result.residual > tolerance) {
            const bool converging = result.newtonSteps > stepsFrom && result.residual <= 0.5 * previous;
            const int budget =
                productsFrom + settings.krylovProducts + extraProducts + (converging ? settings.convergingProducts : 0);
            const bool nearFloor = settings.stallBand > 0.0 && result.residual < settings.stallBand * tolerance;
            if (result.newtonSteps > stepsFrom) {
                if (result.residual <= 0.5 * mark) {
                    mark = result.residual;
                    sinceHalved = 0;
                } else {
                    ++sinceHalved;
                }
            }
            const bool spent =
                result.newtonSteps >= stepsFrom + settings.newtonSteps + extraSteps || result.products >= budget;
            const bool stalled = settings.stallSteps > 0 && sinceHalved >= settings.stallSteps &&
                                 mark < settings.stallBand * tolerance;
            if (stalled || (spent && nearFloor)) {
                // At the floor the map's own error sets (a stall there, or
                // the budget spent there): on from here with a more accurate
                // map, where the problem has one, with the products of a
                // converging iteration once more; else the end (at once
                // where the tolerance asked for is met, and only the
                // narrower goal of startReduction is not).
                if (result.residual <= settings.tolerance || result.tightened >= settings.tightenings ||
                    !problem.tighten || !problem.tighten())
                    break;
                ++result.tightened;
                if ((result.error = evaluate()).size()) return result;
                if (spent) {
                    extraProducts = result.products - (productsFrom + settings.krylovProducts) + settings.convergingProducts;
                    extraSteps = result.newtonSteps - (stepsFrom + settings.newtonSteps) + settings.stallSteps * 2;
                }
                mark = result.residual;
                sinceHalved = 0;
                continue;
            }
            if (spent) break;
            previous = result.residual;
            ++result.newtonSteps;
            // GMRES for (I - M') dx = g, from dx = 0.  Its residual is, for an
            // affine M, the residual of the fixed point after the step; aim
            // below the tolerance in the 2-norm, which bounds the largest entry.
            std::fill(dx.begin(), dx.end(), 0.0);
            const double normG = norm2(g);
            const double target = std::max(0.5 * tolerance, settings.forcing * normG);
            if (std::string e = gmres(problem, x, mx, g, normG, target, budget, gmresProgress, space, dx,
                                      result.products, recycle);
                !e.empty()) {
                result.error = e;
                return result;
            }
            if (settings.halvings <= 0) {
                for (std::size_t i = 0; i < n; ++i) x[i] += dx[i];
                if ((result.error = evaluate()).size()) return result;
                continue;
            }
            // The step, halved until it makes the residual smaller; where none
            // does, back to the point it left and on by plain steps from the
            // map already found there, until Newton's model holds again.
            const double before = norm2(g);
            from = x;
            mapped = mx;
            bool better = false;
            for (int h = 0;; ++h) {
                for (std::size_t i = 0; i < n; ++i) x[i] = from[i] + dx[i];
                // A trial the map cannot follow (a state it finds unstable)
                // counts as one that does not help.
                if (evaluate().empty() && norm2(g) < before) {
                    better = true;
                    break;
                }
                if (h >= settings.halvings) break;
                for (double& d : dx) d *= 0.5;
            }
            if (better) {
                if (settings.rescues > 0 && result.residual < bestResidual) {
                    bestResidual = result.residual;
                    best = x;
                }
                continue;
            }
            ++result.rejected;
            mx = mapped;
            for (int i = 0; i < std::max(1, settings.fallbackSteps); ++i) {
                x = mx;
                if ((result.error = evaluate()).size()) return result;
            }
        }
        // Ended far from the floor (the budget spent on a bed still filling,
        // or on steps that go nowhere): from the best iterate, the map run on
        // and Newton's iteration afresh, with budgets of its own.
        if (result.residual <= settings.tolerance || round >= settings.rescues ||
            (settings.stallBand > 0.0 && result.residual < settings.stallBand * tolerance))
            break;
        ++result.rescued;
        if (!best.empty() && bestResidual < result.residual) {
            x = best;
            if ((result.error = evaluate()).size()) return result;
        }
        productsFrom = result.products;
        stepsFrom = result.newtonSteps;
        runUp = settings.rescueSteps;
    }
    result.converged = result.residual <= settings.tolerance;
    if (settings.correction) {
        // The Newton step from where the iteration stopped, x and M(x) = mx
        // as they stand (every path above ends on an evaluation at x), to a
        // loose tolerance: it measures how far x is from the fixed point.
        if (problem.correcting) problem.correcting();
        if (problem.cancelled && problem.cancelled()) {
            result.error = kCancelled;
            return result;
        }
        std::fill(dx.begin(), dx.end(), 0.0);
        const double normG = norm2(g);
        double reached = normG;
        const std::function<void(int, double)> heard = [&](int, double r) { reached = r; };
        if (std::string e = gmres(problem, x, mx, g, normG, settings.correctionForcing * normG,
                                  settings.correctionProducts, heard, space, dx, result.correctionProducts);
            !e.empty()) {
            if (e == kCancelled) {
                result.error = e;
                return result;
            }
            result.correctionError = e;
        } else {
            result.correction = dx;
            result.correctionResidual = normG > 0.0 ? reached / normG : 0.0;
        }
    }
    result.x = std::move(x);
    result.mx = std::move(mx);
    return result;
}

}  // namespace

FixedPointResult solveFixedPoint(const FixedPointProblem& problem, std::vector<double> x0,
                                 const FixedPointSettings& settings,
                                 const std::function<void(int, double)>& progress, KrylovRecycle* recycle) {
    const bool fallBack = settings.plainFallback && settings.recycledDirections > 0 && !recycle;
    std::vector<double> start = fallBack ? x0 : std::vector<double>();
    FixedPointResult first = iterate(problem, std::move(x0), settings, progress, recycle);
    if (!fallBack || !first.error.empty() || first.converged) return first;
    // The preconditioned iteration ended short of its tolerance: the plain
    // one from the same start, the map as it was there, its work added.
    if (problem.restart) problem.restart();
    FixedPointSettings plain = settings;
    plain.recycledDirections = 0;
    FixedPointResult r = iterate(problem, std::move(start), plain, progress, nullptr);
    r.products += first.products + first.correctionProducts;
    r.maps += first.maps;
    r.preconditionedResidual = first.residual;
    return r;
}

LinearisedSystem::LinearisedSystem(const FixedPointProblem& problem, std::vector<double> x, std::vector<double> mx,
                                   int maxDirections)
    : problem_(problem), x_(std::move(x)), mx_(std::move(mx)),
      maxDirections_(static_cast<std::size_t>(std::max(0, maxDirections))), product_(x_.size()) {}

LinearisedSolve LinearisedSystem::solve(const std::vector<double>& g, double relative, int maxProducts) {
    LinearisedSolve result;
    const std::size_t n = g.size();
    result.solution.assign(n, 0.0);
    std::vector<double>& x = result.solution;
    const double normG = norm2(g);
    if (!(normG > 0.0)) return result;
    if (n != x_.size()) {
        result.error = "the right-hand side does not fit the linearised system";
        return result;
    }
    auto dot = [n](const std::vector<double>& a, const std::vector<double>& b) {
        double t = 0.0;
        for (std::size_t l = 0; l < n; ++l) t += a[l] * b[l];
        return t;
    };
    // The part of g in the kept images: x = U C^T g, r = g - C C^T g.
    std::vector<double> r = g;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < images_.size(); ++i) {
            const double a = dot(images_[i], r);
            for (std::size_t l = 0; l < n; ++l) {
                x[l] += a * directions_[i][l];
                r[l] -= a * images_[i][l];
            }
        }
    const double beta = norm2(r);
    const double target = relative * normG;
    double reached = beta;
    if (!(beta > target) || maxProducts <= 0) {
        result.residual = reached / normG;
        return result;
    }
    // GMRES on (I - C C^T) A from r, unrestarted: A V_m = C E_m + V_{m+1} Hbar_m,
    // with Hbar kept as it is (for the kept pairs) and its QR by plane
    // rotations (for the residual as it goes).
    const std::size_t mMax = static_cast<std::size_t>(maxProducts);
    std::vector<std::vector<double>> V;
    std::vector<std::vector<double>> Hbar, E, R;  // columns
    std::vector<double> cs, sn, s{beta};
    V.push_back(r);
    for (double& v : V.back()) v /= beta;
    std::vector<double> w(n);
    while (V.size() <= mMax && reached > target) {
        const std::size_t k = V.size() - 1;
        ++result.products;
        if (std::string e = problem_.derivative(x_, mx_, V[k], 1.0, product_); !e.empty()) {
            result.error = e;
            return result;
        }
        for (std::size_t l = 0; l < n; ++l) w[l] = V[k][l] - product_[l];
        std::vector<double> e(images_.size(), 0.0), h(k + 2, 0.0);
        // Against the kept images, then the Arnoldi basis: modified
        // Gram-Schmidt twice, for the orthogonality a slow solve needs.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < images_.size(); ++i) {
                const double a = dot(images_[i], w);
                for (std::size_t l = 0; l < n; ++l) w[l] -= a * images_[i][l];
                e[i] += a;
            }
            for (std::size_t i = 0; i <= k; ++i) {
                const double a = dot(V[i], w);
                for (std::size_t l = 0; l < n; ++l) w[l] -= a * V[i][l];
                h[i] += a;
            }
        }
        h[k + 1] = norm2(w);
        Hbar.push_back(h);
        E.push_back(e);
        // The column turned by the rotations so far and one new one.
        std::vector<double> t = h;
        for (std::size_t i = 0; i < k; ++i) {
            const double a = cs[i] * t[i] + sn[i] * t[i + 1];
            t[i + 1] = -sn[i] * t[i] + cs[i] * t[i + 1];
            t[i] = a;
        }
        const double d = std::hypot(t[k], t[k + 1]);
        cs.push_back(d > 0.0 ? t[k] / d : 1.0);
        sn.push_back(d > 0.0 ? t[k + 1] / d : 0.0);
        t[k] = d;
        t.resize(k + 1);
        R.push_back(t);
        s.push_back(-sn[k] * s[k]);
        s[k] = cs[k] * s[k];
        reached = std::fabs(s[k + 1]);
        if (!(h[k + 1] > 1e-14 * norm2(Hbar.back()))) break;  // the space is invariant: solved
        for (double& v : w) v /= h[k + 1];
        V.push_back(w);
    }
    const std::size_t m = R.size();
    // y from R y = s; x += V_m y - U (E y).
    std::vector<double> y(m, 0.0);
    for (std::size_t i = m; i-- > 0;) {
        double t = s[i];
        for (std::size_t c = i + 1; c < m; ++c) t -= R[c][i] * y[c];
        y[i] = R[i][i] != 0.0 ? t / R[i][i] : 0.0;
    }
    std::vector<double> ey(images_.size(), 0.0);
    for (std::size_t c = 0; c < m; ++c) {
        for (std::size_t l = 0; l < n; ++l) x[l] += y[c] * V[c][l];
        for (std::size_t i = 0; i < images_.size(); ++i) ey[i] += E[c][i] * y[c];
    }
    for (std::size_t i = 0; i < images_.size(); ++i)
        for (std::size_t l = 0; l < n; ++l) x[l] -= ey[i] * directions_[i][l];
    result.residual = reached / normG;

    // Keep the new directions: A (V_m - U E) = V_{m+1} Hbar = V_{m+1} Q Rq,
    // so the images V_{m+1} Q (orthonormal, and orthogonal to those kept)
    // belong to the directions (V_m - U E) Rq^-1.
    if (m == 0 || images_.size() + m > maxDirections_) return result;
    std::vector<std::vector<double>> P(m, std::vector<double>(n));
    for (std::size_t c = 0; c < m; ++c) {
        P[c] = V[c];
        for (std::size_t i = 0; i < images_.size(); ++i)
            for (std::size_t l = 0; l < n; ++l) P[c][l] -= E[c][i] * directions_[i][l];
    }
    std::vector<std::vector<double>> newDirections, newImages;
    pairsFromArnoldi(Hbar, V, P, newDirections, newImages);
    for (std::size_t c = 0; c < newDirections.size(); ++c) {
        directions_.push_back(std::move(newDirections[c]));
        images_.push_back(std::move(newImages[c]));
    }
    return result;
}

}  // namespace morvane::sim
