// SPDX-License-Identifier: Apache-2.0
// Extended-precision references for the column tests, computed in long
// double (64-bit significand on the platforms the library is built for)
// by methods unrelated to the library's own:
//
// - Gauss-Legendre nodes by Newton's method on P_n carried to ~1e-19;
// - the differentiation matrices of the Lagrange basis at the points, from
//   the barycentric formulas
//       A(i, j) = (c_i / c_j) / (x_i - x_j),           c_i = prod_{k != i} (x_i - x_k),
//       B(i, j) = 2 A(i, j) (A(i, i) - 1 / (x_i - x_j)),   i != j,
//   with each diagonal entry minus the sum of its row (a row of a
//   differentiation matrix sums to zero).
//
// Their rounding error is some 2000 times below that of double, so any
// difference at the level of 1e-14 and above belongs to the tested code.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace columntest {

using Real = long double;
static_assert(std::numeric_limits<Real>::digits >= 64,
              "the references need a long double wider than double");

// Nodes of the n-point Gauss-Legendre rule on [0, 1], ascending.
inline std::vector<Real> legendreNodes(int n) {
    std::vector<Real> x(static_cast<std::size_t>(n));
    const Real pi = std::acos(Real(-1));
    for (int i = 1; i <= (n + 1) / 2; ++i) {
        Real z = std::cos(pi * (Real(i) - Real(0.25)) / (Real(n) + Real(0.5)));
        for (int step = 0; step < 100; ++step) {
            Real p = 1, pPrev = 0;
            for (int j = 1; j <= n; ++j) {
                const Real pNext = ((2 * j - 1) * z * p - (j - 1) * pPrev) / j;
                pPrev = p;
                p = pNext;
            }
            const Real dp = n * (z * p - pPrev) / (z * z - 1);
            const Real dz = p / dp;
            z -= dz;
            if (std::fabs(dz) < Real(1e-19)) break;
        }
        x[static_cast<std::size_t>(i - 1)] = (1 - z) / 2;
        x[static_cast<std::size_t>(n - i)] = (1 + z) / 2;
    }
    return x;
}

// The n collocation points: 0, the n - 2 interior nodes, 1 (one point: 1).
inline std::vector<Real> collocationPoints(int n) {
    if (n == 1) return {Real(1)};
    std::vector<Real> x{Real(0)};
    for (Real v : legendreNodes(n - 2)) x.push_back(v);
    x.push_back(Real(1));
    return x;
}

// Dense n x n matrix, element (i, j) 1-based.
struct RefMatrix {
    int n = 0;
    std::vector<Real> v;
    explicit RefMatrix(int order) : n(order), v(static_cast<std::size_t>(order) * order) {}
    Real& operator()(int i, int j) { return v[static_cast<std::size_t>((i - 1) * n + (j - 1))]; }
    Real operator()(int i, int j) const {
        return v[static_cast<std::size_t>((i - 1) * n + (j - 1))];
    }
};

struct DifferentiationMatrices {
    RefMatrix a;
    RefMatrix b;
};

inline DifferentiationMatrices differentiationMatrices(const std::vector<Real>& x) {
    const int n = static_cast<int>(x.size());
    DifferentiationMatrices m{RefMatrix(n), RefMatrix(n)};
    std::vector<Real> c(static_cast<std::size_t>(n), Real(1));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            if (k != i) c[i] *= x[i] - x[k];
    for (int i = 1; i <= n; ++i) {
        Real diagonal = 0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            m.a(i, j) = (c[i - 1] / c[j - 1]) / (x[i - 1] - x[j - 1]);
            diagonal -= m.a(i, j);
        }
        m.a(i, i) = diagonal;
        diagonal = 0;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            m.b(i, j) = 2 * m.a(i, j) * (m.a(i, i) - 1 / (x[i - 1] - x[j - 1]));
            diagonal -= m.b(i, j);
        }
        m.b(i, i) = diagonal;
    }
    return m;
}

// Reproducible values in [-1, 1) from a fixed seed.
class Uniform {
public:
    explicit Uniform(uint64_t seed) : engine_(seed) {}
    double operator()() {
        return static_cast<double>(engine_() >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace columntest
