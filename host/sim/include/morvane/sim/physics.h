// SPDX-License-Identifier: Apache-2.0
// The physics of a packed bed, written once for every discretisation: the
// isotherm (the load of the stationary phase in equilibrium with the fluid)
// and the kinetics (how fast the load follows), combined into the mass
// balance of one axial point of the bed.
//
// With F = (1 - eps) / eps the phase ratio, T_k the transport term of
// component k at the point (convection and dispersion, from the
// discretisation) and q*_k(c) the equilibrium load:
//
//   equilibrium-dispersive:  dc_k/dt + F sum_j (dq*_k/dc_j) dc_j/dt = T_k
//   linear driving force:    dc_k/dt + F dq_k/dt = T_k,
//                            dq_k/dt = k_k (q*_k(c) - q_k)
//
// The isotherm is linear (q*_k = K_k c_k), competitive Langmuir
//   q*_k = H_k c_k / (1 + sum_j b_j c_j),
// or bi-Langmuir, the sum of two such sites,
//   q*_k = H_k c_k / (1 + sum_j b_j c_j) + H'_k c_k / (1 + sum_j b'_j c_j);
// every discretisation sees it only through its load, its slope and
// whether it couples the components.
#pragma once

#include <cstddef>
#include <vector>

namespace morvane::sim {

// The isotherms, one row each: X(kind, word).  The word names it in the
// parameter table (the option's value, the Python keyword's), in a scan's
// settings and in the summary.  A new isotherm is a row here and its load,
// slope and coupling below.
#define MORVANE_SIM_ISOTHERMS(X)     \
    X(Linear, "linear")              \
    X(Langmuir, "langmuir")          \
    X(BiLangmuir, "bilangmuir")

// The enumerator of a row of such a table.
#define MORVANE_SIM_KIND(kind, ...) kind,

enum class IsothermKind { MORVANE_SIM_ISOTHERMS(MORVANE_SIM_KIND) };

const char* isothermName(IsothermKind kind);  // the word of its row: "linear", ...

struct Isotherm {
    IsothermKind kind = IsothermKind::Linear;
    // H_k: the slope of the first (or only) site at infinite dilution, the
    // Henry coefficient K_k of a linear isotherm.
    std::vector<double> henry;
    // b_k [m3/mol] of the first site (Langmuir and bi-Langmuir).
    std::vector<double> affinity;
    // H'_k and b'_k of the second site (bi-Langmuir).
    std::vector<double> henry2, affinity2;

    std::size_t components() const { return henry.size(); }
    // Whether q*(c) is linear in c: the mass balance of the bed is then a
    // linear system, and a cycle of the simulated moving bed an affine map.
    bool linear() const { return kind == IsothermKind::Linear; }
    // Whether the load of one component depends on the concentrations of
    // the others (the Jacobian then couples the components at a point).
    bool coupled() const { return !linear() && components() > 1; }
    // dq*_k/dc_k at c = 0: H_k, or H_k + H'_k with two sites.
    double initialSlope(std::size_t k) const {
        return kind == IsothermKind::BiLangmuir ? henry[k] + henry2[k] : henry[k];
    }
    // q*(c) at one point.
    void load(const double* c, double* q) const;
    // dq*_k/dc_j at one point, row k, column j, row by row (n x n).
    void slope(const double* c, double* dqdc) const;
};

enum class KineticsKind { Equilibrium, LinearDrivingForce };

struct Kinetics {
    KineticsKind kind = KineticsKind::Equilibrium;
    // Linear driving force: k_k [1/s] per component, on the stationary
    // phase's side.  A film on the fluid side with the coefficient kf a
    // (3 kf / rp for spheres) and a linear isotherm gives k_k = kf a / K_k.
    std::vector<double> rate;
};

// The mass balance of one point of the bed: the phase ratio, the isotherm
// and the kinetics.  Every discretisation calls it with the transport term
// it has formed; nothing else in the host knows the isotherm.
class BedPhysics {
public:
    BedPhysics(double phaseRatio, Isotherm isotherm, Kinetics kinetics);

    std::size_t components() const { return isotherm_.components(); }
    bool kinetic() const { return kinetics_.kind == KineticsKind::LinearDrivingForce; }
    // Unknowns per point: c, and q with kinetics.
    std::size_t phases() const { return kinetic() ? 2 : 1; }
    bool linear() const { return isotherm_.linear(); }
    bool coupled() const { return isotherm_.coupled(); }
    double phaseRatio() const { return F_; }
    const Isotherm& isotherm() const { return isotherm_; }
    const Kinetics& kinetics() const { return kinetics_; }

    // The equations of a block of points.  Component k of point i sits at
    // [k * stride + i] in every array; q, qp and rq are read and written
    // only with kinetics.  T and the result may be the same array.
    //
    // Residuals for the values c, q and their time derivatives cp, qp,
    // given the transport terms T:
    void residual(std::size_t points, std::size_t stride, const double* c, const double* q,
                  const double* cp, const double* qp, const double* T, double* rc,
                  double* rq) const;
    // The same equations solved for the time derivatives:
    void derivative(std::size_t points, std::size_t stride, const double* c, const double* q,
                    const double* T, double* cp, double* qp) const;
    // Rate of the stationary phase following the fluid without transport,
    // the largest over the components at a point of zero load: bounds the
    // explicit step (0 without kinetics).
    double exchangeRate() const;
    // Moles per volume of fluid held at one point, c_k + F q_k (c and q
    // component by component).
    void holdup(const double* c, const double* q, double* amount) const;
    // Whether an explicit scheme must advance the holdup n = c + F q*(c)
    // rather than c to conserve mass: at equilibrium with a nonlinear
    // isotherm, where n is not linear in c.  (With kinetics c + F q is
    // linear in the unknowns, and with a linear isotherm so is n.)
    bool holdupForm() const { return !kinetic() && !linear(); }
    // The holdup of a block of points (laid out as for residual), and its
    // inverse: c with c + F q*(c) = n, by Newton's method from the c given.
    void toHoldup(std::size_t points, std::size_t stride, const double* c, double* n) const;
    void fromHoldup(std::size_t points, std::size_t stride, const double* n, double* c) const;
    // 1 + F K_k: how much slower than the fluid component k travels in a
    // linear bed at equilibrium (K_k the initial slope of a nonlinear
    // isotherm: the slowest its waves can be).
    double retention(std::size_t k) const { return 1.0 + F_ * isotherm_.initialSlope(k); }
    // The smallest retention a wave of component k can have at
    // equilibrium, which bounds an explicit step: that of a linear bed; for
    // a Langmuir isotherm the slope falls as the load rises, and nothing
    // travels faster than the fluid itself (1).
    double fastestRetention(std::size_t k) const { return linear() ? retention(k) : 1.0; }

private:
    double F_;
    Isotherm isotherm_;
    Kinetics kinetics_;
    // Gathers one point's values across the components.
    void gather(std::size_t i, std::size_t stride, const double* from, double* to) const;
    // q*(c) at point i, which the linear driving force follows.
    const double* drivingLoads(std::size_t i, std::size_t stride, const double* c) const;
    // x = (I + F dq*/dc(c))^-1 b at one point; M is scratch (n x n).
    void solvePoint(const double* c, double* M, double* b, double* x) const;

    mutable std::vector<double> work_;  // one point: values, load, slope, elimination
};

}  // namespace morvane::sim
