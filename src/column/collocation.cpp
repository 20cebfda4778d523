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

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define MORVANE_HAVE_AVX_TRANSPOSE 1
#endif

namespace morvane::column {
namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Beyond this many points the working storage of a build (4N^2 doubles)
// could not be addressed in a 64-bit process; below it every count and
// offset of the build fits a 64-bit integer.
constexpr int64_t kMaxPoints = int64_t{1} << 28;

// Where a build puts its results: the points contiguous, A(i, j) at
// a[(i - 1) * rowStride + (j - 1) * colStride], B likewise.  The cache holds
// the matrices row by row, the host's outputs column by column.
struct Target {
    double* x;
    double* a;
    double* b;
    std::size_t aRowStride;
    std::size_t aColStride;
    std::size_t bRowStride;
    std::size_t bColStride;
};

Target cacheTarget(double* workspace, std::size_t n) {
    // Positions (1-based): mark 1, points 2..n+1, A from n+2, B from n^2+n+2.
    return {workspace + 1, workspace + n + 1, workspace + n * n + n + 1, n, 1, n, 1};
}

Target outputTarget(double* a, int64_t ldA, double* b, int64_t ldB, double* x) {
    return {x, a, b, 1, static_cast<std::size_t>(ldA), 1, static_cast<std::size_t>(ldB)};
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
            t.a[(i - 1) * t.aRowStride + (j - 1) * t.aColStride] = sumA;
            t.b[(i - 1) * t.bRowStride + (j - 1) * t.bColStride] = sumB;
        }
    }
}

// The copy-out is a transposition: the cache holds each matrix row by row,
// the host wants it column by column.  Element by element that is one
// strided load and one store per value, several times slower than a block
// copy of the same bytes; in 4 x 4 blocks of 256-bit registers it runs close
// to one.  The values are moved, never computed, so both ways give the same
// bits.

// Transposes the row-by-row n x n block c into the column-by-column a.
void transposeScalar(const double* c, std::size_t n, double* a, std::size_t ld) {
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) a[j * ld + i] = c[i * n + j];
}

#if defined(MORVANE_HAVE_AVX_TRANSPOSE)
__attribute__((target("avx"))) void transposeAvx(const double* c, std::size_t n, double* a,
                                                 std::size_t ld) {
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            // Rows i..i+3 of columns j..j+3 in, columns j..j+3 of rows
            // i..i+3 out.
            const __m256d r0 = _mm256_loadu_pd(c + i * n + j);
            const __m256d r1 = _mm256_loadu_pd(c + (i + 1) * n + j);
            const __m256d r2 = _mm256_loadu_pd(c + (i + 2) * n + j);
            const __m256d r3 = _mm256_loadu_pd(c + (i + 3) * n + j);
            const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
            const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
            const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
            const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
            _mm256_storeu_pd(a + j * ld + i, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(a + (j + 1) * ld + i, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(a + (j + 2) * ld + i, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(a + (j + 3) * ld + i, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
        for (; i < n; ++i)
            for (std::size_t k = 0; k < 4; ++k) a[(j + k) * ld + i] = c[i * n + j + k];
    }
    for (; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) a[j * ld + i] = c[i * n + j];
}

bool cpuHasAvx() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

// Below 8 points the blocks cost more than they save.
constexpr std::size_t kBlockedTransposeFrom = 8;

void transpose(const double* c, std::size_t n, double* a, std::size_t ld) {
#if defined(MORVANE_HAVE_AVX_TRANSPOSE)
    static const bool avx = cpuHasAvx();
    if (avx && n >= kBlockedTransposeFrom) return transposeAvx(c, n, a, ld);
#endif
    transposeScalar(c, n, a, ld);
}

// Copies the cache of n points to the column-by-column outputs.
void copyOut(const double* workspace, std::size_t n, double* a, std::size_t ldA, double* b,
             std::size_t ldB, double* x) {
    std::memcpy(x, workspace + 1, n * sizeof(double));
    transpose(workspace + n + 1, n, a, ldA);
    transpose(workspace + n * n + n + 1, n, b, ldB);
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
        if (workspace[0] <= kUnbuiltMark) {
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
