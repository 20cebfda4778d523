// SPDX-License-Identifier: Apache-2.0
// The host's bindings of the library's procedures: each one a frame built
// once with its inputs under their names, then set and called.
//
//   LimitedFlux          SU55IF_FLXLMTRE, the limited convective derivative
//   OutletMonitor        SU55IF_CHRM_PEAK and SU55IF_CHRM_SPEC at the outlet
//   fractionsOf          SU55IF_FRACCALC
//   collocationMatrices  SU55IF_COL_MAT
//   filmCoefficient      PFILMMTC
//   PortSchedule         SU55IF_PRTSWTCH, SU55IF_PCNTMP, SU55IF_PRTZN and
//                        SU55IF_ACTREC for every switch of a cycle
//
// Every binding owns its frame, so two solvers on two threads never share
// an array; the procedures they call are reentrant (docs/procedures.md).
#pragma once

#include <morvane/sim/frame.h>
#include <morvane/sim/library.h>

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
        call_.set(valueMinus2_, vm2);
        call_.set(valueMinus1_, vm1);
        call_.set(valueCentre_, v);
        call_.set(valuePlus1_, vp1);
        call_.set(elementIndex_, cell + 1);
        call_.run(procedure_);
        return call_.get(limitedDerivative_);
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
    RealInput valueMinus2_, valueMinus1_, valueCentre_, valuePlus1_;
    IntegerInput elementIndex_;
    Output limitedDerivative_;
    int64_t cells_;
    double width_;  // the element width the procedure works with
};

// Follows the outlet of a column through the run: SU55IF_CHRM_PEAK for the
// height and time of each component's peak, SU55IF_CHRM_SPEC for the window
// in which each component is at or above its threshold.  At the end the
// peak and the window's ends are read off the continuous curve through the
// samples near those the procedures found (the maximum between samples,
// the crossings of the threshold), the composition of the fraction
// collected in each window comes from SU55IF_FRACCALC, and the moments
// from the sampled outlet.
class OutletMonitor {
public:
    OutletMonitor(const EntryPoints& entries, const std::vector<double>& thresholds);

    // One sample of the outlet at time t (the first at t = 0 clears the
    // procedures' memory).
    void sample(double t, const double* outlet);

    struct Component {
        // Near the sample of SU55IF_CHRM_PEAK, and the crossings next to
        // the samples of SU55IF_CHRM_SPEC.
        double peakTime = 0, peakHeight = 0;
        double windowStart = 0, windowEnd = 0;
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
    std::vector<double> thresholds_;
    ProcedureCall peak_, spec_;
    RealInput peakTimeNow_, specTimeNow_;
    RealArray peakSignal_, specSignal_;
    Output peakTime_, peakValue_, windowStart_, windowEnd_;
    std::vector<double> times_;
    std::vector<std::vector<double>> outlet_;  // per component
};

// Composition of amounts through SU55IF_FRACCALC.
std::vector<double> fractionsOf(const EntryPoints& entries, const std::vector<double>& amounts);

// The points x(1..N) of [0, 1] and the first- and second-derivative
// matrices A and B (column by column, N x N) of SU55IF_COL_MAT.
struct CollocationMatrices {
    int64_t points = 0;
    std::vector<double> x, A, B;
};
// Empty `error` on success.
CollocationMatrices collocationMatrices(const EntryPoints& entries, int64_t points,
                                        std::string& error);

// Film coefficient [m/s] of PFILMMTC for particle radius [m], molecular
// diffusivity [m2/s], viscosity [Pa s], density [kg/m3] and interstitial
// velocity [m/s]; the correlation works in cm, cm2/min and cm/min.
double filmCoefficient(const EntryPoints& entries, double particleRadius, double diffusivity,
                       double viscosity, double density, double velocity);

// Real ports in the order the host declares them to SU55IF_PRTSWTCH.
enum RealPort { kDesorbent = 0, kExtract = 1, kFeed = 2, kRaffinate = 3 };

// Where the four real ports of a four-zone loop stand in each switch
// interval of a cycle, as the library's port procedures give it.  The loop
// has one port at the inlet of each column, numbered along the flow; a
// cycle has as many switch intervals as ports, and the library says the
// same in every cycle, so the host asks once per interval of the first.
class PortSchedule {
public:
    struct Layout {
        double position[4] = {0, 0, 0, 0};  // port of each real port
        std::vector<int> portOf;            // per port (0-based): real port there, or -1
        std::vector<int> zoneOf;            // per column (0-based): zone 0..3
        int64_t step = 0;                   // step of the cycle, 1..ports
    };

    // Asks the library for every interval of one cycle; error() says what
    // went wrong, if anything.
    PortSchedule(const EntryPoints& e, int64_t ports, const std::vector<int64_t>& initial,
                 double switchTime);

    const std::string& error() const { return error_; }
    int64_t ports() const { return ports_; }
    // The layout of switch interval k (0-based, any k >= 0).
    const Layout& interval(int64_t k) const {
        return layouts_[static_cast<std::size_t>(k % ports_)];
    }
    // How many columns the ports move along the flow at each switch (the
    // same for every real port, which the constructor checks).
    int64_t advance() const { return advance_; }

private:
    std::string at(const EntryPoints& e, double t, Layout& L);

    int64_t ports_;
    std::vector<int64_t> initial_;
    std::vector<Layout> layouts_;
    int64_t advance_ = 0;
    std::string error_;
    // The frames, under the procedures' input names.
    ProcedureCall switch_, map_, zones_, record_;
    RealInput switchTime_, recordTime_;
    Output positions_, connectionMap_, zoneFlagsFirst_, zoneFlagsSecond_, activeRecord_;
    RealArray mapPositions_, initialFirst_, positionsFirst_, initialSecond_, positionsSecond_;
};

}  // namespace morvane::sim
