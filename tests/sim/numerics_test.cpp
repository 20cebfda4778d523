// SPDX-License-Identifier: Apache-2.0
// The numerical machinery of the reference host on problems with known
// solutions: the colouring of a Jacobian pattern, both integrators on a
// small system with an algebraic unknown, the fixed-point solver on an
// affine map, and the convergence order of both column discretisations
// against the exact outlet of a linear column (Laplace transform, inverted
// numerically).
#include <morvane/sim/column.h>
#include <morvane/sim/integrator.h>
#include "sim_host.h"
#include <morvane/sim/steady.h>
#include <morvane/sim/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace morvane::sim {
namespace {

// ---------------------------------------------------------------------------
// Colouring

TEST(PatternTest, ColourGroupsShareNoRowAndCoverEveryColumn) {
    // A loop: each unknown couples to its two neighbours and the last to
    // the first, plus a dense row, as the outlet integrals make.
    const std::size_t n = 30;
    std::vector<std::pair<int64_t, int64_t>> entries;
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<int64_t>(i);
        entries.emplace_back(r, r);
        entries.emplace_back(r, static_cast<int64_t>((i + 1) % n));
        entries.emplace_back(r, static_cast<int64_t>((i + n - 1) % n));
        entries.emplace_back(0, r);
    }
    const SparsePattern p = SparsePattern::fromEntries(n, entries);
    std::set<int64_t> seen;
    for (const auto& group : p.colourGroups()) {
        std::set<int64_t> rows;
        for (int64_t j : group) {
            EXPECT_TRUE(seen.insert(j).second) << "column " << j << " in two groups";
            for (auto k = p.columnStart[static_cast<std::size_t>(j)]; k < p.columnStart[static_cast<std::size_t>(j) + 1]; ++k)
                EXPECT_TRUE(rows.insert(p.rows[static_cast<std::size_t>(k)]).second)
                    << "row " << p.rows[static_cast<std::size_t>(k)] << " twice in a group";
        }
    }
    EXPECT_EQ(seen.size(), n);
    // Row 0 touches every column, so every column is its own group.
    EXPECT_EQ(p.colourGroups().size(), n);
}

// ---------------------------------------------------------------------------
// Integrators

// A small system whose structure (algebraic flags, scales of 1, pattern,
// linearity) is fixed at construction.
class SmallSystem : public DaeSystem {
public:
    SmallSystem(std::vector<char> algebraic, std::vector<std::pair<int64_t, int64_t>> entries, bool linear)
        : algebraic_(std::move(algebraic)), scale_(algebraic_.size(), 1.0),
          pattern_(SparsePattern::fromEntries(algebraic_.size(), std::move(entries))), linear_(linear) {}
    std::size_t size() const override { return algebraic_.size(); }
    const std::vector<char>& algebraic() const override { return algebraic_; }
    const std::vector<double>& scale() const override { return scale_; }
    const SparsePattern& pattern() const override { return pattern_; }
    bool linear() const override { return linear_; }
    uint64_t revision() const override { return 0; }
    double stableStep() override { return 1.0; }

private:
    std::vector<char> algebraic_;
    std::vector<double> scale_;
    SparsePattern pattern_;
    bool linear_;
};

// y0' = -y0, y0(0) = 1, and the algebraic y1 = 2 y0: y0 = exp(-t).
class DecaySystem : public SmallSystem {
public:
    DecaySystem() : SmallSystem({0, 1}, {{0, 0}, {1, 0}, {1, 1}}, true) {}
    void residual(const double* y, const double* yp, double* r) override {
        r[0] = yp[0] + y[0];
        r[1] = y[1] - 2.0 * y[0];
    }
    void derivative(double* y, double* yp) override {
        y[1] = 2.0 * y[0];
        yp[0] = -y[0];
        yp[1] = 0.0;
    }
};

TEST(IntegratorTest, BothSchemesFollowAKnownSolutionAndItsAlgebraicPart) {
    struct Case {
        IntegratorKind kind;
        double tolerance;
    } cases[] = {
        // The explicit scheme samples between its steps linearly.
        {IntegratorKind::SspRk3, 2e-5},
        {IntegratorKind::Bdf, 1e-6},
    };
    for (const Case& c : cases) {
        if (c.kind == IntegratorKind::Bdf && !implicitIntegratorAvailable()) continue;
        SCOPED_TRACE(integratorName(c.kind));
        DecaySystem system;
        IntegratorSettings settings{c.kind, 1e-9, 1e-11, 0.01};
        std::string error;
        auto integrator = makeIntegrator(settings, system, nullptr, error);
        ASSERT_NE(integrator, nullptr) << error;
        std::vector<double> y{1.0, 0.0};
        ASSERT_EQ(integrator->start(0.0, y), "");
        EXPECT_DOUBLE_EQ(y[1], 2.0);  // made consistent at the start
        std::vector<double> times, values;
        Sampler sampler({0.0, 0.123, 0.5, 1.0, 1.7}, [&](double t, const double* s) {
            times.push_back(t);
            values.push_back(s[0]);
            EXPECT_NEAR(s[1], 2.0 * s[0], c.tolerance);
        });
        ASSERT_EQ(integrator->advance(1.0, y, &sampler), "");
        // A restart, as at a switch, carries on from the state reached.
        ASSERT_EQ(integrator->start(1.0, y), "");
        ASSERT_EQ(integrator->advance(2.0, y, &sampler), "");
        ASSERT_EQ(times.size(), 5u);
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(values[i], std::exp(-times[i]), c.tolerance) << "t = " << times[i];
        EXPECT_NEAR(y[0], std::exp(-2.0), c.tolerance);
        EXPECT_GT(integrator->counts().steps, 0);
    }
}

// y' = y^2, y(0) = 1: y = 1 / (1 - t) leaves every bound at t = 1.
class BlowUpSystem : public SmallSystem {
public:
    BlowUpSystem() : SmallSystem({0}, {{0, 0}}, false) {}
    void residual(const double* y, const double* yp, double* r) override { r[0] = yp[0] - y[0] * y[0]; }
    void derivative(double* y, double* yp) override { yp[0] = y[0] * y[0]; }
};

TEST(IntegratorTest, TheImplicitOneGivesUpWhereItsStepCollapses) {
    if (!implicitIntegratorAvailable()) GTEST_SKIP() << "built without SUNDIALS";
    BlowUpSystem system;
    std::string error;
    auto integrator = makeIntegrator(IntegratorSettings{IntegratorKind::Bdf, 1e-7, 1e-9, 0.01}, system, nullptr, error);
    ASSERT_NE(integrator, nullptr) << error;
    std::vector<double> y{1.0};
    ASSERT_EQ(integrator->start(0.0, y), "");
    const std::string e = integrator->advance(2.0, y);
    EXPECT_NE(e.find("step fell below 2e-12 s"), std::string::npos) << e;
    EXPECT_LT(integrator->counts().steps, 100000);
}

TEST(IntegratorTest, TheImplicitOneIsRefusedWhereItIsNotBuilt) {
    if (implicitIntegratorAvailable()) GTEST_SKIP() << "built with SUNDIALS";
    DecaySystem system;
    std::string error;
    EXPECT_EQ(makeIntegrator(IntegratorSettings{}, system, nullptr, error), nullptr);
    EXPECT_NE(error.find("without SUNDIALS"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// Fixed points

TEST(FixedPointTest, OneNewtonStepSolvesAnAffineMap) {
    // M(x) = A x + b with A a turn by 45 degrees times 0.95 in each of three
    // planes: the iteration x <- M(x) would need hundreds of steps.
    const std::size_t n = 6;
    auto apply = [](const std::vector<double>& x, std::vector<double>& out) {
        const double c = 0.95 * std::cos(0.7854), s = 0.95 * std::sin(0.7854);
        out.resize(x.size());
        for (std::size_t i = 0; i < x.size(); i += 2) {
            out[i] = c * x[i] - s * x[i + 1];
            out[i + 1] = s * x[i] + c * x[i + 1];
        }
    };
    const std::vector<double> b{1, 2, 3, 4, 5, 6};
    FixedPointProblem problem;
    problem.map = [&](const std::vector<double>& x, std::vector<double>& out) {
        apply(x, out);
        for (std::size_t i = 0; i < n; ++i) out[i] += b[i];
        return std::string();
    };
    problem.derivative = [&](const std::vector<double>&, const std::vector<double>&,
                             const std::vector<double>& v, double, std::vector<double>& out) {
        apply(v, out);
        return std::string();
    };
    FixedPointSettings settings;
    settings.tolerance = 1e-12;
    const FixedPointResult r = solveFixedPoint(problem, std::vector<double>(n, 0.0), settings);
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.newtonSteps, 1);
    EXPECT_LE(r.products, 7);  // GMRES ends within the dimension
    std::vector<double> mx;
    problem.map(r.x, mx);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(mx[i], r.x[i], 1e-11);
}

TEST(FixedPointTest, NewtonStopsWhereTheMapsOwnErrorHoldsTheResidualUp) {
    // M(x) = x / 2 + b + e, with e an error of the map's evaluation three
    // times the tolerance whose sign changes from call to call, as an
    // integration error's may: each full Newton step lands on the fixed
    // point of the evaluation before, where the next one's residual is six
    // times the tolerance.
    const std::size_t n = 4;
    const double tolerance = 1e-9;
    for (const int stallSteps : {0, 5}) {
        int calls = 0;
        FixedPointProblem problem;
        problem.map = [&](const std::vector<double>& x, std::vector<double>& out) {
            out.resize(n);
            ++calls;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = 0.5 * x[i] + 1.0 + (calls % 2 ? 3.0 : -3.0) * tolerance;
            return std::string();
        };
        problem.derivative = [&](const std::vector<double>&, const std::vector<double>&,
                                 const std::vector<double>& v, double, std::vector<double>& out) {
            out.resize(n);
            for (std::size_t i = 0; i < n; ++i) out[i] = 0.5 * v[i];
            return std::string();
        };
        FixedPointSettings settings;
        settings.tolerance = tolerance;
        settings.newtonSteps = 40;
        settings.krylovProducts = 400;
        settings.stallSteps = stallSteps;
        settings.stallBand = 100.0;
        const FixedPointResult r = solveFixedPoint(problem, std::vector<double>(n, 0.0), settings);
        ASSERT_EQ(r.error, "");
        EXPECT_FALSE(r.converged) << stallSteps;
        EXPECT_LT(r.residual, 100.0 * tolerance) << stallSteps;
        if (stallSteps == 0) EXPECT_EQ(r.newtonSteps, 40);
        else EXPECT_EQ(r.newtonSteps, 6);  // the first, and five that do not halve it
    }
}

// ---------------------------------------------------------------------------
// Convergence order on a column with a known solution

// The outlet of a linear equilibrium-dispersive column with Danckwerts'
// conditions at both ends, for a unit step at the inlet, in the Laplace
// domain (tau = L / u, R = 1 + F K, Pe = u L / D):
//   G(s) = 4 a exp(Pe (1 - a) / 2) / ((1 + a)^2 - (1 - a)^2 exp(-a Pe)) / s,
//   a = sqrt(1 + 4 R s tau / Pe).
// Inverted by the fixed Talbot contour (Abate and Valko), which for this
// smooth response gives about twelve digits with 48 nodes.
double stepResponse(double t, double tau, double R, double Pe) {
    if (!(t > 0.0)) return 0.0;
    using C = std::complex<double>;
    auto G = [&](C s) {
        const C a = std::sqrt(1.0 + 4.0 * R * s * tau / Pe);
        return 4.0 * a * std::exp(Pe * (1.0 - a) / 2.0) /
               ((1.0 + a) * (1.0 + a) - (1.0 - a) * (1.0 - a) * std::exp(-a * Pe)) / s;
    };
    const int M = 48;
    const double r = 2.0 * M / (5.0 * t);
    double sum = 0.5 * std::real(G(C(r)) * std::exp(r * t));
    const double pi = 3.14159265358979323846;
    for (int k = 1; k < M; ++k) {
        const double theta = k * pi / M;
        const double cot = std::cos(theta) / std::sin(theta);
        const C s = r * theta * C(cot, 1.0);
        const C ds = C(1.0, theta + (theta * cot - 1.0) * cot);
        sum += std::real(std::exp(s * t) * G(s) * ds);
    }
    return r / M * sum;
}

TEST_F(SimTest, BothDiscretisationsConvergeToTheExactOutletAtTheirOrder) {
    // A short, dispersive column (Pe = 50) and one component, so that the
    // exact outlet of a rectangular pulse, c_f (H(t) - H(t - tp)), is smooth.
    ColumnCase c;
    c.length = 0.1;
    c.dispersion = 2e-6;
    c.henry = {0.5};
    c.feed = {1.0};
    c.names = {"A"};
    c.endTime = 700.0;
    const double tau = c.length / c.velocity, R = 1.0 + 1.5 * 0.5, Pe = c.velocity * c.length / c.dispersion;
    auto error = [&](const Numerics& n) {
        c.numerics = n;
        c.numerics.estimate = false;
        const ColumnResult r = solveColumn(c, context());
        EXPECT_EQ(r.error, "");
        double worst = 0.0;
        for (std::size_t i = 0; i < r.run.times.size(); i += 4) {
            const double t = r.run.times[i];
            const double exact = stepResponse(t, tau, R, Pe) - stepResponse(t - c.pulse, tau, R, Pe);
            worst = std::max(worst, std::fabs(r.run.outlet[0][i] - exact));
        }
        return worst;
    };
    // The inversion itself: the pulse's outlet holds the whole amount fed.
    double area = 0.0;
    for (double t = 0.5; t < 1400.0; t += 1.0)
        area += stepResponse(t, tau, R, Pe) - stepResponse(t - c.pulse, tau, R, Pe);
    EXPECT_NEAR(area, c.pulse, 1e-6 * c.pulse);

    // Each method at two resolutions, the second with twice the cells or
    // elements: the error must fall by at least the factor given, and be
    // small at the finer one.
    Numerics fv;
    fv.method = Method::FiniteVolumes;
    fv.integrator = IntegratorKind::SspRk3;
    Numerics oc;
    oc.method = Method::Collocation;
    oc.points = 5;
    oc.integrator = implicitIntegratorAvailable() ? IntegratorKind::Bdf : IntegratorKind::SspRk3;
    oc.relativeTolerance = 1e-11;  // the time error held far below
    oc.absoluteTolerance = 1e-13;
    oc.cfl = 0.05;  // the explicit scheme, where it stands in: its stable step is long here
    const struct {
        const char* name;
        Numerics numerics;
        int64_t coarse;
        double factor, fine;
    } cases[] = {
        // Koren's limiter: second order on a smooth profile, clipped at
        // the peak.
        {"finite volumes", fv, 40, 3.0, 5e-3},
        // Degree 4 on every element: 2^4 per halving of the elements.
        {"collocation, 5 points", oc, 3, 16.0, 1e-3},
    };
    for (const auto& m : cases) {
        Numerics n = m.numerics;
        (n.method == Method::FiniteVolumes ? n.cells : n.elements) = m.coarse;
        const double coarse = error(n);
        (n.method == Method::FiniteVolumes ? n.cells : n.elements) = 2 * m.coarse;
        const double fine = error(n);
        std::printf("largest outlet errors, %s: %.3g (%lld), %.3g (%lld)\n", m.name, coarse,
                    static_cast<long long>(m.coarse), fine, static_cast<long long>(2 * m.coarse));
        EXPECT_LT(fine, coarse / m.factor) << m.name;
        EXPECT_LT(fine, m.fine) << m.name;
    }
}

}  // namespace
}  // namespace morvane::sim
