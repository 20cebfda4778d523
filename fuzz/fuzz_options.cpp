// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the command line of morvane-sim (parseArguments and
// validate) on arbitrary argument vectors.
//
// The input is cut at zero bytes into at most 64 arguments of at most 256
// bytes each; the first is often a command (column, smb, scan, help).
// Options that reach the file system (--input) are left out, so that a run
// depends on its bytes alone.  The parser and the checks must return a
// message or success, never throw or fault; and a case they accept must
// have finite, positive derived quantities: the flows of every zone of a
// moving bed, their velocities and flow-rate ratios, as the solver will
// take them.
#include <morvane/sim/smb.h>

#include "options.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxArguments = 64;
constexpr std::size_t kMaxArgumentBytes = 256;

[[noreturn]] void fault(const char* what, const std::vector<std::string>& args) {
    std::fprintf(stderr, "fuzz options: %s; arguments:", what);
    for (const std::string& a : args) std::fprintf(stderr, " [%s]", a.c_str());
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    auto flush = [&]() {
        // No file names reach the parser: --input FILE and --input=FILE go.
        const bool input = current.rfind("--input", 0) == 0;
        if (!input && args.size() < kMaxArguments) args.push_back(current);
        current.clear();
        return input;
    };
    bool skipNext = false;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            if (skipNext) {
                current.clear();
                skipNext = false;
                continue;
            }
            const bool bare = current == "--input";
            if (flush() && bare) skipNext = true;
            continue;
        }
        if (current.size() < kMaxArgumentBytes) current.push_back(static_cast<char>(data[i]));
    }

    using namespace morvane::sim;
    Settings settings;
    std::string e;
    try {
        e = parseArguments(args, settings);
        if (e.empty()) e = validate(settings);
    } catch (...) {
        fault("an exception escaped parseArguments or validate", args);
    }
    if (!e.empty() || settings.help) return 0;
    if (settings.command == Command::Smb || settings.command == Command::Scan) {
        const SmbFlows f = smbFlows(settings.smb);
        for (int j = 0; j < 4; ++j) {
            if (!(std::isfinite(f.zone[j]) && f.zone[j] > 0.0)) fault("an accepted case has a zone flow out of range", args);
            if (!(std::isfinite(f.velocity[j]) && f.velocity[j] > 0.0)) fault("an accepted case has a velocity out of range", args);
            if (!std::isfinite(f.m[j])) fault("an accepted case has a flow-rate ratio out of range", args);
        }
    }
    return 0;
}
