// SPDX-License-Identifier: Apache-2.0
// The program: arguments, library, host link, the chosen problem, report.
#pragma once

namespace morvane::sim {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitBadArguments = 2, kExitIncomplete = 3 };

int runApplication(int argc, const char* const* argv);

}  // namespace morvane::sim
