// SPDX-License-Identifier: Apache-2.0
// The settings of a scan: a grid of operating points of the simulated
// moving bed, spanned by two parameters, each point run to its cyclic
// steady state.  Parsed with the other options (cases.cpp); the scan itself
// is in scan.h.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::sim {

// One axis of the grid: `count` values of the parameter `name` from `from`
// to `to`, both included, evenly spaced.  An empty name: the default axis.
struct ScanAxis {
    std::string name;
    double from = 0.0, to = 0.0;
    int64_t count = 0;

    // The i-th value (0-based); the last one is `to` exactly.
    double value(int64_t i) const;
};

struct ScanSettings {
    ScanAxis x, y;            // defaults: m2 and m3 around the separation region
    double m1 = 0.0, m4 = 0.0;  // fixed flow-rate ratios of zones I and IV
    bool m1Given = false, m4Given = false;
    int64_t threads = 0;      // per process; 0: the processors of the machine (or node share)
    int64_t stopAfter = 0;    // > 0: run at most this many points now, then stop as interrupted
    bool restart = false;     // discard the points an earlier scan left in the output folder
    bool mpi = false;         // insist on MPI (an error where it is not compiled in)
};

// The parameters an axis may span, "m1, m2, ..." for the help text.
std::string scanParameterList();

// Parses "NAME:FROM:TO:N" into `axis`; returns "" or what is wrong.
std::string parseScanAxis(const std::string& text, ScanAxis& axis);

}  // namespace morvane::sim
