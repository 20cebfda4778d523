// SPDX-License-Identifier: Apache-2.0
// Gauss-Legendre quadrature on [0, 1] and the dense LU kernels.
//
// The nodes are the roots of the Legendre polynomial P_n on [-1, 1], found by
// Newton's method on the three-term recurrence
//     j P_j(z) = (2j - 1) z P_{j-1}(z) - (j - 1) P_{j-2}(z),
// with the derivative P_n'(z) = n (z P_n(z) - P_{n-1}(z)) / (z^2 - 1), and
// mapped to [0, 1] by x = (1 +- z) / 2.  The weights on [0, 1] are half the
// weights on [-1, 1]: w = 1 / ((1 - z^2) P_n'(z)^2).
//
// The factorisation is Crout's column-by-column form with implicit (scaled)
// partial pivoting: each candidate pivot is weighed against the largest
// magnitude of its row in the original matrix.
#include "column/kernels.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace morvane::column {
namespace {

// Element (i, j), 1-based, of a column-by-column matrix with leading
// dimension ld.
inline double& at(double* a, int64_t ld, int64_t i, int64_t j) {
    return a[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld) +
             static_cast<std::size_t>(i - 1)];
}
inline double at(const double* a, int64_t ld, int64_t i, int64_t j) {
    return a[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld) +
             static_cast<std::size_t>(i - 1)];
}

// Seeds the Newton iteration only, so ten digits of pi are enough.
constexpr double kSeedPi = 3.141592654;
// Newton stops once a step is no larger than this.
constexpr double kNewtonTolerance = 3e-14;
// Newton on P_n converges in a handful of steps from the seeds below; the cap
// only guarantees that the loop ends whatever rounding does near a root.
constexpr int kNewtonMaxSteps = 100;

}  // namespace

void GAUSS_LEGENDRE(double* x, double* w, int64_t n) {
    const int64_t m = (n + 1) / 2;
    const double dn = static_cast<double>(n);
    for (int64_t i = 1; i <= m; ++i) {
        // Near the i-th largest root, so the nodes come out ascending.
        double z = std::cos((static_cast<double>(i) - 0.25) * kSeedPi / (dn + 0.5));
        double pp = 0.0;
        for (int step = 0; step < kNewtonMaxSteps; ++step) {
            double p1 = 1.0;
            double p2 = 0.0;
            for (int64_t j = 1; j <= n; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = ((p1 * z) * static_cast<double>(2 * j - 1) -
                      static_cast<double>(j - 1) * p3) /
                     static_cast<double>(j);
            }
            // p1 = P_n(z), p2 = P_{n-1}(z).
            pp = ((z * p1 - p2) * dn) / (z * z - 1.0);
            const double zOld = z;
            z = zOld - p1 / pp;
            // A NaN step stops as well.
            if (!(std::fabs(z - zOld) > kNewtonTolerance)) break;
        }
        // For odd n the middle node is stored twice; the second store stands.
        x[i - 1] = 0.5 - 0.5 * z;
        x[n - i] = 0.5 * z + 0.5;
        // pp is the derivative at the iterate before the last update.
        const double weight = 1.0 / ((1.0 - z * z) * pp * pp);
        w[i - 1] = weight;
        w[n - i] = weight;
    }
}

void LU_FACTOR(double* a, int64_t n, int64_t ld, int64_t* piv, double& d, double* scale) {
    d = 1.0;
    if (n < 1) return;

    // Reciprocal of the largest magnitude in each row.  A zero row gives an
    // infinite factor; the factorisation runs on with IEEE values.
    for (int64_t i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int64_t j = 1; j <= n; ++j) {
            const double v = std::fabs(at(a, ld, i, j));
            if (v > big) big = v;
        }
        scale[i - 1] = 1.0 / big;
    }

    for (int64_t j = 1; j <= n; ++j) {
        // U above the diagonal: u(i, j) = a(i, j) - sum_{k<i} l(i, k) u(k, j).
        for (int64_t i = 1; i < j; ++i) {
            double sum = at(a, ld, i, j);
            for (int64_t k = 1; k < i; ++k) sum -= at(a, ld, i, k) * at(a, ld, k, j);
            at(a, ld, i, j) = sum;
        }
        // The diagonal and below, before division by the pivot; the pivot is
        // the row with the largest scaled magnitude, ties going to the later
        // row.  If every scaled value is NaN, row j stays in place.
        double big = 0.0;
        int64_t p = j;
        for (int64_t i = j; i <= n; ++i) {
            double sum = at(a, ld, i, j);
            for (int64_t k = 1; k < j; ++k) sum -= at(a, ld, i, k) * at(a, ld, k, j);
            at(a, ld, i, j) = sum;
            const double t = scale[i - 1] * std::fabs(sum);
            if (t >= big) {
                big = t;
                p = i;
            }
        }
        if (p != j) {
            for (int64_t k = 1; k <= n; ++k) std::swap(at(a, ld, p, k), at(a, ld, j, k));
            d = -d;
            scale[p - 1] = scale[j - 1];
        }
        piv[j - 1] = p;
        if (at(a, ld, j, j) == 0.0) at(a, ld, j, j) = kZeroPivot;
        if (j != n) {
            const double r = 1.0 / at(a, ld, j, j);
            for (int64_t i = j + 1; i <= n; ++i) at(a, ld, i, j) *= r;
        }
    }
}

void LU_SOLVE(const double* a, int64_t n, int64_t ld, const int64_t* piv, double* b) {
    // Forward pass with L, undoing the exchanges as it goes.  Until the first
    // non-zero entry (a NaN counts as non-zero) the partial solution is zero,
    // so its products are skipped.
    int64_t first = 0;
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t q = piv[i - 1];
        double t = b[q - 1];
        b[q - 1] = b[i - 1];
        if (first != 0) {
            for (int64_t k = first; k < i; ++k) t -= at(a, ld, i, k) * b[k - 1];
        } else if (t != 0.0) {
            first = i;
        }
        b[i - 1] = t;
    }
    // Backward pass with U.
    for (int64_t i = n; i >= 1; --i) {
        double t = b[i - 1];
        for (int64_t k = i + 1; k <= n; ++k) t -= at(a, ld, i, k) * b[k - 1];
        b[i - 1] = t / at(a, ld, i, i);
    }
}

void MATRIX_INVERSE(double* a, double* r, int64_t lda, int64_t ldr, int64_t n) {
    if (n < 1) return;
    const auto size = static_cast<std::size_t>(n);
    std::vector<int64_t> piv(size);
    // The column vector is not needed until the factors are made, so it
    // serves the factorisation as its scale storage first.
    std::vector<double> y(size);
    double d = 1.0;
    LU_FACTOR(a, n, lda, piv.data(), d, y.data());
    for (int64_t k = 1; k <= n; ++k) {
        for (double& v : y) v = 0.0;
        y[static_cast<std::size_t>(k - 1)] = 1.0;
        LU_SOLVE(a, n, lda, piv.data(), y.data());
        for (int64_t i = 1; i <= n; ++i) at(r, ldr, i, k) = y[static_cast<std::size_t>(i - 1)];
    }
}

}  // namespace morvane::column
