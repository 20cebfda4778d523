// SPDX-License-Identifier: Apache-2.0
// The program: arguments, library, host link, and the chosen command
// (column, smb or scan; each in a file of its own).
#include "app.h"

#include "options.h"
#include "summary.h"
#include <morvane/sim/column.h>
#include <morvane/sim/hostlink.h>
#include <morvane/sim/library.h>
#include <morvane/sim/smb.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <ios>
#include <new>
#include <string>
#include <vector>

namespace morvane::sim {

namespace {

bool usesBdf(const Settings& s) {
    return (s.command == Command::Column ? s.column.numerics : s.smb.numerics).integrator ==
           IntegratorKind::Bdf;
}

int run(int argc, const char* const* argv) {
    Settings settings;
    if (std::string e = parseArguments(argc, argv, settings); !e.empty()) {
        std::fprintf(stderr, "morvane-sim: %s\n(run 'morvane-sim --help' for the options)\n", e.c_str());
        return kExitBadArguments;
    }
    if (settings.help) {
        std::fputs(usage().c_str(), stdout);
        return kExitOk;
    }
    if (std::string e = validate(settings); !e.empty()) {
        fail(e);
        return kExitBadArguments;
    }

    Library library;
    std::string tried;
    if (!loadFirst(library, librarySearchPath(settings.library), tried)) {
        std::fprintf(stderr, "morvane-sim: cannot load the Morvane library; tried:%s\n"
                             "(give its path with --library or $MORVANE_LIBRARY)\n",
                     tried.c_str());
        return kExitFailed;
    }
    EntryPoints entries;
    entries.resolve(library);
    std::vector<std::string> missing;
    if (!entries.hxInitialize) missing.emplace_back("HXInitialize");
    const auto more = settings.command == Command::Column ? missingForColumn(entries, settings.column)
                                                          : missingForSmb(entries, settings.smb);
    missing.insert(missing.end(), more.begin(), more.end());
    if (!missing.empty()) {
        std::string names;
        for (const std::string& n : missing) names += " " + n;
        std::fprintf(stderr, "morvane-sim: %s does not export what this problem needs:%s\n",
                     library.path().c_str(), names.c_str());
        return kExitFailed;
    }
    // The folder and the files of a single run, made sure of before it
    // computes anything (a scan checks its folder itself).
    if (settings.command == Command::Column || settings.command == Command::Smb ||
        settings.command == Command::Optimise) {
        const auto names = settings.command == Command::Column     ? columnOutputFiles(settings.column)
                           : settings.command == Command::Optimise ? optimiseOutputFiles()
                                                                   : smbOutputFiles(settings.smb);
        if (std::string e = prepareOutputs(settings.outputFolder, names); !e.empty()) {
            fail(e);
            return kExitFailed;
        }
    }

    // The host link: the library keeps the record's interface pointers, so
    // sink and handler live until the process ends.
    static HostSink sink(stdout);
    static HostOptions options;
    options.solutionMode = usesBdf(settings) ? kSolutionModeImplicit : kSolutionModeExplicit;
    DLLInitializationData record{};
    if (!linkHost(entries, sink, options, record)) {
        std::fprintf(stderr, "morvane-sim: HXInitialize refused the host's record\n");
        return kExitFailed;
    }
    // A scan's solvers run on many threads and never enter the host link.
    if (settings.command == Command::Scan) return runScanCommand(settings, library, entries);
    RunInfo runInfo(entries);
    runInfo.queryModes();
    if (settings.command == Command::Fit) return runFitCommand(settings, options, runInfo, sink, library, record, entries);
    if (settings.command == Command::Optimise)
        return runOptimiseCommand(settings, options, runInfo, sink, library, record, entries);
    return settings.command == Command::Smb
               ? runSmbCommand(settings, options, runInfo, sink, library, record, entries)
               : runColumnCommand(settings, options, runInfo, sink, library, record, entries);
}

}  // namespace

int runApplication(int argc, const char* const* argv) {
    // The last resort: whatever escapes the commands ends the program with
    // a message and the status of a failed run, never with an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fail("out of memory");
    } catch (const std::filesystem::filesystem_error& e) {
        fail(e.what());
    } catch (const std::ios_base::failure& e) {
        fail(std::string("input or output failed: ") + e.what());
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("stopped by an unexpected error");
    }
    return kExitFailed;
}

}  // namespace morvane::sim
