// The host's bindings of the library's procedures into the models: the
// limited convective derivative, the outlet monitor (peaks, windows,
// fractions), and a finite-volume column that both problems use.
#pragma once

#include "frame.h"
#include "library.h"

#include <string>
#include <vector>

namespace morvane::sim {

// SU55IF_FLXLMTRE for the N cells of one column.
//
// The cells are handed to the procedure as elements 2 .. N+1 of a domain of
// N + 2 elements of the cells' width: element 1 and the element before it
// are ghost cells at the inlet and element N + 2 a ghost cell at the outlet.
// Every real cell then takes the limited reconstruction, and the value at a
// face comes out the same from the cell on either side of it, so the fluxes
// telescope and the scheme conserves mass exactly.  (The procedure's own
// end branches, first order at elements 1 and N, would reconstruct the two
// faces next to them differently from their neighbours.)
class LimitedFlux {
public:
    LimitedFlux(MorvaneProcedure* procedure, double cellWidth, int64_t cells,
                double tolerance, int64_t scheme);

    // (F(i+1/2) - F(i-1/2)) / dz for real cell i (1-based), from the values
    // of cells i-2, i-1, i and i+1 (ghosts included).
    double derivative(double vm2, double vm1, double v, double vp1, int64_t cell) {
        call_.setReal(1, vm2);
        call_.setReal(2, vm1);
        call_.setReal(3, v);
        call_.setReal(4, vp1);
        call_.setInteger(7, cell + 1);
        call_.run(procedure_);
        return call_.out(1);
    }

    // The value at the outlet face of the last cell, as the last cell
    // reconstructs it: the derivative of that cell with a flat segment
    // upstream of it, whose upstream face value is then exactly v(N-1).
    double outletFace(double vNm1, double vN, double ghost) {
        return vNm1 + derivative(vNm1, vNm1, vN, ghost, cells_) * width_;
    }

private:
    MorvaneProcedure* procedure_;
    ProcedureCall call_;
    int64_t cells_;
    double width_;  // the element width the procedure works with
};

// Follows the outlet of a column through the run: SU55IF_CHRM_PEAK for the
// height and time of each component's peak, SU55IF_CHRM_SPEC for the window
// in which each component is at or above its threshold.  At the end the
// composition of the fraction collected in each window comes from
// SU55IF_FRACCALC, and the moments from the sampled outlet.
class OutletMonitor {
public:
    OutletMonitor(const EntryPoints& entries, const std::vector<double>& thresholds);

    // One sample of the outlet at time t (the first at t = 0 clears the
    // procedures' memory).
    void sample(double t, const std::vector<double>& outlet);

    struct Component {
        double peakTime = 0, peakHeight = 0;     // SU55IF_CHRM_PEAK
        double windowStart = 0, windowEnd = 0;   // SU55IF_CHRM_SPEC
        double zerothMoment = 0, firstMoment = 0;
        std::vector<double> fraction;            // composition in its window
    };
    // Moments and fractions over the samples so far.
    std::vector<Component> analyse();

    const std::vector<double>& times() const { return times_; }
    const std::vector<std::vector<double>>& outlet() const { return outlet_; }

private:
    const EntryPoints& entries_;
    std::size_t n_;
    ProcedureCall peak_, spec_;
    std::vector<double> times_;
    std::vector<std::vector<double>> outlet_;  // per component
};

// Composition of amounts through SU55IF_FRACCALC.
std::vector<double> fractionsOf(const EntryPoints& entries, const std::vector<double>& amounts);

// A column of N finite-volume cells for n components with linear isotherms,
// with a Danckwerts inlet and outlet:
//   convection: -u dc/dz by SU55IF_FLXLMTRE (LimitedFlux),
//   dispersion: D d2c/dz2 by central differences,
//   equilibrium-dispersive: (1 + F K) dc/dt = -u dc/dz + D d2c/dz2,
//   linear driving force:   dc/dt + F dq/dt = -u dc/dz + D d2c/dz2,
//                           dq/dt = kfa (c - q / K),
// with F = (1 - eps) / eps.  The state holds c (and q) component by
// component, cell by cell.
class FvColumn {
public:
    struct Parameters {
        double length, dispersion, phaseRatio;
        std::vector<double> henry;
        std::vector<double> filmRate;  // kfa = 3 kf / rp per component; empty: equilibrium
        int64_t cells, scheme;
        double tolerance;
    };
    FvColumn(MorvaneProcedure* flux, const Parameters& p);

    std::size_t components() const { return p_.henry.size(); }
    std::size_t stateSize() const;
    bool kinetic() const { return !p_.filmRate.empty(); }
    double cellWidth() const { return dz_; }
    const Parameters& parameters() const { return p_; }

    // Outlet face concentrations of the state y (no dependence on the inlet).
    void outlet(const double* y, double* out);
    // Time derivative of y with velocity u and inlet (feed) concentrations
    // cf; also returns the concentrations at the inlet face.
    void rhs(const double* y, double u, const double* cf, double* dy);
    // Moles per unit of bed cross-section, per component.
    void inventory(const double* y, double porosity, double* amount) const;
    // Largest rate of the linear system for the step limit: the sum of the
    // convective, dispersive and film rates.
    double stiffness(double u) const;

private:
    Parameters p_;
    double dz_;
    LimitedFlux flux_;
};

// The SSP Runge-Kutta scheme of third order (Shu and Osher): three stages,
// weights 1/6, 1/6, 2/3 for anything integrated along with the state.
struct SspRk3 {
    static constexpr double kWeights[3] = {1.0 / 6.0, 1.0 / 6.0, 2.0 / 3.0};
    std::vector<double> k, y1, y2;

    // f(stage, y, dy) evaluates the derivative at the stage's state.
    template <class F>
    void step(std::vector<double>& y, double dt, F&& f) {
        const std::size_t n = y.size();
        k.resize(n);
        y1.resize(n);
        y2.resize(n);
        f(0, y.data(), k.data());
        for (std::size_t i = 0; i < n; ++i) y1[i] = y[i] + dt * k[i];
        f(1, y1.data(), k.data());
        for (std::size_t i = 0; i < n; ++i) y2[i] = 0.75 * y[i] + 0.25 * (y1[i] + dt * k[i]);
        f(2, y2.data(), k.data());
        for (std::size_t i = 0; i < n; ++i)
            y[i] = (1.0 / 3.0) * y[i] + (2.0 / 3.0) * (y2[i] + dt * k[i]);
    }
};

}  // namespace morvane::sim
