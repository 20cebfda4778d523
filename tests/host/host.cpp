// SPDX-License-Identifier: Apache-2.0
// The test host: loading, guarded frames, output capture.
#include "host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef MORVANE_LIBRARY_FILE
#error "MORVANE_LIBRARY_FILE must name the library file beside the tests"
#endif

namespace morvane::testhost {

// ---------------------------------------------------------------------------
// Loading

Library::Library(const std::string& path) : path_(path) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW resolves every undefined function at load time, so a missing dependency shows up
    // here and not in the middle of a test. RTLD_LOCAL keeps the library's symbols from resolving
    // references of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

Library::~Library() {
    if (!handle_) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

// Null means either that the library did not load or that it does not export the name.
void* Library::symbol(const char* name) const {
    if (!handle_) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

Library& Library::shared() {
    // Never unloaded: procedures keep process-wide state for the life of the
    // process, as they do in a host.
    static Library* library = [] {
        auto* lib = new Library(defaultLibraryPath());
        if (!lib->loaded()) {
#if defined(_WIN32)
            // 126: the DLL or one it imports was not found; 193: not a
            // 64-bit Windows DLL.
            std::fprintf(stderr, "cannot load %s (error %lu)\n", lib->path().c_str(),
                         static_cast<unsigned long>(GetLastError()));
#else
            std::fprintf(stderr, "cannot load %s (%s)\n", lib->path().c_str(), dlerror());
#endif
            // Ending the process here lets shared() hand out a reference that tests use without
            // asking whether the load succeeded.
            std::abort();
        }
        return lib;
    }();
    return *library;
}

// A non-empty MORVANE_LIBRARY wins. Otherwise the library is looked for beside the test
// executable, whatever the current directory is.
std::string defaultLibraryPath() {
    if (const char* env = std::getenv("MORVANE_LIBRARY"); env && *env) return env;
    std::string exe;
#if defined(_WIN32)
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    exe.assign(buffer, n);
    const std::size_t slash = exe.find_last_of("\\/");
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the directory part is
    // then empty and the bare file name remains.
    return exe.substr(0, slash + 1) + MORVANE_LIBRARY_FILE;
#else
    char buffer[4096];
    // readlink does not terminate the string it writes, so the length has to come from its result.
    // On failure that is -1 and exe stays empty.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0) exe.assign(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = exe.find_last_of('/');
    return exe.substr(0, slash + 1) + MORVANE_LIBRARY_FILE;
#endif
}

MorvaneProcedure* procedure(const char* name) { return entry<MorvaneProcedure>(name); }
MorvaneCorrelation* correlation(const char* name) { return entry<MorvaneCorrelation>(name); }

// ---------------------------------------------------------------------------
// Guarded storage

unsigned char GuardedCells::nextGuardByte() {
    // 0xA1 .. 0xBF in turn: more distinct bytes than a frame has arrays, and
    // none of them a byte of a small integer, a zero or a common double.
    static std::atomic<unsigned> next{0};
    // The remainder wraps after 31 values: count 30 gives 0xBF and count 31 gives 0xA1 again.
    return static_cast<unsigned char>(0xA1 + next.fetch_add(1) % 31);
}

GuardedCells::GuardedCells(std::size_t cells) { resize(cells); }

// Lays out kGuardCells guard cells, the payload, and kGuardCells guard cells again. The payload is
// filled with the guard byte too, so earlier contents are lost and cells nobody sets keep a
// recognisable pattern. Inner guards are forgotten, and pointers taken from data() before the call
// may no longer be valid.
void GuardedCells::resize(std::size_t cells) {
    cells_ = cells;
    storage_.assign((cells + 2 * kGuardCells) * 8, guard_);
    innerGuards_.clear();
}

// Turns payload cell i, counted from 0, into a guard that intact() checks along with the outer
// ones.
void GuardedCells::markGuard(std::size_t i) {
    std::memset(data() + i * 8, guard_, 8);
    innerGuards_.push_back(i);
}

bool GuardedCells::intact() const {
    const unsigned char* begin = storage_.data();
    const std::size_t guardBytes = kGuardCells * 8;
    for (std::size_t i = 0; i < guardBytes; ++i) {
        if (begin[i] != guard_) return false;
        // The rear guard begins after the front guard and the payload, so one loop can walk both.
        if (begin[guardBytes + cells_ * 8 + i] != guard_) return false;
    }
    for (std::size_t cell : innerGuards_)
        for (std::size_t b = 0; b < 8; ++b)
            if (data()[cell * 8 + b] != guard_) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Frames

namespace {
std::vector<unsigned char> cellsOf(const void* values, std::size_t count) {
    std::vector<unsigned char> bytes(count * 8);
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (count) std::memcpy(bytes.data(), values, count * 8);
    return bytes;
}
}  // namespace

// Filler takes up room among the inputs but gets no offset and no input number. It moves the
// inputs after it, so an entry point that ignored the offsets would read the filler.
void Call::skipInputCells(std::size_t cells, double filler) {
    std::vector<double> values(cells, filler);
    inputSpecs_.push_back({cellsOf(values.data(), cells), true});
}

// Returns the 1-based number of the new input, fillers not counted, which is the k that setReal
// and setInteger take. A scalar adds nothing to the dimensions.
int Call::realInput(double value) {
    inputSpecs_.push_back({cellsOf(&value, 1)});
    return inputCount();
}

int Call::integerInput(int64_t value) {
    inputSpecs_.push_back({cellsOf(&value, 1)});
    return inputCount();
}

// The dimensions of all arrays form one flat list in the order of the calls: six values with dims
// {2, 3}, then four values without dims, give 2, 3, 4. Given dims are not compared with the number
// of values.
int Call::realArray(const std::vector<double>& values, std::vector<int64_t> dims) {
    if (dims.empty()) dims.push_back(static_cast<int64_t>(values.size()));
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    inputSpecs_.push_back({cellsOf(values.data(), values.size())});
    return inputCount();
}

int Call::integerArray(const std::vector<int64_t>& values, std::vector<int64_t> dims) {
    if (dims.empty()) dims.push_back(static_cast<int64_t>(values.size()));
    inputDims_.insert(inputDims_.end(), dims.begin(), dims.end());
    inputSpecs_.push_back({cellsOf(values.data(), values.size())});
    return inputCount();
}

// Unlike the input arrays, an output without dims adds no dimension entry. `initial` is what its
// cells hold before the first run, so a test can tell whether they were written.
int Call::output(std::size_t count, std::vector<int64_t> dims, double initial) {
    outputDims_.insert(outputDims_.end(), dims.begin(), dims.end());
    outputSpecs_.push_back({count, initial});
    int n = 0;
    for (const auto& item : outputSpecs_) n += item.filler ? 0 : 1;
    return n;
}

void Call::workspace(std::size_t length, double initial) {
    workspaceCells_ = length;
    workspaceInitial_ = initial;
}

// A shape with a row or column count of zero or less gets no cells, but the counts are still
// passed on as given. With 3 rows and -1 columns any write lands in a guard.
void Call::derivatives(int64_t rows, int64_t cols, double initial) {
    const std::size_t cells =
        rows > 0 && cols > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) : 0;
    derivativesStorage(cells, rows, cols, initial);
}

// Sets the storage apart from the announced shape, so the two can differ.
void Call::derivativesStorage(std::size_t cells, int64_t rows, int64_t cols, double initial) {
    derivativeCells_ = cells;
    derivativeRows_ = rows;
    derivativeCols_ = cols;
    derivativeInitial_ = initial;
}

// Builds every array of the frame from the declared inputs, outputs and sizes. The run methods
// call it only while laidOut_ is false, so everything must be declared before the first run, and
// later runs find outputs, workspace and derivatives as the previous one left them.
void Call::layOut(bool zeroBased) {
    const int64_t base = zeroBased ? 0 : 1;

    std::size_t inputCells = 0;
    for (const auto& item : inputSpecs_) inputCells += item.bytes.size() / 8;
    inputs_.resize(inputCells);
    inputOffsets_.clear();
    std::size_t position = 0;
    for (const auto& item : inputSpecs_) {
        // A scalar, two filler cells and an array give positions 0 and 3 for the real inputs,
        // hence offsets 1 and 4 when 1-based, 0 and 3 when 0-based.
        if (!item.filler) inputOffsets_.push_back(static_cast<int64_t>(position) + base);
        position += item.bytes.size() / 8;
    }

    // Outputs, each followed by two guard cells.
    std::size_t outputCells = 0;
    for (const auto& item : outputSpecs_) outputCells += item.count + 2;
    outputs_.resize(outputCells);
    outputOffsets_.clear();
    position = 0;
    for (const auto& item : outputSpecs_) {
        if (item.filler) {
            // A filler output consists of guard cells throughout, so a write anywhere in it is
            // reported.
            for (std::size_t i = 0; i < item.count + 2; ++i) outputs_.markGuard(position++);
            continue;
        }
        // Outputs of 1 and 3 cells start at positions 0 and 3. Their guards are cells 1, 2 and 6,
        // 7, which makes eight cells in all.
        outputOffsets_.push_back(static_cast<int64_t>(position) + base);
        for (std::size_t i = 0; i < item.count; ++i) outputs_.reals()[position + i] = item.initial;
        position += item.count;
        outputs_.markGuard(position++);
        outputs_.markGuard(position++);
    }

    auto fillIntegers = [](GuardedCells& cells, const std::vector<int64_t>& values) {
        cells.resize(values.size());
        if (!values.empty()) std::memcpy(cells.data(), values.data(), values.size() * 8);
    };
    // The offsets exist only after the two loops above, so these copies have to come last.
    fillIntegers(inputDimsCells_, inputDims_);
    fillIntegers(outputDimsCells_, outputDims_);
    fillIntegers(inputOffsetsCells_, inputOffsets_);
    fillIntegers(outputOffsetsCells_, outputOffsets_);

    workspace_.resize(workspaceCells_);
    for (std::size_t i = 0; i < workspaceCells_; ++i) workspace_.reals()[i] = workspaceInitial_;
    derivatives_.resize(derivativeCells_);
    for (std::size_t i = 0; i < derivativeCells_; ++i) derivatives_.reals()[i] = derivativeInitial_;

    // Each scalar slot has guarded storage of its own, so intact() can name the one that was
    // overrun. The values are set by run() before each call.
    statusCell_.resize(1);
    workspaceLengthCell_.resize(1);
    rowsCell_.resize(1);
    colsCell_.resize(1);
    callModeCell_.resize(1);
    laidOut_ = true;
}

// Slots are numbered from 1 in the order of the procedure's parameters. A number listed in
// nullSlots_ is passed as null in place of its array.
const void* Call::slot(int number, const void* pointer) const {
    for (int s : nullSlots_)
        if (s == number) return nullptr;
    return pointer;
}

// Runs before every call, so changes made by setReal and setInteger take effect and anything the
// last call wrote into the inputs is replaced. Fillers are copied too, which keeps the positions
// in step with layOut().
void Call::copyInputs() {
    std::size_t position = 0;
    for (const auto& item : inputSpecs_) {
        if (!item.bytes.empty())
            std::memcpy(inputs_.data() + position * 8, item.bytes.data(), item.bytes.size());
        position += item.bytes.size() / 8;
    }
}

void Call::run(MorvaneProcedure* procedure, double callMode) {
    // On failure ASSERT_NE records the error and returns from this function only; the calling test
    // goes on.
    ASSERT_NE(procedure, nullptr);
    if (!laidOut_) layOut(false);
    copyInputs();
    // The status goes in from status_ and comes back into it after the call, so a second run
    // starts with the status the first one left.
    statusCell_.integers()[0] = status_;
    // The override announces a length other than the real one without changing the storage behind
    // it.
    workspaceLengthCell_.integers()[0] =
        hasOverride_ ? workspaceLengthOverride_ : static_cast<int64_t>(workspaceCells_);
    rowsCell_.integers()[0] = derivativeRows_;
    colsCell_.integers()[0] = derivativeCols_;
    callModeCell_.reals()[0] = callMode;

    // slot() deals in const pointers, so the slots that the procedure may write are cast back. The
    // storage behind them is not const.
    procedure(slot(1, inputs_.data()),
              static_cast<const int64_t*>(slot(2, inputDimsCells_.data())),
              static_cast<double*>(const_cast<void*>(slot(3, outputs_.data()))),
              static_cast<const int64_t*>(slot(4, outputDimsCells_.data())),
              static_cast<const int64_t*>(slot(5, inputOffsetsCells_.data())),
              static_cast<const int64_t*>(slot(6, outputOffsetsCells_.data())),
              static_cast<int64_t*>(const_cast<void*>(slot(7, statusCell_.data()))),
              nullptr,
              static_cast<double*>(const_cast<void*>(slot(9, workspace_.data()))),
              static_cast<const int64_t*>(slot(10, workspaceLengthCell_.data())),
              static_cast<double*>(const_cast<void*>(slot(11, derivatives_.data()))),
              static_cast<const int64_t*>(slot(12, rowsCell_.data())),
              static_cast<const int64_t*>(slot(13, colsCell_.data())),
              static_cast<const double*>(slot(14, callModeCell_.data())));
    status_ = statusCell_.integers()[0];
}

void Call::runCorrelation(MorvaneCorrelation* correlation) {
    ASSERT_NE(correlation, nullptr);
    // Correlations get 0-based offsets. A layout already made by run() is reused with its 1-based
    // offsets, so one Call should serve one kind of entry point.
    if (!laidOut_) layOut(true);
    copyInputs();
    correlation(slot(1, inputs_.data()),
                static_cast<const int64_t*>(slot(2, inputDimsCells_.data())),
                static_cast<double*>(const_cast<void*>(slot(3, outputs_.data()))),
                static_cast<const int64_t*>(slot(4, outputDimsCells_.data())),
                static_cast<const int64_t*>(slot(5, inputOffsetsCells_.data())),
                static_cast<const int64_t*>(slot(6, outputOffsetsCells_.data())));
}

int Call::inputCount() const {
    int n = 0;
    for (const auto& item : inputSpecs_) n += item.filler ? 0 : 1;
    return n;
}

// Finds the k-th input from 1, passing over fillers: n advances only for real inputs because &&
// stops at a filler.
Call::InputSpec& Call::inputSpec(int k) {
    int n = 0;
    for (auto& item : inputSpecs_)
        if (!item.filler && ++n == k) return item;
    throw std::out_of_range("no such input");
}

// Changes the stored specification, not the laid-out cells, so the value reaches the procedure at
// the next run. The index i counts from 1 and must lie within the input.
void Call::setReal(int k, double value, std::size_t i) {
    std::memcpy(inputSpec(k).bytes.data() + (i - 1) * 8, &value, 8);
}

void Call::setInteger(int k, int64_t value, std::size_t i) {
    std::memcpy(inputSpec(k).bytes.data() + (i - 1) * 8, &value, 8);
}

const Call::OutputSpec& Call::outputSpec(int k) const {
    int n = 0;
    for (const auto& item : outputSpecs_)
        if (!item.filler && ++n == k) return item;
    throw std::out_of_range("no such output");
}

std::size_t Call::outputPosition(int k) const {
    // The same layout serves 1-based and 0-based offsets: the position comes
    // from the output sizes, each output followed by two guard cells.
    std::size_t position = 0;
    int n = 0;
    for (const auto& item : outputSpecs_) {
        if (!item.filler && ++n == k) return position;
        position += item.count + 2;
    }
    throw std::out_of_range("no such output");
}

// Needs a layout, so it is for use after a run; the pointer leads into the guarded storage itself.
double* Call::outputData(int k) { return outputs_.reals() + outputPosition(k); }

double Call::out(int k, std::size_t i) const {
    return const_cast<Call*>(this)->outputData(k)[i - 1];
}

std::vector<double> Call::outputs(int k) const {
    const double* p = const_cast<Call*>(this)->outputData(k);
    return std::vector<double>(p, p + outputSpec(k).count);
}

double Call::derivative(int64_t i, int64_t j) const {
    // Column order, matching the announced row count: with 2 rows, element (1, 2) is at (2 - 1) *
    // 2 + 0 = 2.
    return const_cast<GuardedCells&>(derivatives_)
        .reals()[static_cast<std::size_t>((j - 1) * derivativeRows_ + (i - 1))];
}

// Returns all allocated cells, which need not be rows times columns when derivativesStorage() set
// them.
std::vector<double> Call::derivativeValues() const {
    const double* p = const_cast<GuardedCells&>(derivatives_).reals();
    return std::vector<double>(p, p + derivativeCells_);
}

std::vector<double> Call::workspaceValues() const {
    const double* p = const_cast<GuardedCells&>(workspace_).reals();
    return std::vector<double>(p, p + workspaceCells_);
}

::testing::AssertionResult Call::intact() const {
    const std::pair<const char*, const GuardedCells*> arrays[] = {
        {"inputs", &inputs_},
        {"inputDims", &inputDimsCells_},
        {"outputs", &outputs_},
        {"outputDims", &outputDimsCells_},
        {"inputOffsets", &inputOffsetsCells_},
        {"outputOffsets", &outputOffsetsCells_},
        {"status", &statusCell_},
        {"workspace", &workspace_},
        {"workspaceLength", &workspaceLengthCell_},
        {"derivatives", &derivatives_},
        {"derivativeRows", &rowsCell_},
        {"derivativeCols", &colsCell_},
        {"callMode", &callModeCell_},
    };
    // Stops at the first damaged array and names it, so one message may stand for several
    // overruns.
    for (const auto& [name, cells] : arrays)
        if (!cells->intact()) return ::testing::AssertionFailure() << "guard of " << name << " written";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Standard output

// The capture replaces file descriptor 1 of the C runtime by a temporary
// file, so that whatever goes through the runtime's standard output is
// caught, the stdio stream of the library and of the test alike.  On
// Windows the library and the test executable share the system C runtime
// (msvcrt.dll), and with it the descriptor table; the file is opened in
// binary mode, so the runtime's text-mode "\r\n" does not appear in what
// is captured (splitLines accepts both line ends all the same).
StdoutCapture::StdoutCapture() {
    // Text still in the buffer belongs to the time before the capture; without the flush it would
    // end up in the temporary file.
    std::fflush(stdout);
#if defined(_WIN32)
    char dir[MAX_PATH];
    char file[MAX_PATH];
    if (GetTempPathA(MAX_PATH, dir) == 0 || GetTempFileNameA(dir, "mvn", 0, file) == 0) {
        ADD_FAILURE() << "StdoutCapture: no temporary file (error " << GetLastError() << ")";
        return;
    }
    path_ = file;
    const int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY);
    const int out = _fileno(stdout);
    if (fd < 0 || out < 0) {
        ADD_FAILURE() << "StdoutCapture: cannot redirect the standard output to " << path_;
        if (fd >= 0) _close(fd);
        // GetTempFileNameA with a zero number has already created the file, so giving up must
        // remove it.
        std::remove(path_.c_str());
        return;
    }
    savedFd_ = _dup(out);
    _dup2(fd, out);
    _close(fd);
#else
    char pattern[] = "/tmp/morvane-stdout-XXXXXX";
    // mkstemp writes the chosen name over the X's, which is why the pattern is a local array and
    // can serve as the path afterwards.
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "StdoutCapture: no temporary file";
        return;
    }
    path_ = pattern;
    // The copy keeps the real output reachable for stop(). Once descriptor 1 refers to the file,
    // fd itself is no longer needed.
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
#endif
    // Set only when the redirection is in place. After an early return stop() gives an empty
    // string and restores nothing.
    active_ = true;
}

// Restores the output when a failed assertion leaves the test before stop() is called.
StdoutCapture::~StdoutCapture() {
    if (active_) stop();
}

std::string StdoutCapture::stop() {
    if (!active_) return {};
    // The flush must come before the descriptor is restored, or the last buffered text would go to
    // the real output and be missing from the result.
    std::fflush(stdout);
#if defined(_WIN32)
    _dup2(savedFd_, _fileno(stdout));
    _close(savedFd_);
#else
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
#endif
    active_ = false;
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Windows does not delete a file that is still open, so the stream is closed first.
    in.close();
    std::remove(path_.c_str());
    return text.str();
}

// A final line end adds no empty line, while blank lines in between are kept: "a\r\n\nb" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace morvane::testhost
