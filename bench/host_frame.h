// SPDX-License-Identifier: Apache-2.0
// The benchmark's host side: loading the library by path, resolving entry
// points by plain name, and building argument frames the way a modelling
// host lays them out.
//
// A HostFrame is built once, outside the timed loop: inputs and outputs are
// added in their declared order, then the arrays stay where they are and
// call() hands the fourteen slot addresses to the procedure, as a host does
// on every evaluation of its equations.  Unlike the test host there are no
// guard zones: the arrays are packed as a host packs them, so the measured
// memory traffic is the procedure's own.
#pragma once

#include <morvane/morvane.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace morvane::bench {

// Every host array starts on a 64-byte boundary.  Where two arrays sit
// relative to each other changes the speed of a block copy between them on
// some processors by more than an order of magnitude (docs/performance.md),
// so the frames fix the placement instead of leaving it to the heap.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::size_t kAlignment = 64;
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = (n * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
        void* p = std::aligned_alloc(kAlignment, bytes);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const CacheLineAllocator<U>&) const { return false; }
};
template <class T>
using HostArray = std::vector<T, CacheLineAllocator<T>>;

// The library under measurement: $MORVANE_LIBRARY, else the library file in
// the folder of the benchmark executable.  Loaded once, never unloaded.
class Library {
public:
    static Library& shared();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    void* symbol(const char* name) const;

private:
    Library();
    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
};

// Entry point by plain name, or null when the library does not export it.
inline MorvaneProcedure* procedure(const char* name) {
    return reinterpret_cast<MorvaneProcedure*>(Library::shared().symbol(name));
}
inline MorvaneCorrelation* correlation(const char* name) {
    return reinterpret_cast<MorvaneCorrelation*>(Library::shared().symbol(name));
}

// One use of a procedure with its own arrays.
class HostFrame {
public:
    // Inputs in declared order; each returns the input's number (1-based).
    // Array inputs append their dimension entries to inputDims.
    int real(double value);
    int integer(int64_t value);
    int realArray(const std::vector<double>& values, std::vector<int64_t> dims = {});
    int integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims = {});
    void inputDim(int64_t value) { inputDims_.push_back(value); }

    // An output of `count` doubles; its dimension entries go to outputDims.
    int output(std::size_t count, std::vector<int64_t> dims = {});
    void outputDim(int64_t value) { outputDims_.push_back(value); }

    void workspace(std::size_t length) { workspace_.assign(length, 0.0); }
    void derivatives(int64_t rows, int64_t cols);
    void callMode(double mode) { callMode_ = mode; }

    // Lays the arrays out; offsets count from 1 for the SU55IF_ procedures
    // and from 0 for the correlations.  Nothing moves after this.
    void finish(bool zeroBasedOffsets = false);

    void call(MorvaneProcedure* p) {
        p(inputs_.data(), inputDims_.data(), outputs_.data(), outputDims_.data(),
          inputOffsets_.data(), outputOffsets_.data(), &status_, nullptr, workspace_.data(),
          &workspaceLength_, derivatives_.data(), &rows_, &cols_, &callMode_);
    }
    // The same frame with another inputs array of the same layout: a host
    // that writes new input values between calls.
    void call(MorvaneProcedure* p, const void* inputs) {
        p(inputs, inputDims_.data(), outputs_.data(), outputDims_.data(), inputOffsets_.data(),
          outputOffsets_.data(), &status_, nullptr, workspace_.data(), &workspaceLength_,
          derivatives_.data(), &rows_, &cols_, &callMode_);
    }
    // ... and with other inputs and outputs arrays of the same layout: a host
    // that keeps the arrays of many uses of one procedure side by side.
    void call(MorvaneProcedure* p, const void* inputs, double* outputs) {
        p(inputs, inputDims_.data(), outputs, outputDims_.data(), inputOffsets_.data(),
          outputOffsets_.data(), &status_, nullptr, workspace_.data(), &workspaceLength_,
          derivatives_.data(), &rows_, &cols_, &callMode_);
    }
    void call(MorvaneCorrelation* p) {
        p(inputs_.data(), inputDims_.data(), outputs_.data(), outputDims_.data(),
          inputOffsets_.data(), outputOffsets_.data());
    }

    // Input k's first cell, output k's first element (1-based k).
    unsigned char* inputCell(int k);
    const HostArray<unsigned char>& inputBytes() const { return inputs_; }
    double* outputData(int k) { return outputs_.data() + outputStart_[static_cast<std::size_t>(k - 1)]; }
    void setReal(int k, double value, std::size_t i = 1);
    double* workspaceData() { return workspace_.data(); }
    std::size_t workspaceSize() const { return workspace_.size(); }
    int64_t status() const { return status_; }

private:
    std::vector<std::vector<unsigned char>> inputSpecs_;
    std::vector<std::size_t> outputCounts_;
    std::vector<std::size_t> outputStart_;

    HostArray<unsigned char> inputs_;
    HostArray<int64_t> inputDims_;
    HostArray<double> outputs_;
    HostArray<int64_t> outputDims_;
    HostArray<int64_t> inputOffsets_;
    HostArray<int64_t> outputOffsets_;
    int64_t status_ = 0;
    HostArray<double> workspace_;
    int64_t workspaceLength_ = 0;
    HostArray<double> derivatives_;
    int64_t rows_ = 0;
    int64_t cols_ = 0;
    double callMode_ = 0.0;
    int64_t base_ = 1;
};

}  // namespace morvane::bench
