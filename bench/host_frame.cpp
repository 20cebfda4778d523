// SPDX-License-Identifier: Apache-2.0
// Loading the library and laying out argument frames.
#include "host_frame.h"

#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

#ifndef MORVANE_LIBRARY_FILE
#error "MORVANE_LIBRARY_FILE must name the library file beside the benchmark"
#endif

namespace morvane::bench {

namespace {

// Loads the measured library once per process and turns a list of declared inputs and outputs into
// the flat arrays a procedure receives. The add methods of HostFrame only record values, counts
// and dimension entries; finish() then packs the values into 8-byte cells, computes the offsets
// and pads empty arrays. The accessors inputCell(), setReal() and outputData() read those offsets,
// so finish() has to come before them and before call().
std::string besideExecutable(const char* file) {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink writes no terminating zero, so the string is built from the returned length. If it
    // fails, exe stays empty, npos + 1 wraps to 0 below, and the bare file name is left for
    // dlopen's own search path.
    std::string exe = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    return exe.substr(0, exe.find_last_of('/') + 1) + file;
}

std::vector<unsigned char> cellsOf(const void* values, std::size_t count) {
    std::vector<unsigned char> bytes(count * 8);
    if (count) std::memcpy(bytes.data(), values, count * 8);
    return bytes;
}

}  // namespace

Library::Library() {
    const char* env = std::getenv("MORVANE_LIBRARY");
    // An empty MORVANE_LIBRARY counts as unset.
    path_ = env && *env ? env : besideExecutable(MORVANE_LIBRARY_FILE);
    // RTLD_NOW binds the library's function references at load, so an unresolved one fails here
    // and lazy binding does not add to a later call.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "unknown error";
    }
}

Library& Library::shared() {
    static Library* library = new Library();  // kept for the life of the process
    return *library;
}

void* Library::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

int HostFrame::real(double value) {
    inputSpecs_.push_back(cellsOf(&value, 1));
    return static_cast<int>(inputSpecs_.size());
}

int HostFrame::integer(int64_t value) {
    inputSpecs_.push_back(cellsOf(&value, 1));
    return static_cast<int>(inputSpecs_.size());
}

int HostFrame::realArray(const std::vector<double>& values, std::vector<int64_t> dims) {
    // Without explicit dims the array is one-dimensional: 16 values append the single entry 16.
    if (dims.empty()) dims.push_back(static_cast<int64_t>(values.size()));
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    inputSpecs_.push_back(cellsOf(values.data(), values.size()));
    return static_cast<int>(inputSpecs_.size());
}

int HostFrame::integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims) {
    if (dims.empty()) dims.push_back(static_cast<int64_t>(values.size()));
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    inputSpecs_.push_back(cellsOf(values.data(), values.size()));
    return static_cast<int>(inputSpecs_.size());
}

int HostFrame::output(std::size_t count, std::vector<int64_t> dims) {
    outputDims_.insert(outputDims_.end(), dims.begin(), dims.end());
    outputCounts_.push_back(count);
    return static_cast<int>(outputCounts_.size());
}

void HostFrame::derivatives(int64_t rows, int64_t cols) {
    rows_ = rows;
    cols_ = cols;
    // A side of zero or less gives no cells, but rows_ and cols_ keep the values passed in, and
    // the procedure sees those.
    const std::size_t cells =
        rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) : 0;
    derivatives_.assign(cells, 0.0);
}

void HostFrame::finish(bool zeroBasedOffsets) {
    const int64_t base = zeroBasedOffsets ? 0 : 1;
    base_ = base;
    inputs_.clear();
    inputOffsets_.clear();
    for (const auto& item : inputSpecs_) {
        // Offsets count 8-byte cells, not bytes. A 3-element array followed by a scalar gets
        // offsets 1 and 4 with base 1, or 0 and 3 with base 0.
        inputOffsets_.push_back(static_cast<int64_t>(inputs_.size() / 8) + base);
        inputs_.insert(inputs_.end(), item.begin(), item.end());
    }
    std::size_t position = 0;
    outputOffsets_.clear();
    outputStart_.clear();
    for (std::size_t count : outputCounts_) {
        outputStart_.push_back(position);
        outputOffsets_.push_back(static_cast<int64_t>(position) + base);
        position += count;
    }
    outputs_.assign(position, 0.0);
    // Taken before the padding below, so a frame without workspace reports length 0 although its
    // pointer is valid.
    workspaceLength_ = static_cast<int64_t>(workspace_.size());
    // Slots whose arrays are empty still get a valid address.
    if (inputs_.empty()) inputs_.resize(8);
    if (inputDims_.empty()) inputDims_.push_back(0);
    if (outputs_.empty()) outputs_.push_back(0.0);
    if (outputDims_.empty()) outputDims_.push_back(0);
    if (inputOffsets_.empty()) inputOffsets_.push_back(base);
    if (outputOffsets_.empty()) outputOffsets_.push_back(base);
    if (workspace_.empty()) workspace_.push_back(0.0);
    if (derivatives_.empty()) derivatives_.push_back(0.0);
}

unsigned char* HostFrame::inputCell(int k) {
    // Removes the base again before scaling to bytes: offset 4 with base 1 is byte 24.
    return inputs_.data() + (inputOffsets_[static_cast<std::size_t>(k - 1)] - base_) * 8;
}

void HostFrame::setReal(int k, double value, std::size_t i) {
    std::memcpy(inputCell(k) + (i - 1) * 8, &value, 8);
}

}  // namespace morvane::bench
