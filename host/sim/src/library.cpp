// SPDX-License-Identifier: Apache-2.0
// Library loading: the only file with platform calls besides the terminal
// test of the progress display.
#include <morvane/sim/library.h>

#include <cstdlib>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef MORVANE_LIBRARY_FILE
#if defined(_WIN32)
#define MORVANE_LIBRARY_FILE "morvane.dll"
#else
#define MORVANE_LIBRARY_FILE "libmorvane.so"
#endif
#endif

// Path from the folder of an installed executable to the installed library
// folder ("../lib" on most Linux trees; the DLL sits beside the executable).
#ifndef MORVANE_INSTALLED_LIBRARY_FOLDER
#define MORVANE_INSTALLED_LIBRARY_FOLDER "../lib"
#endif

namespace morvane::sim {

// Unloading here leaves dangling every address that symbol() handed out, so a Library must outlive
// the EntryPoints resolved from it.
Library::~Library() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

// Returns whether a handle was obtained. The path is kept even on failure, and error_ then holds
// the loader's reason, which loadFirst collects.
bool Library::load(const std::string& path) {
    path_ = path;
    error_.clear();
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!handle_) error_ = "LoadLibraryA failed with error " + std::to_string(GetLastError());
#else
    // RTLD_NOW makes unresolved references fail here, where they can be reported, rather than at a
    // later call; RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded
    // afterwards.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Reading dlerror also clears it, so it is called once and the pointer tested, as it may
        // be null.
        const char* why = dlerror();
        error_ = why ? why : "dlopen failed";
    }
#endif
    return handle_ != nullptr;
}

// Null means either that no library is loaded or that the name is not exported.
void* Library::symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

// The result keeps its trailing separator; it is empty when the path cannot be read or fills the
// buffer.
std::string executableFolder() {
    std::string exe;
#if defined(_WIN32)
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "";
    exe.assign(buffer, n);
#else
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a completely filled buffer counts as a
    // failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return "";
    exe.assign(buffer, static_cast<std::size_t>(n));
#endif
    const std::size_t slash = exe.find_last_of("\\/");
    // "/opt/bin/sim" has its last slash at index 8, and the first 9 characters give "/opt/bin/".
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::vector<std::string> librarySearchPath(const std::string& explicitPath) {
    return librarySearchPath(explicitPath, executableFolder());
}

// An explicit path is the sole candidate, so a mistyped one fails instead of loading another
// library. Otherwise the order is the environment variable, the program's folder, the installed
// folder, then the bare name.
std::vector<std::string> librarySearchPath(const std::string& explicitPath, const std::string& programFolder) {
    if (!explicitPath.empty()) return {explicitPath};
    std::vector<std::string> places;
    if (const char* env = std::getenv("MORVANE_LIBRARY"); env && *env) places.emplace_back(env);
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    if (!folder.empty()) {
        places.push_back(folder + MORVANE_LIBRARY_FILE);
        // Normalised as text, without touching the disk: "/opt/bin/../lib/libmorvane.so" becomes
        // "/opt/lib/libmorvane.so".
        places.push_back(std::filesystem::path(folder + MORVANE_INSTALLED_LIBRARY_FOLDER "/" MORVANE_LIBRARY_FILE)
                             .lexically_normal()
                             .string());
    }
    // Without a folder, the name is left to the system loader's own search.
    places.emplace_back(MORVANE_LIBRARY_FILE);
    return places;
}

// Stops at the first success. Failures are appended to `tried`, which is not cleared first.
bool loadFirst(Library& library, const std::vector<std::string>& places, std::string& tried) {
    for (const std::string& place : places) {
        if (library.load(place)) return true;
        tried += "\n  " + place + ": " + library.error();
    }
    return false;
}

namespace {
template <class F>
void find(const Library& library, F*& entry, const char* name) {
    // Function and object pointers share a size on every platform the host
    // runs on; the loaders hand back untyped addresses.
    entry = reinterpret_cast<F*>(library.symbol(name));
}
}  // namespace

// A name the library lacks leaves its pointer null without an error, so test an entry before
// calling it.
void EntryPoints::resolve(const Library& library) {
    hxInitialize = reinterpret_cast<int32_t (*)(const DLLInitializationData*)>(
        library.symbol("HXInitialize"));
    find(library, siminfo, "SU55IF_SIMINFO");
    find(library, gtrnmod, "SU55IF_GTRNMOD");
    find(library, spsolmod, "SU55IF_SPSOLMOD");
    find(library, colMat, "SU55IF_COL_MAT");
    find(library, prtswtch, "SU55IF_PRTSWTCH");
    find(library, pcntmp, "SU55IF_PCNTMP");
    find(library, prtzn, "SU55IF_PRTZN");
    find(library, actrec, "SU55IF_ACTREC");
    find(library, flxlmtre, "SU55IF_FLXLMTRE");
    find(library, chrmPeak, "SU55IF_CHRM_PEAK");
    find(library, chrmSpec, "SU55IF_CHRM_SPEC");
    find(library, fraccalc, "SU55IF_FRACCALC");
    find(library, pfilmmtc, "PFILMMTC");
}

}  // namespace morvane::sim
