/*
 * Lays a procedure's arguments end to end in flat arrays. Each declaration records the next free
 * cell as a 1-based offset, then grows the array, so the order of declarations fixes both the
 * returned numbers and the layout. Setters and calls later find values through those offsets.
 */
#include "frame.h"

namespace morvane::sim {

int ProcedureCall::realInput(double value) {
    inputOffsets_.push_back(static_cast<int64_t>(inputs_.size()) + 1);
    uint64_t bits;
    // The bits are copied unconverted, as real and integer inputs share one array of 8-byte cells.
    std::memcpy(&bits, &value, 8);
    inputs_.push_back(bits);
    return static_cast<int>(inputOffsets_.size());
}

int ProcedureCall::integerInput(int64_t value) {
    inputOffsets_.push_back(static_cast<int64_t>(inputs_.size()) + 1);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    inputs_.push_back(bits);
    return static_cast<int>(inputOffsets_.size());
}

int ProcedureCall::realArray(std::size_t count, std::vector<int64_t> dims) {
    // After one scalar, an array of three starts at offset 2 and the next input at 5.
    inputOffsets_.push_back(static_cast<int64_t>(inputs_.size()) + 1);
    // A zero-length array still owns one cell, so that its offset points
    // inside the array the procedure is handed.
    inputs_.resize(inputs_.size() + (count ? count : 1), 0);
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    return static_cast<int>(inputOffsets_.size());
}

int ProcedureCall::integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims) {
    const int k = realArray(values.size(), std::move(dims));
    for (std::size_t i = 0; i < values.size(); ++i) setInteger(k, values[i], i + 1);
    return k;
}

int ProcedureCall::output(std::size_t count, std::vector<int64_t> dims) {
    outputOffsets_.push_back(static_cast<int64_t>(outputs_.size()) + 1);
    outputs_.resize(outputs_.size() + (count ? count : 1), 0.0);
    outputDims_.insert(outputDims_.end(), dims.begin(), dims.end());
    return static_cast<int>(outputOffsets_.size());
}

void ProcedureCall::workspace(std::size_t length) {
    // Calling this again wipes what earlier runs left in the workspace.
    workspace_.assign(length, 0.0);
    workspaceLength_ = static_cast<int64_t>(length);
}

void ProcedureCall::derivatives(int64_t rows, int64_t cols) {
    rows_ = rows;
    cols_ = cols;
    // Without positive extents one cell remains, though rows_ and cols_ keep the values given.
    derivatives_.assign(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 1), 0.0);
}

void ProcedureCall::runCorrelation(MorvaneCorrelation* correlation) {
    // Only copies are shifted to count from 0, because setReal and out still need the 1-based
    // offsets.
    std::vector<int64_t> in(inputOffsets_), out(outputOffsets_);
    for (auto& o : in) --o;
    for (auto& o : out) --o;
    correlation(inputs_.data(), inputDims_.data(), outputs_.data(), outputDims_.data(),
                in.data(), out.data());
}

}  // namespace morvane::sim
