// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/frame.h>

namespace morvane::sim {

// Appends a block of zeroed cells to the shared input array and keeps its start as a 1-based
// offset. The handle returned is 1-based too, the number of blocks so far: after a first block of
// 3 cells, the next one gets offset 4 and handle 2.
int ProcedureCall::declareInput(std::size_t cells) {
    inputOffsets_.push_back(static_cast<int64_t>(inputs_.size()) + 1);
    // A zero-length array still owns one cell, so that its offset points
    // inside the array the procedure is handed.
    inputs_.resize(inputs_.size() + (cells ? cells : 1), 0);
    return static_cast<int>(inputOffsets_.size());
}

RealInput ProcedureCall::realInput(double value) {
    const RealInput in{declareInput(1)};
    set(in, value);
    return in;
}

IntegerInput ProcedureCall::integerInput(int64_t value) {
    const IntegerInput in{declareInput(1)};
    set(in, value);
    return in;
}

RealArray ProcedureCall::realArray(std::size_t count, std::vector<int64_t> dims) {
    const RealArray in{declareInput(count)};
    // The dimensions of successive arrays lie end to end with no record of where each begins, so
    // the order of declaration matters.
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    return in;
}

RealArray ProcedureCall::integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims) {
    const RealArray in = realArray(values.size(), std::move(dims));
    // Elements are counted from 1 in setInteger, hence i + 1.
    for (std::size_t i = 0; i < values.size(); ++i) setInteger(in, i + 1, values[i]);
    return in;
}

Output ProcedureCall::output(std::size_t count, std::vector<int64_t> dims) {
    outputOffsets_.push_back(static_cast<int64_t>(outputs_.size()) + 1);
    outputs_.resize(outputs_.size() + (count ? count : 1), 0.0);
    outputDims_.insert(outputDims_.end(), dims.begin(), dims.end());
    return Output{static_cast<int>(outputOffsets_.size())};
}

void ProcedureCall::workspace(std::size_t length) {
    workspace_.assign(length, 0.0);
    workspaceLength_ = static_cast<int64_t>(length);
}

void ProcedureCall::derivatives(int64_t rows, int64_t cols) {
    rows_ = rows;
    cols_ = cols;
    // With a zero or negative dimension one cell remains, while rows_ and cols_ keep the values as
    // given.
    derivatives_.assign(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 1), 0.0);
}

void ProcedureCall::runCorrelation(MorvaneCorrelation* correlation) {
    // The correlation takes 0-based offsets, so copies are lowered (1 and 4 become 0 and 3); the
    // stored ones stay 1-based for later calls.
    std::vector<int64_t> in(inputOffsets_), out(outputOffsets_);
    for (auto& o : in) --o;
    for (auto& o : out) --o;
    correlation(inputs_.data(), inputDims_.data(), outputs_.data(), outputDims_.data(),
                in.data(), out.data());
}

}  // namespace morvane::sim
