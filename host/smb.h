// The simulated moving bed: four zones on a loop of columns, the four real
// ports (desorbent, extract, feed, raffinate) moving one column along the
// flow at every switch; run switch after switch to cyclic steady state.
#pragma once

#include "cases.h"
#include "column.h"

#include <string>
#include <vector>

namespace morvane::sim {

// Real ports in the order the host declares them to SU55IF_PRTSWTCH.
enum RealPort { kDesorbent = 0, kExtract = 1, kFeed = 2, kRaffinate = 3 };

struct SmbFlows {
    double zone[4];       // m3/s in zones I..IV
    double desorbent, extract, feed, raffinate;
    double m[4];          // flow-rate ratios of the zones
    double velocity[4];   // interstitial, m/s
};

// The linear triangle theory: complete separation needs
// m1 > KA, KB < m2 < m3 < KA and m4 < KB.
struct TriangleCheck {
    struct Constraint {
        std::string text;         // e.g. "m2 > KB"
        double value, bound;
        bool holds;
        std::string consequence;  // what happens when it is broken
    };
    std::vector<Constraint> constraints;
    bool inside = true;
};

struct SmbCycle {
    int64_t cycle = 0;
    double extractPurity = 0, raffinatePurity = 0;        // SU55IF_FRACCALC
    double extractRecovery = 0, raffinateRecovery = 0;
    double extractAmount[2] = {0, 0}, raffinateAmount[2] = {0, 0}, fed[2] = {0, 0};
    double inventoryChange[2] = {0, 0};
    double balanceError = 0;   // (fed - products - accumulation) / fed, worst component
    double productClosure = 0; // products / fed - 1, worst component
    double change = 0;         // profile change over the cycle / feed (CSS measure)
};

struct SmbResult {
    std::string error;
    SmbFlows flows{};
    TriangleCheck triangle;
    double columnVolume = 0, area = 0;
    double dt = 0;
    int64_t stepsPerSwitch = 0, switches = 0;
    double seconds = 0;
    std::string runInfo;  // what SU55IF_SIMINFO said during the run
    std::vector<SmbCycle> cycles;
    bool steady = false;
    int64_t steadyCycle = 0;
    // Product histories: time and the concentrations in extract and raffinate.
    std::vector<double> historyTime;
    std::vector<double> extractHistory[2], raffinateHistory[2];
    // Axial profile at the end of the last cycle, along the loop from the
    // desorbent inlet, with the real ports' places on that axis.
    std::vector<double> profileZ, profile[2];
    std::vector<double> profileColumn;  // column number (1-based port of its inlet)
    double portPlace[4] = {0, 0, 0, 0};
    std::vector<double> lastPositions;  // SU55IF_PRTSWTCH, last switch interval
};

std::vector<std::string> missingForSmb(const EntryPoints& e);

// Flows and m-values of the case (from the flows or from --m).
SmbFlows smbFlows(const SmbCase& m);
TriangleCheck triangleCheck(const SmbCase& m, const SmbFlows& flows);

SmbResult solveSmb(const SmbCase& m, HostContext& host);

}  // namespace morvane::sim
