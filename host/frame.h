// The host side of the fourteen-slot argument frame.
//
// A ProcedureCall holds the arrays of one use of a procedure in a model:
// the 8-byte input cells, the output doubles, the dimension lists, the
// 1-based offsets, status, workspace and derivative array.  Inputs and
// outputs are declared once in the procedure's order; afterwards the host
// only changes input values and calls, so a call in the integration loop
// costs a few stores and one indirect call.  The workspace is kept from call
// to call, as a modelling host keeps it for each use of a procedure.
#pragma once

#include <morvane/morvane.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane::sim {

class ProcedureCall {
public:
    // Declarations, in the procedure's order.  Each returns the number of the
    // input or output (1-based).  Array declarations append their dimension
    // entries.
    int realInput(double value = 0.0);
    int integerInput(int64_t value = 0);
    int realArray(std::size_t count, std::vector<int64_t> dims);
    int integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims);
    int output(std::size_t count, std::vector<int64_t> dims = {});
    void workspace(std::size_t length);
    void derivatives(int64_t rows, int64_t cols);

    // Input values.  Element i of input k, both 1-based.
    void setReal(int k, double value, std::size_t i = 1) {
        std::memcpy(&inputs_[cell(k, i)], &value, 8);
    }
    void setInteger(int k, int64_t value, std::size_t i = 1) {
        std::memcpy(&inputs_[cell(k, i)], &value, 8);
    }

    // Runs a 14-slot procedure in the given call mode.
    void run(MorvaneProcedure* procedure, double callMode = 0.0) {
        mode_ = callMode;
        procedure(inputs_.data(), inputDims_.data(), outputs_.data(), outputDims_.data(),
                  inputOffsets_.data(), outputOffsets_.data(), &status_, nullptr,
                  workspace_.data(), &workspaceLength_, derivatives_.data(), &rows_, &cols_,
                  &mode_);
    }
    // Runs a six-slot correlation, which counts its offsets from 0.
    void runCorrelation(MorvaneCorrelation* correlation);

    // Element i of output k (1-based).
    double out(int k, std::size_t i = 1) const {
        return outputs_[static_cast<std::size_t>(outputOffsets_[k - 1] - 1) + i - 1];
    }
    const double* outputData(int k) const {
        return outputs_.data() + (outputOffsets_[k - 1] - 1);
    }

    int64_t status() const { return status_; }
    void setStatus(int64_t value) { status_ = value; }
    std::vector<double>& workspaceValues() { return workspace_; }

private:
    std::size_t cell(int k, std::size_t i) const {
        return static_cast<std::size_t>(inputOffsets_[k - 1] - 1) + i - 1;
    }

    std::vector<uint64_t> inputs_;
    std::vector<int64_t> inputDims_;
    std::vector<double> outputs_;
    std::vector<int64_t> outputDims_;
    std::vector<int64_t> inputOffsets_;
    std::vector<int64_t> outputOffsets_;
    std::vector<double> workspace_;
    std::vector<double> derivatives_;
    int64_t status_ = 0;
    int64_t workspaceLength_ = 0;
    int64_t rows_ = 0;
    int64_t cols_ = 0;
    double mode_ = 0.0;
};

}  // namespace morvane::sim
