// The column problem: a rectangular pulse through one packed column with
// linear isotherms, by finite volumes and, on request, by orthogonal
// collocation on finite elements; checked against the analytic first
// moment.
#pragma once

#include "cases.h"
#include "hostlink.h"
#include "library.h"

#include <string>
#include <vector>

namespace morvane::sim {

// What a problem needs from the host around it.
struct HostContext {
    const EntryPoints& entries;
    HostOptions& options;
    RunInfo& runInfo;
    bool progress;
};

struct PeakReport {
    std::string name;
    double analyticMoment = 0;   // (L / u)(1 + F K) + tp / 2
    double moment = 0;           // first moment of the simulated outlet
    double relativeError = 0;    // (moment - analytic) / analytic
    double recovery = 0;         // eluted / injected
    double peakTime = 0, peakHeight = 0;
    double windowStart = 0, windowEnd = 0;
    std::vector<double> fraction;  // composition of the fraction in the window
};

struct ColumnRun {
    std::string method, detail;
    double dt = 0;
    int64_t steps = 0;
    double seconds = 0;  // wall-clock time
    std::string runInfo; // what SU55IF_SIMINFO said during the run
    std::vector<double> times;
    std::vector<std::vector<double>> outlet;  // per component
    std::vector<PeakReport> peaks;
};

struct ColumnResult {
    std::string error;   // non-empty: the run failed
    double phaseRatio = 0;
    double filmCoefficient = 0;  // m/s, from PFILMMTC (ldf)
    std::vector<double> filmRate;  // 3 kf / rp, 1/s
    double endTime = 0;
    std::vector<double> thresholds;
    std::vector<ColumnRun> runs;  // finite volumes first, then collocation
};

// Names of the procedures the column problem calls that the library lacks.
std::vector<std::string> missingForColumn(const EntryPoints& e, const ColumnCase& c);

ColumnResult solveColumn(const ColumnCase& c, HostContext& host);

}  // namespace morvane::sim
