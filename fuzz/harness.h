// SPDX-License-Identifier: Apache-2.0
// The fuzzing host: turns libFuzzer's bytes into argument frames that a
// modelling host could pass, runs entry points through them and aborts when
// anything outside the arrays it handed over changed.
//
// - Bytes reads the fuzz input as a stream of choices.  Reals and integers
//   come from a mix of special values (NaN with and without payload,
//   infinities, signed zeros, subnormals, the edges of the 64-bit range and
//   of exact integers in doubles, rounding ties), small values and raw bit
//   patterns.  Once the input is used up every choice is zero.
// - Cells is one heap block of 8-byte cells.  Blocks the library may write
//   (outputs, workspace, derivatives, status) have a guard zone before the
//   array and end where the array ends; cells in the middle (between
//   outputs) can be marked as guard cells too.  Blocks the library only
//   reads are the array alone.
// - Frame lays out the fourteen slots the way a host does: inputs at offsets
//   with filler cells between them, outputs separated by guard cells, every
//   dimension entry, count and offset in its own block.  Every
//   dimension entry that a procedure consults is kept within the storage
//   allocated behind it, since the library trusts the host's sizes.  After
//   each call the frame checks that the guard zones, the inputs and every
//   read-only slot are as they were, and that slots a procedure does not use
//   (passed as null) did not crash it.
//
// AddressSanitizer catches any access past the end of an array, and any
// access outside the arrays the library only reads; the guard zones and
// guard cells catch writes before an array or into a neighbouring output of
// the same block, and the comparison of read-only slots a write to something
// the library only reads.
#pragma once

#include <morvane/morvane.h>

#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace morvane::fuzz {

inline double fromBits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

[[noreturn]] inline void fail(const char* what, const char* where, std::size_t index) {
    std::fprintf(stderr, "fuzz host: %s in %s (cell %zu)\n", what, where, index);
    std::abort();
}

// ---------------------------------------------------------------------------
// The fuzz input as a stream of choices

class Bytes {
public:
    Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    uint64_t word() {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w |= static_cast<uint64_t>(byte()) << (8 * i);
        return w;
    }

    bool flag() { return (byte() & 1) != 0; }

    // A value in lo..hi (hi - lo below 2^16).
    int64_t range(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        const uint64_t v = static_cast<uint64_t>(byte()) | (static_cast<uint64_t>(byte()) << 8);
        return lo + static_cast<int64_t>(v % span);
    }

    // Reals that find the edges of double arithmetic and of conversions.
    double real() {
        static const double kSpecial[] = {
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            fromBits(0x7FF0000000000001ull),  // signalling NaN with a payload
            fromBits(0xFFF8000000000123ull),  // negative quiet NaN with a payload
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            fromBits(0x000FFFFFFFFFFFFFull),  // largest subnormal
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            std::numeric_limits<double>::epsilon(),
            9223372036854775808.0,   // 2^63: one past the 64-bit range
            -9223372036854775808.0,  // -2^63: the most negative int64
            9223372036854774784.0,   // largest double below 2^63
            -9223372036854777856.0,  // next double below -2^63
            9007199254740992.0,      // 2^53
            9007199254740994.0,
            1.8446744073709552e19,   // 2^64
            0.5, -0.5, 1.5, 2.5, -2.5, 0.49999999999999994,
            1.0, -1.0, 2.0, 3.0, 4.0, 8.0, 10.0, 100.0,
            1e-10, 9.99999949475751e-11, 1e-300, 1e300, -1e300,
            0.1, 0.3, 1.0 / 3.0,
        };
        constexpr std::size_t kCount = sizeof kSpecial / sizeof kSpecial[0];
        const uint8_t kind = byte();
        switch (kind % 8) {
        case 0:
        case 1:
        case 2:
            return kSpecial[byte() % kCount];
        case 3:
        case 4:
            return static_cast<double>(static_cast<int8_t>(byte()));  // small integers
        case 5:
            return static_cast<double>(static_cast<int8_t>(byte())) / 4.0;  // quarters
        case 6:
            return fromBits(word());  // any bit pattern
        default: {
            // A moderate value with a random exponent.
            const double mantissa = static_cast<double>(static_cast<int16_t>(
                                        static_cast<uint16_t>(byte() | (byte() << 8)))) /
                                    32768.0;
            return std::ldexp(mantissa, static_cast<int>(byte() % 128) - 64);
        }
        }
    }

    // 64-bit integers, extremes included.
    int64_t integer() {
        static const int64_t kSpecial[] = {
            std::numeric_limits<int64_t>::min(),
            std::numeric_limits<int64_t>::min() + 1,
            std::numeric_limits<int64_t>::max(),
            std::numeric_limits<int64_t>::max() - 1,
            0, 1, -1, 2, -2, 3, 4, 8, 100,
            int64_t{1} << 53, -(int64_t{1} << 53), int64_t{1} << 62, -(int64_t{1} << 62),
            int64_t{1} << 31, -(int64_t{1} << 31), int64_t{1} << 32,
        };
        constexpr std::size_t kCount = sizeof kSpecial / sizeof kSpecial[0];
        switch (byte() % 4) {
        case 0:
            return kSpecial[byte() % kCount];
        case 1:
        case 2:
            return static_cast<int8_t>(byte());
        default:
            return static_cast<int64_t>(word());
        }
    }

    // A count that the host declares for storage of `allocated` elements:
    // mostly exactly `allocated`, so that a write one element past the
    // declared size lands in a guard zone; else fewer, or zero or negative
    // (nothing to read or write).
    int64_t count(int64_t allocated) {
        switch (byte() % 8) {
        case 0:
            return std::numeric_limits<int64_t>::min();
        case 1:
            return -static_cast<int64_t>(byte() % 4) - 1;
        case 2:
            return 0;
        case 3:
            return allocated < 1 ? 0 : range(1, allocated);
        default:
            return allocated;
        }
    }

    // Call modes: the three that mean something, their neighbours, fractions
    // that truncate onto them, and values that select nothing.
    double callMode() {
        static const double kModes[] = {
            0.0, 3.0, 4.0, -0.0, 1.0, 2.0, 5.0, -1.0, 3.9, 4.5, -0.7, 0.999,
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            9223372036854775808.0, -9223372036854775808.0, 1e300,
        };
        constexpr std::size_t kCount = sizeof kModes / sizeof kModes[0];
        if (byte() % 4 == 3) return real();
        return kModes[byte() % kCount];
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Guarded storage

inline constexpr std::size_t kGuardCells = 8;

// Guard bytes differ from array to array, so that a stray copy of one
// array's guard cells into another's still shows.
inline unsigned char nextGuardByte() {
    static const unsigned char kBytes[] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0xE1, 0x1E};
    static unsigned k = 0;
    return kBytes[k++ % sizeof kBytes];
}

// One heap block of 8-byte cells.  A guarded block has a guard zone before
// the array; it ends where the array ends, so that AddressSanitizer reports
// any access past the end, reads included.  An unguarded block is the array
// alone (for the slots the library only reads: any access outside them is
// a read past the host's array).
class Cells {
public:
    explicit Cells(std::size_t cells = 0, bool guarded = true) : guarded_(guarded) {
        resize(cells);
    }

    void resize(std::size_t cells) {
        cells_ = cells;
        guard_ = nextGuardByte();
        zone_ = guarded_ ? kGuardCells * 8 : 0;
        bytes_ = zone_ + cells * 8;
        // new[] of zero bytes gives a block of its own that no access may
        // touch.
        storage_.reset(new unsigned char[bytes_]);
        std::memset(storage_.get(), guard_, zone_);
        std::memset(data(), 0, cells * 8);
        inner_.clear();
    }
    std::size_t size() const { return cells_; }
    unsigned char* data() { return storage_.get() + zone_; }
    const unsigned char* data() const { return storage_.get() + zone_; }

    void setReal(std::size_t i, double v) { std::memcpy(data() + i * 8, &v, 8); }
    void setInteger(std::size_t i, int64_t v) { std::memcpy(data() + i * 8, &v, 8); }
    double real(std::size_t i) const {
        double v;
        std::memcpy(&v, data() + i * 8, 8);
        return v;
    }
    void markGuard(std::size_t i) {
        std::memset(data() + i * 8, guard_, 8);
        inner_.push_back(i);
    }

    // Aborts when the guard zone or a guard cell changed.  Compared with
    // memcmp: a loop over bytes would be instrumented for the fuzzer's
    // comparison tracing and cost more than the procedures.
    void checkGuards(const char* where) const {
        unsigned char pattern[kGuardCells * 8];
        std::memset(pattern, guard_, sizeof pattern);
        if (std::memcmp(storage_.get(), pattern, zone_) != 0)
            fail("guard zone before the array changed", where, 0);
        for (std::size_t i : inner_)
            if (std::memcmp(data() + i * 8, pattern, 8) != 0) fail("guard cell changed", where, i);
    }

    // The whole block, for slots the library must only read.
    std::vector<unsigned char> snapshot() const {
        return std::vector<unsigned char>(storage_.get(), storage_.get() + bytes_);
    }
    void checkUnchanged(const std::vector<unsigned char>& before, const char* where) const {
        if (bytes_ == 0 || std::memcmp(storage_.get(), before.data(), bytes_) == 0) return;
        std::size_t b = 0;
        while (storage_[b] == before[b]) ++b;
        fail("read-only slot was written", where, b / 8);
    }

private:
    bool guarded_ = true;
    unsigned char guard_ = 0;
    std::size_t cells_ = 0;
    std::size_t zone_ = 0;
    std::size_t bytes_ = 0;
    std::unique_ptr<unsigned char[]> storage_;
    std::vector<std::size_t> inner_;
};

// ---------------------------------------------------------------------------
// Argument frames

class Frame {
public:
    explicit Frame(Bytes& bytes) : bytes_(bytes) {}

    // Inputs in declared order; each returns its number (1-based).
    int realInput(double v) { return addInput({v}, {}); }
    int integerInput(int64_t v) {
        InputItem s;
        s.values.resize(1);
        std::memcpy(s.values.data(), &v, 8);
        inputs_.push_back(s);
        return static_cast<int>(inputs_.size());
    }
    int realArray(const std::vector<double>& v) { return addInput(v, {}); }
    int integerArray(const std::vector<int64_t>& v) {
        InputItem s;
        s.values.resize(v.size());
        if (!v.empty()) std::memcpy(s.values.data(), v.data(), v.size() * 8);
        inputs_.push_back(s);
        return static_cast<int>(inputs_.size());
    }
    void inputDim(int64_t v) { inputDims_.push_back(v); }

    // An output of `count` doubles (their initial values come from the fuzz
    // input).
    int output(std::size_t count) {
        outputCounts_.push_back(count);
        return static_cast<int>(outputCounts_.size());
    }
    void outputDim(int64_t v) { outputDims_.push_back(v); }

    // `cells` doubles of workspace with `declared` in workspaceLength
    // (declared <= cells, or zero or negative).
    void workspace(std::size_t cells, int64_t declared) {
        workspaceCells_ = cells;
        workspaceLength_ = declared;
        hasWorkspace_ = true;
    }
    // A derivative array of rows x cols doubles (nothing allocated when
    // either count is below 1).
    void derivatives(int64_t rows, int64_t cols) {
        rows_ = rows;
        cols_ = cols;
        derivativeCells_ = (rows >= 1 && cols >= 1)
                               ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)
                               : 0;
    }
    // Slots (1..14) passed as null: those a procedure does not use.  Slot 8
    // (reserved) is always null.
    void nullSlots(std::initializer_list<int> slots) {
        for (int s : slots) null_[s] = true;
    }
    // Status is checked to stay as set unless the procedure may write it.
    void statusWritten(bool v) { statusWritten_ = v; }
    // PFILMMTC-style offsets counted from 0.
    void zeroBasedOffsets() { zeroBased_ = true; }

    // Lays the arrays out now (run does it on the first call), so that a
    // target can change the workspace before the first call.
    void prepare() { layOut(); }

    // Changes input k (element i, 1-based) between calls.
    void setReal(int k, double v, std::size_t i = 1) {
        layOut();
        inputCells_.setReal(inputPositions_[k - 1] + i - 1, v);
        inputsBefore_ = inputCells_.snapshot();
    }

    void run(MorvaneProcedure* procedure, double callMode) {
        layOut();
        callModeCell_.setReal(0, callMode);
        const Snapshots before = snap();
        procedure(slot(1, inputCells_.data()), ptr<int64_t>(2, inputDimCells_),
                  ptr<double>(3, outputCells_), ptr<int64_t>(4, outputDimCells_),
                  ptr<int64_t>(5, inputOffsetCells_), ptr<int64_t>(6, outputOffsetCells_),
                  ptr<int64_t>(7, statusCell_), nullptr, ptr<double>(9, workspaceCells),
                  ptr<int64_t>(10, workspaceLengthCell_), ptr<double>(11, derivativeCells),
                  ptr<int64_t>(12, rowsCell_), ptr<int64_t>(13, colsCell_),
                  ptr<double>(14, callModeCell_));
        check(before);
    }

    void runCorrelation(MorvaneCorrelation* correlation) {
        zeroBased_ = true;
        layOut();
        const Snapshots before = snap();
        correlation(slot(1, inputCells_.data()), ptr<int64_t>(2, inputDimCells_),
                    ptr<double>(3, outputCells_), ptr<int64_t>(4, outputDimCells_),
                    ptr<int64_t>(5, inputOffsetCells_), ptr<int64_t>(6, outputOffsetCells_));
        check(before);
    }

    // Runs a procedure in the modes that mean something and in one mode from
    // the fuzz input, for procedures that follow the common call modes: the
    // outputs may change only in modes 0 and 4, the derivatives only in
    // modes 3 and 4 (the mode truncated toward zero; NaN, infinities and
    // values beyond the 64-bit range select nothing).
    void runEveryMode(MorvaneProcedure* procedure) {
        for (double mode : {0.0, 3.0, 4.0}) runModeChecked(procedure, mode);
        runModeChecked(procedure, bytes_.callMode());
    }

    void runModeChecked(MorvaneProcedure* procedure, double mode) {
        layOut();
        const std::vector<unsigned char> outputsBefore = outputCells_.snapshot();
        const std::vector<unsigned char> derivativesBefore = derivativeCells.snapshot();
        run(procedure, mode);
        const bool inRange = mode >= -9223372036854775808.0 && mode < 9223372036854775808.0;
        const int64_t m = inRange ? static_cast<int64_t>(mode) : -1;
        if (m != 0 && m != 4) outputCells_.checkUnchanged(outputsBefore, "outputs (mode without outputs)");
        if (m != 3 && m != 4)
            derivativeCells.checkUnchanged(derivativesBefore, "derivatives (mode without derivatives)");
    }

    Cells workspaceCells;
    Cells derivativeCells;
    double out(int k, std::size_t i = 1) const {
        return outputCells_.real(outputPositions_[k - 1] + i - 1);
    }

private:
    struct InputItem {
        std::vector<uint64_t> values;
    };
    struct Snapshots {
        std::vector<unsigned char> inputDims, outputDims, inputOffsets, outputOffsets, status,
            workspaceLength, rows, cols, callMode;
    };

    int addInput(const std::vector<double>& v, InputItem s) {
        s.values.resize(v.size());
        if (!v.empty()) std::memcpy(s.values.data(), v.data(), v.size() * 8);
        inputs_.push_back(s);
        return static_cast<int>(inputs_.size());
    }

    const void* slot(int number, const void* p) const { return null_[number] ? nullptr : p; }
    template <class T>
    T* ptr(int number, Cells& c) {
        return null_[number] ? nullptr : reinterpret_cast<T*>(c.data());
    }

    void layOut() {
        if (laidOut_) return;
        laidOut_ = true;
        // Inputs with filler cells (values from the fuzz input) between them.
        std::vector<uint64_t> cells;
        for (const InputItem& s : inputs_) {
            const int gap = bytes_.byte() % 3;
            for (int g = 0; g < gap; ++g) cells.push_back(bytes_.word());
            inputPositions_.push_back(cells.size());
            cells.insert(cells.end(), s.values.begin(), s.values.end());
        }
        inputCells_.resize(cells.size());
        if (!cells.empty()) std::memcpy(inputCells_.data(), cells.data(), cells.size() * 8);
        fillIntegers(inputOffsetCells_, positionsToOffsets(inputPositions_));
        fillIntegers(inputDimCells_, inputDims_);

        // Outputs with guard cells before each; initial values from the fuzz
        // input.
        std::vector<std::size_t> guards;
        std::size_t total = 0;
        for (std::size_t count : outputCounts_) {
            const int gap = bytes_.byte() % 3;
            for (int g = 0; g < gap; ++g) guards.push_back(total++);
            outputPositions_.push_back(total);
            total += count;
        }
        outputCells_.resize(total);
        for (std::size_t i = 0; i < total; ++i) outputCells_.setReal(i, bytes_.real());
        for (std::size_t g : guards) outputCells_.markGuard(g);
        fillIntegers(outputOffsetCells_, positionsToOffsets(outputPositions_));
        fillIntegers(outputDimCells_, outputDims_);

        statusCell_.resize(1);
        statusCell_.setInteger(0, bytes_.integer());
        workspaceCells.resize(workspaceCells_);
        workspaceLengthCell_.resize(1);
        workspaceLengthCell_.setInteger(0, hasWorkspace_ ? workspaceLength_ : 0);
        derivativeCells.resize(derivativeCells_);
        const double initial = bytes_.real();
        for (std::size_t i = 0; i < derivativeCells_; ++i) derivativeCells.setReal(i, initial);
        rowsCell_.resize(1);
        rowsCell_.setInteger(0, rows_);
        colsCell_.resize(1);
        colsCell_.setInteger(0, cols_);
        callModeCell_.resize(1);
        inputsBefore_ = inputCells_.snapshot();
    }

    std::vector<int64_t> positionsToOffsets(const std::vector<std::size_t>& positions) const {
        std::vector<int64_t> offsets;
        for (std::size_t p : positions) offsets.push_back(static_cast<int64_t>(p) + (zeroBased_ ? 0 : 1));
        return offsets;
    }
    static void fillIntegers(Cells& c, const std::vector<int64_t>& v) {
        c.resize(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) c.setInteger(i, v[i]);
    }

    Snapshots snap() const {
        return {inputDimCells_.snapshot(),    outputDimCells_.snapshot(),
                inputOffsetCells_.snapshot(), outputOffsetCells_.snapshot(),
                statusCell_.snapshot(),       workspaceLengthCell_.snapshot(),
                rowsCell_.snapshot(),         colsCell_.snapshot(),
                callModeCell_.snapshot()};
    }

    void check(const Snapshots& before) const {
        inputCells_.checkUnchanged(inputsBefore_, "inputs");
        inputDimCells_.checkUnchanged(before.inputDims, "inputDims");
        outputDimCells_.checkUnchanged(before.outputDims, "outputDims");
        inputOffsetCells_.checkUnchanged(before.inputOffsets, "inputOffsets");
        outputOffsetCells_.checkUnchanged(before.outputOffsets, "outputOffsets");
        workspaceLengthCell_.checkUnchanged(before.workspaceLength, "workspaceLength");
        rowsCell_.checkUnchanged(before.rows, "derivativeRows");
        colsCell_.checkUnchanged(before.cols, "derivativeCols");
        callModeCell_.checkUnchanged(before.callMode, "callMode");
        if (statusWritten_)
            statusCell_.checkGuards("status");
        else
            statusCell_.checkUnchanged(before.status, "status (never written)");
        outputCells_.checkGuards("outputs");
        workspaceCells.checkGuards("workspace");
        derivativeCells.checkGuards("derivatives");
    }

    Bytes& bytes_;
    std::vector<InputItem> inputs_;
    std::vector<int64_t> inputDims_, outputDims_;
    std::vector<std::size_t> outputCounts_;
    std::vector<std::size_t> inputPositions_, outputPositions_;
    std::size_t workspaceCells_ = 0;
    int64_t workspaceLength_ = 0;
    bool hasWorkspace_ = false;
    int64_t rows_ = 0, cols_ = 0;
    std::size_t derivativeCells_ = 0;
    bool null_[15] = {};
    bool statusWritten_ = false;
    bool zeroBased_ = false;
    bool laidOut_ = false;

    // The slots the library only reads are exact blocks; the ones it may
    // write have a guard zone before them.
    Cells inputCells_{0, false}, inputDimCells_{0, false}, outputDimCells_{0, false},
        inputOffsetCells_{0, false}, outputOffsetCells_{0, false},
        workspaceLengthCell_{0, false}, rowsCell_{0, false}, colsCell_{0, false},
        callModeCell_{0, false};
    Cells outputCells_, statusCell_;
    std::vector<unsigned char> inputsBefore_;
};

// A derivative array of fuzzed counts whose product stays within `maxCells`;
// sometimes one count is zero or negative, the other anything.
inline void fuzzDerivatives(Frame& f, Bytes& b, int64_t maxRows, int64_t maxCols) {
    switch (b.byte() % 6) {
    case 0:
        f.derivatives(b.count(0), b.integer());
        return;
    case 1:
        f.derivatives(b.integer(), b.count(0));
        return;
    default:
        f.derivatives(b.range(1, maxRows), b.range(1, maxCols));
    }
}

// The library writes its error records to the standard output; a campaign
// of millions of calls sends them nowhere unless MORVANE_FUZZ_STDOUT is set.
inline void quietStdout() {
    if (std::getenv("MORVANE_FUZZ_STDOUT")) return;
    const int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        std::fflush(stdout);
        dup2(fd, 1);
        close(fd);
    }
}

}  // namespace morvane::fuzz

#define MORVANE_FUZZ_QUIET_INIT                                     \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {             \
        morvane::fuzz::quietStdout();                                \
        return 0;                                                    \
    }
