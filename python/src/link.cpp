// SPDX-License-Identifier: Apache-2.0
// Loading the library for the Python module and linking it to the host
// once: the module is the host, and a Python process has one.
#include "link.h"

#include <morvane/sim/hostlink.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvane::python {

namespace {

// Keeps the library's messages and writes each finished one to the
// standard error stream.  Solvers on several threads may send at once, so
// the lines of an unfinished message are kept per thread.
class ModuleSink : public MessageSink {
public:
    void putLine(const char* line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_[std::this_thread::get_id()].emplace_back(line ? line : "");
    }
    void endMessage(int32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = pending_.find(std::this_thread::get_id());
        Message message;
        message.code = code;
        if (found != pending_.end()) {
            message.lines = std::move(found->second);
            pending_.erase(found);
        }
        const std::string tag = "morvane message " + sim::formatCode(code) + ":";
        if (message.lines.empty()) std::fprintf(stderr, "%s\n", tag.c_str());
        for (const std::string& l : message.lines) std::fprintf(stderr, "%s %s\n", tag.c_str(), l.c_str());
        std::fflush(stderr);
        messages_.push_back(std::move(message));
    }
    std::vector<Message> messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::thread::id, std::vector<std::string>> pending_;
    std::vector<Message> messages_;
};

std::mutex gMutex;
// Made once and never destroyed: the library holds the sink and the
// handler for the life of the process, and its code must stay mapped.
sim::Library* gLibrary = nullptr;
sim::EntryPoints* gEntries = nullptr;
ModuleSink* gSink = nullptr;

// The folder of this shared object, ending in a separator ("" if unknown).
std::string moduleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || !info.dli_fname) return "";
    std::filesystem::path file(info.dli_fname);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (!error) file = absolute;
    std::string folder = file.parent_path().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string normal(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

std::vector<std::string> searchPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return {explicitPath};
    std::vector<std::string> places;
    if (const char* env = std::getenv("MORVANE_LIBRARY"); env && *env) places.emplace_back(env);
    const std::string folder = moduleFolder();
    if (!folder.empty()) {
        places.push_back(folder + MORVANE_SONAME);
        places.push_back(normal(folder + "../../bin/" MORVANE_SONAME));
        places.push_back(normal(folder + "../../../" MORVANE_SONAME));
    }
    places.emplace_back(MORVANE_SONAME);
    return places;
}

const sim::EntryPoints& linkLibrary(const std::string& explicitPath) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gEntries) {
        if (!explicitPath.empty() && explicitPath != gLibrary->path())
            throw std::runtime_error("the Morvane library is already loaded from " + gLibrary->path() +
                                     "; a process links one library, so load() comes before the first solve");
        return *gEntries;
    }
    auto library = std::make_unique<sim::Library>();
    std::string tried;
    if (!sim::loadFirst(*library, searchPath(explicitPath), tried))
        throw std::runtime_error("cannot load the Morvane library; tried:" + tried +
                                 "\n(give its path with morvane.load(path) or $MORVANE_LIBRARY)");
    auto entries = std::make_unique<sim::EntryPoints>();
    entries->resolve(*library);
    if (!entries->hxInitialize)
        throw std::runtime_error(library->path() + " does not export HXInitialize");

    // The run information the library may ask for: a dynamic run integrated
    // by the BDF.  The module never moves the host's clock, since solvers on
    // several threads would share it.
    auto* options = new sim::HostOptions();
    options->solutionMode = sim::kSolutionModeImplicit;
    auto* sink = new ModuleSink();
    DLLInitializationData record{};
    if (!sim::linkHost(*entries, *sink, *options, record))
        throw std::runtime_error("HXInitialize of " + library->path() + " refused the host's record");
    gSink = sink;
    gLibrary = library.release();
    gEntries = entries.release();
    return *gEntries;
}

std::string linkedPath() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLibrary ? gLibrary->path() : std::string();
}

std::vector<Message> messages() {
    ModuleSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        sink = gSink;
    }
    return sink ? sink->messages() : std::vector<Message>{};
}

}  // namespace morvane::python
