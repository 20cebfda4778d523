// SPDX-License-Identifier: Apache-2.0
// Orthogonal-collocation matrices and the entry SU55IF_COL_MAT.
//
// With a basis phi_1..phi_N of the polynomials of degree below N, let
// Q(i, j) = phi_j(x_i), Q'(i, j) = phi_j'(x_i), Q''(i, j) = phi_j''(x_i).
// A polynomial with values y at the points has coefficients c = Q^-1 y, so
//     A = Q' Q^-1,   B = Q'' Q^-1,
// whatever basis is chosen.  The basis decides the rounding error: in powers
// of x, Q is a Vandermonde matrix whose conditioning grows exponentially and
// ruins both matrices from about N = 20.  The shifted Legendre polynomials
//     phi_j(x) = P_{j-1}(2x - 1)
// are orthogonal on [0, 1] and keep Q well conditioned at these points, so
// A and B stay accurate to rounding for every N in practical use.  They and
// their derivatives come from the three-term recurrences, with t = 2x - 1:
//     (k + 1) P_{k+1} = (2k + 1) t P_k - k P_{k-1},
//     P'_{k+1}  = P'_{k-1}  + (2k + 1) P_k,
//     P''_{k+1} = P''_{k-1} + (2k + 1) P'_k,
// and the chain rule gives d/dx = 2 d/dt, d2/dx2 = 4 d2/dt2.
#include "column/collocation.h"

#include "column/kernels.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace morvane::column {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Beyond this many points the working storage of a build (4N^2 doubles)
// could not be addressed in a 64-bit process; below it every count and
// offset of the build fits a 64-bit integer.
constexpr int64_t kMaxPoints = int64_t{1} << 28;

// Where a build puts its results: the points contiguous, A(i, j) at
// a[(i - 1) + (j - 1) * ldA], B likewise.  The cache holds both matrices
// column by column like the host's outputs, with leading dimension n.
struct Target {
    double* x;
    double* a;
    double* b;
    std::size_t ldA;
    std::size_t ldB;
};

Target cacheTarget(double* workspace, std::size_t n) {
    // Positions (1-based): mark 1, points 2..n+1, A from n+2, B from n^2+n+2.
    return {workspace + 1, workspace + n + 1, workspace + n * n + n + 1, n, n};
}

Target outputTarget(double* a, int64_t ldA, double* b, int64_t ldB, double* x) {
    return {x, a, b, static_cast<std::size_t>(ldA), static_cast<std::size_t>(ldB)};
}

// Whether element (n, n) of a column-by-column matrix with leading dimension
// ld, at offset (n - 1) * ld + n - 1, can be addressed without overflow.
bool matrixFits(int64_t n, int64_t ld) {
    return ld >= n && (n == 1 || ld <= (kInt64Max - n) / (n - 1));
}

// Builds the points and both matrices for n points and writes them to t.
// All working storage is allocated before anything is written to t.
void build(int64_t n, const Target& t) {
    const auto un = static_cast<std::size_t>(n);
    const std::size_t nn = un * un;
    // Q, Q', Q'' and the inverse of Q, column by column with leading
    // dimension n; then the points and the quadrature weights.
    std::vector<double> work(4 * nn + 2 * un);
    double* q = work.data();
    double* q1 = q + nn;
    double* q2 = q1 + nn;
    double* qInverse = q2 + nn;
    double* points = qInverse + nn;
    double* weights = points + un;
    auto el = [un](double* m, std::size_t i, std::size_t j) -> double& {
        return m[(j - 1) * un + (i - 1)];
    };

    // 0, the interior Gauss-Legendre nodes, 1; a single point is 1.
    points[0] = 0.0;
    points[un - 1] = 1.0;
    if (n >= 3) GAUSS_LEGENDRE(points + 1, weights, n - 2);

    for (std::size_t i = 1; i <= un; ++i) {
        const double tt = 2.0 * points[i - 1] - 1.0;
        // P_{k-1}, P_k and their first and second t-derivatives, from k = 1.
        double pPrev = 1.0, p = tt;
        double dPrev = 0.0, d = 1.0;
        double sPrev = 0.0, s = 0.0;
        el(q, i, 1) = 1.0;
        el(q1, i, 1) = 0.0;
        el(q2, i, 1) = 0.0;
        if (un >= 2) {
            el(q, i, 2) = p;
            el(q1, i, 2) = 2.0 * d;
            el(q2, i, 2) = 4.0 * s;
        }
        for (std::size_t k = 1; k + 2 <= un; ++k) {
            const double odd = static_cast<double>(2 * k + 1);
            const double pNext =
                (odd * tt * p - static_cast<double>(k) * pPrev) / static_cast<double>(k + 1);
            const double dNext = dPrev + odd * p;
            const double sNext = sPrev + odd * d;
            pPrev = p;
            p = pNext;
            dPrev = d;
            d = dNext;
            sPrev = s;
            s = sNext;
            el(q, i, k + 2) = p;
            el(q1, i, k + 2) = 2.0 * d;
            el(q2, i, k + 2) = 4.0 * s;
        }
    }

    // Allocates its own two vectors: the last point where the build may
    // throw, still before the host's storage is touched.
    MATRIX_INVERSE(q, qInverse, n, n, n);

    for (std::size_t i = 0; i < un; ++i) t.x[i] = points[i];
    // A = Q' Q^-1 and B = Q'' Q^-1, each sum accumulated from 0.0 in
    // increasing k.
    for (std::size_t j = 1; j <= un; ++j) {
        for (std::size_t i = 1; i <= un; ++i) {
            double sumA = 0.0;
            double sumB = 0.0;
            for (std::size_t k = 1; k <= un; ++k) {
                const double inv = el(qInverse, k, j);
                sumA += inv * el(q1, i, k);
                sumB += inv * el(q2, i, k);
            }
            t.a[(i - 1) + (j - 1) * t.ldA] = sumA;
            t.b[(i - 1) + (j - 1) * t.ldB] = sumB;
        }
    }
}

// The copy-out: the cache holds every matrix in the order the host receives
// it, so each is one block copy, or one per column where the host's leading
// dimension is larger than n.  memmove keeps the copy defined even for a
// host whose workspace overlaps an output.
void copyMatrix(const double* c, std::size_t n, double* a, std::size_t ld) {
    if (ld == n) {
        std::memmove(a, c, n * n * sizeof(double));
        return;
    }
    for (std::size_t j = 0; j < n; ++j) std::memmove(a + j * ld, c + j * n, n * sizeof(double));
}

// Copies the cache of n points to the column-by-column outputs.
void copyOut(const double* workspace, std::size_t n, double* a, std::size_t ldA, double* b,
             std::size_t ldB, double* x) {
    std::memmove(x, workspace + 1, n * sizeof(double));
    copyMatrix(workspace + n + 1, n, a, ldA);
    copyMatrix(workspace + n * n + n + 1, n, b, ldB);
}

}  // namespace

int64_t collocationCacheLength(int64_t n) {
    if (n < 1 || n > kMaxPoints) return 0;
    return 2 * n * n + n + 1;
}

void collocationMatrices(double* a, int64_t ldA, double* b, int64_t ldB, double* x, int64_t n,
                         double* workspace, int64_t workspaceLength,
                         const frame::DerivativeBlock& derivatives, int64_t mode) {
    // No points, matrices the host did not declare with n rows, or sizes
    // beyond any addressable storage: nothing to form, nothing written.
    if (n < 1 || n > kMaxPoints || !matrixFits(n, ldA) || !matrixFits(n, ldB)) return;
    const auto un = static_cast<std::size_t>(n);

    if (workspaceLength >= collocationCacheLength(n)) {
        // A build runs in every call mode while the mark asks for one; the
        // mark is set only once the whole cache is written.
        if (workspace[0] <= kUnbuiltMark || workspace[0] == kRowOrderMark) {
            build(n, cacheTarget(workspace, un));
            workspace[0] = kBuiltMark;
        }
        if (frame::wantsOutputs(mode))
            copyOut(workspace, un, a, static_cast<std::size_t>(ldA), b,
                    static_cast<std::size_t>(ldB), x);
    } else if (frame::wantsOutputs(mode)) {
        // No room for the cache: a workspace this short is left alone (its
        // first entry may be a mark for some other size), and the outputs
        // are built in place.
        build(n, outputTarget(a, ldA, b, ldB, x));
    }

    // The procedure has no inputs, so every derivative is zero.
    if (frame::wantsDerivatives(mode, derivatives)) derivatives.fill(0.0);
}

}  // namespace morvane::column

MORVANE_PROCEDURE(SU55IF_COL_MAT) {
    const morvane::frame::Frame f{MORVANE_FRAME_SLOTS};
    try {
        morvane::column::collocationMatrices(f.output(1), f.outputDim(1), f.output(2),
                                             f.outputDim(3), f.output(3), f.outputDim(5),
                                             f.workspace, f.workspaceSize(), f.derivativeBlock(),
                                             f.callMode());
    } catch (...) {
        // Only the allocation of a build's working storage can throw, and a
        // build allocates before it writes: the host's arrays are as they
        // were.
    }
}
