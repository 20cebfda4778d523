// SPDX-License-Identifier: Apache-2.0
// The host side of the fourteen-slot argument frame.
//
// A ProcedureCall holds the arrays of one use of a procedure in a model:
// the 8-byte input cells, the output doubles, the dimension lists, the
// 1-based offsets, status, workspace and derivative array.  Inputs and
// outputs are declared once in the procedure's order, and each declaration
// hands back a typed handle that the binding keeps under the input's name;
// afterwards the host only sets values through those handles and calls, so
// a call in the integration loop costs a few stores and one indirect call.
// The workspace is kept from call to call, as a modelling host keeps it for
// each use of a procedure.
#pragma once

#include <morvane/morvane.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace morvane::sim {

// Handles of declared inputs and outputs: the 1-based number of the input
// or output in the procedure's order.  A real input cannot be set with an
// integer or the other way round, and no literal position appears where a
// binding fills its frame.
struct RealInput { int number = 0; };
struct IntegerInput { int number = 0; };
struct RealArray { int number = 0; };
struct Output { int number = 0; };

class ProcedureCall {
public:
    // Declarations, in the procedure's order.  Array declarations append
    // their dimension entries.
    RealInput realInput(double value = 0.0);
    IntegerInput integerInput(int64_t value = 0);
    RealArray realArray(std::size_t count, std::vector<int64_t> dims);
    RealArray integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims);
    Output output(std::size_t count, std::vector<int64_t> dims = {});
    void workspace(std::size_t length);
    void derivatives(int64_t rows, int64_t cols);

    // Input values; element i of an array counts from 1.
    void set(RealInput in, double value) { store(in.number, 1, value); }
    void set(IntegerInput in, int64_t value) { store(in.number, 1, value); }
    void set(RealArray in, std::size_t i, double value) { store(in.number, i, value); }
    void setInteger(RealArray in, std::size_t i, int64_t value) { store(in.number, i, value); }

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

    // Element i of an output (1-based).
    double get(Output out, std::size_t i = 1) const {
        return outputs_[static_cast<std::size_t>(outputOffsets_[out.number - 1] - 1) + i - 1];
    }
    const double* data(Output out) const {
        return outputs_.data() + (outputOffsets_[out.number - 1] - 1);
    }

    int64_t status() const { return status_; }
    void setStatus(int64_t value) { status_ = value; }

private:
    template <class T>
    void store(int number, std::size_t i, T value) {
        std::memcpy(&inputs_[static_cast<std::size_t>(inputOffsets_[number - 1] - 1) + i - 1],
                    &value, 8);
    }
    int declareInput(std::size_t cells);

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
