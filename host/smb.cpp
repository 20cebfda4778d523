// The simulated moving bed.
//
// The loop has one port at the inlet of each column, numbered along the
// flow.  Each switch interval the host asks the library where the real
// ports stand (SU55IF_PRTSWTCH), turns the positions into the port-by-port
// connection map (SU55IF_PCNTMP), finds the zone of every column from the
// zone flags (SU55IF_PRTZN) and the step of the cycle from the active record
// (SU55IF_ACTREC).  Between switches every column is a finite-volume column
// (FvColumn, convection by SU55IF_FLXLMTRE) fed by the node at its inlet,
// where the stream from the column before it meets the inlet real port or
// loses the outlet one.
#include "smb.h"

#include "model.h"
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvane::sim {

std::vector<std::string> missingForSmb(const EntryPoints& e) {
    std::vector<std::string> missing;
    if (!e.flxlmtre) missing.emplace_back("SU55IF_FLXLMTRE");
    if (!e.prtswtch) missing.emplace_back("SU55IF_PRTSWTCH");
    if (!e.pcntmp) missing.emplace_back("SU55IF_PCNTMP");
    if (!e.prtzn) missing.emplace_back("SU55IF_PRTZN");
    if (!e.actrec) missing.emplace_back("SU55IF_ACTREC");
    if (!e.fraccalc) missing.emplace_back("SU55IF_FRACCALC");
    return missing;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

double columnVolume(const SmbCase& m) { return 0.25 * kPi * m.diameter * m.diameter * m.length; }

}  // namespace

SmbFlows smbFlows(const SmbCase& m) {
    SmbFlows f{};
    const double V = columnVolume(m), eps = m.porosity, ts = m.switchTime;
    if (m.mValues.size() == 4) {
        for (int j = 0; j < 4; ++j) f.zone[j] = (m.mValues[j] * V * (1.0 - eps) + V * eps) / ts;
        f.extract = f.zone[0] - f.zone[1];
        f.feed = f.zone[2] - f.zone[1];
        f.raffinate = f.zone[2] - f.zone[3];
        f.desorbent = f.zone[0] - f.zone[3];
    } else {
        f.desorbent = m.flowDesorbent;
        f.extract = m.flowExtract;
        f.feed = m.flowFeed;
        f.raffinate = m.flowRaffinate;
        f.zone[0] = m.flowZone1;
        f.zone[1] = f.zone[0] - f.extract;
        f.zone[2] = f.zone[1] + f.feed;
        f.zone[3] = f.zone[2] - f.raffinate;
    }
    const double area = 0.25 * kPi * m.diameter * m.diameter;
    for (int j = 0; j < 4; ++j) {
        // Flow-rate ratio of the zone: net fluid flow over the solid flow of
        // the equivalent true moving bed.
        f.m[j] = (f.zone[j] * ts - V * eps) / (V * (1.0 - eps));
        f.velocity[j] = f.zone[j] / (area * eps);
    }
    return f;
}

TriangleCheck triangleCheck(const SmbCase& m, const SmbFlows& f) {
    const double KA = m.henry[0], KB = m.henry[1];
    const std::string& A = m.names[0];
    const std::string& B = m.names[1];
    TriangleCheck t;
    t.constraints = {
        {"m1 > KA", f.m[0], KA, f.m[0] > KA,
         A + " is not desorbed in zone I; it is carried round into zone IV and the raffinate"},
        {"m2 > KB", f.m[1], KB, f.m[1] > KB,
         B + " is not desorbed in zone II; it stays with the solid and reaches the extract"},
        {"m3 < KA", f.m[2], KA, f.m[2] < KA,
         A + " is not held in zone III; it breaks through into the raffinate"},
        {"m4 < KB", f.m[3], KB, f.m[3] < KB,
         B + " is not held in zone IV; it is carried round into zone I and the extract"},
    };
    for (const auto& c : t.constraints) t.inside = t.inside && c.holds;
    return t;
}

namespace {

using Clock = std::chrono::steady_clock;

// The library calls that describe the loop in one switch interval.
class PortLogic {
public:
    PortLogic(const EntryPoints& e, int64_t ports, const std::vector<int64_t>& initial,
              double switchTime)
        : e_(e), ports_(ports), initial_(initial) {
        const auto M = static_cast<int64_t>(initial.size());
        // SU55IF_PRTSWTCH: port count, initial positions, time, switch
        // interval, hold flag -> current positions.
        switch_.integerInput(ports);
        switch_.integerArray(initial, {M});
        switch_.realInput();
        switch_.realInput(switchTime);
        switch_.integerInput(0);
        switch_.output(initial.size(), {M});
        // SU55IF_PCNTMP: positions -> connection map (real port fastest).
        map_.realArray(initial.size(), {M});
        map_.output(initial.size() * static_cast<std::size_t>(ports), {M, ports});
        // SU55IF_PRTZN: inlets (desorbent, feed) are the first group, outlets
        // (extract, raffinate) the second.
        for (int k = 0; k < 4; ++k) zones_.realArray(2, {2});
        zones_.setReal(1, static_cast<double>(initial[kDesorbent]), 1);
        zones_.setReal(1, static_cast<double>(initial[kFeed]), 2);
        zones_.setReal(3, static_cast<double>(initial[kExtract]), 1);
        zones_.setReal(3, static_cast<double>(initial[kRaffinate]), 2);
        zones_.output(2, {2});
        zones_.output(2, {2});
        // SU55IF_ACTREC: step count, time, switch interval, hold flag ->
        // one record per step of the cycle.
        record_.integerInput(ports);
        record_.realInput();
        record_.realInput(switchTime);
        record_.integerInput(0);
        record_.output(static_cast<std::size_t>(ports), {ports});
    }

    struct Layout {
        double position[4];              // port of each real port
        std::vector<int> portOf;         // per port (0-based): real port there, or -1
        std::vector<int> zoneOf;         // per column (0-based): zone 0..3
        int64_t step = 0;                // step of the cycle, 1..ports
    };

    // The layout at time t (inside a switch interval).
    std::string at(double t, Layout& L) {
        const std::size_t P = static_cast<std::size_t>(ports_);
        switch_.setReal(3, t);
        switch_.setStatus(0);
        switch_.run(e_.prtswtch, 0.0);
        if (switch_.status() < 0)
            return "SU55IF_PRTSWTCH refused the port layout (status " +
                   std::to_string(switch_.status()) + ", its record is above)";
        for (int k = 0; k < 4; ++k) L.position[k] = switch_.out(1, static_cast<std::size_t>(k) + 1);

        for (int k = 0; k < 4; ++k) map_.setReal(1, L.position[k], static_cast<std::size_t>(k) + 1);
        map_.run(e_.pcntmp, 0.0);
        L.portOf.assign(P, -1);
        for (std::size_t J = 0; J < P; ++J)
            for (int k = 0; k < 4; ++k)
                if (map_.out(1, J * 4 + static_cast<std::size_t>(k) + 1) == 1.0) {
                    if (L.portOf[J] >= 0) return "two real ports share port " + std::to_string(J + 1);
                    L.portOf[J] = k;
                }
        for (int k = 0; k < 4; ++k) {
            const double p = L.position[k];
            if (!(p >= 1.0 && p <= static_cast<double>(ports_)) ||
                L.portOf[static_cast<std::size_t>(p) - 1] != k)
                return "the connection map does not place every real port";
        }

        zones_.setReal(2, L.position[kDesorbent], 1);
        zones_.setReal(2, L.position[kFeed], 2);
        zones_.setReal(4, L.position[kExtract], 1);
        zones_.setReal(4, L.position[kRaffinate], 2);
        zones_.setStatus(0);
        zones_.run(e_.prtzn, 0.0);
        if (zones_.status() < 0)
            return "SU55IF_PRTZN refused the zones (status " + std::to_string(zones_.status()) + ")";
        // A flag of 0 marks a real port that has passed from the highest port
        // back to port 1 ahead of the desorbent, which started at port 1:
        // counted one loop further on, the ports keep their order
        // desorbent < extract < feed < raffinate < desorbent + ports.
        const double flag[4] = {zones_.out(1, 1), zones_.out(2, 1), zones_.out(1, 2), zones_.out(2, 2)};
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

        record_.setReal(2, t);
        record_.run(e_.actrec, 0.0);
        L.step = 0;
        for (std::size_t r = 0; r < P; ++r)
            if (record_.out(1, r + 1) == 1.0) L.step = static_cast<int64_t>(r) + 1;
        if (L.step == 0) return "SU55IF_ACTREC marked no step of the cycle";
        return "";
    }

private:
    const EntryPoints& e_;
    int64_t ports_;
    std::vector<int64_t> initial_;
    ProcedureCall switch_, map_, zones_, record_;
};

}  // namespace

SmbResult solveSmb(const SmbCase& m, HostContext& host) {
    SmbResult R;
    const EntryPoints& e = host.entries;
    const auto start = Clock::now();
    R.flows = smbFlows(m);
    R.triangle = triangleCheck(m, R.flows);
    R.columnVolume = columnVolume(m);
    R.area = 0.25 * kPi * m.diameter * m.diameter;
    const SmbFlows& f = R.flows;
    for (double q : f.zone)
        if (!(q > 0.0)) {
            R.error = "every zone needs a positive flow";
            return R;
        }

    int64_t ports = 0;
    for (int64_t n : m.layout) ports += n;
    const std::vector<int64_t> initial{1, 1 + m.layout[0], 1 + m.layout[0] + m.layout[1],
                                       1 + m.layout[0] + m.layout[1] + m.layout[2]};
    PortLogic logic(e, ports, initial, m.switchTime);

    const double F = (1.0 - m.porosity) / m.porosity;
    const double maxFeed = std::max(m.feed[0], m.feed[1]);
    FvColumn::Parameters p{m.length, m.dispersion, F, m.henry, {}, m.cells, m.scheme, 1e-10 * maxFeed};
    FvColumn column(e.flxlmtre, p);
    const std::size_t S = column.stateSize(), N = static_cast<std::size_t>(m.cells);
    const auto P = static_cast<std::size_t>(ports);

    // One step for every switch interval, from the fastest zone.
    double fastest = 0.0;
    for (double u : f.velocity) fastest = std::max(fastest, u);
    const double stable = m.cfl / column.stiffness(fastest);
    const double stepCount = std::ceil(m.switchTime / stable);
    if (!(stepCount * static_cast<double>(P * S) <= 1e9)) {
        R.error = "one switch interval would take " + fmt("%.3g", stepCount) + " steps of " +
                  std::to_string(P * S) + " unknowns, too long a run; use fewer cells or a "
                  "shorter --switch-time";
        return R;
    }
    R.stepsPerSwitch = static_cast<int64_t>(stepCount);
    const double dt = m.switchTime / static_cast<double>(R.stepsPerSwitch);
    R.dt = dt;
    host.options.communicationInterval = dt;
    host.runInfo.resetIntervals();
    const int64_t historyStride = std::max<int64_t>(1, R.stepsPerSwitch / 50);

    std::vector<double> y(P * S, 0.0), cycleStartState(P * S, 0.0);
    std::vector<double> out(P * 2), inlet(2), flow(P), velocity(P), inflow(P), withdrawn(P),
        inflowConc(P * 2);
    SspRk3 rk;
    Progress progress("smb", host.progress);
    const int64_t targetCycles = m.cycles > 0 ? m.cycles : m.maxCycles;

    SmbCycle cycle;
    std::vector<double> inventoryStart(2, 0.0);
    auto inventoryOf = [&](const std::vector<double>& state, double* amount) {
        amount[0] = amount[1] = 0.0;
        double a[2];
        for (std::size_t j = 0; j < P; ++j) {
            column.inventory(state.data() + j * S, m.porosity, a);
            amount[0] += a[0] * R.area;
            amount[1] += a[1] * R.area;
        }
    };
    PortLogic::Layout L;
    std::size_t extractFrom = 0, raffinateFrom = 0;
    int64_t cyclesDone = 0;

    for (int64_t k = 0;; ++k) {
        // The layout of this switch interval, asked for at its middle so that
        // no rounding of time / interval can land on the wrong side of a switch.
        const double t0 = static_cast<double>(k) * m.switchTime;
        if (std::string err = logic.at(t0 + 0.5 * m.switchTime, L); !err.empty()) {
            R.error = err;
            return R;
        }
        if (L.step == 1) {
            cycle = SmbCycle{};
            cycle.cycle = cyclesDone + 1;
            inventoryOf(y, inventoryStart.data());
        }
        for (std::size_t j = 0; j < P; ++j) {
            flow[j] = f.zone[L.zoneOf[j]];
            velocity[j] = f.velocity[L.zoneOf[j]];
            inflow[j] = 0.0;
            inflowConc[2 * j] = inflowConc[2 * j + 1] = 0.0;
            const int rp = L.portOf[j];
            if (rp == kDesorbent) inflow[j] = f.desorbent;
            if (rp == kFeed) {
                inflow[j] = f.feed;
                inflowConc[2 * j] = m.feed[0];
                inflowConc[2 * j + 1] = m.feed[1];
            }
            const std::size_t up = (j + P - 1) % P;
            if (rp == kExtract) extractFrom = up;
            if (rp == kRaffinate) raffinateFrom = up;
            // Node balance at the inlet of column j.
            withdrawn[j] = rp == kExtract ? f.extract : rp == kRaffinate ? f.raffinate : 0.0;
            const double net = f.zone[L.zoneOf[up]] + inflow[j] - withdrawn[j];
            if (std::fabs(net - flow[j]) > 1e-9 * flow[j]) {
                R.error = "the flows do not balance at port " + std::to_string(j + 1);
                return R;
            }
        }

        for (int64_t s = 0; s < R.stepsPerSwitch; ++s) {
            const double t = t0 + static_cast<double>(s) * dt;
            host.options.time = t;
            host.runInfo.sample();
            rk.step(y, dt, [&](int stage, const double* ys, double* dy) {
                for (std::size_t j = 0; j < P; ++j) column.outlet(ys + j * S, &out[2 * j]);
                for (std::size_t j = 0; j < P; ++j) {
                    const std::size_t up = (j + P - 1) % P;
                    // What arrives from column up, less what an outlet port
                    // draws off, mixed with what an inlet port brings.
                    for (int c = 0; c < 2; ++c)
                        inlet[c] = ((flow[up] - withdrawn[j]) * out[2 * up + c] +
                                    inflow[j] * inflowConc[2 * j + c]) / flow[j];
                    column.rhs(ys + j * S, velocity[j], inlet.data(), dy + j * S);
                }
                // Products and feed, integrated with the weights of the scheme
                // so that the cycle's mass balance closes to rounding.
                const double w = SspRk3::kWeights[stage] * dt;
                for (int c = 0; c < 2; ++c) {
                    cycle.extractAmount[c] += w * f.extract * out[2 * extractFrom + c];
                    cycle.raffinateAmount[c] += w * f.raffinate * out[2 * raffinateFrom + c];
                    cycle.fed[c] += w * f.feed * m.feed[c];
                }
                if (stage == 0 && s % historyStride == 0) {
                    R.historyTime.push_back(t);
                    for (int c = 0; c < 2; ++c) {
                        R.extractHistory[c].push_back(out[2 * extractFrom + c]);
                        R.raffinateHistory[c].push_back(out[2 * raffinateFrom + c]);
                    }
                }
            });
        }
        ++R.switches;
        for (double v : y)
            if (!std::isfinite(v) || std::fabs(v) > 1e3 * maxFeed) {
                R.error = "the run became unstable in switch " + std::to_string(R.switches) +
                          "; take a smaller --cfl";
                return R;
            }

        if (L.step != ports) continue;
        // End of a cycle.
        ++cyclesDone;
        double inventoryEnd[2];
        inventoryOf(y, inventoryEnd);
        const std::vector<double> ext = fractionsOf(e, {cycle.extractAmount[0], cycle.extractAmount[1]});
        const std::vector<double> raf = fractionsOf(e, {cycle.raffinateAmount[0], cycle.raffinateAmount[1]});
        cycle.extractPurity = ext[0];
        cycle.raffinatePurity = raf[1];
        cycle.extractRecovery = cycle.fed[0] > 0.0 ? cycle.extractAmount[0] / cycle.fed[0] : 0.0;
        cycle.raffinateRecovery = cycle.fed[1] > 0.0 ? cycle.raffinateAmount[1] / cycle.fed[1] : 0.0;
        cycle.balanceError = cycle.productClosure = 0.0;
        for (int c = 0; c < 2; ++c) {
            cycle.inventoryChange[c] = inventoryEnd[c] - inventoryStart[c];
            if (!(cycle.fed[c] > 0.0)) continue;
            const double products = cycle.extractAmount[c] + cycle.raffinateAmount[c];
            const double balance = (cycle.fed[c] - products - cycle.inventoryChange[c]) / cycle.fed[c];
            const double closure = products / cycle.fed[c] - 1.0;
            if (std::fabs(balance) > std::fabs(cycle.balanceError)) cycle.balanceError = balance;
            if (std::fabs(closure) > std::fabs(cycle.productClosure)) cycle.productClosure = closure;
        }
        double change = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i) change = std::max(change, std::fabs(y[i] - cycleStartState[i]));
        cycle.change = change / maxFeed;
        cycleStartState = y;
        R.cycles.push_back(cycle);

        if (!R.steady && cyclesDone >= 2 && cycle.change < m.cssTolerance) {
            R.steady = true;
            R.steadyCycle = cyclesDone;
        }
        progress.update(static_cast<double>(cyclesDone) / static_cast<double>(targetCycles),
                        "cycle " + std::to_string(cyclesDone) + ", change " + fmt("%.2e", cycle.change));
        if (m.cycles > 0 ? cyclesDone >= m.cycles : (R.steady || cyclesDone >= m.maxCycles)) break;
    }
    progress.finish();
    R.runInfo = host.runInfo.describe(dt);

    // Axial profile at the end of the last cycle, from the desorbent inlet
    // along the flow, with the ports as they stood in the last interval.
    R.lastPositions.assign(L.position, L.position + 4);
    const auto first = static_cast<std::size_t>(L.position[kDesorbent]) - 1;
    for (std::size_t step = 0; step < P; ++step) {
        const std::size_t j = (first + step) % P;
        for (std::size_t i = 0; i < N; ++i) {
            R.profileZ.push_back((static_cast<double>(step) + (static_cast<double>(i) + 0.5) / static_cast<double>(N)) * m.length);
            R.profileColumn.push_back(static_cast<double>(j + 1));
            for (int c = 0; c < 2; ++c) R.profile[c].push_back(y[j * S + static_cast<std::size_t>(c) * N + i]);
        }
    }
    for (int k = 0; k < 4; ++k) {
        const double offset = std::fmod(L.position[k] - L.position[kDesorbent] + static_cast<double>(ports),
                                        static_cast<double>(ports));
        R.portPlace[k] = offset * m.length;
    }
    R.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return R;
}

}  // namespace morvane::sim
