// SPDX-License-Identifier: Apache-2.0
// The quadrature and dense kernels, called directly: exactness and symmetry
// of the Gauss-Legendre rule, P * A = L * U and solve residuals of the
// factorisation, the pivot choices that scaled pivoting makes, the zero-pivot
// replacement, and the inverse.
#include "column/kernels.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

using morvane::column::GAUSS_LEGENDRE;
using morvane::column::kZeroPivot;
using morvane::column::LU_FACTOR;
using morvane::column::LU_SOLVE;
using morvane::column::MATRIX_INVERSE;
using columntest::Real;

constexpr double kPad = -123.0;  // storage outside the n x n block

// A column-by-column matrix with leading dimension ld, padded below row n.
struct Matrix {
    int64_t n;
    int64_t ld;
    std::vector<double> v;
    Matrix(int64_t order, int64_t leading)
        : n(order), ld(leading), v(static_cast<std::size_t>(order * leading), kPad) {}
    double& operator()(int64_t i, int64_t j) { return v[static_cast<std::size_t>((j - 1) * ld + i - 1)]; }
    double operator()(int64_t i, int64_t j) const {
        return v[static_cast<std::size_t>((j - 1) * ld + i - 1)];
    }
    bool paddingIntact() const {
        for (int64_t j = 1; j <= n; ++j)
            for (int64_t i = n + 1; i <= ld; ++i)
                if ((*this)(i, j) != kPad) return false;
        return true;
    }
    double largest() const {
        double m = 0.0;
        for (int64_t j = 1; j <= n; ++j)
            for (int64_t i = 1; i <= n; ++i) m = std::max(m, std::fabs((*this)(i, j)));
        return m;
    }
};

Matrix randomMatrix(int64_t n, int64_t ld, uint64_t seed) {
    columntest::Uniform u(seed);
    Matrix m(n, ld);
    for (int64_t j = 1; j <= n; ++j)
        for (int64_t i = 1; i <= n; ++i) m(i, j) = u();
    return m;
}

Matrix fromRows(const std::vector<std::vector<double>>& rows) {
    const auto n = static_cast<int64_t>(rows.size());
    Matrix m(n, n);
    for (int64_t i = 1; i <= n; ++i)
        for (int64_t j = 1; j <= n; ++j) m(i, j) = rows[i - 1][j - 1];
    return m;
}

struct Factors {
    Matrix lu;
    std::vector<int64_t> piv;
    double d;
};

Factors factor(Matrix a) {
    std::vector<int64_t> piv(static_cast<std::size_t>(a.n), -1);
    std::vector<double> scale(static_cast<std::size_t>(a.n));
    double d = 0.0;
    LU_FACTOR(a.v.data(), a.n, a.ld, piv.data(), d, scale.data());
    return {a, piv, d};
}

// Largest |(P A - L U)(i, j)|, the products in long double.
double factorisationError(const Matrix& original, const Factors& f) {
    Matrix pa = original;
    for (int64_t j = 1; j <= pa.n; ++j)
        for (int64_t k = 1; k <= pa.n; ++k) std::swap(pa(j, k), pa(f.piv[j - 1], k));
    double worst = 0.0;
    for (int64_t i = 1; i <= pa.n; ++i)
        for (int64_t j = 1; j <= pa.n; ++j) {
            Real sum = 0;
            for (int64_t k = 1; k <= std::min(i, j); ++k)
                sum += (k == i ? Real(1) : Real(f.lu(i, k))) * Real(f.lu(k, j));
            worst = std::max(worst, static_cast<double>(std::fabs(sum - Real(pa(i, j)))));
        }
    return worst;
}

// Largest |(A y - b)(i)| relative to the largest |A| times the largest |y|.
double relativeResidual(const Matrix& a, const std::vector<double>& y, const std::vector<double>& b) {
    double worst = 0.0, ymax = 0.0;
    for (double v : y) ymax = std::max(ymax, std::fabs(v));
    for (int64_t i = 1; i <= a.n; ++i) {
        Real sum = 0;
        for (int64_t j = 1; j <= a.n; ++j) sum += Real(a(i, j)) * Real(y[j - 1]);
        worst = std::max(worst, static_cast<double>(std::fabs(sum - Real(b[i - 1]))));
    }
    return worst / (a.largest() * ymax);
}

// ---------------------------------------------------------------------------
// Gauss-Legendre

TEST(GaussLegendre, SmallRulesHaveTheirClosedForms) {
    std::vector<double> x(3), w(3);
    GAUSS_LEGENDRE(x.data(), w.data(), 1);
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(w[0], 1.0);

    GAUSS_LEGENDRE(x.data(), w.data(), 2);
    EXPECT_NEAR(x[0], 0.5 - std::sqrt(3.0) / 6, 1e-16);
    EXPECT_NEAR(x[1], 0.5 + std::sqrt(3.0) / 6, 1e-16);
    EXPECT_NEAR(w[0], 0.5, 1e-15);
    EXPECT_NEAR(w[1], 0.5, 1e-15);

    GAUSS_LEGENDRE(x.data(), w.data(), 3);
    EXPECT_NEAR(x[0], 0.5 - std::sqrt(15.0) / 10, 1e-16);
    EXPECT_EQ(x[1], 0.5);
    EXPECT_NEAR(x[2], 0.5 + std::sqrt(15.0) / 10, 1e-16);
    EXPECT_NEAR(w[0], 5.0 / 18, 2e-15);
    EXPECT_NEAR(w[1], 4.0 / 9, 2e-15);
    EXPECT_NEAR(w[2], 5.0 / 18, 2e-15);
}

TEST(GaussLegendre, NodesAreAccurateAscendingAndSymmetric) {
    for (int n = 1; n <= 60; ++n) {
        std::vector<double> x(static_cast<std::size_t>(n)), w(x.size());
        GAUSS_LEGENDRE(x.data(), w.data(), n);
        const auto ref = columntest::legendreNodes(n);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], static_cast<double>(ref[i]), 2e-16) << "n=" << n << " i=" << i;
            EXPECT_NEAR(x[i] + x[n - 1 - i], 1.0, 2.3e-16) << "n=" << n << " i=" << i;
            if (i > 0) {
                EXPECT_LT(x[i - 1], x[i]) << "n=" << n << " i=" << i;
            }
            EXPECT_EQ(w[i], w[n - 1 - i]) << "n=" << n << " i=" << i;
            EXPECT_GT(w[i], 0.0);
        }
    }
}

// Exact for x^k up to k = 2n - 1, and not for x^(2n): the degree of
// exactness is exactly that of an n-point Gauss rule.
TEST(GaussLegendre, IntegratesPolynomialsUpToDegreeTwoNMinusOne) {
    for (int n = 1; n <= 60; ++n) {
        std::vector<double> x(static_cast<std::size_t>(n)), w(x.size());
        GAUSS_LEGENDRE(x.data(), w.data(), n);
        for (int k = 0; k <= 2 * n; ++k) {
            Real sum = 0;
            for (int i = 0; i < n; ++i) sum += Real(w[i]) * std::pow(Real(x[i]), k);
            const double error = static_cast<double>(std::fabs(sum - Real(1) / (k + 1)) * (k + 1));
            if (k == 0) {
                EXPECT_LT(error, 1e-13) << "n=" << n << ": the weights sum to 1";
            } else if (k < 2 * n) {
                // The weights use the derivative one Newton step before the
                // final node, which costs the small weights near the ends up
                // to about 2e-12 of their value; high moments weigh the ends
                // most.
                EXPECT_LT(error, 1e-12) << "n=" << n << " degree " << k;
            } else if (n <= 6) {
                EXPECT_GT(error, 1e-9) << "n=" << n << " degree " << k;
            }
        }
    }
}

TEST(GaussLegendre, NoNodesWritesNothing) {
    double x = kPad, w = kPad;
    GAUSS_LEGENDRE(&x, &w, 0);
    GAUSS_LEGENDRE(&x, &w, -3);
    EXPECT_EQ(x, kPad);
    EXPECT_EQ(w, kPad);
}

// ---------------------------------------------------------------------------
// LU factorisation and solve

// Leading dimensions beyond the order leave the rows below n alone.
TEST(LuFactor, FactorsAreARowExchangeOfTheMatrix) {
    const struct {
        int64_t n, ld;
    } cases[] = {{1, 1}, {2, 2}, {3, 5}, {8, 8}, {41, 44}, {150, 151}};
    for (const auto& c : cases) {
        const Matrix a = randomMatrix(c.n, c.ld, 1000 + static_cast<uint64_t>(c.n));
        const Factors f = factor(a);
        EXPECT_LT(factorisationError(a, f), 1e-14 * static_cast<double>(c.n)) << "n=" << c.n;
        double parity = 1.0;
        for (int64_t j = 1; j <= c.n; ++j) {
            EXPECT_GE(f.piv[j - 1], j);
            EXPECT_LE(f.piv[j - 1], c.n);
            if (f.piv[j - 1] != j) parity = -parity;
        }
        EXPECT_EQ(f.d, parity) << "n=" << c.n;
        EXPECT_TRUE(f.lu.paddingIntact()) << "n=" << c.n;
    }
}

// The order 1024 lies beyond the 1000 rows that one shared scale table would
// allow: each factorisation brings its own.
TEST(LuSolve, SolvesTheOriginalSystemForAnyRightHandSide) {
    for (int64_t n : {1, 2, 5, 30, 1024}) {
        const Matrix a = randomMatrix(n, n + 1, 77 + static_cast<uint64_t>(n));
        const Factors f = factor(a);
        columntest::Uniform u(5);
        // Dense; with leading zeros (the forward pass skips them); a unit
        // vector at the end; all zeros.
        std::vector<std::vector<double>> rhs(4, std::vector<double>(static_cast<std::size_t>(n), 0.0));
        for (double& v : rhs[0]) v = u();
        for (int64_t i = n / 2; i < n; ++i) rhs[1][i] = u();
        rhs[2][n - 1] = 1.0;
        for (const auto& b : rhs) {
            std::vector<double> y = b;
            LU_SOLVE(f.lu.v.data(), n, f.lu.ld, f.piv.data(), y.data());
            if (std::all_of(b.begin(), b.end(), [](double v) { return v == 0.0; })) {
                for (double v : y) EXPECT_EQ(v, 0.0);
                continue;
            }
            EXPECT_LT(relativeResidual(a, y, b), 1e-15 * static_cast<double>(n)) << "n=" << n;
        }
    }
}

// With plain partial pivoting row 1 (|2| > |1|) would be the pivot; weighed
// against its largest entry, 1000, it is the smaller one.
TEST(LuFactor, WeighsPivotsAgainstTheirRows) {
    const Factors f = factor(fromRows({{2.0, 1000.0}, {1.0, 1.0}}));
    EXPECT_EQ(f.piv[0], 2);
    EXPECT_EQ(f.d, -1.0);
    EXPECT_EQ(f.lu(1, 1), 1.0);
}

// Both rows have the scaled value 1 in column 1; the tie goes to row 2.
TEST(LuFactor, TiesGoToTheLaterRow) {
    const Factors f = factor(fromRows({{1.0, 0.0}, {1.0, 0.5}}));
    EXPECT_EQ(f.piv[0], 2);
    EXPECT_EQ(f.piv[1], 2);
    EXPECT_EQ(f.d, -1.0);
    EXPECT_EQ(f.lu(1, 1), 1.0);
    EXPECT_EQ(f.lu(1, 2), 0.5);
    EXPECT_EQ(f.lu(2, 1), 1.0);
    EXPECT_EQ(f.lu(2, 2), -0.5);
}

// Singular: every candidate in column 1 is zero, the last row wins the tie,
// and its zero pivot is replaced so that the solve divides by no zero.
TEST(LuFactor, ReplacesAZeroPivotAndReportsNothing) {
    const Matrix a = fromRows({{0.0, 1.0, 2.0}, {0.0, 3.0, 1.0}, {0.0, -1.0, 4.0}});
    const Factors f = factor(a);
    EXPECT_EQ(f.piv[0], 3);
    EXPECT_EQ(f.lu(1, 1), kZeroPivot);
    EXPECT_EQ(f.lu(2, 1), 0.0);
    EXPECT_EQ(f.lu(3, 1), 0.0);
    std::vector<double> y = {1.0, 1.0, 1.0};
    LU_SOLVE(f.lu.v.data(), 3, 3, f.piv.data(), y.data());
    for (double v : y) EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(std::fabs(y[0]), 1e15);  // the singular direction blows up
}

TEST(LuFactor, NoOrderOnlySetsTheParity) {
    double a = kPad, scale = kPad, d = 0.0;
    int64_t piv = -1;
    LU_FACTOR(&a, 0, 1, &piv, d, &scale);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(a, kPad);
    EXPECT_EQ(piv, -1);
    double b = kPad;
    LU_SOLVE(&a, 0, 1, &piv, &b);
    EXPECT_EQ(b, kPad);
}

// ---------------------------------------------------------------------------
// Inverse

TEST(MatrixInverse, SmallCasesAreExact) {
    Matrix identity = fromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Matrix r(3, 3);
    MATRIX_INVERSE(identity.v.data(), r.v.data(), 3, 3, 3);
    for (int64_t i = 1; i <= 3; ++i)
        for (int64_t j = 1; j <= 3; ++j) EXPECT_EQ(r(i, j), i == j ? 1.0 : 0.0);

    Matrix lower = fromRows({{1, 0}, {1, 1}});
    Matrix s(2, 2);
    MATRIX_INVERSE(lower.v.data(), s.v.data(), 2, 2, 2);
    EXPECT_EQ(s(1, 1), 1.0);
    EXPECT_EQ(s(1, 2), 0.0);
    EXPECT_EQ(s(2, 1), -1.0);
    EXPECT_EQ(s(2, 2), 1.0);
}

TEST(MatrixInverse, InvertsIntoItsOwnLeadingDimension) {
    const int64_t n = 30;
    const Matrix a = randomMatrix(n, n + 2, 4242);
    Matrix work = a;
    Matrix r(n, n + 5);
    MATRIX_INVERSE(work.v.data(), r.v.data(), work.ld, r.ld, n);
    EXPECT_TRUE(r.paddingIntact());
    EXPECT_TRUE(work.paddingIntact());
    double worst = 0.0;
    for (int64_t i = 1; i <= n; ++i)
        for (int64_t j = 1; j <= n; ++j) {
            Real sum = 0;
            for (int64_t k = 1; k <= n; ++k) sum += Real(a(i, k)) * Real(r(k, j));
            worst = std::max(worst, static_cast<double>(std::fabs(sum - (i == j ? 1 : 0))));
        }
    EXPECT_LT(worst, 1e-12);
    // a is left holding its factors.
    EXPECT_EQ(work.v, factor(a).lu.v);
}

TEST(MatrixInverse, NoOrderWritesNothing) {
    double a = 2.0, r = kPad;
    MATRIX_INVERSE(&a, &r, 1, 1, 0);
    EXPECT_EQ(a, 2.0);
    EXPECT_EQ(r, kPad);
}

}  // namespace
