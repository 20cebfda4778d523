// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/physics.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvane::sim {

const char* isothermName(IsothermKind kind) {
#define MORVANE_SIM_WORD(k, word) \
    if (kind == IsothermKind::k) return word;
    MORVANE_SIM_ISOTHERMS(MORVANE_SIM_WORD)
#undef MORVANE_SIM_WORD
    return "linear";
}

namespace {

// The isotherms and the bed's residual at every point of the integration,
// its innermost loops: written for N components known at compile time
// (N = 2, the binary separations, unrolled) or for n at run time (N = 0),
// with the same operations in the same order either way, so that both
// give the same bits.
template <std::size_t N>
std::size_t count(std::size_t n) {
    return N ? N : n;
}

// 1 / (1 + sum_j b_j c_j) of one Langmuir site.
template <std::size_t N>
double freeFraction(std::size_t n, const double* b, const double* c) {
    double s = 1.0;
    for (std::size_t j = 0; j < count<N>(n); ++j) s += b[j] * c[j];
    return 1.0 / s;
}

// Adds one Langmuir site, q_k += H_k c_k / s, to q.
template <std::size_t N>
void addSiteLoad(std::size_t n, const double* H, const double* b, const double* c, double* q) {
    const double f = freeFraction<N>(n, b, c);
    for (std::size_t k = 0; k < count<N>(n); ++k) q[k] += H[k] * c[k] * f;
}

// Adds the slope of one site, d(H_k c_k / s)/dc_j = H_k (delta_kj - c_k b_j / s) / s.
template <std::size_t N>
void addSiteSlope(std::size_t n, const double* H, const double* b, const double* c, double* J) {
    const double f = freeFraction<N>(n, b, c);
    const std::size_t m = count<N>(n);
    for (std::size_t k = 0; k < m; ++k) {
        const double Hf = H[k] * f, ck = c[k] * f;
        for (std::size_t j = 0; j < m; ++j) J[k * m + j] += Hf * ((k == j ? 1.0 : 0.0) - ck * b[j]);
    }
}

template <std::size_t N>
void loadOf(const Isotherm& i, const double* c, double* q) {
    const std::size_t n = count<N>(i.henry.size());
    std::fill(q, q + n, 0.0);
    addSiteLoad<N>(n, i.henry.data(), i.affinity.data(), c, q);
    if (i.kind == IsothermKind::BiLangmuir) addSiteLoad<N>(n, i.henry2.data(), i.affinity2.data(), c, q);
}

template <std::size_t N>
void slopeOf(const Isotherm& i, const double* c, double* dqdc) {
    const std::size_t n = count<N>(i.henry.size());
    std::fill(dqdc, dqdc + n * n, 0.0);
    addSiteSlope<N>(n, i.henry.data(), i.affinity.data(), c, dqdc);
    if (i.kind == IsothermKind::BiLangmuir) addSiteSlope<N>(n, i.henry2.data(), i.affinity2.data(), c, dqdc);
}

// The residual of a bed at equilibrium with a nonlinear isotherm,
// (I + F dq*/dc) c' - T, at every point; ci and S are workspace of n and
// n x n values.
template <std::size_t N>
void equilibriumResidual(const Isotherm& isotherm, double F, std::size_t n, std::size_t points, std::size_t stride,
                         const double* c, const double* cp, const double* T, double* rc, double* ci, double* S) {
    const std::size_t m = count<N>(n);
    for (std::size_t i = 0; i < points; ++i) {
        for (std::size_t k = 0; k < m; ++k) ci[k] = c[k * stride + i];
        slopeOf<N>(isotherm, ci, S);
        for (std::size_t k = 0; k < m; ++k) {
            double s = cp[k * stride + i];
            for (std::size_t j = 0; j < m; ++j) s += F * S[k * m + j] * cp[j * stride + i];
            rc[k * stride + i] = s - T[k * stride + i];
        }
    }
}

}  // namespace

void Isotherm::load(const double* c, double* q) const {
    const std::size_t n = henry.size();
    if (linear()) {
        for (std::size_t k = 0; k < n; ++k) q[k] = henry[k] * c[k];
        return;
    }
    if (n == 2) loadOf<2>(*this, c, q);
    else loadOf<0>(*this, c, q);
}

void Isotherm::slope(const double* c, double* dqdc) const {
    const std::size_t n = henry.size();
    if (linear()) {
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j) dqdc[k * n + j] = k == j ? henry[k] : 0.0;
        return;
    }
    if (n == 2) slopeOf<2>(*this, c, dqdc);
    else slopeOf<0>(*this, c, dqdc);
}

BedPhysics::BedPhysics(double phaseRatio, Isotherm isotherm, Kinetics kinetics)
    : F_(phaseRatio), isotherm_(std::move(isotherm)), kinetics_(std::move(kinetics)) {
    const std::size_t n = components();
    work_.resize(n * n + 8 * n);
}

void BedPhysics::gather(std::size_t i, std::size_t stride, const double* from, double* to) const {
    for (std::size_t k = 0; k < components(); ++k) to[k] = from[k * stride + i];
}

const double* BedPhysics::drivingLoads(std::size_t i, std::size_t stride, const double* c) const {
    double* ci = work_.data();
    double* qstar = ci + components();
    gather(i, stride, c, ci);
    isotherm_.load(ci, qstar);
    return qstar;
}

void BedPhysics::residual(std::size_t points, std::size_t stride, const double* c, const double* q,
                          const double* cp, const double* qp, const double* T, double* rc,
                          double* rq) const {
    const std::size_t n = components();
    if (kinetic()) {
        for (std::size_t i = 0; i < points; ++i) {
            const double* qstar = drivingLoads(i, stride, c);
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t at = k * stride + i;
                rc[at] = cp[at] + F_ * qp[at] - T[at];
                rq[at] = qp[at] - kinetics_.rate[k] * (qstar[k] - q[at]);
            }
        }
        return;
    }
    if (linear()) {
        for (std::size_t k = 0; k < n; ++k) {
            const double R = retention(k);
            for (std::size_t i = 0; i < points; ++i) {
                const std::size_t at = k * stride + i;
                rc[at] = R * cp[at] - T[at];
            }
        }
        return;
    }
    double* ci = work_.data();
    double* S = ci + n;
    if (n == 2) equilibriumResidual<2>(isotherm_, F_, n, points, stride, c, cp, T, rc, ci, S);
    else equilibriumResidual<0>(isotherm_, F_, n, points, stride, c, cp, T, rc, ci, S);
}

void BedPhysics::derivative(std::size_t points, std::size_t stride, const double* c, const double* q,
                            const double* T, double* cp, double* qp) const {
    const std::size_t n = components();
    if (kinetic()) {
        for (std::size_t i = 0; i < points; ++i) {
            const double* qstar = drivingLoads(i, stride, c);
            for (std::size_t k = 0; k < n; ++k) {
                const std::size_t at = k * stride + i;
                qp[at] = kinetics_.rate[k] * (qstar[k] - q[at]);
                cp[at] = T[at] - F_ * qp[at];
            }
        }
        return;
    }
    if (linear()) {
        for (std::size_t k = 0; k < n; ++k) {
            const double R = retention(k);
            for (std::size_t i = 0; i < points; ++i) cp[k * stride + i] = T[k * stride + i] / R;
        }
        return;
    }
    // (I + F dq*/dc) cp = T at each point.
    double* ci = work_.data();
    double* b = ci + n;
    double* x = b + n;
    double* M = x + n;
    for (std::size_t i = 0; i < points; ++i) {
        gather(i, stride, c, ci);
        gather(i, stride, T, b);
        solvePoint(ci, M, b, x);
        for (std::size_t k = 0; k < n; ++k) cp[k * stride + i] = x[k];
    }
}

void BedPhysics::solvePoint(const double* c, double* M, double* b, double* x) const {
    // Elimination with partial pivoting on the small matrix of the point.
    const std::size_t n = components();
    isotherm_.slope(c, M);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t j = 0; j < n; ++j) M[k * n + j] = (k == j ? 1.0 : 0.0) + F_ * M[k * n + j];
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(M[r * n + col]) > std::fabs(M[pivot * n + col])) pivot = r;
        if (pivot != col) {
            for (std::size_t j = 0; j < n; ++j) std::swap(M[col * n + j], M[pivot * n + j]);
            std::swap(b[col], b[pivot]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double w = M[r * n + col] / M[col * n + col];
            for (std::size_t j = col; j < n; ++j) M[r * n + j] -= w * M[col * n + j];
            b[r] -= w * b[col];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t j = k + 1; j < n; ++j) s -= M[k * n + j] * x[j];
        x[k] = s / M[k * n + k];
    }
}

void BedPhysics::toHoldup(std::size_t points, std::size_t stride, const double* c, double* n) const {
    const std::size_t m = components();
    double* ci = work_.data();
    double* q = ci + m;
    for (std::size_t i = 0; i < points; ++i) {
        gather(i, stride, c, ci);
        isotherm_.load(ci, q);
        for (std::size_t k = 0; k < m; ++k) n[k * stride + i] = ci[k] + F_ * q[k];
    }
}

void BedPhysics::fromHoldup(std::size_t points, std::size_t stride, const double* n, double* c) const {
    // n(c) = c + F q*(c) has the Jacobian I + F dq*/dc, whose eigenvalues
    // are at least 1 for a favourable isotherm: from the neighbouring
    // state an explicit step left, Newton's method converges in a few
    // steps, to the last bits.
    const std::size_t m = components();
    double* ci = work_.data();
    double* r = ci + m;
    double* dx = r + m;
    double* M = dx + m;
    double* q = M + m * m;
    for (std::size_t i = 0; i < points; ++i) {
        gather(i, stride, c, ci);
        for (int it = 0; it < 30; ++it) {
            isotherm_.load(ci, q);
            double size = 0.0, miss = 0.0;
            for (std::size_t k = 0; k < m; ++k) {
                const double target = n[k * stride + i];
                r[k] = ci[k] + F_ * q[k] - target;
                size = std::max(size, std::fabs(target));
                miss = std::max(miss, std::fabs(r[k]));
            }
            if (!(miss > 4e-16 * size) || !std::isfinite(miss)) break;
            solvePoint(ci, M, r, dx);
            for (std::size_t k = 0; k < m; ++k) ci[k] -= dx[k];
        }
        for (std::size_t k = 0; k < m; ++k) c[k * stride + i] = ci[k];
    }
}

double BedPhysics::exchangeRate() const {
    if (!kinetic()) return 0.0;
    // dq/dt = k (K c - q) with c following through F dq/dt: the point's
    // own eigenvalue is k (1 + F K), largest at c = 0 for a Langmuir
    // isotherm, whose slope falls as the load rises.
    double rate = 0.0;
    for (std::size_t k = 0; k < components(); ++k)
        rate = std::max(rate, kinetics_.rate[k] * retention(k));
    return rate;
}

void BedPhysics::holdup(const double* c, const double* q, double* amount) const {
    const std::size_t n = components();
    if (kinetic()) {
        for (std::size_t k = 0; k < n; ++k) amount[k] = c[k] + F_ * q[k];
        return;
    }
    double* qstar = work_.data() + n;
    isotherm_.load(c, qstar);
    for (std::size_t k = 0; k < n; ++k) amount[k] = c[k] + F_ * qstar[k];
}

}  // namespace morvane::sim
