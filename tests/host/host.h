// SPDX-License-Identifier: Apache-2.0
// The test host: plays the modelling host towards the built library.
//
// - Library loads libmorvane.so / morvane.dll by path and resolves entry
//   points by their plain names, as a host does.
// - Call builds a 14-slot argument frame whose arrays sit between guard
//   zones (and whose outputs are separated by guard cells), runs a procedure
//   through it, and tells whether anything outside the arrays was written.
// - StdoutCapture collects what the library writes to the standard output.
// - FakeSink and FakeOptionsHandler stand in for the host's message sink and
//   options handler.
#pragma once

#include <morvane/morvane.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace morvane::testhost {

// ---------------------------------------------------------------------------
// Loading the library

class Library {
public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    void* symbol(const char* name) const;

    // The library beside the test executable (or $MORVANE_LIBRARY), loaded
    // once per process.
    static Library& shared();

private:
    std::string path_;
    void* handle_ = nullptr;
};

// Path of the library to test: $MORVANE_LIBRARY, else the library file in
// the folder of the running executable.
std::string defaultLibraryPath();

// Entry points of the shared library by plain name; a missing name fails
// the current test and yields null.
MorvaneProcedure* procedure(const char* name);
MorvaneCorrelation* correlation(const char* name);
template <class F>
F* entry(const char* name) {
    void* p = Library::shared().symbol(name);
    EXPECT_NE(p, nullptr) << name << " is not exported by " << Library::shared().path();
    return reinterpret_cast<F*>(p);
}

// ---------------------------------------------------------------------------
// Guarded storage

// Guard cells are filled with a byte of their array's own; a procedure that
// writes outside its arrays changes them.  The bytes differ from array to
// array, so that even a copy of one array's guard cells into another's (an
// element too many, read past an input and written past an output) shows.
inline constexpr std::size_t kGuardCells = 16;

// An array of 8-byte cells between two guard zones of kGuardCells cells.
class GuardedCells {
public:
    explicit GuardedCells(std::size_t cells = 0);
    unsigned char guardByte() const { return guard_; }
    void resize(std::size_t cells);
    std::size_t size() const { return cells_; }
    unsigned char* data() { return storage_.data() + kGuardCells * 8; }
    const unsigned char* data() const { return storage_.data() + kGuardCells * 8; }
    double* reals() { return reinterpret_cast<double*>(data()); }
    int64_t* integers() { return reinterpret_cast<int64_t*>(data()); }
    // Marks cell i (0-based, inside the array) as a guard cell too.
    void markGuard(std::size_t i);
    bool intact() const;

private:
    static unsigned char nextGuardByte();

    unsigned char guard_ = nextGuardByte();
    std::size_t cells_ = 0;
    std::vector<unsigned char> storage_;
    std::vector<std::size_t> innerGuards_;
};

// ---------------------------------------------------------------------------
// Argument frames

// Builds and runs one use of a procedure.  Inputs and outputs are added in
// their declared order; the arrays are laid out on the first run() and kept
// from call to call (the workspace persists, as the host keeps it).  Outputs
// are separated by two guard cells each, and every array has guard zones
// before and after it.
class Call {
public:
    // Inputs; each returns the input's number (1-based).  Array inputs
    // append their dimension entries to inputDims.
    int realInput(double value);
    int integerInput(int64_t value);
    int realArray(const std::vector<double>& values, std::vector<int64_t> dims = {});
    int integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims = {});
    // Cells of filler before the next input, so that it does not start at
    // offset 1.
    void skipInputCells(std::size_t cells, double filler = 99.0);
    // Extra dimension entries with no data behind them (for dimension
    // entries that a procedure receives but does not consult).
    void inputDim(int64_t value) { inputDims_.push_back(value); }

    // An output of `count` doubles, initialised to `initial`; its dimension
    // entries go to outputDims.
    int output(std::size_t count, std::vector<int64_t> dims = {}, double initial = -7.25);
    void outputDim(int64_t value) { outputDims_.push_back(value); }
    // Guard cells before the next output, so that it does not start at
    // offset 1.
    void skipOutputCells(std::size_t cells) { outputSpecs_.push_back({cells, 0.0, true}); }

    void workspace(std::size_t length, double initial = 0.0);
    // Overrides the workspaceLength slot (default: the workspace's length).
    void workspaceLength(int64_t value) { workspaceLengthOverride_ = value; hasOverride_ = true; }
    void derivatives(int64_t rows, int64_t cols, double initial = -3.5);
    // Allocates `cells` doubles for the derivative array but passes the
    // given counts (for counts of 0 or negative).
    void derivativesStorage(std::size_t cells, int64_t rows, int64_t cols, double initial = -3.5);
    void status(int64_t value) { status_ = value; }
    // Slots (1..14) passed as null pointers: those a procedure must not read.
    void nullSlots(std::vector<int> slots) { nullSlots_ = std::move(slots); }

    void run(MorvaneProcedure* procedure, double callMode);
    void runCorrelation(MorvaneCorrelation* correlation);

    // Changes input k (1-based) between calls; element i (1-based) of an
    // array input.
    void setReal(int k, double value, std::size_t i = 1);
    void setInteger(int k, int64_t value, std::size_t i = 1);

    // Results of the last run.
    double out(int k, std::size_t i = 1) const;
    std::vector<double> outputs(int k) const;
    double* outputData(int k);
    double derivative(int64_t i, int64_t j) const;  // 1-based, column by column
    std::vector<double> derivativeValues() const;
    int64_t statusValue() const { return status_; }
    double* workspaceData() { return workspace_.reals(); }
    std::vector<double> workspaceValues() const;

    // Every guard zone and guard cell as it was before the calls.
    ::testing::AssertionResult intact() const;

    // Offsets written into the offset slots; PFILMMTC-style 0-based offsets
    // are the same positions minus one.
    const std::vector<int64_t>& inputOffsets() const { return inputOffsets_; }
    const std::vector<int64_t>& outputOffsets() const { return outputOffsets_; }

private:
    struct InputSpec {
        std::vector<unsigned char> bytes;  // 8 per element
        bool filler = false;               // cells that are no input
    };
    struct OutputSpec {
        std::size_t count;
        double initial;
        bool filler = false;  // guard cells that are no output
    };
    const OutputSpec& outputSpec(int k) const;
    std::size_t outputPosition(int k) const;
    int inputCount() const;
    InputSpec& inputSpec(int k);
    void layOut(bool zeroBased);
    void copyInputs();
    const void* slot(int number, const void* pointer) const;

    std::vector<InputSpec> inputSpecs_;
    std::vector<OutputSpec> outputSpecs_;
    std::vector<int64_t> inputDims_;
    std::vector<int64_t> outputDims_;
    std::vector<int64_t> inputOffsets_;
    std::vector<int64_t> outputOffsets_;
    std::size_t workspaceCells_ = 0;
    double workspaceInitial_ = 0.0;
    int64_t workspaceLengthOverride_ = 0;
    bool hasOverride_ = false;
    std::size_t derivativeCells_ = 0;
    int64_t derivativeRows_ = 0;
    int64_t derivativeCols_ = 0;
    double derivativeInitial_ = -3.5;
    int64_t status_ = -999;
    std::vector<int> nullSlots_;
    bool laidOut_ = false;

    GuardedCells inputs_;
    GuardedCells inputDimsCells_;
    GuardedCells outputs_;
    GuardedCells outputDimsCells_;
    GuardedCells inputOffsetsCells_;
    GuardedCells outputOffsetsCells_;
    GuardedCells statusCell_;
    GuardedCells workspace_;
    GuardedCells workspaceLengthCell_;
    GuardedCells derivatives_;
    GuardedCells rowsCell_;
    GuardedCells colsCell_;
    GuardedCells callModeCell_;
};

// Bit pattern of a double, for bit-exact comparisons.
inline uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
inline double fromBits(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// ---------------------------------------------------------------------------
// Standard output

// Collects everything written to the process's standard output (file
// descriptor 1, shared by the library and the test) between construction
// and stop().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string stop();

private:
    int savedFd_ = -1;
    std::string path_;
    bool active_ = false;
};

// Splits text into lines, dropping the terminators ("\n" or "\r\n").
std::vector<std::string> splitLines(const std::string& text);

// ---------------------------------------------------------------------------
// Host objects

class FakeSink : public MessageSink {
public:
    struct Message {
        std::vector<std::string> lines;
        int32_t code;
    };
    void putLine(const char* line) override { pending.emplace_back(line); lines.emplace_back(line); }
    void endMessage(int32_t code) override {
        messages.push_back({pending, code});
        pending.clear();
    }

    std::vector<std::string> lines;      // every line, in order
    std::vector<std::string> pending;    // lines of the message not yet ended
    std::vector<Message> messages;       // ended messages
};

class FakeOptionsHandler : public QVXOptionsHandler {
public:
    struct Answer {
        int32_t kind = -1;
        int32_t integer = 0;
        double real = 0.0;
        const char* text = nullptr;
        bool writeInteger = true;
        bool writeReal = true;
    };
    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** text) override {
        requests.push_back(number);
        if (throwing.count(number)) {
            // Half an answer first: whatever a handler wrote before it threw
            // must not count.
            *integerResult = 123;
            *doubleResult = 12.5;
            *text = "thrown";
            if (nonStandardThrow) throw 42;
            throw std::runtime_error("options handler");
        }
        auto it = answers.find(number);
        if (it == answers.end()) return refuseWith;
        const Answer& a = it->second;
        if (a.writeInteger) *integerResult = a.integer;
        if (a.writeReal) *doubleResult = a.real;
        if (a.text) *text = a.text;
        return a.kind;
    }

    std::map<int32_t, Answer> answers;
    std::vector<int32_t> requests;
    int32_t refuseWith = -1;
    // Numbers whose requests throw: a std::runtime_error, or an int (a type
    // outside the standard's exception classes) with nonStandardThrow.
    std::set<int32_t> throwing;
    bool nonStandardThrow = false;
};

}  // namespace morvane::testhost
