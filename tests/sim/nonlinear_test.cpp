// SPDX-License-Identifier: Apache-2.0
// Nonlinear isotherms in the reference host: the Langmuir isotherms and
// the holdup of the bed physics, the ideal column and the region of
// complete separation of equilibrium theory, and the detailed models
// against them: the finite volumes converging on the ideal shock and
// dispersed wave without oscillation, competitive columns that conserve
// mass and displace the weaker component, Langmuir isotherms without
// saturation following the linear path, and operating points of a
// simulated moving bed on either side of each edge of the region.
#include "options.h"
#include <morvane/sim/problem.h>
#include <morvane/sim/column.h>
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/physics.h>
#include "sim_host.h"
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

Isotherm langmuir(std::vector<double> H, std::vector<double> b) {
    Isotherm i;
    i.kind = IsothermKind::Langmuir;
    i.henry = std::move(H);
    i.affinity = std::move(b);
    return i;
}

Isotherm biLangmuir(std::vector<double> H, std::vector<double> b, std::vector<double> H2,
                    std::vector<double> b2) {
    Isotherm i = langmuir(std::move(H), std::move(b));
    i.kind = IsothermKind::BiLangmuir;
    i.henry2 = std::move(H2);
    i.affinity2 = std::move(b2);
    return i;
}

// ---------------------------------------------------------------------------
// The isotherm and the holdup

TEST(IsothermTest, SlopeIsTheDerivativeOfTheLoadForEveryKind) {
    Isotherm linear;
    linear.henry = {0.5, 1.5, 2.5};
    const Isotherm cases[] = {
        linear,
        langmuir({3.0, 2.0, 1.0}, {0.4, 0.1, 0.7}),
        biLangmuir({3.0, 2.0, 1.0}, {0.4, 0.1, 0.7}, {0.3, 0.6, 0.2}, {5.0, 1.0, 2.0}),
    };
    const std::vector<std::vector<double>> states{{0.0, 0.0, 0.0}, {1.2, 0.3, 2.0}, {0.0, 4.0, 0.01}};
    for (const Isotherm& iso : cases) {
        SCOPED_TRACE(isothermName(iso.kind));
        EXPECT_EQ(iso.coupled(), !iso.linear());
        for (const auto& c : states) {
            std::vector<double> J(9), qp(3), qm(3);
            iso.slope(c.data(), J.data());
            for (std::size_t j = 0; j < 3; ++j) {
                const double h = 1e-6;
                std::vector<double> cp = c, cm = c;
                cp[j] += h;
                cm[j] -= h;
                iso.load(cp.data(), qp.data());
                iso.load(cm.data(), qm.data());
                for (std::size_t k = 0; k < 3; ++k)
                    EXPECT_NEAR(J[k * 3 + j], (qp[k] - qm[k]) / (2 * h), 1e-8) << "dq" << k << "/dc" << j;
            }
            // At infinite dilution the slope is the diagonal of the initial slopes.
            if (c[0] == 0.0 && c[1] == 0.0) {
                for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(J[k * 3 + k], iso.initialSlope(k));
            }
        }
    }
    EXPECT_DOUBLE_EQ(cases[2].initialSlope(1), 2.6);
}

TEST(IsothermTest, TheHoldupOfANonlinearBedIsInvertedToTheLastBits) {
    // Three points of two components, component by component as the
    // discretisations store them (stride 3).
    const BedPhysics bed(1.5, langmuir({3.73, 2.69}, {0.0466, 0.0336}), Kinetics{});
    ASSERT_TRUE(bed.holdupForm());
    const std::vector<double> c{0.0, 2.9, 40.0, 0.0, 1e-9, 7.0};
    std::vector<double> n(6), back(6, 0.0);
    bed.toHoldup(3, 3, c.data(), n.data());
    // From a poor first guess (zero), as well as from the point itself.
    bed.fromHoldup(3, 3, n.data(), back.data());
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], c[i], 1e-14 * (1.0 + c[i])) << i;
    // With kinetics, or with a linear isotherm, the unknowns are the holdup's own.
    Kinetics ldf;
    ldf.kind = KineticsKind::LinearDrivingForce;
    ldf.rate = {1.0, 1.0};
    EXPECT_FALSE(BedPhysics(1.5, langmuir({3.73, 2.69}, {0.0466, 0.0336}), ldf).holdupForm());
    Isotherm linear;
    linear.henry = {3.73, 2.69};
    EXPECT_FALSE(BedPhysics(1.5, linear, Kinetics{}).holdupForm());
}

// ---------------------------------------------------------------------------
// The region of complete separation

TEST(SeparationRegionTest, LinearIsothermsGiveTheTriangleExactly) {
    Isotherm linear;
    linear.henry = {0.54, 0.28};
    const SeparationRegion R = separationRegion(linear, {2780.0, 2780.0});
    EXPECT_EQ(R.basis, RegionBasis::Linear);
    EXPECT_TRUE(R.exact);
    ASSERT_EQ(R.boundary.size(), 4u);
    const double expected[4][2] = {{0.28, 0.28}, {0.28, 0.54}, {0.54, 0.54}, {0.28, 0.28}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(R.boundary[i].m2, expected[i][0]) << i;
        EXPECT_EQ(R.boundary[i].m3, expected[i][1]) << i;
    }
    EXPECT_EQ(R.m1Min, 0.54);
    EXPECT_EQ(R.m4Max(0.3, 0.5), 0.28);
    EXPECT_TRUE(insideSeparationRegion(R, 0.3081, 0.4840));  // the default operating point
    EXPECT_FALSE(insideSeparationRegion(R, 0.27, 0.40));
    EXPECT_FALSE(insideSeparationRegion(R, 0.30, 0.55));
    EXPECT_FALSE(insideSeparationRegion(R, 0.45, 0.44));
}

// The region of the published binaphthol isotherm's first site at several
// feeds, down to high concentrations where the line w-b rises to the right.
TEST(SeparationRegionTest, VerticesLieOnTheirEdgesAndTheRootsSolveTheFeedQuadratic) {
    const double feeds[] = {0.5, 29.0, 100.0, 400.0};  // mol/m3 of each
    for (double cF : feeds) {
        SCOPED_TRACE(cF);
        const Isotherm iso = langmuir({3.73, 2.69}, {0.0466 * 0.28633, 0.0336 * 0.28633});
        const SeparationRegion R = separationRegion(iso, {cF, cF});
        ASSERT_EQ(R.basis, RegionBasis::Langmuir);
        const double HA = 3.73, HB = 2.69, bA = R.betaA, bB = R.betaB;
        EXPECT_DOUBLE_EQ(bA, 0.0466 * 0.28633 * cF);
        // omega_G and omega_F are the roots, ordered between the slopes.
        for (double w : {R.omegaG, R.omegaF})
            EXPECT_NEAR((1 + bA + bB) * w * w - (HA * (1 + bB) + HB * (1 + bA)) * w + HA * HB, 0.0, 1e-12);
        EXPECT_LT(R.omegaF, HB);
        EXPECT_GT(R.omegaG, HB);
        EXPECT_LT(R.omegaG, HA);
        // w on the lines w-b and w-r; r on the line w-r, the curve r-a,
        // and the line touches the curve there; a and b where they belong.
        auto lineWr = [&](double m2, double m3) {
            return (HA - R.omegaG * (1 + bA)) * m2 + bA * R.omegaG * m3 - R.omegaG * (HA - R.omegaG);
        };
        auto curve = [&](double m2) { return m2 + std::pow(std::sqrt(HA) - std::sqrt(m2), 2) / bA; };
        EXPECT_NEAR(R.lineWb(R.w.m2, R.w.m3), 0.0, 1e-12);
        EXPECT_NEAR(lineWr(R.w.m2, R.w.m3), 0.0, 1e-12);
        EXPECT_NEAR(lineWr(R.r.m2, R.r.m3), 0.0, 1e-12);
        EXPECT_NEAR(curve(R.r.m2), R.r.m3, 1e-12);
        const double h = 1e-6;
        EXPECT_NEAR((curve(R.r.m2 + h) - curve(R.r.m2 - h)) / (2 * h),
                    -(HA - R.omegaG * (1 + bA)) / (bA * R.omegaG), 1e-6);
        EXPECT_NEAR(R.lineWb(HB, HB), 0.0, 1e-12);
        EXPECT_EQ(R.a.m2, HA);
        EXPECT_EQ(R.b.m3, HB);
        // The outline: b, w, r, the curve, a, and closed; its upper edge is
        // the region's.
        ASSERT_GT(R.boundary.size(), 100u);
        EXPECT_EQ(R.boundary[1].m2, R.w.m2);
        EXPECT_EQ(R.boundary[2].m3, R.r.m3);
        EXPECT_EQ(R.boundary[R.boundary.size() - 2].m2, HA);
        EXPECT_EQ(R.boundary.back().m2, R.boundary.front().m2);
        for (std::size_t i = 2; i + 1 < R.boundary.size(); ++i)
            EXPECT_NEAR(R.boundary[i].m3, R.m3Max(R.boundary[i].m2), 1e-12);

        // The inside test against the outline, by ray casting, on a grid.
        auto inOutline = [&](double x, double y) {
            bool in = false;
            for (std::size_t i = 0; i + 1 < R.boundary.size(); ++i) {
                const RegionPoint p = R.boundary[i], q = R.boundary[i + 1];
                if ((p.m3 > y) != (q.m3 > y) && x < p.m2 + (y - p.m3) * (q.m2 - p.m2) / (q.m3 - p.m3))
                    in = !in;
            }
            return in;
        };
        int inside = 0;
        for (int i = 0; i <= 60; ++i)
            for (int j = 0; j <= 60; ++j) {
                const double m2 = 2.0 + 2.0 * i / 60.0 + 1e-7, m3 = 2.0 + 2.0 * j / 60.0 + 3e-7;
                const bool in = insideSeparationRegion(R, m2, m3);
                inside += in;
                EXPECT_EQ(in, inOutline(m2, m3)) << m2 << ", " << m3;
            }
        EXPECT_GT(inside, 0);

        // m4Max: the plateau of B in zone III that the bound reads.
        const double m2 = 0.5 * (R.w.m2 + R.r.m2), m3 = 0.5 * (m2 + R.m3Max(m2));
        const double m4 = R.m4Max(m2, m3), cIII = (HB / m4 - 1.0) / iso.affinity[1];
        EXPECT_NEAR(m3 * cIII - HB * cIII / (1.0 + iso.affinity[1] * cIII), (m3 - m2) * cF, 1e-9 * cF);
        EXPECT_EQ(R.m1Min, HA);
    }
}

TEST(SeparationRegionTest, LangmuirRegionTendsToTheTriangleAsSaturationVanishes) {
    // b scaled down by 100 each time: w -> (HB, HA) and r -> a at first order in b.
    double previous = 0.0;
    for (double scale : {1e-1, 1e-3, 1e-5}) {
        const SeparationRegion R = separationRegion(langmuir({3.0, 1.0}, {0.1 * scale, 0.05 * scale}), {10.0, 10.0});
        const double gap = std::max({std::fabs(R.w.m2 - 1.0), std::fabs(R.w.m3 - 3.0),
                                     std::fabs(R.r.m2 - 3.0), std::fabs(R.r.m3 - 3.0),
                                     std::fabs(R.m4Max(2.0, 2.5) - 1.0)});
        if (previous > 0.0) {
            EXPECT_NEAR(gap / previous, 1e-2, 3e-3) << scale;
        }
        previous = gap;
        EXPECT_LT(gap, 10.0 * scale);
        // Away from the triangle's edges the two tests agree.
        Isotherm linear;
        linear.henry = {3.0, 1.0};
        const SeparationRegion T = separationRegion(linear, {10.0, 10.0});
        for (double m2 = 0.55; m2 < 3.5; m2 += 0.1)
            for (double m3 = 0.5; m3 < 3.5; m3 += 0.1)
                if (std::fabs(m2 - 1.0) > 20 * scale && std::fabs(m3 - 3.0) > 20 * scale) {
                    EXPECT_EQ(insideSeparationRegion(R, m2, m3), insideSeparationRegion(T, m2, m3))
                        << m2 << ", " << m3;
                }
    }
}

TEST(SeparationRegionTest, BiLangmuirIsotherms) {
    // No closed form: the triangle of the initial slopes, labelled.
    const Isotherm bi = biLangmuir({3.73, 2.69}, {0.0466, 0.0336}, {0.3, 0.1}, {3.0, 1.0});
    const SeparationRegion R = separationRegion(bi, {2.9, 2.9});
    EXPECT_EQ(R.basis, RegionBasis::LinearLimit);
    EXPECT_FALSE(R.exact);
    EXPECT_DOUBLE_EQ(R.w.m2, 2.79);
    EXPECT_DOUBLE_EQ(R.w.m3, 4.03);
    EXPECT_DOUBLE_EQ(R.m1Min, 4.03);
    // The bound on m4 solves the balance of zone III for the isotherm
    // itself; with no second site it is the Langmuir bound.
    const Isotherm single = biLangmuir({3.73, 2.69}, {0.0466, 0.0336}, {0.0, 0.0}, {3.0, 1.0});
    const SeparationRegion S = separationRegion(single, {2.9, 2.9});
    const SeparationRegion L = separationRegion(langmuir({3.73, 2.69}, {0.0466, 0.0336}), {2.9, 2.9});
    EXPECT_NEAR(S.m4Max(2.8, 3.1), L.m4Max(2.8, 3.1), 1e-12);
    EXPECT_LT(R.m4Max(2.9, 3.2), 2.79);
}

// ---------------------------------------------------------------------------
// The ideal column

TEST(IdealColumnTest, FrontsAndMassOfTheExactSolution) {
    // q = 2 c / (1 + 0.5 c), F = 1.5, tau = 100 s, c_F = 1.
    const Isotherm iso = langmuir({2.0}, {0.5});
    struct Case {
        double pulse;
        bool overtaken;
        double front, height;
    } cases[] = {
        // The shock at tau (1 + F q(cF)/cF) = 300 s, the plateau until the
        // head of the rear, tp + tau (1 + F q'(cF)) = 333.3 s.
        {100.0, false, 300.0, 1.0},
        // The rear catches up: F (q - c q') = F H b c^2 / (1 + b c)^2 =
        // c_F t_p / tau gives 1.5 c^2 / (1 + 0.5 c)^2 = 0.2.
        {20.0, true, 0.0, std::sqrt(0.2 / 1.5) / (1.0 - 0.5 * std::sqrt(0.2 / 1.5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulse);
        const IdealColumn ideal(iso, 1.5, 0.1, 1e-3, 1.0, c.pulse);
        EXPECT_EQ(ideal.overtaken(), c.overtaken);
        EXPECT_NEAR(ideal.frontHeight(), c.height, 1e-12);
        if (!c.overtaken) {
            EXPECT_NEAR(ideal.frontTime(), c.front, 1e-12);
        }
        EXPECT_NEAR(ideal.tailTime(), c.pulse + 400.0, 1e-12);
        // All that was fed leaves.
        std::vector<double> t, v;
        for (double s = 0.0; s <= 600.0; s += 0.05) {
            t.push_back(s);
            v.push_back(ideal.outlet(s));
        }
        const std::vector<double> none(t.size(), 0.0);
        EXPECT_NEAR(ideal.distance(t, none), c.pulse, 1e-6 * c.pulse);
        // Its own samples differ only where a sample interval straddles the
        // shock: at most half the interval times the jump.
        EXPECT_LT(ideal.distance(t, v), 0.6 * 0.05 * c.height);
        EXPECT_NEAR(ideal.arrival(t, v), ideal.frontTime(), 0.05);
    }
    // A linear isotherm keeps the pulse as it was fed, tau (1 + F K) later.
    Isotherm linear;
    linear.henry = {2.0};
    const IdealColumn pulse(linear, 1.5, 0.1, 1e-3, 1.0, 20.0);
    EXPECT_EQ(pulse.outlet(399.9), 0.0);
    EXPECT_EQ(pulse.outlet(400.1), 1.0);
    EXPECT_EQ(pulse.outlet(420.1), 0.0);
    EXPECT_NEAR(pulse.firstMoment(), 410.0, 1e-9);

    // The shape measures of a sampled outlet: up, a dip of 0.1, down.
    const std::vector<double> wiggle{0.0, 1.0, 2.0, 1.5, 1.6, 0.0, 0.0};
    EXPECT_EQ(directionChanges(wiggle, 1e-9), 3);
    EXPECT_EQ(directionChanges(wiggle, 0.2), 1);
    EXPECT_NEAR(largestReversal(wiggle), 0.1, 1e-15);
    EXPECT_EQ(largestReversal({0.0, 1.0, 3.0, 2.0, 0.0}), 0.0);
}

// ---------------------------------------------------------------------------
// Detailed models

// The langmuir-shock column: one component, q = 2 c / (1 + 0.5 c), 0.1 m
// at 1 mm/s, eps = 0.4, fed at 1 mol/m3; nearly no dispersion.
ColumnCase langmuirColumn(double pulse, int64_t cells, int64_t scheme) {
    ColumnCase c;
    EXPECT_EQ(applyColumnCase("langmuir-shock", c), "");
    c.dispersion = 1e-9;
    c.pulse = pulse;
    c.endTime = pulse + 600.0;  // the dispersed rear ends at pulse + 400 s
    c.numerics.method = Method::FiniteVolumes;
    c.numerics.integrator = IntegratorKind::SspRk3;
    c.numerics.cells = cells;
    c.numerics.scheme = scheme;
    c.numerics.estimate = false;
    return c;
}

TEST_F(SimTest, FiniteVolumesConvergeToTheIdealLangmuirColumnWithoutOscillation) {
    const Isotherm iso = langmuir({2.0}, {0.5});
    for (double pulse : {100.0, 20.0}) {
        SCOPED_TRACE(pulse);
        const IdealColumn ideal(iso, 1.5, 0.1, 1e-3, 1.0, pulse);
        // Koren's limiter, the default: the shock and the dispersed wave
        // converge at first order in the L1 norm (the shock is smeared over
        // a few cells), and so does the front's arrival.
        double previousError = 0.0, previousFront = 0.0;
        for (int64_t cells : {50, 100, 200}) {
            const ColumnResult r = solveColumn(langmuirColumn(pulse, cells, 11), context());
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.reference, MomentReference::Ideal);
            const std::vector<double>& out = r.run.outlet[0];
            const double error = ideal.distance(r.run.times, out) / pulse;
            const double front = std::fabs(ideal.arrival(r.run.times, out) - ideal.frontTime());
            if (previousError > 0.0) {
                EXPECT_LT(error, previousError / 1.8) << cells;
                EXPECT_LT(front, previousFront / 1.6) << cells;
            }
            previousError = error;
            previousFront = front;
            // The explicit scheme advances the holdup: nothing is lost but
            // what the trapezoids of the samples miss (with the stages
            // combined in c instead, 3e-5 to 3e-4 of the feed goes astray
            // here, and no finer grid brings it back).
            EXPECT_NEAR(r.run.peaks[0].recovery, 1.0, 2e-5);
        }
        EXPECT_LT(previousError, pulse > 50.0 ? 0.025 : 0.07);
        EXPECT_LT(previousFront, pulse > 50.0 ? 0.25 : 1.0);
    }
    // Every TVD limiter: no overshoot beyond the feed, no new extremum
    // (one rise and one fall).  The library moves a ratio of differences
    // off zero by its smoothing, which leaves wiggles below 1e-8 of the
    // feed where there is no dispersion at all to damp them.
    for (const char* name : {"minmod", "vanleer", "superbee", "mc", "umist", "koren"}) {
        int64_t code = -1;
        for (int64_t k = 0; k < 19; ++k)
            if (std::string(schemeName(k)) == name) code = k;
        ASSERT_GE(code, 0) << name;
        for (double pulse : {100.0, 20.0}) {
            const ColumnResult r = solveColumn(langmuirColumn(pulse, 100, code), context());
            ASSERT_EQ(r.error, "") << name;
            const std::vector<double>& out = r.run.outlet[0];
            EXPECT_LE(*std::max_element(out.begin(), out.end()), 1.0 + 1e-8) << name << " " << pulse;
            EXPECT_GE(*std::min_element(out.begin(), out.end()), -1e-8) << name << " " << pulse;
            EXPECT_EQ(directionChanges(out, 1e-8), 1) << name << " " << pulse;
            EXPECT_LT(largestReversal(out), 1e-8) << name << " " << pulse;
        }
    }
}

TEST_F(SimTest, CompetitiveLangmuirColumnConservesMassAndDisplacesTheWeakerComponent) {
    // A long pulse of two components: the weaker one runs ahead, pushed by
    // the stronger, above its feed concentration, and everything fed
    // leaves.
    ColumnCase c;
    c.henry = {2.0, 1.0};
    c.isotherm.kind = IsothermKind::Langmuir;
    c.isotherm.affinity = {0.5, 0.25};
    c.feed = {1.0, 1.0};
    c.names = {"A", "B"};
    c.pulse = 150.0;
    c.dispersion = 2e-7;
    c.endTime = 2000.0;
    c.numerics.method = Method::FiniteVolumes;
    c.numerics.integrator = IntegratorKind::SspRk3;
    c.numerics.cells = 200;
    c.numerics.estimate = false;
    const ColumnResult fv = solveColumn(c, context());
    ASSERT_EQ(fv.error, "");
    EXPECT_EQ(fv.reference, MomentReference::None);
    for (const PeakReport& p : fv.run.peaks) EXPECT_NEAR(p.recovery, 1.0, 1e-5) << p.name;
    EXPECT_GT(fv.run.peaks[1].peakHeight, 1.2 * c.feed[1]);
    EXPECT_LT(fv.run.peaks[0].peakHeight, c.feed[0]);
    EXPECT_LT(fv.run.peaks[1].peakTime, fv.run.peaks[0].peakTime);

    // Collocation with the BDF, its Jacobian re-formed as the state moves,
    // finds the same outlet.
    if (!implicitIntegratorAvailable()) return;
    c.numerics = Numerics{};
    c.numerics.elements = 40;
    c.numerics.points = 6;
    c.numerics.relativeTolerance = 1e-7;
    c.numerics.estimate = false;
    const ColumnResult oc = solveColumn(c, context());
    ASSERT_EQ(oc.error, "");
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(oc.run.peaks[k].recovery, 1.0, 1e-5);
        EXPECT_NEAR(oc.run.peaks[k].peakHeight, fv.run.peaks[k].peakHeight, 0.01);
        EXPECT_NEAR(oc.run.peaks[k].moment, fv.run.peaks[k].moment, 0.5);
    }
    EXPECT_GT(oc.run.counts.jacobians, 10);
}

TEST_F(SimTest, LangmuirWithoutSaturationFollowsTheLinearPath) {
    // b = 0 makes a Langmuir isotherm linear, but it takes the nonlinear
    // path: coupled patterns, the slope in the residual, elimination at
    // every point, the holdup of the explicit scheme, Jacobians at every
    // setup, and the steady state by Newton-Krylov with differences.
    struct Case {
        const char* name;
        Numerics numerics;
        KineticsKind kinetics;
        double tolerance;  // of the peak height
    };
    Numerics fv;
    fv.method = Method::FiniteVolumes;
    fv.integrator = IntegratorKind::SspRk3;
    fv.cells = 100;
    Numerics oc;
    oc.elements = 6;
    oc.points = 8;
    oc.integrator = implicitIntegratorAvailable() ? IntegratorKind::Bdf : IntegratorKind::SspRk3;
    oc.relativeTolerance = 1e-9;
    oc.absoluteTolerance = 1e-11;
    oc.cfl = 0.2;
    // (The film's exchange bounds the explicit step whatever the cells: few
    // of them keep the linear driving force quick.)
    Numerics coarse = fv;
    coarse.cells = 30;
    std::vector<Case> cases{{"finite volumes", fv, KineticsKind::Equilibrium, 1e-12},
                            {"collocation", oc, KineticsKind::Equilibrium, 1e-6},
                            {"finite volumes, ldf", coarse, KineticsKind::LinearDrivingForce, 1e-12}};
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        ColumnCase c;
        c.kinetics = k.kinetics;
        c.numerics = k.numerics;
        c.numerics.estimate = false;
        const ColumnResult linear = solveColumn(c, context());
        c.isotherm.kind = IsothermKind::Langmuir;
        c.isotherm.affinity = {0.0, 0.0};
        // The explicit step of a nonlinear bed at equilibrium is bounded by
        // the fluid's speed, not the weaker component's 1 + F K = 1.75:
        // the same step again.
        if (c.kinetics == KineticsKind::Equilibrium) c.numerics.cfl *= 1.75;
        const ColumnResult langmuir = solveColumn(c, context());
        ASSERT_EQ(linear.error, "");
        ASSERT_EQ(langmuir.error, "");
        ASSERT_EQ(langmuir.run.times.size(), linear.run.times.size());
        const double height = linear.run.peaks[0].peakHeight;
        for (std::size_t j = 0; j < 2; ++j)
            for (std::size_t i = 0; i < linear.run.times.size(); ++i)
                ASSERT_NEAR(langmuir.run.outlet[j][i], linear.run.outlet[j][i], k.tolerance * height) << i;
    }

    SmbCase m;
    m.numerics = implicitIntegratorAvailable() ? oc : fv;
    m.numerics.elements = 2;
    m.numerics.points = 6;
    m.numerics.cells = 12;
    m.numerics.estimate = false;
    m.newtonTolerance = 1e-8;
    // The linear reference: one exact Newton step with the BDF, or (the
    // finite volumes' limiters being no affine map) run out far.
    m.steady = implicitIntegratorAvailable() ? SteadyMethod::Direct : SteadyMethod::Transient;
    m.cssTolerance = 1e-10;
    const SmbResult linear = solveSmb(m, context());
    m.steady = SteadyMethod::Direct;
    m.isotherm.kind = IsothermKind::Langmuir;
    m.isotherm.affinity = {0.0, 0.0};
    const SmbResult langmuir = solveSmb(m, context());
    ASSERT_EQ(linear.error, "");
    ASSERT_EQ(langmuir.error, "");
    ASSERT_TRUE(linear.run.steady);
    ASSERT_TRUE(langmuir.run.steady);
    // The same region, from the other branch of separationRegion.
    EXPECT_TRUE(langmuir.triangle.inside);
    EXPECT_NEAR(langmuir.triangle.region.w.m3, 0.54, 1e-12);
    const SmbCycle &a = linear.run.cycles.back(), &b = langmuir.run.cycles[0];
    EXPECT_NEAR(b.extractPurity, a.extractPurity, 1e-6);
    EXPECT_NEAR(b.raffinateRecovery, a.raffinateRecovery, 1e-6);
    EXPECT_GT(langmuir.run.newtonSteps, 0);
}

TEST_F(SimTest, SmbSeparatesOnTheSideOfEachEdgeThatEquilibriumTheorySays) {
    // The binaphthol case, near-ideal (little dispersion, finite volumes),
    // at points 0.1 inside and outside each edge of its region.  The pair
    // across the line w-b lies at m2 below HB, where the linear theory
    // would have B carried into the extract; the other pairs inside the
    // linear triangle.
    SmbCase m;
    ASSERT_EQ(applySmbCase("binaphthol", m), "");
    m.dispersion = 1e-8;
    m.numerics.method = Method::FiniteVolumes;
    m.numerics.integrator = IntegratorKind::SspRk3;
    m.numerics.cells = 8;
    m.numerics.estimate = false;
    m.steady = SteadyMethod::Direct;
    struct Point {
        double m2, m3;
        bool inside;
        const char* edge;
    } points[] = {
        {2.65, 2.95, true, "w-b"}, {2.45, 2.95, false, "w-b"},
        {2.80, 3.12, true, "w-r"}, {2.80, 3.32, false, "w-r"},
        {3.30, 3.36, true, "r-a"}, {3.30, 3.50, false, "r-a"},
    };
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(p.edge) + (p.inside ? " inside" : " outside"));
        m.mValues = {4.5, p.m2, p.m3, 2.3};
        const SmbResult r = solveSmb(m, context());
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(r.run.steady);
        EXPECT_EQ(r.triangle.inside, p.inside);
        EXPECT_EQ(insideSeparationRegion(r.triangle.region, p.m2, p.m3), p.inside);
        const SmbCycle& s = r.run.cycles[0];
        const double purest = std::min(s.extractPurity, s.raffinatePurity);
        if (p.inside) {
            EXPECT_GT(purest, 0.995);
        } else {
            EXPECT_LT(purest, 0.99);
        }
        // The explicit scheme keeps the holdup: the interval's balance closes.
        EXPECT_LT(std::fabs(s.balanceError), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Arguments

TEST(NonlinearArgumentsTest, IsothermOptionsAreCheckedAndNamedCasesSet) {
    auto problem = [](const std::vector<std::string>& args) {
        Settings s;
        std::string e = parseArguments(args, s);
        if (e.empty()) e = validate(s);
        return e;
    };
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--isotherm", "freundlich"}, "expects linear, langmuir or bilangmuir"},
        {{"--isotherm", "langmuir"}, "--b is needed by the Langmuir isotherm"},
        {{"--isotherm", "langmuir", "--b", "0.1"}, "--b needs one value per component (2)"},
        {{"--isotherm", "langmuir", "--b", "0.1,-1"}, "must not be negative"},
        {{"--b", "0.1,0.2"}, "--b is a coefficient of a Langmuir isotherm"},
        {{"--isotherm", "langmuir", "--b", "1,1", "--henry2", "1,1"}, "--henry2 belongs to the second site of the isotherm bilangmuir"},
        {{"--isotherm", "bilangmuir", "--b", "1,1"}, "--henry2 is needed by the bi-Langmuir isotherm"},
        {{"smb", "--isotherm", "bilangmuir", "--b", "1,1", "--henry2", "0,1", "--b2", "1,1",
          "--henry", "0.54,0.28"}, "initial slopes"},
        {{"smb", "--case", "nowhere"}, "expects one of glucose-fructose, binaphthol"},
        {{"column", "--case", "binaphthol"}, "expects one of two-component, langmuir-shock"},
        {{"smb", "--film-rate", "1"}, "--film-rate belongs to the model ldf"},
        {{"smb", "--model", "ldf", "--film-rate", "0"}, "must be positive"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const std::string e = problem(c.args);
        EXPECT_NE(e.find(c.says), std::string::npos) << joined << "-> '" << e << "'";
    }
    Settings s;
    ASSERT_EQ(parseArguments({"smb", "--case", "binaphthol-bilangmuir", "--switch-time", "200",
                              "--model", "ldf", "--film-rate", "5"}, s), "");
    EXPECT_EQ(validate(s), "");
    EXPECT_EQ(s.smb.isotherm.kind, IsothermKind::BiLangmuir);
    EXPECT_EQ(s.smb.switchTime, 200.0);  // later options change the case
    EXPECT_EQ(s.smb.mValues.size(), 4u);
    EXPECT_EQ(s.smb.numerics.method, SmbCase::defaultSmbNumerics().method);  // the numerics stay
    ASSERT_EQ(parseArguments({"smb", "--case", "glucose-fructose"}, s), "");
    EXPECT_EQ(s.smb.isotherm.kind, IsothermKind::Linear);
    EXPECT_TRUE(s.smb.mValues.empty());
    EXPECT_EQ(s.smb.henry, SmbCase{}.henry);
    Settings shock;
    ASSERT_EQ(parseArguments({"column", "--case", "langmuir-shock", "--pulse", "20"}, shock), "");
    EXPECT_EQ(validate(shock), "");
    EXPECT_EQ(shock.column.isotherm.kind, IsothermKind::Langmuir);
    EXPECT_EQ(shock.column.names, std::vector<std::string>{"A"});
    EXPECT_EQ(shock.column.pulse, 20.0);
    Settings column;
    ASSERT_EQ(parseArguments({"--isotherm", "bilangmuir", "--b", "1,2", "--henry2", "0.1,0.2",
                              "--b2", "3,4"}, column), "");
    EXPECT_EQ(validate(column), "");
    EXPECT_DOUBLE_EQ(makeIsotherm(column.column.henry, column.column.isotherm).initialSlope(1), 1.0);
}

}  // namespace
}  // namespace morvane::sim
