#include "model.h"

#include <algorithm>
#include <cmath>

namespace morvane::sim {

// ---------------------------------------------------------------------------
// Limited convective derivative

LimitedFlux::LimitedFlux(MorvaneProcedure* procedure, double cellWidth, int64_t cells,
                         double tolerance, int64_t scheme)
    : procedure_(procedure), cells_(cells) {
    // Inputs in the procedure's order: the four stencil values, the length
    // of the (padded) domain, the tolerance, element index, element count
    // and scheme code (the last three 64-bit integers).
    for (int k = 0; k < 4; ++k) call_.realInput();
    const double padded = cellWidth * static_cast<double>(cells + 2);
    call_.realInput(padded);
    call_.realInput(tolerance);
    call_.integerInput(2);
    call_.integerInput(cells + 2);
    call_.integerInput(scheme);
    call_.output(1);
    // The width exactly as the procedure forms it.
    width_ = padded / static_cast<double>(cells + 2);
}

// ---------------------------------------------------------------------------
// Outlet monitor

OutletMonitor::OutletMonitor(const EntryPoints& entries, const std::vector<double>& thresholds)
    : entries_(entries), n_(thresholds.size()), outlet_(thresholds.size()) {
    const auto n = static_cast<int64_t>(n_);
    // SU55IF_CHRM_PEAK: time, signal(n) -> peak time(n), peak value(n).
    peak_.realInput();
    peak_.realArray(n_, {n});
    peak_.output(n_, {n});
    peak_.output(n_, {n});
    peak_.workspace(40);
    // SU55IF_CHRM_SPEC: time, reference(n), signal(n) -> start(n), end(n).
    spec_.realInput();
    const int ref = spec_.realArray(n_, {n});
    spec_.realArray(n_, {n});
    spec_.output(n_, {n});
    spec_.output(n_, {n});
    spec_.workspace(40);
    for (std::size_t k = 0; k < n_; ++k) spec_.setReal(ref, thresholds[k], k + 1);
}

void OutletMonitor::sample(double t, const std::vector<double>& outlet) {
    times_.push_back(t);
    peak_.setReal(1, t);
    spec_.setReal(1, t);
    for (std::size_t k = 0; k < n_; ++k) {
        outlet_[k].push_back(outlet[k]);
        peak_.setReal(2, outlet[k], k + 1);
        spec_.setReal(3, outlet[k], k + 1);
    }
    peak_.run(entries_.chrmPeak);
    spec_.run(entries_.chrmSpec);
}

std::vector<double> fractionsOf(const EntryPoints& entries, const std::vector<double>& amounts) {
    ProcedureCall call;
    const auto n = static_cast<int64_t>(amounts.size());
    const int x = call.realArray(amounts.size(), {n});
    for (std::size_t k = 0; k < amounts.size(); ++k) call.setReal(x, amounts[k], k + 1);
    call.output(amounts.size(), {n});
    call.run(entries.fraccalc);
    return std::vector<double>(call.outputData(1), call.outputData(1) + amounts.size());
}

std::vector<OutletMonitor::Component> OutletMonitor::analyse() {
    std::vector<Component> result(n_);
    const std::size_t m = times_.size();
    for (std::size_t k = 0; k < n_; ++k) {
        Component& c = result[k];
        c.peakTime = peak_.out(1, k + 1);
        c.peakHeight = peak_.out(2, k + 1);
        c.windowStart = spec_.out(1, k + 1);
        c.windowEnd = spec_.out(2, k + 1);
        // Trapezoidal moments of the sampled outlet.
        double m0 = 0.0, m1 = 0.0;
        for (std::size_t i = 1; i < m; ++i) {
            const double h = times_[i] - times_[i - 1];
            m0 += 0.5 * h * (outlet_[k][i] + outlet_[k][i - 1]);
            m1 += 0.5 * h * (times_[i] * outlet_[k][i] + times_[i - 1] * outlet_[k][i - 1]);
        }
        c.zerothMoment = m0;
        c.firstMoment = m0 > 0.0 ? m1 / m0 : 0.0;
        // What a fraction collector gathers while this component's window is
        // open: the amount of every component in it.
        std::vector<double> amounts(n_, 0.0);
        if (c.windowStart > 0.0) {
            for (std::size_t i = 1; i < m; ++i) {
                const double a = std::max(times_[i - 1], c.windowStart);
                const double b = std::min(times_[i], c.windowEnd);
                if (!(b > a)) continue;
                const double h = times_[i] - times_[i - 1];
                for (std::size_t j = 0; j < n_; ++j) {
                    // Linear interpolation of the sample interval, cut to the window.
                    const double ya = outlet_[j][i - 1] + (outlet_[j][i] - outlet_[j][i - 1]) * (a - times_[i - 1]) / h;
                    const double yb = outlet_[j][i - 1] + (outlet_[j][i] - outlet_[j][i - 1]) * (b - times_[i - 1]) / h;
                    amounts[j] += 0.5 * (b - a) * (ya + yb);
                }
            }
        }
        c.fraction = fractionsOf(entries_, amounts);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Finite-volume column

FvColumn::FvColumn(MorvaneProcedure* flux, const Parameters& p)
    : p_(p), dz_(p.length / static_cast<double>(p.cells)),
      flux_(flux, p.length / static_cast<double>(p.cells), p.cells, p.tolerance, p.scheme) {}

std::size_t FvColumn::stateSize() const {
    return components() * static_cast<std::size_t>(p_.cells) * (kinetic() ? 2 : 1);
}

void FvColumn::outlet(const double* y, double* out) {
    const auto N = static_cast<std::size_t>(p_.cells);
    for (std::size_t k = 0; k < components(); ++k) {
        const double* c = y + k * N;
        // The ghost beyond the outlet repeats the last cell (no gradient).
        out[k] = flux_.outletFace(c[N - 2], c[N - 1], c[N - 1]);
    }
}

void FvColumn::rhs(const double* y, double u, const double* cf, double* dy) {
    const auto N = static_cast<std::size_t>(p_.cells);
    const std::size_t n = components();
    const double D = p_.dispersion, dz = dz_, F = p_.phaseRatio;
    const double d2 = D / (dz * dz);
    const double inletConductance = 2.0 * D / dz;  // dispersion over the half cell
    for (std::size_t k = 0; k < n; ++k) {
        const double* c = y + k * N;
        double* dc = dy + k * N;
        // Danckwerts inlet: u cf = u c0 - D dc/dz at the inlet face, with the
        // gradient over the half cell, gives the face concentration c0.
        const double c0 = (u * cf[k] + inletConductance * c[0]) / (u + inletConductance);
        for (std::size_t i = 0; i < N; ++i) {
            const double vm2 = i >= 2 ? c[i - 2] : c0;  // both inlet ghosts hold c0
            const double vm1 = i >= 1 ? c[i - 1] : c0;
            const double vp1 = i + 1 < N ? c[i + 1] : c[N - 1];
            const double conv = flux_.derivative(vm2, vm1, c[i], vp1, static_cast<int64_t>(i) + 1);
            double disp;
            if (i == 0) disp = d2 * ((c[1] - c[0]) - 2.0 * (c[0] - c0));
            else if (i + 1 == N) disp = d2 * (c[N - 2] - c[N - 1]);
            else disp = d2 * (c[i + 1] - 2.0 * c[i] + c[i - 1]);
            dc[i] = -u * conv + disp;
        }
        if (!kinetic()) {
            const double R = 1.0 + F * p_.henry[k];
            for (std::size_t i = 0; i < N; ++i) dc[i] /= R;
        } else {
            const double* q = y + (n + k) * N;
            double* dq = dy + (n + k) * N;
            const double K = p_.henry[k], rate = p_.filmRate[k];
            for (std::size_t i = 0; i < N; ++i) {
                // Film transfer to a particle whose surface is in equilibrium
                // with its load: dq/dt = kfa (c - q / K).
                dq[i] = K > 0.0 ? rate * (c[i] - q[i] / K) : 0.0;
                dc[i] -= F * dq[i];
            }
        }
    }
}

void FvColumn::inventory(const double* y, double porosity, double* amount) const {
    const auto N = static_cast<std::size_t>(p_.cells);
    const std::size_t n = components();
    for (std::size_t k = 0; k < n; ++k) {
        double s = 0.0;
        if (!kinetic()) {
            for (std::size_t i = 0; i < N; ++i) s += y[k * N + i];
            s *= 1.0 + p_.phaseRatio * p_.henry[k];
        } else {
            for (std::size_t i = 0; i < N; ++i) s += y[k * N + i] + p_.phaseRatio * y[(n + k) * N + i];
        }
        amount[k] = porosity * dz_ * s;
    }
}

double FvColumn::stiffness(double u) const {
    // With dt = cfl / rate the convective Courant number u dt / dz stays at
    // most cfl (the limited schemes stay free of new extrema with the
    // three-stage scheme up to about 0.5 for limiters bounded by 2), and dt
    // times the largest dispersive eigenvalue, 4 D / dz^2, and the film
    // rate, kfa (1 / K + F), stays at most 2 cfl, inside the scheme's reach
    // of 2.5 along the negative real axis.
    double rate = 0.0;
    for (std::size_t k = 0; k < components(); ++k) {
        const double K = p_.henry[k];
        double r;
        if (!kinetic()) {
            const double R = 1.0 + p_.phaseRatio * K;
            r = (u / dz_ + 2.0 * p_.dispersion / (dz_ * dz_)) / R;
        } else {
            r = u / dz_ + 2.0 * p_.dispersion / (dz_ * dz_);
            if (K > 0.0) r += 0.5 * p_.filmRate[k] * (1.0 / K + p_.phaseRatio);
        }
        rate = std::max(rate, r);
    }
    return rate;
}

}  // namespace morvane::sim
