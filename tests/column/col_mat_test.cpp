// SPDX-License-Identifier: Apache-2.0
// SU55IF_COL_MAT through the loaded library, as the host calls it: the
// listed small cases, agreement with an extended-precision reference for
// every N up to 60, exactness on polynomials, the collocation cache in the
// workspace (built once, its mark, its column-by-column layout, a cache
// of the earlier row-by-row layout built again), the call-mode
// rules, the host's leading dimensions and offsets, and the cases where the
// host's sizes leave no matrices to form.
#include "host.h"
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using columntest::Real;
using morvane::testhost::bits;
using morvane::testhost::Call;
using morvane::testhost::procedure;

constexpr double kUntouched = -7.25;   // initial output value of a Call
constexpr double kUntouchedD = -3.5;   // initial derivative value of a Call
constexpr double kBuilt = 2000.0;      // the mark of a built cache

int64_t cacheLength(int64_t n) { return 2 * n * n + n + 1; }

MorvaneProcedure* colMat() { return procedure("SU55IF_COL_MAT"); }

// One use of the procedure: outputs A (ldA x n), B (ldB x n) and x (n),
// dimension entries {ldA, n, ldB, n, n}, a workspace of the given length.
struct Use {
    int64_t n;
    int64_t ldA;
    int64_t ldB;
    Call call;

    Use(int64_t points, int64_t workspace, int64_t leadA = 0, int64_t leadB = 0,
        double workspaceInitial = 0.0)
        : n(points), ldA(leadA ? leadA : points), ldB(leadB ? leadB : points) {
        const auto cells = [](int64_t rows, int64_t cols) {
            return rows > 0 && cols > 0 ? static_cast<std::size_t>(rows * cols) : 0;
        };
        call.output(cells(ldA, n), {ldA, n});
        call.output(cells(ldB, n), {ldB, n});
        call.output(cells(n, 1), {n});
        call.workspace(static_cast<std::size_t>(workspace), workspaceInitial);
        call.status(77);
    }
    Use(int64_t points) : Use(points, cacheLength(points)) {}

    void run(double mode) { call.run(colMat(), mode); }

    double a(int64_t i, int64_t j) const { return call.out(1, static_cast<std::size_t>((j - 1) * ldA + i)); }
    double b(int64_t i, int64_t j) const { return call.out(2, static_cast<std::size_t>((j - 1) * ldB + i)); }
    double x(int64_t i) const { return call.out(3, static_cast<std::size_t>(i)); }
    double ws(int64_t position) { return call.workspaceData()[position - 1]; }  // 1-based

    // The points and the n x n results, column by column: what the cache
    // holds.
    std::vector<double> results() const {
        std::vector<double> r;
        for (int64_t i = 1; i <= n; ++i) r.push_back(x(i));
        for (int64_t j = 1; j <= n; ++j)
            for (int64_t i = 1; i <= n; ++i) r.push_back(a(i, j));
        for (int64_t j = 1; j <= n; ++j)
            for (int64_t i = 1; i <= n; ++i) r.push_back(b(i, j));
        return r;
    }
    // Every output cell outside the n x n blocks (rows below n) untouched.
    bool paddingUntouched() const {
        for (int64_t j = 1; j <= n; ++j) {
            for (int64_t i = n + 1; i <= ldA; ++i)
                if (call.out(1, static_cast<std::size_t>((j - 1) * ldA + i)) != kUntouched) return false;
            for (int64_t i = n + 1; i <= ldB; ++i)
                if (call.out(2, static_cast<std::size_t>((j - 1) * ldB + i)) != kUntouched) return false;
        }
        return true;
    }
    bool outputsUntouched() const {
        for (int k = 1; k <= 3; ++k)
            for (double v : call.outputs(k))
                if (v != kUntouched) return false;
        return true;
    }
};

// The results of a plain first call in mode 0, for comparison.
std::vector<double> freshResults(int64_t n) {
    Use use(n);
    use.run(0.0);
    return use.results();
}

std::vector<uint64_t> bitsOf(const std::vector<double>& values) {
    std::vector<uint64_t> b;
    for (double v : values) b.push_back(bits(v));
    return b;
}

// ---------------------------------------------------------------------------
// Values

TEST(ColMat, SmallCasesHaveTheirClosedForms) {
    const double s3 = std::sqrt(3.0), s15 = std::sqrt(15.0);
    const double tol = 1e-12;

    Use one(1);
    one.run(0.0);
    EXPECT_EQ(one.x(1), 1.0);
    EXPECT_EQ(one.a(1, 1), 0.0);
    EXPECT_EQ(one.b(1, 1), 0.0);

    Use two(2);
    two.run(0.0);
    EXPECT_EQ(two.x(1), 0.0);
    EXPECT_EQ(two.x(2), 1.0);
    for (int64_t i = 1; i <= 2; ++i) {
        EXPECT_NEAR(two.a(i, 1), -1.0, tol);
        EXPECT_NEAR(two.a(i, 2), 1.0, tol);
        EXPECT_NEAR(two.b(i, 1), 0.0, tol);
        EXPECT_NEAR(two.b(i, 2), 0.0, tol);
    }

    Use three(3);
    three.run(0.0);
    const double x3[] = {0.0, 0.5, 1.0};
    const double a3[3][3] = {{-3, 4, -1}, {-1, 0, 1}, {1, -4, 3}};
    for (int64_t i = 1; i <= 3; ++i) {
        EXPECT_NEAR(three.x(i), x3[i - 1], 1e-16);
        for (int64_t j = 1; j <= 3; ++j) {
            EXPECT_NEAR(three.a(i, j), a3[i - 1][j - 1], tol) << i << "," << j;
            EXPECT_NEAR(three.b(i, j), j == 2 ? -8.0 : 4.0, tol) << i << "," << j;
        }
    }

    Use four(4);
    four.run(0.0);
    const double x4[] = {0.0, 0.5 - s3 / 6, 0.5 + s3 / 6, 1.0};
    const double a4[] = {-7.0, 3 + 3 * s3, 3 - 3 * s3, 1.0};
    for (int64_t i = 1; i <= 4; ++i) {
        EXPECT_NEAR(four.x(i), x4[i - 1], 1e-16);
        EXPECT_NEAR(four.a(1, i), a4[i - 1], tol) << i;
    }
    EXPECT_NEAR(four.b(1, 1), 24.0, tol);
    EXPECT_NEAR(four.b(1, 4), -12.0, tol);

    Use five(5);
    five.run(0.0);
    const double x5[] = {0.0, 0.5 - s15 / 10, 0.5, 0.5 + s15 / 10, 1.0};
    const double b5[] = {-6.0, 50.0 / 3, -64.0 / 3, 50.0 / 3, -6.0};
    for (int64_t i = 1; i <= 5; ++i) {
        EXPECT_NEAR(five.x(i), x5[i - 1], 1e-16);
        EXPECT_NEAR(five.b(3, i), b5[i - 1], tol) << i;
    }
    EXPECT_NEAR(five.a(1, 1), -13.0, tol);
    EXPECT_NEAR(five.a(1, 5), -1.0, tol);
    EXPECT_NEAR(five.b(1, 1), 84.0, tol);
    EXPECT_NEAR(five.b(1, 5), 24.0, tol);
}

// Every entry of A and B within 1e-11 of the reference, relative to the
// largest magnitude of that matrix.  The worst errors are recorded as test
// properties (visible with --gtest_output=xml).
TEST(ColMat, AgreesWithTheExtendedPrecisionReferenceUpToSixtyPoints) {
    for (int n = 1; n <= 60; ++n) {
        Use use(n);
        use.run(0.0);
        ASSERT_TRUE(use.call.intact());
        const auto xRef = columntest::collocationPoints(n);
        const auto ref = columntest::differentiationMatrices(xRef);
        Real errA = 0, errB = 0, maxA = 0, maxB = 0;
        for (int i = 1; i <= n; ++i) {
            EXPECT_NEAR(use.x(i), static_cast<double>(xRef[i - 1]), 2e-16) << "n=" << n << " i=" << i;
            for (int j = 1; j <= n; ++j) {
                maxA = std::max(maxA, std::fabs(ref.a(i, j)));
                maxB = std::max(maxB, std::fabs(ref.b(i, j)));
                errA = std::max(errA, std::fabs(Real(use.a(i, j)) - ref.a(i, j)));
                errB = std::max(errB, std::fabs(Real(use.b(i, j)) - ref.b(i, j)));
            }
        }
        // One point, and B of two points: the exact matrices are zero.
        const double relA = static_cast<double>(maxA > 0 ? errA / maxA : errA);
        const double relB = static_cast<double>(maxB > 0 ? errB / maxB : errB);
        EXPECT_LE(relA, 1e-11) << "n=" << n;
        EXPECT_LE(relB, 1e-11) << "n=" << n;
        std::ostringstream record;
        record << "A " << relA << " B " << relB;
        ::testing::Test::RecordProperty("n" + std::to_string(n), record.str());
    }
}

// The defining property, without any reference: on the points, A and B
// differentiate x^k exactly for k < N.  A row error of |A| times rounding per
// entry gives a residual up to N * max|A| * 1e-11 at the accuracy required.
TEST(ColMat, DifferentiatesPolynomialsBelowDegreeNAndIsSymmetric) {
    for (int n = 1; n <= 60; ++n) {
        Use use(n);
        use.run(0.0);
        double maxA = 0.0, maxB = 0.0;
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                maxA = std::max(maxA, std::fabs(use.a(i, j)));
                maxB = std::max(maxB, std::fabs(use.b(i, j)));
            }
        const double tolA = 1e-11 * n * std::max(maxA, 1.0);
        const double tolB = 1e-11 * n * std::max(maxB, 1.0);
        for (int k = 0; k < n; ++k) {
            std::vector<Real> p(static_cast<std::size_t>(n));
            for (int j = 1; j <= n; ++j) p[j - 1] = std::pow(Real(use.x(j)), k);
            for (int i = 1; i <= n; ++i) {
                Real da = 0, db = 0;
                for (int j = 1; j <= n; ++j) {
                    da += Real(use.a(i, j)) * p[j - 1];
                    db += Real(use.b(i, j)) * p[j - 1];
                }
                const Real xi = use.x(i);
                const Real exactA = k >= 1 ? k * std::pow(xi, k - 1) : 0;
                const Real exactB = k >= 2 ? Real(k) * (k - 1) * std::pow(xi, k - 2) : 0;
                EXPECT_LE(static_cast<double>(std::fabs(da - exactA)), tolA) << "n=" << n << " k=" << k << " i=" << i;
                EXPECT_LE(static_cast<double>(std::fabs(db - exactB)), tolB) << "n=" << n << " k=" << k << " i=" << i;
            }
        }
        // The points are symmetric about 0.5, so A is antisymmetric and B
        // symmetric under reversal of both indices (to rounding, which at
        // N = 60 reaches about 1e-13 of the largest entry).
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                EXPECT_NEAR(use.a(n + 1 - i, n + 1 - j), -use.a(i, j), 1e-12 * maxA) << "n=" << n;
                EXPECT_NEAR(use.b(n + 1 - i, n + 1 - j), use.b(i, j), 1e-12 * maxB) << "n=" << n;
            }
    }
}

// ---------------------------------------------------------------------------
// The cache

// Mark 2000.0, the points, then A and B column by column: A(i, j) at
// position n + 1 + (j - 1) n + i, B(i, j) at n (n + 1) + 1 + (j - 1) n + i;
// the workspace is exactly 2n^2 + n + 1 long, so its guards show nothing
// lies beyond.  The outputs use leading dimensions larger than n and start
// behind guard cells.
TEST(ColMat, FirstCallFillsTheCacheColumnByColumn) {
    const int64_t n = 6;
    Call call;
    call.skipOutputCells(3);
    call.output(static_cast<std::size_t>(9 * n), {9, n});
    call.skipOutputCells(1);
    call.output(static_cast<std::size_t>(7 * n), {7, n});
    call.output(static_cast<std::size_t>(n), {n});
    call.workspace(static_cast<std::size_t>(cacheLength(n)));
    call.nullSlots({1, 2, 5, 7});  // no inputs; status never touched
    call.run(colMat(), 4.0);
    ASSERT_TRUE(call.intact());
    EXPECT_GT(call.outputOffsets()[0], 1);

    const double* ws = call.workspaceData();
    EXPECT_EQ(ws[0], kBuilt);
    for (int64_t i = 1; i <= n; ++i) {
        EXPECT_EQ(bits(ws[i]), bits(call.out(3, static_cast<std::size_t>(i))));
        for (int64_t j = 1; j <= n; ++j) {
            EXPECT_EQ(bits(ws[n + (j - 1) * n + i]), bits(call.out(1, static_cast<std::size_t>((j - 1) * 9 + i))));
            EXPECT_EQ(bits(ws[n * (n + 1) + (j - 1) * n + i]), bits(call.out(2, static_cast<std::size_t>((j - 1) * 7 + i))));
        }
        for (int64_t j = 1; j <= n; ++j) {
            for (int64_t r = n + 1; r <= 9; ++r) EXPECT_EQ(call.out(1, static_cast<std::size_t>((j - 1) * 9 + r)), kUntouched);
            for (int64_t r = n + 1; r <= 7; ++r) EXPECT_EQ(call.out(2, static_cast<std::size_t>((j - 1) * 7 + r)), kUntouched);
        }
    }
    // The same numbers as with leading dimensions n.
    Use plain(n);
    plain.run(0.0);
    EXPECT_EQ(bitsOf(plain.results()), bitsOf(std::vector<double>(ws + 1, ws + cacheLength(n))));
}

// Once built, the cache is copied, never rebuilt: numbers written into it
// come out at the same places of the host's column-by-column outputs.
TEST(ColMat, LaterCallsCopyTheCacheWithoutBuilding) {
    // Leading dimensions equal to the order (one block per matrix) and
    // larger than it (one block per column), one matrix of each kind too.
    const struct {
        int64_t n, ldA, ldB;
    } cases[] = {{1, 1, 1}, {4, 4, 4}, {4, 5, 6}, {9, 9, 11}, {13, 14, 13}};
    for (const auto& c : cases) {
        const int64_t n = c.n;
        SCOPED_TRACE(testing::Message() << n << " points, leading dimensions " << c.ldA << ", " << c.ldB);
        Use use(n, cacheLength(n), c.ldA, c.ldB);
        use.run(3.0);
        double* ws = use.call.workspaceData();
        for (int64_t p = 2; p <= cacheLength(n); ++p) ws[p - 1] = static_cast<double>(p);
        for (double mode : {0.0, 4.0, 0.0}) {
            use.run(mode);
            for (int64_t i = 1; i <= n; ++i) {
                EXPECT_EQ(use.x(i), static_cast<double>(1 + i));
                for (int64_t j = 1; j <= n; ++j) {
                    EXPECT_EQ(use.a(i, j), static_cast<double>(n + 1 + (j - 1) * n + i));
                    EXPECT_EQ(use.b(i, j), static_cast<double>(n * (n + 1) + 1 + (j - 1) * n + i));
                }
            }
            EXPECT_EQ(use.ws(1), kBuilt);
            EXPECT_TRUE(use.paddingUntouched());
            EXPECT_TRUE(use.call.intact());
        }
    }
}

// A first call in mode 3 builds the cache and zeroes the derivative block
// but leaves the outputs alone; the next call in mode 0 copies the cache.
TEST(ColMat, FirstCallInModeThreeBuildsTheCache) {
    const int64_t n = 7;
    Use use(n);
    use.call.derivatives(3, 5);
    use.run(3.0);
    EXPECT_EQ(use.ws(1), kBuilt);
    EXPECT_TRUE(use.outputsUntouched());
    for (double d : use.call.derivativeValues()) EXPECT_EQ(d, 0.0);

    const auto cached = use.call.workspaceValues();
    use.run(0.0);
    EXPECT_EQ(bitsOf(use.results()), bitsOf(freshResults(n)));
    EXPECT_EQ(bitsOf(use.call.workspaceValues()), bitsOf(cached));
    EXPECT_EQ(use.call.statusValue(), 77);
    EXPECT_TRUE(use.call.intact());
}

// A mark not greater than 1e-10 asks for a build, and so does 1000.0, the
// mark of the row-by-row cache of earlier releases; anything else, and NaN,
// means built, and the cache is copied out as it stands (here: the mark's
// own value in every entry).
TEST(ColMat, TheMarkDecidesWhetherToBuild) {
    const int64_t n = 5;
    const struct {
        double mark;
        bool builds;
    } cases[] = {
        {0.0, true},     {1e-10, true},  {-4.0, true},  {-std::numeric_limits<double>::infinity(), true},
        {1000.0, true},  {2e-10, false}, {1.0, false},  {999.9999999999999, false},
        {2000.0, false}, {std::nan(""), false},
    };
    const auto fresh = bitsOf(freshResults(n));
    for (const auto& c : cases) {
        Use use(n, cacheLength(n), 0, 0, c.mark);
        use.run(4.0);
        if (c.builds) {
            EXPECT_EQ(use.ws(1), kBuilt) << c.mark;
            EXPECT_EQ(bitsOf(use.results()), fresh) << c.mark;
        } else {
            EXPECT_EQ(bits(use.ws(1)), bits(c.mark)) << c.mark;
            for (uint64_t v : bitsOf(use.results())) EXPECT_EQ(v, bits(c.mark)) << c.mark;
        }
        EXPECT_TRUE(use.call.intact());
    }
}

// A workspace that a host kept from a run with an earlier release holds the
// row-by-row cache under the mark 1000.0.  Read in today's order it would
// give the transposed matrices; it is built again instead, and the outputs
// are the matrices themselves.
TEST(ColMat, ACacheOfTheRowByRowLayoutIsBuiltAgain) {
    const int64_t n = 6;
    Use reference(n);
    reference.run(0.0);
    // A first call in mode 1 under a mark that counts as built lays the
    // frame out and touches nothing; then the host's old cache goes in.
    Use use(n, cacheLength(n), 0, 0, 7.0);
    use.run(1.0);
    ASSERT_EQ(use.ws(1), 7.0);
    double* ws = use.call.workspaceData();
    ws[0] = 1000.0;
    for (int64_t i = 1; i <= n; ++i) {
        ws[i] = reference.x(i);
        for (int64_t j = 1; j <= n; ++j) {
            ws[n + (i - 1) * n + j] = reference.a(i, j);
            ws[n * (n + 1) + (i - 1) * n + j] = reference.b(i, j);
        }
    }
    use.run(0.0);
    EXPECT_EQ(bitsOf(use.results()), bitsOf(reference.results()));
    EXPECT_EQ(use.ws(1), kBuilt);
    EXPECT_EQ(bitsOf(std::vector<double>(ws + 1, ws + cacheLength(n))), bitsOf(reference.results()));
    EXPECT_TRUE(use.call.intact());
}

// ---------------------------------------------------------------------------
// Call modes

TEST(ColMat, CallModesDecideWhatIsWrittenAndEveryModeBuilds) {
    const struct {
        double mode;
        bool outputs;
        bool derivatives;
    } modes[] = {
        {0.0, true, false},  {-0.7, true, false}, {4.0, true, true},   {4.9, true, true},
        {3.0, false, true},  {3.9, false, true},  {1.0, false, false}, {2.0, false, false},
        {5.0, false, false}, {-1.0, false, false}, {-3.0, false, false},
        {std::nan(""), false, false}, {std::numeric_limits<double>::infinity(), false, false},
    };
    const int64_t n = 4;
    const auto fresh = bitsOf(freshResults(n));
    for (const auto& m : modes) {
        Use use(n);
        use.call.derivatives(2, 3);
        use.run(m.mode);
        // The cache is built whatever the mode.
        EXPECT_EQ(use.ws(1), kBuilt) << m.mode;
        const auto ws = use.call.workspaceValues();
        EXPECT_EQ(bitsOf(std::vector<double>(ws.begin() + 1, ws.end())), fresh) << m.mode;
        if (m.outputs) {
            EXPECT_EQ(bitsOf(use.results()), fresh) << m.mode;
        } else {
            EXPECT_TRUE(use.outputsUntouched()) << m.mode;
        }
        for (double d : use.call.derivativeValues()) EXPECT_EQ(d, m.derivatives ? 0.0 : kUntouchedD) << m.mode;
        EXPECT_EQ(use.call.statusValue(), 77) << m.mode;
        EXPECT_TRUE(use.call.intact()) << m.mode;
    }
}

TEST(ColMat, NoDerivativesWithoutRowsOrColumns) {
    for (auto [rows, cols] : {std::pair<int64_t, int64_t>{0, 4}, {4, 0}, {-2, 3}}) {
        Use use(3);
        use.call.derivativesStorage(0, rows, cols);
        use.run(4.0);
        EXPECT_EQ(bitsOf(use.results()), bitsOf(freshResults(3)));
        EXPECT_TRUE(use.call.intact());
    }
}

// ---------------------------------------------------------------------------
// What the host's sizes leave open

// No points: no matrix to form, nothing written, the workspace left as the
// host gave it, whatever the mode.
TEST(ColMat, NoPointsWriteNothing) {
    for (int64_t n : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        for (double mode : {0.0, 3.0, 4.0, 1.0}) {
            Use use(n, 8);
            use.call.derivatives(2, 2);
            use.run(mode);
            for (double v : use.call.workspaceValues()) EXPECT_EQ(v, 0.0) << n;
            for (double d : use.call.derivativeValues()) EXPECT_EQ(d, kUntouchedD) << n;
            EXPECT_TRUE(use.call.intact()) << n;
        }
    }
}

// A workspace too short for the cache is neither read nor written, even
// where its first entry looks like a mark; modes 0 and 4 build straight into
// the outputs, with the same numbers as the cache would give.
TEST(ColMat, AShortWorkspaceIsLeftAloneAndTheOutputsStillCome) {
    const int64_t n = 6;
    const auto fresh = bitsOf(freshResults(n));
    const struct {
        const char* what;
        int64_t storage;
        int64_t length;  // the workspaceLength slot
        double initial;
    } cases[] = {
        {"one entry short", cacheLength(n) - 1, cacheLength(n) - 1, 0.0},
        {"short, with a mark", 20, 20, 1000.0},
        {"long storage, short length", cacheLength(n), 3, 0.0},
        {"none", 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        for (double mode : {0.0, 4.0, 3.0, 1.0}) {
            Use use(n, c.storage, n + 2, n + 1, c.initial);
            use.call.workspaceLength(c.length);
            use.call.derivatives(2, 2);
            if (c.storage == 0) use.call.nullSlots({9});
            use.run(mode);
            const bool outputs = mode == 0.0 || mode == 4.0;
            if (outputs) {
                EXPECT_EQ(bitsOf(use.results()), fresh) << c.what << " mode " << mode;
            } else {
                EXPECT_TRUE(use.outputsUntouched()) << c.what << " mode " << mode;
            }
            EXPECT_TRUE(use.paddingUntouched());
            for (double v : use.call.workspaceValues()) EXPECT_EQ(v, c.initial) << c.what << " mode " << mode;
            for (double d : use.call.derivativeValues())
                EXPECT_EQ(d, mode >= 3.0 ? 0.0 : kUntouchedD) << c.what << " mode " << mode;
            EXPECT_TRUE(use.call.intact()) << c.what << " mode " << mode;
        }
    }
}

// Sizes that no storage can hold -- counts whose arithmetic would overflow,
// or a working storage of petabytes whose allocation fails -- and leading
// dimensions below N: nothing is written, nothing is thrown, and the host
// goes on.  The arrays behind these calls are small; the procedure must not
// reach past them.
struct OversizeCase {
    const char* what;
    int64_t n, ldA, ldB, workspaceLength;
    // Without room for the cache, mode 3 needs no build: it only zeroes the
    // derivative block.
    bool buildsInModeThree = true;
};

// In modes 4 and 3 the call writes no output, no workspace entry and no
// status; the derivative block only when mode 3 needs no build.
void expectNothingWritten(const OversizeCase& c) {
    for (double mode : {4.0, 3.0}) {
        Call call;
        call.output(16, {c.ldA, c.n});
        call.output(16, {c.ldB, c.n});
        call.output(4, {c.n});
        call.workspace(40);
        call.workspaceLength(c.workspaceLength);
        call.derivatives(2, 2);
        call.status(77);
        call.run(colMat(), mode);
        for (int k = 1; k <= 3; ++k)
            for (double v : call.outputs(k)) EXPECT_EQ(v, kUntouched) << c.what;
        for (double v : call.workspaceValues()) EXPECT_EQ(v, 0.0) << c.what;
        const bool zeroed = mode == 3.0 && !c.buildsInModeThree;
        for (double d : call.derivativeValues()) EXPECT_EQ(d, zeroed ? 0.0 : kUntouchedD) << c.what;
        EXPECT_EQ(call.statusValue(), 77);
        EXPECT_TRUE(call.intact()) << c.what;
    }
}

TEST(ColMat, SizesBeyondAnyStorageWriteNothing) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    const OversizeCase cases[] = {
        {"2n^2 overflows", int64_t{1} << 31, int64_t{1} << 31, int64_t{1} << 31, big},
        {"n^2 overflows", int64_t{1} << 40, int64_t{1} << 40, int64_t{1} << 40, 0},
        {"largest n", big, big, big, big},
        {"leading dimension overflows", 3, big / 2, 3, 100},
        {"first leading dimension below n", 4, 3, 4, 100},
        {"second leading dimension below n", 4, 4, 2, 100},
    };
    for (const auto& c : cases) expectNothingWritten(c);
}

// Working storage of petabytes: the allocation fails with std::bad_alloc,
// which the entry catches before anything is written.  (Under the
// sanitizers and memcheck a failed allocation ends the process instead, so
// the instrumented runs leave this test out.)
TEST(ColMat, AFailedAllocationWritesNothing) {
    const int64_t n = int64_t{1} << 24;
    const OversizeCase cases[] = {
        {"allocation fails, caching", n, n, n, cacheLength(n)},
        {"allocation fails, no cache", n, n, n, 5, false},
    };
    for (const auto& c : cases) expectNothingWritten(c);
}

}  // namespace
