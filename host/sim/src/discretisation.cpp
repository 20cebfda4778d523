// SPDX-License-Identifier: Apache-2.0
// The two column discretisations.  Unknowns are stored component by
// component: c of component k at point i is y[k P + i], and with kinetics
// q at y[(n + k) P + i], for P points along the column.
#include <morvane/sim/discretisation.h>

#include <morvane/sim/problem.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cmath>

namespace morvane::sim {

template <class C, class Q>
void ColumnDiscretisation::pointPattern(ColumnPattern& p, C&& cOf, Q&& qOf) const {
    const std::size_t n = components();
    const bool kinetic = physics_.kinetic(), coupled = physics_.coupled();
    for (std::size_t k = 0; k < n; ++k) {
        const int64_t ck = cOf(k);
        p.entries.emplace_back(ck, ck);
        if (kinetic) {
            const int64_t qk = qOf(k);
            p.entries.emplace_back(ck, qk);
            p.entries.emplace_back(qk, qk);
            p.entries.emplace_back(qk, ck);
        }
        if (!coupled) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == k) continue;
            p.entries.emplace_back(kinetic ? qOf(k) : ck, cOf(j));
        }
    }
}

void ColumnDiscretisation::toHoldup(const double* y, double* u) const {
    physics_.toHoldup(axialPoints(), axialPoints(), y, u);
}

void ColumnDiscretisation::fromHoldup(const double* u, double* y) const {
    physics_.fromHoldup(axialPoints(), axialPoints(), u, y);
}

// ---------------------------------------------------------------------------
// Finite volumes

FiniteVolumeColumn::FiniteVolumeColumn(MorvaneProcedure* flux, const ColumnGeometry& g,
                                       BedPhysics physics, int64_t cells, int64_t scheme,
                                       double tolerance)
    : ColumnDiscretisation(std::move(physics)), cells_(cells), scheme_(scheme),
      geometry_(g), dz_(g.length / static_cast<double>(cells)),
      flux_(flux, g.length / static_cast<double>(cells), cells, tolerance, scheme) {
    T_.assign(components() * static_cast<std::size_t>(cells), 0.0);
}

std::string FiniteVolumeColumn::detail() const {
    return std::to_string(cells_) + " cells, scheme " + std::to_string(scheme_) + " (" +
           schemeName(scheme_) + ")";
}

std::size_t FiniteVolumeColumn::size() const {
    return components() * static_cast<std::size_t>(cells_) * physics_.phases();
}

void FiniteVolumeColumn::algebraic(char* flags) const { std::fill(flags, flags + size(), 0); }

void FiniteVolumeColumn::scale(double cref, double* s) const { std::fill(s, s + size(), cref); }

void FiniteVolumeColumn::pattern(ColumnPattern& p) const {
    const auto N = cells_;
    const auto n = static_cast<int64_t>(components());
    p.inletRows.assign(static_cast<std::size_t>(n), {});
    p.outletUnknowns.assign(static_cast<std::size_t>(n), {});
    for (int64_t k = 0; k < n; ++k) {
        // The limited derivative of cell i reads cells i-2 .. i+1; the
        // inlet face value of the first two cells reads cell 1 and the
        // inlet.
        for (int64_t i = 0; i < N; ++i)
            for (int64_t j = std::max<int64_t>(0, i - 2); j <= std::min(N - 1, i + 1); ++j)
                p.entries.emplace_back(k * N + i, k * N + j);
        for (int64_t i = 0; i < std::min<int64_t>(2, N); ++i)
            p.inletRows[static_cast<std::size_t>(k)].push_back(k * N + i);
        p.outletUnknowns[static_cast<std::size_t>(k)] = {k * N + N - 2, k * N + N - 1};
    }
    for (int64_t i = 0; i < N; ++i)
        pointPattern(p, [&](std::size_t k) { return static_cast<int64_t>(k) * N + i; },
                     [&](std::size_t k) { return (n + static_cast<int64_t>(k)) * N + i; });
}

void FiniteVolumeColumn::transport(const double* y, double u, const double* cin) {
    const auto N = static_cast<std::size_t>(cells_);
    const double D = geometry_.dispersionAt(u);
    const double dz = dz_, d2 = D / (dz * dz);
    const double inletConductance = 2.0 * D / dz;  // dispersion over the half cell
    for (std::size_t k = 0; k < components(); ++k) {
        const double* c = y + k * N;
        double* T = T_.data() + k * N;
        // Danckwerts inlet: u cin = u c0 - D dc/dz at the inlet face, with
        // the gradient over the half cell, gives the face concentration c0.
        const double c0 = (u * cin[k] + inletConductance * c[0]) / (u + inletConductance);
        for (std::size_t i = 0; i < N; ++i) {
            const double vm2 = i >= 2 ? c[i - 2] : c0;  // both inlet ghosts hold c0
            const double vm1 = i >= 1 ? c[i - 1] : c0;
            const double vp1 = i + 1 < N ? c[i + 1] : c[N - 1];
            const double conv = flux_.derivative(vm2, vm1, c[i], vp1, static_cast<int64_t>(i) + 1);
            double disp;
            if (i == 0) disp = d2 * ((c[1] - c[0]) - 2.0 * (c[0] - c0));
            else if (i + 1 == N) disp = d2 * (c[N - 2] - c[N - 1]);
            else disp = d2 * (c[i + 1] - 2.0 * c[i] + c[i - 1]);
            T[i] = -u * conv + disp;
        }
    }
}

void FiniteVolumeColumn::residual(const double* y, const double* yp, double u, const double* cin,
                                  double* r) {
    transport(y, u, cin);
    const std::size_t N = static_cast<std::size_t>(cells_), q0 = components() * N;
    physics_.residual(N, N, y, y + q0, yp, yp + q0, T_.data(), r, r + q0);
}

void FiniteVolumeColumn::derivative(double* y, double u, const double* cin, double* yp) {
    transport(y, u, cin);
    const std::size_t N = static_cast<std::size_t>(cells_), q0 = components() * N;
    physics_.derivative(N, N, y, y + q0, T_.data(), yp, yp + q0);
}

void FiniteVolumeColumn::holdupRate(double* y, double u, const double* cin, double* up) {
    transport(y, u, cin);
    std::copy(T_.begin(), T_.end(), up);
}

void FiniteVolumeColumn::outlet(const double* y, double* out) {
    const auto N = static_cast<std::size_t>(cells_);
    for (std::size_t k = 0; k < components(); ++k) {
        const double* c = y + k * N;
        // The ghost beyond the outlet repeats the last cell (no gradient).
        out[k] = flux_.outletFace(c[N - 2], c[N - 1], c[N - 1]);
    }
}

void FiniteVolumeColumn::outletResponse(double* y, double, double* alpha, double* beta) {
    // The outlet face is reconstructed from the last cells alone.
    outlet(y, alpha);
    std::fill(beta, beta + components(), 0.0);
}

double FiniteVolumeColumn::stableStep(double u) {
    // With dt = cfl / rate the convective Courant number u dt / dz stays at
    // most cfl (the limited schemes stay free of new extrema with the
    // three-stage scheme up to about 0.5 for limiters bounded by 2), and dt
    // times the largest dispersive eigenvalue, 4 D / dz^2, and the exchange
    // rate of the kinetics stays at most 2 cfl, inside the scheme's reach
    // of 2.5 along the negative real axis.  (A nonlinear isotherm's waves
    // travel at most at the fluid's speed.)
    const double transportRate = u / dz_ + 2.0 * geometry_.dispersionAt(u) / (dz_ * dz_);
    double rate = 0.0;
    if (!physics_.kinetic())
        for (std::size_t k = 0; k < components(); ++k)
            rate = std::max(rate, transportRate / physics_.fastestRetention(k));
    else
        rate = transportRate + 0.5 * physics_.exchangeRate();
    return 1.0 / rate;
}

void FiniteVolumeColumn::inventory(const double* y, double* amount) const {
    const auto N = static_cast<std::size_t>(cells_);
    const std::size_t n = components(), q0 = n * N;
    std::vector<double> c(n), q(n), held(n);
    std::fill(amount, amount + n, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t k = 0; k < n; ++k) {
            c[k] = y[k * N + i];
            q[k] = physics_.kinetic() ? y[q0 + k * N + i] : 0.0;
        }
        physics_.holdup(c.data(), q.data(), held.data());
        for (std::size_t k = 0; k < n; ++k) amount[k] += held[k];
    }
    for (std::size_t k = 0; k < n; ++k) amount[k] *= dz_;
}

void FiniteVolumeColumn::profile(const double* y, std::vector<double>& z,
                                 std::vector<std::vector<double>>& c) const {
    const auto N = static_cast<std::size_t>(cells_);
    z.resize(N);
    c.assign(components(), std::vector<double>(N));
    for (std::size_t i = 0; i < N; ++i) {
        z[i] = (static_cast<double>(i) + 0.5) * dz_;
        for (std::size_t k = 0; k < components(); ++k) c[k][i] = y[k * N + i];
    }
}

// ---------------------------------------------------------------------------
// Orthogonal collocation on finite elements
//
// Element e covers [e h, (e + 1) h], h = L / E, with the points x_j of
// SU55IF_COL_MAT (0, the Gauss-Legendre nodes of [0, 1], 1).  Neighbouring
// elements share their end node, so that the value is continuous; the
// nodes of component k, numbered along the column, are e (Np - 1) + j.
// At the interior points of element e, with v_j its node values,
//   T_i = -(u / h) sum_j A_ij v_j + (D / h^2) sum_j B_ij v_j,
// and the end nodes close the system:
//   inlet:        u (v_0 - c_in) - (D / h) sum_j A_0j v_j = 0
//   e meets e+1:  (D / h) (sum_j A_(Np-1)j v_j^(e) - sum_j A_0j v_j^(e+1)) = 0
//   outlet:       (D / h) sum_j A_(Np-1)j v_j^(E-1) = 0.
// The Gauss weights w_i of the interior points integrate the element's
// polynomial (degree Np - 1) exactly for Np >= 4; summed over the
// elements, sum w_i T_i telescopes to u (c_in - c_out), so the inventory
// sum_e h sum_i w_i (c + F q) changes exactly by what flows in and out.

namespace {

// Gauss-Legendre weights on [0, 1] of the given nodes on [0, 1]:
// w = 1 / ((1 - t^2) P_M'(t)^2) with t = 2 x - 1.
std::vector<double> gaussWeights(const std::vector<double>& nodes) {
    const std::size_t M = nodes.size();
    std::vector<double> w(M);
    for (std::size_t i = 0; i < M; ++i) {
        const double t = 2.0 * nodes[i] - 1.0;
        double p0 = 1.0, p1 = t;
        for (std::size_t m = 1; m < M; ++m) {
            const double p2 = ((2.0 * static_cast<double>(m) + 1.0) * t * p1 -
                               static_cast<double>(m) * p0) / (static_cast<double>(m) + 1.0);
            p0 = p1;
            p1 = p2;
        }
        // p1 = P_M(t), p0 = P_(M-1)(t).
        const double dp = static_cast<double>(M) * (t * p1 - p0) / (t * t - 1.0);
        w[i] = 1.0 / ((1.0 - t * t) * dp * dp);
    }
    return w;
}

}  // namespace

CollocationColumn::CollocationColumn(const CollocationMatrices& m, int64_t elements,
                                     const ColumnGeometry& g, BedPhysics physics)
    : ColumnDiscretisation(std::move(physics)), A_(m.A), B_(m.B), x_(m.x),
      np_(static_cast<std::size_t>(m.points)), ne_(static_cast<std::size_t>(elements)),
      h_(g.length / static_cast<double>(elements)), geometry_(g) {
    weight_ = gaussWeights(std::vector<double>(x_.begin() + 1, x_.end() - 1));
    unit_.assign(nodes(), 0.0);
    for (auto* v : {&lower_, &diag_, &upper_, &rhs_}) v->assign(ne_ + 1, 0.0);
}

std::string CollocationColumn::detail() const {
    return std::to_string(ne_) + " element" + (ne_ > 1 ? "s" : "") + " x " + std::to_string(np_) +
           " points";
}

std::size_t CollocationColumn::size() const { return components() * nodes() * physics_.phases(); }

void CollocationColumn::algebraic(char* flags) const {
    std::fill(flags, flags + size(), 0);
    const std::size_t Nn = nodes();
    for (std::size_t k = 0; k < components(); ++k)
        for (std::size_t e = 0; e <= ne_; ++e) flags[k * Nn + e * (np_ - 1)] = 1;
}

void CollocationColumn::scale(double cref, double* s) const { std::fill(s, s + size(), cref); }

void CollocationColumn::pattern(ColumnPattern& p) const {
    const auto Nn = static_cast<int64_t>(nodes());
    const auto n = static_cast<int64_t>(components());
    const auto m = static_cast<int64_t>(np_) - 1, E = static_cast<int64_t>(ne_);
    p.inletRows.assign(static_cast<std::size_t>(n), {});
    p.outletUnknowns.assign(static_cast<std::size_t>(n), {});
    for (int64_t k = 0; k < n; ++k) {
        const int64_t base = k * Nn;
        for (int64_t e = 0; e < E; ++e)
            for (int64_t i = 1; i < m; ++i)
                for (int64_t j = 0; j <= m; ++j) p.entries.emplace_back(base + e * m + i, base + e * m + j);
        // End nodes: the elements on either side.
        for (int64_t e = 0; e <= E; ++e) {
            const int64_t first = std::max<int64_t>(0, e - 1) * m, last = std::min(e + 1, E) * m;
            for (int64_t j = first; j <= last; ++j) p.entries.emplace_back(base + e * m, base + j);
        }
        p.inletRows[static_cast<std::size_t>(k)] = {base};
        p.outletUnknowns[static_cast<std::size_t>(k)] = {base + E * m};
    }
    for (int64_t g = 0; g < Nn; ++g) {
        const bool end = g % m == 0;
        if (end && !physics_.kinetic()) continue;
        pointPattern(p, [&](std::size_t k) { return static_cast<int64_t>(k) * Nn + g; },
                     [&](std::size_t k) { return (n + static_cast<int64_t>(k)) * Nn + g; });
    }
}

const double* CollocationColumn::operatorFor(double u) {
    for (const auto& [velocity, matrix] : operators_)
        if (velocity == u) return matrix.data();
    // Rows 1 .. Np-2 of -(u / h) A + (D / h^2) B, row by row.
    const std::size_t m = np_ - 1;
    std::vector<double> C((m - 1) * np_);
    const double D = geometry_.dispersionAt(u);
    for (std::size_t i = 1; i < m; ++i)
        for (std::size_t j = 0; j <= m; ++j)
            C[(i - 1) * np_ + j] = -u * a(i, j) / h_ + D * b(i, j) / (h_ * h_);
    operators_.emplace_back(u, std::move(C));
    return operators_.back().second.data();
}

void CollocationColumn::transport(const double* c, double u, double* T) {
    const std::size_t m = np_ - 1;
    const double* C = operatorFor(u);
    for (std::size_t e = 0; e < ne_; ++e) {
        const double* v = c + e * m;
        for (std::size_t i = 1; i < m; ++i) {
            const double* row = C + (i - 1) * np_;
            double s = 0.0;
            for (std::size_t j = 0; j <= m; ++j) s += row[j] * v[j];
            T[e * m + i] = s;
        }
    }
}

void CollocationColumn::residual(const double* y, const double* yp, double u, const double* cin,
                                 double* r) {
    const std::size_t n = components(), Nn = nodes(), m = np_ - 1, q0 = n * Nn;
    const double g = geometry_.dispersionAt(u) / h_;
    // The transport term at the interior points (none at the ends, where
    // only the load's equation holds), then the mass balance of every
    // point, then the conditions at the element ends in the rows of c.
    for (std::size_t k = 0; k < n; ++k) {
        double* rc = r + k * Nn;
        transport(y + k * Nn, u, rc);
        for (std::size_t e = 0; e <= ne_; ++e) rc[e * m] = 0.0;
    }
    physics_.residual(Nn, Nn, y, y + q0, yp, yp + q0, r, r, r + q0);
    for (std::size_t k = 0; k < n; ++k) {
        const double* c = y + k * Nn;
        double* rc = r + k * Nn;
        auto gradientAtStart = [&](std::size_t e) {
            double s = 0.0;
            for (std::size_t j = 0; j <= m; ++j) s += a(0, j) * c[e * m + j];
            return s;
        };
        auto gradientAtEnd = [&](std::size_t e) {
            double s = 0.0;
            for (std::size_t j = 0; j <= m; ++j) s += a(m, j) * c[e * m + j];
            return s;
        };
        rc[0] = u * (c[0] - cin[k]) - g * gradientAtStart(0);
        for (std::size_t e = 1; e < ne_; ++e) rc[e * m] = g * (gradientAtEnd(e - 1) - gradientAtStart(e));
        rc[ne_ * m] = g * gradientAtEnd(ne_ - 1);
    }
}

void CollocationColumn::solveEnds(double* c, double u, double cin) {
    const std::size_t m = np_ - 1;
    auto s1 = [&](std::size_t e) {  // interior part of the gradient at the left end
        double s = 0.0;
        for (std::size_t j = 1; j < m; ++j) s += a(0, j) * c[e * m + j];
        return s;
    };
    auto sN = [&](std::size_t e) {
        double s = 0.0;
        for (std::size_t j = 1; j < m; ++j) s += a(m, j) * c[e * m + j];
        return s;
    };
    const double a11 = a(0, 0), a1n = a(0, m), an1 = a(m, 0), ann = a(m, m);
    // Inlet: u (b0 - cin) = D (dc/dz at the inlet).
    lower_[0] = 0.0;
    const double D = geometry_.dispersionAt(u);
    diag_[0] = u - D * a11 / h_;
    upper_[0] = -D * a1n / h_;
    rhs_[0] = u * cin + D / h_ * s1(0);
    // Where elements e - 1 and e meet: equal gradients.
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
    c[ne_ * m] = rhs_[ne_] / diag_[ne_];
    for (std::size_t e = ne_; e-- > 0;) c[e * m] = (rhs_[e] - upper_[e] * c[(e + 1) * m]) / diag_[e];
}

void CollocationColumn::endsAndTransport(double* y, double u, const double* cin, double* T) {
    const std::size_t Nn = nodes(), m = np_ - 1;
    for (std::size_t k = 0; k < components(); ++k) {
        solveEnds(y + k * Nn, u, cin[k]);
        double* Tk = T + k * Nn;
        transport(y + k * Nn, u, Tk);
        for (std::size_t e = 0; e <= ne_; ++e) Tk[e * m] = 0.0;
    }
}

void CollocationColumn::holdupRate(double* y, double u, const double* cin, double* up) {
    endsAndTransport(y, u, cin, up);
}

void CollocationColumn::derivative(double* y, double u, const double* cin, double* yp) {
    const std::size_t n = components(), Nn = nodes(), m = np_ - 1, q0 = n * Nn;
    endsAndTransport(y, u, cin, yp);
    physics_.derivative(Nn, Nn, y, y + q0, yp, yp, yp + q0);
    // The values at the ends are algebraic.
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t e = 0; e <= ne_; ++e) yp[k * Nn + e * m] = 0.0;
}

void CollocationColumn::outlet(const double* y, double* out) {
    const std::size_t Nn = nodes();
    for (std::size_t k = 0; k < components(); ++k) out[k] = y[k * Nn + Nn - 1];
}

void CollocationColumn::outletResponse(double* y, double u, double* alpha, double* beta) {
    const std::size_t Nn = nodes();
    std::vector<double>& unit = unit_;  // a column with no content and a unit inlet
    for (std::size_t k = 0; k < components(); ++k) {
        double* c = y + k * Nn;
        solveEnds(c, u, 0.0);
        alpha[k] = c[Nn - 1];
        std::fill(unit.begin(), unit.end(), 0.0);
        solveEnds(unit.data(), u, 1.0);
        beta[k] = unit[Nn - 1];
    }
}

double CollocationColumn::spectralRadius(double u) {
    const std::size_t Nn = nodes();
    std::vector<double> x(Nn, 0.0), y(Nn, 0.0);
    uint64_t seed = 12345;
    for (std::size_t i = 0; i < Nn; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        x[i] = i % (np_ - 1) == 0 ? 0.0 : static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
    }
    auto norm = [&](const std::vector<double>& z) {
        double s = 0.0;
        for (std::size_t i = 0; i < Nn; ++i)
            if (i % (np_ - 1) != 0) s += z[i] * z[i];
        return std::sqrt(s);
    };
    double logGrowth = 0.0;
    const int iterations = 600, counted = 300;
    for (int it = 0; it < iterations; ++it) {
        solveEnds(x.data(), u, 0.0);
        std::fill(y.begin(), y.end(), 0.0);
        transport(x.data(), u, y.data());
        const double g = norm(y);
        if (!(g > 0.0) || !std::isfinite(g)) return 0.0;
        if (it >= iterations - counted) logGrowth += std::log(g);
        for (std::size_t i = 0; i < Nn; ++i) x[i] = i % (np_ - 1) == 0 ? 0.0 : y[i] / g;
    }
    return std::exp(logGrowth / counted);
}

double CollocationColumn::stableStep(double u) {
    for (const auto& [velocity, step] : stableSteps_)
        if (velocity == u) return step;
    const double rho = spectralRadius(u);
    double minR = 1e300;
    for (std::size_t k = 0; k < components(); ++k) minR = std::min(minR, physics_.fastestRetention(k));
    // dt |lambda| <= 2 keeps every eigenvalue inside the region of the
    // three-stage scheme (which reaches 2.5 on the real axis and 1.7 on the
    // imaginary one); the Courant number scales it.
    const double rate = physics_.kinetic() ? rho + physics_.exchangeRate() : rho / minR;
    const double step = rho > 0.0 ? 2.0 / (1.1 * rate) : 0.0;
    stableSteps_.emplace_back(u, step);
    return step;
}

void CollocationColumn::inventory(const double* y, double* amount) const {
    const std::size_t n = components(), Nn = nodes(), m = np_ - 1, q0 = n * Nn;
    std::vector<double> c(n), q(n), held(n);
    std::fill(amount, amount + n, 0.0);
    for (std::size_t e = 0; e < ne_; ++e)
        for (std::size_t i = 1; i < m; ++i) {
            const std::size_t node = e * m + i;
            for (std::size_t k = 0; k < n; ++k) {
                c[k] = y[k * Nn + node];
                q[k] = physics_.kinetic() ? y[q0 + k * Nn + node] : 0.0;
            }
            physics_.holdup(c.data(), q.data(), held.data());
            for (std::size_t k = 0; k < n; ++k) amount[k] += weight_[i - 1] * held[k];
        }
    for (std::size_t k = 0; k < n; ++k) amount[k] *= h_;
}

void CollocationColumn::profile(const double* y, std::vector<double>& z,
                                std::vector<std::vector<double>>& c) const {
    const std::size_t Nn = nodes(), m = np_ - 1;
    z.resize(Nn);
    c.assign(components(), std::vector<double>(Nn));
    for (std::size_t node = 0; node < Nn; ++node) {
        const std::size_t e = std::min(node / m, ne_ - 1);
        z[node] = (static_cast<double>(e) + x_[node - e * m]) * h_;
        for (std::size_t k = 0; k < components(); ++k) c[k][node] = y[k * Nn + node];
    }
}

}  // namespace morvane::sim
