// SPDX-License-Identifier: Apache-2.0
// The program: arguments, library, host link, the chosen problem, report.
#pragma once

namespace morvane::sim {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitBadArguments = 2, kExitIncomplete = 3 };

int runApplication(int argc, const char* const* argv);

struct Settings;
class Library;
struct EntryPoints;

// The scan command: the points still missing from the output folder run on
// the threads of this process and, under MPI, of every rank; rank 0 writes
// each result as it arrives, then the map and the summary.  Returns the
// exit status.
int runScanCommand(const Settings& settings, const Library& library, const EntryPoints& entries);

}  // namespace morvane::sim
