// SPDX-License-Identifier: Apache-2.0
// Loading the Morvane library by path and resolving its entry points by
// their plain names, the way a modelling host does: dlopen/dlsym on Linux,
// LoadLibraryA/GetProcAddress on Windows.  Nothing here links the library.
#pragma once

#include <morvane/morvane.h>

#include <string>
#include <vector>

namespace morvane::sim {

class Library {
public:
    Library() = default;
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the file at `path`; on failure returns false and keeps the
    // loader's reason in error().
    bool load(const std::string& path);
    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // Address of an exported name, or null.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

// Folder of the running executable, ending in a separator ("" if unknown).
std::string executableFolder();

// The places where a host looks for the library, in order: the explicit
// path if given, then $MORVANE_LIBRARY, the program's folder (a
// program's: executableFolder(); a module's: its own), the library folder
// of an installed tree beside it, and last the bare file name (the
// system's own search).
std::vector<std::string> librarySearchPath(const std::string& explicitPath, const std::string& programFolder);
// The same beside the running executable.
std::vector<std::string> librarySearchPath(const std::string& explicitPath);

// Loads the library from the first of `places` that has it.  Every place
// that fails is appended to `tried` as "\n  place: reason".
bool loadFirst(Library& library, const std::vector<std::string>& places, std::string& tried);

// The library's entry points that the host calls.  Each is null until
// resolve() finds it.
struct EntryPoints {
    int32_t (*hxInitialize)(const DLLInitializationData*) = nullptr;
    MorvaneProcedure* siminfo = nullptr;
    MorvaneProcedure* gtrnmod = nullptr;
    MorvaneProcedure* spsolmod = nullptr;
    MorvaneProcedure* colMat = nullptr;
    MorvaneProcedure* prtswtch = nullptr;
    MorvaneProcedure* pcntmp = nullptr;
    MorvaneProcedure* prtzn = nullptr;
    MorvaneProcedure* actrec = nullptr;
    MorvaneProcedure* flxlmtre = nullptr;
    MorvaneProcedure* chrmPeak = nullptr;
    MorvaneProcedure* chrmSpec = nullptr;
    MorvaneProcedure* fraccalc = nullptr;
    MorvaneCorrelation* pfilmmtc = nullptr;

    void resolve(const Library& library);
};

}  // namespace morvane::sim
