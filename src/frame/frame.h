// SPDX-License-Identifier: Apache-2.0
// The procedure argument frame: the one place that knows how the fourteen
// slots of a host call are laid out.
//
// An exported procedure is a thin entry that wraps its slots in a Frame and
// hands typed arguments to its body:
//
//     MORVANE_PROCEDURE(SU55IF_TEARSCALAR) {
//         const morvane::frame::Frame f{MORVANE_FRAME_SLOTS};
//         tearScalar(f.input(1).real(), f.output(1), f.callMode(),
//                    f.derivatives());
//     }
//
// The Frame only stores the slot pointers; every accessor reads the slot it
// names and nothing else, so a host may pass null for the slots that a
// procedure does not use.  Offsets and dimension entries are 1-based, as the
// host writes them.  Elements of `inputs` are read with memcpy: they are
// 8-byte cells that hold either a double or a 64-bit integer, and the host's
// array need not be aligned for either type.
#pragma once

#include <morvane/morvane.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

// Definition of an exported 14-slot procedure under its plain C name.
#define MORVANE_PROCEDURE(name) \
    extern "C" MORVANE_API void name(MORVANE_PROCEDURE_PARAMETERS)
// Definition of an exported 6-slot correlation under its plain C name.
#define MORVANE_CORRELATION(name) \
    extern "C" MORVANE_API void name(MORVANE_CORRELATION_PARAMETERS)

// The slot names in order, for building a Frame inside a procedure entry.
#define MORVANE_FRAME_SLOTS                                                  \
    inputs, inputDims, outputs, outputDims, inputOffsets, outputOffsets,     \
        status, reserved, workspace, workspaceLength, derivatives,           \
        derivativeRows, derivativeCols, callMode

namespace morvane::frame {

// The value of a call mode that selects nothing: what a NaN, an infinity or
// a value outside the 64-bit range truncates to.  It is none of the modes
// that mean something (0, 1, 3, 4).
inline constexpr int64_t kNoCallMode = std::numeric_limits<int64_t>::min();

// Call mode from the host's double, truncated toward zero.  Values that do
// not fit a 64-bit integer (and NaN) would make the conversion undefined, so
// they select nothing instead.
inline int64_t truncateCallMode(double mode) {
    // 2^63 is exact in double; every double strictly inside (-2^63 - 1, 2^63)
    // truncates to a representable value.
    constexpr double kLimit = 9223372036854775808.0;
    if (mode >= -kLimit && mode < kLimit) return static_cast<int64_t>(mode);
    return kNoCallMode;
}

inline bool wantsOutputs(int64_t mode) { return mode == 0 || mode == 4; }
inline bool wantsDerivativesMode(int64_t mode) { return mode == 3 || mode == 4; }

// Reads an 8-byte input cell as a double or as a 64-bit integer.
inline double readReal(const unsigned char* cell) {
    double v;
    std::memcpy(&v, cell, sizeof v);
    return v;
}
inline int64_t readInteger(const unsigned char* cell) {
    int64_t v;
    std::memcpy(&v, cell, sizeof v);
    return v;
}

// One input of a procedure: the cells from its offset on.  Indices are
// 1-based like the host's.
class Input {
public:
    explicit Input(const unsigned char* first) : first_(first) {}

    double real(int64_t i = 1) const { return readReal(cell(i)); }
    int64_t integer(int64_t i = 1) const { return readInteger(cell(i)); }
    const unsigned char* cell(int64_t i = 1) const {
        return first_ + static_cast<std::ptrdiff_t>(i - 1) * 8;
    }

private:
    const unsigned char* first_;
};

// The derivative array with its counts.  The fills write nothing unless both
// counts are at least 1, and walk column by column so that no product of the
// two counts is ever formed in signed arithmetic.
class DerivativeBlock {
public:
    DerivativeBlock(double* data, int64_t rows, int64_t cols)
        : data_(data), rows_(rows), cols_(cols) {}

    bool present() const { return rows_ >= 1 && cols_ >= 1; }
    int64_t rows() const { return rows_; }
    int64_t cols() const { return cols_; }
    double* data() const { return data_; }

    // Element (i, j), 1-based, column by column.
    double& at(int64_t i, int64_t j) const {
        return data_[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(rows_) +
                     static_cast<std::size_t>(i - 1)];
    }

    void fill(double value) const;  // every element
    void fillIdentity() const;      // 1.0 on the diagonal, 0.0 elsewhere

private:
    double* data_;
    int64_t rows_;
    int64_t cols_;
};

// The fourteen slots of one call.  Holds the pointers only; each accessor
// dereferences exactly the slot it is named after.
struct Frame {
    const void* inputs;
    const int64_t* inputDims;
    double* outputs;
    const int64_t* outputDims;
    const int64_t* inputOffsets;
    const int64_t* outputOffsets;
    int64_t* status;
    void* reserved;  // never touched
    double* workspace;
    const int64_t* workspaceLength;
    double* derivatives;
    const int64_t* derivativeRows;
    const int64_t* derivativeCols;
    const double* callModeSlot;

    // Input k (1-based declared order) from its 1-based offset.
    Input input(int k) const {
        return Input(static_cast<const unsigned char*>(inputs) +
                     static_cast<std::ptrdiff_t>(inputOffsets[k - 1] - 1) * 8);
    }
    // First element of output k from its 1-based offset.
    double* output(int k) const { return outputs + (outputOffsets[k - 1] - 1); }

    // Dimension entry k (1-based) of the inputs or outputs.
    int64_t inputDim(int k) const { return inputDims[k - 1]; }
    int64_t outputDim(int k) const { return outputDims[k - 1]; }

    int64_t callMode() const { return truncateCallMode(*callModeSlot); }
    int64_t workspaceSize() const { return *workspaceLength; }
    DerivativeBlock derivativeBlock() const {
        return DerivativeBlock(derivatives, *derivativeRows, *derivativeCols);
    }
};

// Step 2 of the call-mode dispatch shared by the procedures: the derivative
// pattern is written in modes 3 and 4 when the array has at least one row
// and one column.
inline bool wantsDerivatives(int64_t mode, const DerivativeBlock& d) {
    return wantsDerivativesMode(mode) && d.present();
}

}  // namespace morvane::frame
