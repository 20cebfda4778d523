// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/bindings.h>

#include <morvane/sim/sampled.h>

#include <algorithm>
#include <cmath>

namespace morvane::sim {

// ---------------------------------------------------------------------------
// Limited convective derivative

LimitedFlux::LimitedFlux(MorvaneProcedure* procedure, double cellWidth, int64_t cells,
                         double tolerance, int64_t scheme)
    : procedure_(procedure), cells_(cells) {
    valueMinus2_ = call_.realInput();
    valueMinus1_ = call_.realInput();
    valueCentre_ = call_.realInput();
    valuePlus1_ = call_.realInput();
    const double padded = cellWidth * static_cast<double>(cells + 2);
    call_.realInput(padded);                  // domainLength
    call_.realInput(tolerance);               // tolerance
    elementIndex_ = call_.integerInput(2);
    call_.integerInput(cells + 2);            // elementCount
    call_.integerInput(scheme);               // schemeCode
    limitedDerivative_ = call_.output(1);
    // The width exactly as the procedure forms it.
    width_ = padded / static_cast<double>(cells + 2);
}

// ---------------------------------------------------------------------------
// Outlet monitor

OutletMonitor::OutletMonitor(const EntryPoints& entries, const std::vector<double>& thresholds)
    : entries_(entries), n_(thresholds.size()), thresholds_(thresholds), outlet_(thresholds.size()) {
    const auto n = static_cast<int64_t>(n_);
    // SU55IF_CHRM_PEAK: time, signal(n) -> peak time(n), peak value(n).
    peakTimeNow_ = peak_.realInput();
    peakSignal_ = peak_.realArray(n_, {n});
    peakTime_ = peak_.output(n_, {n});
    peakValue_ = peak_.output(n_, {n});
    peak_.workspace(40);
    // SU55IF_CHRM_SPEC: time, reference(n), signal(n) -> start(n), end(n).
    specTimeNow_ = spec_.realInput();
    const RealArray reference = spec_.realArray(n_, {n});
    specSignal_ = spec_.realArray(n_, {n});
    windowStart_ = spec_.output(n_, {n});
    windowEnd_ = spec_.output(n_, {n});
    spec_.workspace(40);
    for (std::size_t k = 0; k < n_; ++k) spec_.set(reference, k + 1, thresholds[k]);
}

void OutletMonitor::sample(double t, const double* outlet) {
    times_.push_back(t);
    peak_.set(peakTimeNow_, t);
    spec_.set(specTimeNow_, t);
    for (std::size_t k = 0; k < n_; ++k) {
        outlet_[k].push_back(outlet[k]);
        peak_.set(peakSignal_, k + 1, outlet[k]);
        spec_.set(specSignal_, k + 1, outlet[k]);
    }
    peak_.run(entries_.chrmPeak);
    spec_.run(entries_.chrmSpec);
}

std::vector<double> fractionsOf(const EntryPoints& entries, const std::vector<double>& amounts) {
    ProcedureCall call;
    const auto n = static_cast<int64_t>(amounts.size());
    const RealArray x = call.realArray(amounts.size(), {n});
    for (std::size_t k = 0; k < amounts.size(); ++k) call.set(x, k + 1, amounts[k]);
    const Output fractions = call.output(amounts.size(), {n});
    call.run(entries.fraccalc);
    return std::vector<double>(call.data(fractions), call.data(fractions) + amounts.size());
}

std::vector<OutletMonitor::Component> OutletMonitor::analyse() {
    std::vector<Component> result(n_);
    const std::size_t m = times_.size();
    for (std::size_t k = 0; k < n_; ++k) {
        Component& c = result[k];
        c.peakTime = peak_.get(peakTime_, k + 1);
        c.peakHeight = peak_.get(peakValue_, k + 1);
        c.windowStart = spec_.get(windowStart_, k + 1);
        c.windowEnd = spec_.get(windowEnd_, k + 1);
        // The procedures see the samples only: the peak lies within a
        // sample interval of the highest sample, the window opens within
        // the interval before its first sample at the threshold and closes
        // within the interval before the first sample below it (a window
        // still open at the last sample ends there).
        if (m > 0 && c.peakHeight > 0.0) {
            const SampledPeak top = sampledMaximum(times_, outlet_[k], sampleAt(times_, c.peakTime));
            c.peakTime = top.time;
            c.peakHeight = top.height;
        }
        if (m > 0 && c.windowStart > 0.0) {
            const std::size_t first = sampleAt(times_, c.windowStart);
            const std::size_t end = sampleAt(times_, c.windowEnd);
            c.windowStart = sampledCrossing(times_, outlet_[k], first, thresholds_[k]);
            if (outlet_[k][end] < thresholds_[k])
                c.windowEnd = sampledCrossing(times_, outlet_[k], end, thresholds_[k]);
        }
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
                    const double slope = (outlet_[j][i] - outlet_[j][i - 1]) / h;
                    const double ya = outlet_[j][i - 1] + slope * (a - times_[i - 1]);
                    const double yb = outlet_[j][i - 1] + slope * (b - times_[i - 1]);
                    amounts[j] += 0.5 * (b - a) * (ya + yb);
                }
            }
        }
        c.fraction = fractionsOf(entries_, amounts);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Collocation matrices and the film coefficient

CollocationMatrices collocationMatrices(const EntryPoints& entries, int64_t points,
                                        std::string& error) {
    CollocationMatrices m;
    m.points = points;
    const auto N = static_cast<std::size_t>(points);
    ProcedureCall call;
    const Output A = call.output(N * N, {points, points});
    const Output B = call.output(N * N, {points, points});
    const Output x = call.output(N, {points});
    call.workspace(2 * N * N + N + 1);
    call.derivatives(0, 0);
    call.run(entries.colMat, 0.0);
    m.A.assign(call.data(A), call.data(A) + N * N);
    m.B.assign(call.data(B), call.data(B) + N * N);
    m.x.assign(call.data(x), call.data(x) + N);
    for (const std::vector<double>* v : {&m.A, &m.B, &m.x})
        for (double value : *v)
            if (!std::isfinite(value)) {
                error = "SU55IF_COL_MAT returned a matrix that is not finite";
                return m;
            }
    return m;
}

double filmCoefficient(const EntryPoints& entries, double particleRadius, double diffusivity,
                       double viscosity, double density, double velocity) {
    ProcedureCall call;
    call.realInput(particleRadius * 100.0);            // cm
    call.realInput(diffusivity * 1.0e4 * 60.0);        // cm2/min
    call.realInput(viscosity);                         // Pa s
    call.realInput(density);                           // kg/m3
    call.realInput(velocity * 100.0 * 60.0);           // cm/min
    const Output coefficient = call.output(1);
    call.runCorrelation(entries.pfilmmtc);
    return call.get(coefficient) / (100.0 * 60.0);
}

// ---------------------------------------------------------------------------
// Port schedule

PortSchedule::PortSchedule(const EntryPoints& e, int64_t ports, const std::vector<int64_t>& initial,
                           double switchTime)
    : ports_(ports), initial_(initial) {
    const auto M = static_cast<int64_t>(initial.size());
    // SU55IF_PRTSWTCH: port count, initial positions, time, switch
    // interval, hold flag -> current positions.
    switch_.integerInput(ports);
    switch_.integerArray(initial, {M});
    switchTime_ = switch_.realInput();
    switch_.realInput(switchTime);
    switch_.integerInput(0);
    positions_ = switch_.output(initial.size(), {M});
    // SU55IF_PCNTMP: positions -> connection map (real port fastest).
    mapPositions_ = map_.realArray(initial.size(), {M});
    connectionMap_ = map_.output(initial.size() * static_cast<std::size_t>(ports), {M, ports});
    // SU55IF_PRTZN: inlets (desorbent, feed) are the first group, outlets
    // (extract, raffinate) the second.
    initialFirst_ = zones_.realArray(2, {2});
    positionsFirst_ = zones_.realArray(2, {2});
    initialSecond_ = zones_.realArray(2, {2});
    positionsSecond_ = zones_.realArray(2, {2});
    zones_.set(initialFirst_, 1, static_cast<double>(initial[kDesorbent]));
    zones_.set(initialFirst_, 2, static_cast<double>(initial[kFeed]));
    zones_.set(initialSecond_, 1, static_cast<double>(initial[kExtract]));
    zones_.set(initialSecond_, 2, static_cast<double>(initial[kRaffinate]));
    zoneFlagsFirst_ = zones_.output(2, {2});
    zoneFlagsSecond_ = zones_.output(2, {2});
    // SU55IF_ACTREC: step count, time, switch interval, hold flag ->
    // one record per step of the cycle.
    record_.integerInput(ports);
    recordTime_ = record_.realInput();
    record_.realInput(switchTime);
    record_.integerInput(0);
    activeRecord_ = record_.output(static_cast<std::size_t>(ports), {ports});

    layouts_.resize(static_cast<std::size_t>(ports));
    for (int64_t k = 0; k < ports && error_.empty(); ++k) {
        // Asked at the middle of the interval, so that no rounding of
        // time / interval can land on the wrong side of a switch.
        const double t = (static_cast<double>(k) + 0.5) * switchTime;
        error_ = at(e, t, layouts_[static_cast<std::size_t>(k)]);
    }
    if (!error_.empty()) return;
    // Every real port moves by the same number of ports at each switch, so
    // that each interval is the one before it turned along the loop.
    for (int64_t k = 0; k < ports && error_.empty(); ++k) {
        const Layout& a = interval(k);
        const Layout& b = interval(k + 1);
        for (int r = 0; r < 4; ++r) {
            const auto moved = static_cast<int64_t>(std::llround(b.position[r] - a.position[r]) + ports) % ports;
            if (k == 0 && r == 0) advance_ = moved;
            if (moved != advance_) {
                error_ = "the real ports do not move together at switch " + std::to_string(k + 1);
                break;
            }
        }
    }
}

std::string PortSchedule::at(const EntryPoints& e, double t, Layout& L) {
    const auto P = static_cast<std::size_t>(ports_);
    switch_.set(switchTime_, t);
    switch_.setStatus(0);
    switch_.run(e.prtswtch, 0.0);
    if (switch_.status() < 0)
        return "SU55IF_PRTSWTCH refused the port layout (status " +
               std::to_string(switch_.status()) + ", its record is above)";
    for (int k = 0; k < 4; ++k) L.position[k] = switch_.get(positions_, static_cast<std::size_t>(k) + 1);

    for (int k = 0; k < 4; ++k) map_.set(mapPositions_, static_cast<std::size_t>(k) + 1, L.position[k]);
    map_.run(e.pcntmp, 0.0);
    L.portOf.assign(P, -1);
    for (std::size_t J = 0; J < P; ++J)
        for (int k = 0; k < 4; ++k)
            if (map_.get(connectionMap_, J * 4 + static_cast<std::size_t>(k) + 1) == 1.0) {
                if (L.portOf[J] >= 0) return "two real ports share port " + std::to_string(J + 1);
                L.portOf[J] = k;
            }
    for (int k = 0; k < 4; ++k) {
        const double p = L.position[k];
        if (!(p >= 1.0 && p <= static_cast<double>(ports_)) ||
            L.portOf[static_cast<std::size_t>(p) - 1] != k)
            return "the connection map does not place every real port";
    }

    zones_.set(positionsFirst_, 1, L.position[kDesorbent]);
    zones_.set(positionsFirst_, 2, L.position[kFeed]);
    zones_.set(positionsSecond_, 1, L.position[kExtract]);
    zones_.set(positionsSecond_, 2, L.position[kRaffinate]);
    zones_.setStatus(0);
    zones_.run(e.prtzn, 0.0);
    if (zones_.status() < 0)
        return "SU55IF_PRTZN refused the zones (status " + std::to_string(zones_.status()) + ")";
    // A flag of 0 marks a real port that has passed from the highest port
    // back to port 1 ahead of the desorbent, which started at port 1:
    // counted one loop further on, the ports keep their order
    // desorbent < extract < feed < raffinate < desorbent + ports.
    const double flag[4] = {zones_.get(zoneFlagsFirst_, 1), zones_.get(zoneFlagsSecond_, 1),
                            zones_.get(zoneFlagsFirst_, 2), zones_.get(zoneFlagsSecond_, 2)};
    double unwrapped[5];
    for (int k = 0; k < 4; ++k)
        unwrapped[k] = L.position[k] + static_cast<double>(ports_) * (1.0 - flag[k]);
    unwrapped[4] = L.position[kDesorbent] + static_cast<double>(ports_);
    for (int k = 0; k < 4; ++k)
        if (!(unwrapped[k] < unwrapped[k + 1]))
            return "the zone flags give the real ports out of order";
    L.zoneOf.assign(P, -1);
    for (std::size_t J = 0; J < P; ++J) {
        double place = static_cast<double>(J + 1);
        if (place < L.position[kDesorbent]) place += static_cast<double>(ports_);
        for (int z = 0; z < 4; ++z)
            if (place >= unwrapped[z] && place < unwrapped[z + 1]) L.zoneOf[J] = z;
    }

    record_.set(recordTime_, t);
    record_.run(e.actrec, 0.0);
    L.step = 0;
    for (std::size_t r = 0; r < P; ++r)
        if (record_.get(activeRecord_, r + 1) == 1.0) L.step = static_cast<int64_t>(r) + 1;
    if (L.step == 0) return "SU55IF_ACTREC marked no step of the cycle";
    return "";
}

}  // namespace morvane::sim
