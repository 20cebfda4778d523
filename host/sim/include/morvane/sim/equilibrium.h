// SPDX-License-Identifier: Apache-2.0
// Equilibrium theory: the ideal bed, without axial dispersion and without
// resistance to mass transfer, where every front is a shock or a dispersed
// (simple) wave that the isotherm alone shapes.
//
//   separationRegion   the operating points (m1, m2, m3, m4) of a four-zone
//                      simulated moving bed that separate a binary feed
//                      completely: the triangle of linear isotherms, the
//                      region of competitive Langmuir isotherms from the
//                      h-transform, the linear limit otherwise
//   IdealColumn        the outlet of one component fed as a rectangular
//                      pulse to an ideal column with a favourable isotherm
//                      (a shock at the front, a dispersed wave at the rear,
//                      and the shock worn down by that wave once it catches
//                      up)
//
// Component 0 is A, the more strongly retained one (to the extract), and
// component 1 is B (to the raffinate).  With b_i the Langmuir coefficients
// and c_i^F the feed, beta_i = b_i c_i^F; omega_G > omega_F > 0 are the
// roots of
//   (1 + beta_A + beta_B) w^2 - [H_A (1 + beta_B) + H_B (1 + beta_A)] w + H_A H_B = 0,
// the h-transform of the feed state.  The region in the (m2, m3) plane has
// the vertices
//   a = (H_A, H_A),  b = (H_B, H_B),
//   w = (H_B wG / H_A, wG [wF (H_A - H_B) + H_B (H_B - wF)] / (H_B (H_A - wF))),
//   r = (wG^2 / H_A, wG [wF (H_A - wG)(H_A - H_B) + H_B wG (H_A - wF)] / (H_A H_B (H_A - wF)))
// and is bounded by
//   the line w-b:   [H_A - H_B (1 + beta_A)] m2 + beta_A H_B m3 = H_B (H_A - H_B)
//                   (B is desorbed in zone II, where A is held at its plateau),
//   the line w-r:   [H_A - wG (1 + beta_A)] m2 + beta_A wG m3 = wG (H_A - wG)
//                   (A is held in zone III, above the feed),
//   the curve r-a:  m3 = m2 + (sqrt(H_A) - sqrt(m2))^2 / beta_A
//                   (zone II carries all the A fed down to the extract),
//   the diagonal a-b: m3 = m2 (no feed).
// Zone I regenerates the solid when m1 > H_A; zone IV holds B when
//   m4 < (1/2) {H_B + m3 + beta_B (m3 - m2) - sqrt([H_B + m3 + beta_B (m3 - m2)]^2 - 4 H_B m3)}.
// As b -> 0, w -> (H_B, H_A), r -> a and the region becomes the triangle
// H_B < m2 < m3 < H_A.  docs/morvane-sim.md sketches the derivation.
#pragma once

#include <morvane/sim/physics.h>

#include <string>
#include <vector>

namespace morvane::sim {

struct RegionPoint {
    double m2 = 0, m3 = 0;
};

enum class RegionBasis {
    Linear,       // linear isotherms: the triangle, exactly
    Langmuir,     // competitive Langmuir isotherms: equilibrium theory
    LinearLimit,  // no closed form (bi-Langmuir): the triangle of the initial slopes
};

struct SeparationRegion {
    RegionBasis basis = RegionBasis::Linear;
    // False where the (m2, m3) region is only the linear limit.
    bool exact = true;
    std::string description;
    Isotherm isotherm;          // as given; components 0 (A) and 1 (B)
    std::vector<double> feed;   // c_A^F, c_B^F [mol/m3]
    double HA = 0, HB = 0;      // initial slopes
    double betaA = 0, betaB = 0;
    double omegaG = 0, omegaF = 0;
    RegionPoint a, b, w, r;
    // The outline as a closed polyline: b, w, r, the curve r-a sampled
    // finely, a, and b again (the last edge is the diagonal).  The triangle
    // b, w, a, b for linear isotherms and in the linear limit.
    std::vector<RegionPoint> boundary;
    // Complete separation needs m1 > m1Min (zone I regenerates the solid:
    // the initial slope of A, exact for every favourable isotherm).
    double m1Min = 0;

    // The upper edge of the region at m2: the line w-r up to r, the curve
    // r-a from r to a, H_A beyond a (nothing above the diagonal is left
    // there).
    double m3Max(double m2) const;
    // The line w-b: positive on the side of the region.
    double lineWb(double m2, double m3) const;
    // The m2 of the line w-b at height m3, where that line bounds m2 from
    // below (its coefficient of m2 positive, that is H_A > H_B (1 +
    // beta_A)); NaN otherwise.
    double m2Min(double m3) const;
    // Zone IV holds B when m4 < m4Max(m2, m3), for (m2, m3) inside the
    // region: from the balance of B in zone III, whose plateau state
    // c_B^III satisfies m3 c - q_B(c) = (m3 - m2) c_B^F, m4Max = q_B/c
    // there (closed form for Langmuir, a root by bisection for
    // bi-Langmuir, H_B for a linear isotherm).
    double m4Max(double m2, double m3) const;
};

// The region of complete separation for the isotherm (two components) and
// the feed; `samples` points along the curve r-a.
SeparationRegion separationRegion(const Isotherm& isotherm, const std::vector<double>& feed,
                                  std::size_t samples = 200);
// Whether (m2, m3) lies strictly inside the region.
bool insideSeparationRegion(const SeparationRegion& region, double m2, double m3);
// Whether the flow-rate ratios m1..m4 of an operating point lie in the
// region: (m2, m3) inside it, m1 above its bound and m4 below its bound at
// (m2, m3).  The one test of an operating point's check and of a scan's
// rows.
bool insideRegion(const SeparationRegion& region, const double (&m)[4]);

// The ideal column of one component with a favourable (concave) isotherm
// q(c), fed at c_F for the time t_p from t = 0, with tau = L / u and F the
// phase ratio.  The front is a shock that reaches the outlet at
//   t_s = tau (1 + F q(c_F) / c_F),
// the rear a dispersed wave in which each concentration c travels on its
// own characteristic, reaching the outlet at
//   t(c) = t_p + tau (1 + F q'(c)).
// When the wave's head, t(c_F), would arrive before the shock, it has
// caught up with it inside the column, and the shock arrives lower, at the
// height c_s where the mass behind it is all that was fed:
//   F (q(c_s) - c_s q'(c_s)) = c_F t_p / tau,   at t(c_s).
class IdealColumn {
public:
    IdealColumn(const Isotherm& isotherm, double phaseRatio, double length, double velocity,
                double feed, double pulse);

    double outlet(double t) const;
    // When the front (the shock) reaches the outlet, and its height there.
    double frontTime() const { return frontTime_; }
    double frontHeight() const { return frontHeight_; }
    // Whether the dispersed wave overtakes the shock before the outlet.
    bool overtaken() const { return overtaken_; }
    // The end of the dispersed wave, t_p + tau (1 + F q'(0)).
    double tailTime() const { return tailTime_; }
    // First moment, integral of t c dt over integral of c dt.
    double firstMoment() const;

    // How far a sampled outlet (linear between its samples) lies from this
    // one: the integral of |c - c_ideal| dt over the samples' span.
    double distance(const std::vector<double>& times, const std::vector<double>& values) const;
    // When a sampled outlet first reaches half the height of the ideal
    // front (linear between samples), to set beside frontTime(); NaN if
    // it never does.
    double arrival(const std::vector<double>& times, const std::vector<double>& values) const;

private:
    double load(double c) const;
    double slope(double c) const;
    // The concentration whose slope q'(c) is s, in [0, c_F].
    double withSlope(double s) const;

    Isotherm isotherm_;
    double F_, tau_, cF_, tp_;
    double frontTime_ = 0, frontHeight_ = 0, headTime_ = 0, tailTime_ = 0;
    bool overtaken_ = false;
};

// The shape of a sampled outlet that should hold a single peak: how often
// it changes direction (differences of at most tol ignored; 1 for a single
// peak, more for every new extremum), and the largest such change, how far
// it falls back on its way up to its highest sample or rises again on its
// way down.
int directionChanges(const std::vector<double>& values, double tol);
double largestReversal(const std::vector<double>& values);

}  // namespace morvane::sim
