// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/equilibrium.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane::sim {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The root of a function that changes sign once on [lo, hi], f(lo) < 0 <
// f(hi), by bisection to the last bit.
template <class F>
double bisect(F&& f, double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (!(mid > lo && mid < hi)) break;
        (f(mid) < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The load of component k alone (every other concentration 0).
double pureLoad(const Isotherm& iso, std::size_t k, double c) {
    std::vector<double> conc(iso.components(), 0.0), q(iso.components());
    conc[k] = c;
    iso.load(conc.data(), q.data());
    return q[k];
}


void triangle(SeparationRegion& R) {
    R.a = {R.HA, R.HA};
    R.b = {R.HB, R.HB};
    R.w = {R.HB, R.HA};
    R.r = R.a;
    R.omegaG = R.HA;
    R.omegaF = R.HB;
    R.boundary = {R.b, R.w, R.a, R.b};
}

}  // namespace

double SeparationRegion::m3Max(double m2) const {
    if (basis != RegionBasis::Langmuir) return HA;
    if (m2 >= HA) return HA;
    if (m2 <= r.m2 || !(betaA > 0.0)) {
        // The line w-r (on to a when beta_A = 0 and r is a).
        if (!(r.m2 > w.m2)) return std::max(w.m3, r.m3);
        return w.m3 + (m2 - w.m2) * (r.m3 - w.m3) / (r.m2 - w.m2);
    }
    const double d = std::sqrt(HA) - std::sqrt(m2);
    return m2 + d * d / betaA;
}

double SeparationRegion::lineWb(double m2, double m3) const {
    if (basis != RegionBasis::Langmuir) return m2 - HB;
    return (HA - HB * (1.0 + betaA)) * m2 + betaA * HB * m3 - HB * (HA - HB);
}

double SeparationRegion::m2Min(double m3) const {
    if (basis != RegionBasis::Langmuir) return HB;
    const double slope = HA - HB * (1.0 + betaA);
    if (!(slope > 0.0)) return kNaN;
    return (HB * (HA - HB) - betaA * HB * m3) / slope;
}

double SeparationRegion::m4Max(double m2, double m3) const {
    if (basis == RegionBasis::Linear) return HB;
    if (basis == RegionBasis::Langmuir) {
        // The smaller root of m4^2 - (H_B + m3 + beta_B (m3 - m2)) m4 + H_B m3 = 0,
        // written without the difference of nearly equal terms.
        const double p = HB + m3 + betaB * (m3 - m2);
        const double disc = std::max(0.0, p * p - 4.0 * HB * m3);
        const double big = 0.5 * (p + std::sqrt(disc));
        return big > 0.0 ? HB * m3 / big : 0.0;
    }
    // The plateau of B in zone III: g(c) = m3 c - q_B(c) is convex with
    // g(0) = 0, so it meets the level (m3 - m2) c_B^F > 0 once.
    const double level = (m3 - m2) * feed[1];
    if (!(level > 0.0)) return std::min(HB, m3);
    auto g = [&](double c) { return m3 * c - pureLoad(isotherm, 1, c) - level; };
    double hi = std::max(feed[1], 1e-300);
    for (int i = 0; i < 2000 && !(g(hi) > 0.0); ++i) hi *= 2.0;
    if (!(g(hi) > 0.0)) return std::min(HB, m3);
    const double c = bisect(g, 0.0, hi);
    return c > 0.0 ? pureLoad(isotherm, 1, c) / c : HB;
}

SeparationRegion separationRegion(const Isotherm& isotherm, const std::vector<double>& feed,
                                  std::size_t samples) {
    SeparationRegion R;
    R.isotherm = isotherm;
    R.feed = feed;
    R.HA = isotherm.initialSlope(0);
    R.HB = isotherm.initialSlope(1);
    R.m1Min = R.HA;
    if (isotherm.kind == IsothermKind::Linear) {
        R.basis = RegionBasis::Linear;
        R.description = "linear isotherms: the triangle KB < m2 < m3 < KA";
        triangle(R);
        return R;
    }
    if (isotherm.kind == IsothermKind::BiLangmuir) {
        R.basis = RegionBasis::LinearLimit;
        R.exact = false;
        R.description =
            "bi-Langmuir isotherms have no closed-form region: the (m2, m3) triangle of the "
            "initial slopes (the linear limit); m1 > HA and the bound on m4 from the balance "
            "of zone III hold as they stand";
        triangle(R);
        return R;
    }
    R.basis = RegionBasis::Langmuir;
    R.description = "competitive Langmuir isotherms: equilibrium theory (h-transform)";
    const double HA = R.HA, HB = R.HB;
    const double bA = R.betaA = isotherm.affinity[0] * feed[0];
    const double bB = R.betaB = isotherm.affinity[1] * feed[1];
    // omega_G and omega_F: with x = H_A (1 + beta_B) and y = H_B (1 + beta_A)
    // the discriminant is (x - y)^2 + 4 H_A H_B beta_A beta_B, never
    // negative, and the smaller root follows from the product of the two.
    const double x = HA * (1.0 + bB), y = HB * (1.0 + bA), lead = 1.0 + bA + bB;
    const double wG = R.omegaG = (x + y + std::sqrt((x - y) * (x - y) + 4.0 * HA * HB * bA * bB)) / (2.0 * lead);
    const double wF = R.omegaF = HA * HB / (lead * wG);
    R.a = {HA, HA};
    R.b = {HB, HB};
    R.w = {HB * wG / HA, wG * (wF * (HA - HB) + HB * (HB - wF)) / (HB * (HA - wF))};
    if (bA > 0.0)
        R.r = {wG * wG / HA, wG * (wF * (HA - wG) * (HA - HB) + HB * wG * (HA - wF)) / (HA * HB * (HA - wF))};
    else
        R.r = R.a;  // no A in the feed (or no saturation of A): the line w-r ends at a
    R.boundary = {R.b, R.w, R.r};
    if (bA > 0.0) {
        const std::size_t n = std::max<std::size_t>(samples, 2);
        for (std::size_t i = 1; i < n; ++i) {
            const double m2 = R.r.m2 + (HA - R.r.m2) * static_cast<double>(i) / static_cast<double>(n);
            R.boundary.push_back({m2, R.m3Max(m2)});
        }
        R.boundary.push_back(R.a);
    }
    R.boundary.push_back(R.b);
    return R;
}

bool insideSeparationRegion(const SeparationRegion& region, double m2, double m3) {
    return m3 > m2 && region.lineWb(m2, m3) > 0.0 && m3 < region.m3Max(m2);
}

bool insideRegion(const SeparationRegion& region, const double (&m)[4]) {
    return insideSeparationRegion(region, m[1], m[2]) && m[0] > region.m1Min && m[3] < region.m4Max(m[1], m[2]);
}

// ---------------------------------------------------------------------------
// The ideal column

namespace {

// Component 0 alone.
Isotherm firstComponent(const Isotherm& iso) {
    Isotherm one;
    one.kind = iso.kind;
    auto first = [](const std::vector<double>& v) { return v.empty() ? v : std::vector<double>{v[0]}; };
    one.henry = first(iso.henry);
    one.affinity = first(iso.affinity);
    one.henry2 = first(iso.henry2);
    one.affinity2 = first(iso.affinity2);
    return one;
}

}  // namespace

IdealColumn::IdealColumn(const Isotherm& isotherm, double phaseRatio, double length,
                         double velocity, double feed, double pulse)
    : isotherm_(firstComponent(isotherm)), F_(phaseRatio), tau_(length / velocity), cF_(feed), tp_(pulse) {
    const double shock = tau_ * (1.0 + F_ * load(cF_) / cF_);
    headTime_ = tp_ + tau_ * (1.0 + F_ * slope(cF_));
    tailTime_ = tp_ + tau_ * (1.0 + F_ * slope(0.0));
    overtaken_ = headTime_ < shock;
    if (!overtaken_) {
        frontTime_ = shock;
        frontHeight_ = cF_;
        return;
    }
    // q - c q' rises with c for a concave isotherm, from 0 at c = 0 to
    // more than c_F t_p / (F tau) at c_F (that the wave overtakes).
    const double level = cF_ * tp_ / (F_ * tau_);
    frontHeight_ = bisect([&](double c) { return load(c) - c * slope(c) - level; }, 0.0, cF_);
    frontTime_ = tp_ + tau_ * (1.0 + F_ * slope(frontHeight_));
}

double IdealColumn::load(double c) const {
    double q = 0.0;
    isotherm_.load(&c, &q);
    return q;
}

double IdealColumn::slope(double c) const {
    double s = 0.0;
    isotherm_.slope(&c, &s);
    return s;
}

double IdealColumn::withSlope(double s) const {
    if (s >= slope(0.0)) return 0.0;
    if (s <= slope(cF_)) return cF_;
    // q' = H / (1 + b c)^2 of one Langmuir site, inverted; otherwise q'
    // falls as c rises.
    if (isotherm_.kind == IsothermKind::Langmuir && isotherm_.affinity[0] > 0.0)
        return (std::sqrt(isotherm_.henry[0] / s) - 1.0) / isotherm_.affinity[0];
    return bisect([&](double c) { return s - slope(c); }, 0.0, cF_);
}

double IdealColumn::outlet(double t) const {
    if (t < frontTime_ || t >= tailTime_) return 0.0;
    if (!overtaken_ && t < headTime_) return cF_;
    return withSlope(((t - tp_) / tau_ - 1.0) / F_);
}

namespace {

// The integral of f over [a, b] by 8-point Gauss-Legendre quadrature.
template <class F>
double gauss8(F&& f, double a, double b) {
    static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                0.9602898564975363};
    static const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                0.1012285362903763};
    const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
    double s = 0.0;
    for (int i = 0; i < 4; ++i) s += w[i] * (f(mid - half * x[i]) + f(mid + half * x[i]));
    return half * s;
}

}  // namespace

double IdealColumn::firstMoment() const {
    // The plateau in closed form, the dispersed wave (smooth between its
    // ends) by Gauss-Legendre quadrature on 32 panels.
    double moment = 0.0, mass = 0.0;
    double waveStart = frontTime_;
    if (!overtaken_) {
        moment += 0.5 * cF_ * (headTime_ * headTime_ - frontTime_ * frontTime_);
        mass += cF_ * (headTime_ - frontTime_);
        waveStart = headTime_;
    }
    const int panels = 32;
    const double h = (tailTime_ - waveStart) / panels;
    for (int p = 0; p < panels; ++p) {
        const double a = waveStart + p * h, b = a + h;
        moment += gauss8([&](double t) { return t * outlet(t); }, a, b);
        mass += gauss8([&](double t) { return outlet(t); }, a, b);
    }
    return mass > 0.0 ? moment / mass : 0.0;
}

double IdealColumn::distance(const std::vector<double>& times, const std::vector<double>& values) const {
    // Sample by sample, split where the ideal outlet jumps or bends, so
    // that each piece is smooth for the quadrature.
    const double breaks[3] = {frontTime_, overtaken_ ? frontTime_ : headTime_, tailTime_};
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < times.size() && i + 1 < values.size(); ++i) {
        const double t0 = times[i], t1 = times[i + 1];
        if (!(t1 > t0)) continue;
        auto gap = [&](double t) {
            const double v = values[i] + (values[i + 1] - values[i]) * (t - t0) / (t1 - t0);
            return std::fabs(v - outlet(t));
        };
        double a = t0;
        for (double b : breaks)
            if (b > a && b < t1) {
                sum += gauss8(gap, a, b);
                a = b;
            }
        sum += gauss8(gap, a, t1);
    }
    return sum;
}

double IdealColumn::arrival(const std::vector<double>& times, const std::vector<double>& values) const {
    const double level = 0.5 * frontHeight_;
    for (std::size_t i = 0; i + 1 < times.size() && i + 1 < values.size(); ++i)
        if (values[i] < level && values[i + 1] >= level)
            return times[i] + (times[i + 1] - times[i]) * (level - values[i]) / (values[i + 1] - values[i]);
    return kNaN;
}

// ---------------------------------------------------------------------------
// The shape of a sampled outlet

int directionChanges(const std::vector<double>& values, double tol) {
    int changes = 0, last = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double d = values[i] - values[i - 1];
        if (std::fabs(d) <= tol) continue;
        const int sign = d > 0.0 ? 1 : -1;
        if (last != 0 && sign != last) ++changes;
        last = sign;
    }
    return changes;
}

double largestReversal(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const auto top = static_cast<std::size_t>(std::max_element(values.begin(), values.end()) - values.begin());
    double worst = 0.0, high = values.front(), low = values[top];
    for (std::size_t i = 0; i <= top; ++i) {
        high = std::max(high, values[i]);
        worst = std::max(worst, high - values[i]);
    }
    for (std::size_t i = top; i < values.size(); ++i) {
        low = std::min(low, values[i]);
        worst = std::max(worst, values[i] - low);
    }
    return worst;
}

}  // namespace morvane::sim
