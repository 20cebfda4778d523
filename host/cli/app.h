// SPDX-License-Identifier: Apache-2.0
// The program: arguments, library, host link, the chosen problem, report.
#pragma once

#include <morvane/sim/hostlink.h>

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

// The column and smb commands: one problem solved through the host link,
// its summary printed and its files written.  `options` and `info` are
// the host's side of the link, `sink` what received the library's
// messages, `record` what HXInitialize accepted.  Return the exit status.
int runColumnCommand(const Settings& settings, HostOptions& options, RunInfo& info, const HostSink& sink,
                     const Library& library, const DLLInitializationData& record, const EntryPoints& entries);
int runSmbCommand(const Settings& settings, HostOptions& options, RunInfo& info, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record, const EntryPoints& entries);
// The fit command: the measured runs read, the parameters fitted, the
// summary printed and the files written.
int runFitCommand(const Settings& settings, HostOptions& options, RunInfo& info, const HostSink& sink,
                  const Library& library, const DLLInitializationData& record, const EntryPoints& entries);
// The optimise command: the optimum of the smb case's operating point,
// its summary, the iterations' file and the check run; as runSmbCommand.
int runOptimiseCommand(const Settings& settings, HostOptions& options, RunInfo& info, const HostSink& sink,
                       const Library& library, const DLLInitializationData& record, const EntryPoints& entries);

}  // namespace morvane::sim
