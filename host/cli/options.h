// SPDX-License-Identifier: Apache-2.0
// The command line of morvane-sim: the command, the problem it solves and
// where its files go, parsed from the arguments (and from input files).
#pragma once

#include <morvane/sim/fit.h>
#include <morvane/sim/optimise.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/scan.h>

#include <string>
#include <vector>

namespace morvane::sim {

enum class Command { Column, Smb, Scan, Fit, Help, Optimise };

struct Settings {
    Command command = Command::Column;
    ColumnCase column;
    SmbCase smb;
    ScanSettings scan;                // scan: the grid over the smb case
    // fit: the model is `column`; the runs, each a data file with the
    // options given after it ("--name=value"), which set its conditions.
    struct FitData {
        std::string path;
        std::vector<std::string> options;
    };
    FitCase fit;
    std::vector<FitData> fitData;
    // optimise: the programme over the smb case's operating point.
    OptimiseSettings optimise;
    std::string outputFolder = "morvane-out";
    std::string library;              // explicit library path
    bool progress = true;
    bool help = false;
    // The options as they were applied, "--name=value" in order (the
    // settings of a scan are known by them).
    std::vector<std::string> given;
};

// Parses argv[1..argc-1].  Returns "" on success, else a message for the
// user (the caller adds the program name and exits non-zero).
std::string parseArguments(int argc, const char* const* argv, Settings& settings);
std::string parseArguments(const std::vector<std::string>& args, Settings& settings);

// The options of a scan as given that change its points' results (those
// that say where and how it runs, and the report's target, do not): with
// the case, they identify the scan.
std::vector<std::string> pointOptions(const Settings& settings);

// Checks the problem of the chosen command: "" or the message, which names
// the option ("--length must be positive (got 0)").
std::string validate(const Settings& settings);

// Full usage text.
std::string usage();

}  // namespace morvane::sim
