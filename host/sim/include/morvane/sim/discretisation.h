// SPDX-License-Identifier: Apache-2.0
// Discretisations of one packed column: each turns the column into the
// equations of its unknowns (a residual, and the pattern of its Jacobian)
// for a given interstitial velocity u and inlet concentration, and knows
// nothing of integrators or of the loop of a simulated moving bed.
//
// The column, 0 <= z <= L, with the transport term
//   T = -u dc/dz + D d2c/dz2
// and the mass balance of the bed at every point (BedPhysics), closed by
// Danckwerts' conditions:
//   u c_in = u c - D dc/dz  at z = 0,       dc/dz = 0  at z = L.
//
//   FiniteVolumeColumn   N cells; convection by SU55IF_FLXLMTRE (the
//                        limited upwind derivative), dispersion by central
//                        differences.  Every unknown is differential.
//   CollocationColumn    orthogonal collocation on E equal elements of Np
//                        points from SU55IF_COL_MAT; the values at the
//                        element ends are algebraic unknowns (the inlet
//                        condition, equal gradients where two elements
//                        meet, no gradient at the outlet).
#pragma once

#include <morvane/sim/bindings.h>
#include <morvane/sim/physics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvane::sim {

// Where the unknowns of one column depend on each other, and on the world
// outside the column: entries (row, unknown) of dF/dy and dF/dy' together.
struct ColumnPattern {
    std::vector<std::pair<int64_t, int64_t>> entries;
    // Per component: the rows that read the inlet concentration, and the
    // unknowns that the outlet concentration is formed from.
    std::vector<std::vector<int64_t>> inletRows, outletUnknowns;
};

class ColumnDiscretisation {
public:
    virtual ~ColumnDiscretisation() = default;

    virtual std::string name() const = 0;    // "finite volumes", "collocation"
    virtual std::string detail() const = 0;  // "40 cells, scheme 11 (koren)"
    // Resolution along the column: cells, or elements times points.
    virtual double resolution() const = 0;

    const BedPhysics& physics() const { return physics_; }
    std::size_t components() const { return physics_.components(); }
    virtual std::size_t size() const = 0;
    // 1 for each algebraic unknown.
    virtual void algebraic(char* flags) const = 0;
    // Typical magnitudes of the unknowns when concentrations are of order cref.
    virtual void scale(double cref, double* s) const = 0;
    // Whether the residual is affine in the unknowns (the limiters of the
    // finite volumes are not).
    virtual bool linear() const = 0;
    virtual void pattern(ColumnPattern& p) const = 0;

    // F(y, y') for velocity u and inlet concentrations cin.
    virtual void residual(const double* y, const double* yp, double u, const double* cin,
                          double* r) = 0;
    // Outlet concentrations of a consistent state.
    virtual void outlet(const double* y, double* out) = 0;

    // The explicit form: makes the algebraic unknowns of y consistent with
    // its differential ones and the inlet, and gives y' (0 for the
    // algebraic unknowns).
    virtual void derivative(double* y, double u, const double* cin, double* yp) = 0;
    // The outlet as alpha_k + beta_k cin_k of the inlet still to be found,
    // for the differential unknowns of y: where columns form a loop, the
    // inlets follow from the outlets and back.
    virtual void outletResponse(double* y, double u, double* alpha, double* beta) = 0;
    // The longest stable step of an explicit scheme, for a Courant number 1.
    virtual double stableStep(double u) = 0;

    // The explicit scheme's conserved form, where the physics asks for it
    // (BedPhysics::holdupForm: no kinetics, so y holds c alone): the
    // holdup c + F q*(c) at every point in place of c, and back (y holds
    // the first guess), and the holdup's rate, the transport term at the
    // differential unknowns (0 at the algebraic ones, which are made
    // consistent as by derivative).
    bool holdupForm() const { return physics_.holdupForm(); }
    void toHoldup(const double* y, double* u) const;
    void fromHoldup(const double* u, double* y) const;
    virtual void holdupRate(double* y, double u, const double* cin, double* up) = 0;
    // Axial points carrying unknowns (cells, or nodes).
    virtual std::size_t axialPoints() const = 0;

    // Moles held per unit of fluid cross-section, integral of c + F q over z.
    virtual void inventory(const double* y, double* amount) const = 0;
    // Axial points and the concentration of every component there.
    virtual void profile(const double* y, std::vector<double>& z,
                         std::vector<std::vector<double>>& c) const = 0;

protected:
    explicit ColumnDiscretisation(BedPhysics physics) : physics_(std::move(physics)) {}
    // Couplings of the unknowns at one point through the physics: the rows
    // of c and q there depend on c and q there (of every component when
    // the isotherm couples them).  cOf(k) and qOf(k) give the unknowns of
    // component k at the point; qOf is not called without kinetics.
    template <class C, class Q>
    void pointPattern(ColumnPattern& p, C&& cOf, Q&& qOf) const;

    BedPhysics physics_;
};

struct ColumnGeometry {
    double length = 0;      // m
    double dispersion = 0;  // m2/s
    // > 0: the dispersion follows the velocity, D = u L / Pe, the same
    // Peclet number in every zone of a loop; 0: `dispersion` at every u.
    double peclet = 0;

    double dispersionAt(double u) const { return peclet > 0.0 ? u * length / peclet : dispersion; }
};

class FiniteVolumeColumn : public ColumnDiscretisation {
public:
    FiniteVolumeColumn(MorvaneProcedure* flux, const ColumnGeometry& g, BedPhysics physics,
                       int64_t cells, int64_t scheme, double tolerance);

    std::string name() const override { return "finite volumes"; }
    std::string detail() const override;
    double resolution() const override { return static_cast<double>(cells_); }
    std::size_t size() const override;
    void algebraic(char* flags) const override;
    void scale(double cref, double* s) const override;
    bool linear() const override { return false; }
    void pattern(ColumnPattern& p) const override;
    void residual(const double* y, const double* yp, double u, const double* cin,
                  double* r) override;
    void outlet(const double* y, double* out) override;
    void derivative(double* y, double u, const double* cin, double* yp) override;
    void outletResponse(double* y, double u, double* alpha, double* beta) override;
    double stableStep(double u) override;
    void holdupRate(double* y, double u, const double* cin, double* up) override;
    std::size_t axialPoints() const override { return static_cast<std::size_t>(cells_); }
    void inventory(const double* y, double* amount) const override;
    void profile(const double* y, std::vector<double>& z,
                 std::vector<std::vector<double>>& c) const override;

private:
    // The transport term of every cell and component into T_.
    void transport(const double* y, double u, const double* cin);

    int64_t cells_, scheme_;
    ColumnGeometry geometry_;
    double dz_;
    LimitedFlux flux_;
    std::vector<double> T_;
};

class CollocationColumn : public ColumnDiscretisation {
public:
    CollocationColumn(const CollocationMatrices& m, int64_t elements, const ColumnGeometry& g,
                      BedPhysics physics);

    std::string name() const override { return "collocation"; }
    std::string detail() const override;
    double resolution() const override { return static_cast<double>(ne_ * (np_ - 1)); }
    std::size_t size() const override;
    void algebraic(char* flags) const override;
    void scale(double cref, double* s) const override;
    bool linear() const override { return physics_.linear(); }
    void pattern(ColumnPattern& p) const override;
    void residual(const double* y, const double* yp, double u, const double* cin,
                  double* r) override;
    void outlet(const double* y, double* out) override;
    void derivative(double* y, double u, const double* cin, double* yp) override;
    void outletResponse(double* y, double u, double* alpha, double* beta) override;
    double stableStep(double u) override;
    void holdupRate(double* y, double u, const double* cin, double* up) override;
    std::size_t axialPoints() const override { return nodes(); }
    void inventory(const double* y, double* amount) const override;
    void profile(const double* y, std::vector<double>& z,
                 std::vector<std::vector<double>>& c) const override;

    int64_t elements() const { return static_cast<int64_t>(ne_); }
    int64_t points() const { return static_cast<int64_t>(np_); }

private:
    double a(std::size_t i, std::size_t j) const { return A_[j * np_ + i]; }  // 0-based
    double b(std::size_t i, std::size_t j) const { return B_[j * np_ + i]; }
    std::size_t nodes() const { return ne_ * (np_ - 1) + 1; }
    // Values at the element ends of one component (nodes of c), from its
    // interior values and the inlet: a tridiagonal system.
    void solveEnds(double* c, double u, double cin);
    // T at the interior nodes of one component, from consistent ends.
    void transport(const double* c, double u, double* T);
    // The ends of every component solved, and T at the interior nodes (0
    // at the ends) into T.
    void endsAndTransport(double* y, double u, const double* cin, double* T);
    // The transport operator of the interior rows of an element for
    // velocity u (kept for every velocity met: a loop has four).
    const double* operatorFor(double u);
    // Spectral radius of the transport operator without retention (R = 1).
    double spectralRadius(double u);

    std::vector<double> A_, B_, x_, weight_;  // weights of the interior (Gauss) points
    std::size_t np_, ne_;
    double h_;
    ColumnGeometry geometry_;
    std::vector<double> unit_, lower_, diag_, upper_, rhs_;
    std::vector<std::pair<double, std::vector<double>>> operators_;
    std::vector<std::pair<double, double>> stableSteps_;  // (u, step) seen so far
};

}  // namespace morvane::sim
