// SPDX-License-Identifier: Apache-2.0
// A host in C++ whose options handler and message sink are ordinary C++
// objects: classes derived from the header's QVXOptionsHandler and
// MessageSink, handed to the library with HXInitialize.  The library calls
// their operations through the object's function table, the first
// operation in its first slot, with the object as `this`.  That layout is
// the same whatever compiler built the host, MinGW's g++ and Microsoft's
// compiler (or clang for the MSVC ABI) alike, because the two classes have
// virtual operations only: no data, no virtual destructor.
//
// The host reads its run mode back (SU55IF_GTRNMOD), lets the library
// measure its integration steps from its clock (SU55IF_SIMINFO), and sees
// the library's message when it refuses the solution mode (SU55IF_SPSOLMOD).
//
// Build:  target_link_libraries(objects PRIVATE Morvane::morvane), or
//         c++ objects.cpp $(pkg-config --cflags --libs morvane)
// Run:    objects; exits with 1 when a check fails.
//
// With MORVANE_EXAMPLE_NO_CRT defined, the program needs no C or C++
// runtime library at all (only kernel32.dll): it has an entry point of its
// own and writes with WriteFile.  That is how it is built for the MSVC ABI
// on a machine without Microsoft's runtime libraries; see the README.
#include <morvane/morvane.h>

#if defined(MORVANE_EXAMPLE_NO_CRT)
#include <windows.h>
#else
#include <cstdio>
#endif

namespace {

// One line of text built up from pieces, then written out.
class Line {
public:
    Line& operator<<(const char* text) {
        while (*text && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        return *this;
    }
    Line& operator<<(long long value) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        unsigned long long magnitude =
            negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[count++] = '-';
        char reversed[24];
        for (int k = 0; k < count; ++k) reversed[k] = digits[count - 1 - k];
        reversed[count] = '\0';
        return *this << reversed;
    }
    void print() {
        text_[length_++] = '\n';
#if defined(MORVANE_EXAMPLE_NO_CRT)
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text_, static_cast<DWORD>(length_), &written,
                  nullptr);
#else
        std::fwrite(text_, 1, length_, stdout);
#endif
        length_ = 0;
    }

private:
    char text_[320];
    unsigned length_ = 0;
};

// The host's run information: its run mode, clock and communication
// interval, by request number.
class RunOptions final : public QVXOptionsHandler {
public:
    RunOptions(int32_t runMode, double interval) : runMode_(runMode), interval_(interval) {}

    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** text) override {
        (void)text;
        ++requests_;
        switch (number) {
        case 18: *integerResult = runMode_; return kAnswered;
        case 31: *doubleResult = time_; return kAnswered;
        case 32: *doubleResult = interval_; return kAnswered;
        default: return kRefused;  // 35, the solution mode, among others
        }
    }

    void advanceTo(double time) { time_ = time; }
    int32_t runMode() const { return runMode_; }
    int requests() const { return requests_; }

private:
    static constexpr int32_t kAnswered = 2;
    static constexpr int32_t kRefused = -1;
    int32_t runMode_;
    double interval_;
    double time_ = 0.0;
    int requests_ = 0;
};

// The host's message log: the last line and code, and how many messages.
class MessageLog final : public MessageSink {
public:
    void putLine(const char* line) override {
        unsigned n = 0;
        while (line[n] && n + 1 < sizeof last_) {
            last_[n] = line[n];
            ++n;
        }
        last_[n] = '\0';
    }
    void endMessage(int32_t code) override {
        code_ = code;
        ++messages_;
    }

    const char* lastLine() const { return last_; }
    int32_t lastCode() const { return code_; }
    int messages() const { return messages_; }

private:
    char last_[257] = {};
    int32_t code_ = 0;
    int messages_ = 0;
};

bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// One procedure with outputs, status and workspace; the slots it does not
// use stay null.
void call(MorvaneProcedure* procedure, double* outputs, const int64_t* outputOffsets,
          int64_t* status, double* workspace = nullptr, int64_t workspaceLength = 0) {
    procedure(nullptr, nullptr, outputs, nullptr, nullptr, outputOffsets, status, nullptr,
              workspace, &workspaceLength, nullptr, nullptr, nullptr, nullptr);
}

int runHost() {
    RunOptions options(3, 2.0);
    MessageLog log;
    DLLInitializationData record = {};
    record.version = 2;
    record.messageSink = &log;
    record.optionsHandler = &options;
    Line line;
    if (HXInitialize(&record) != 1) {
        (line << "objects: HXInitialize refused the record").print();
        return 1;
    }
    bool ok = true;

    // The run mode, answered by the handler object.
    double runMode = -1.0;
    const int64_t first = 1;
    int64_t status = 0;
    call(SU55IF_GTRNMOD, &runMode, &first, &status);
    (line << "objects: run mode " << static_cast<long long>(runMode) << " read back, status "
          << static_cast<long long>(status))
        .print();
    ok = ok && runMode == options.runMode() && status == 1;

    // The integration step between two times of the host's clock, and the
    // communication interval.
    double info[2] = {-1.0, -1.0};
    const int64_t infoOffsets[2] = {1, 2};
    double times[2] = {0.0, 0.0};
    options.advanceTo(1.0);
    call(SU55IF_SIMINFO, info, infoOffsets, &status, times, 2);
    options.advanceTo(5.0);
    call(SU55IF_SIMINFO, info, infoOffsets, &status, times, 2);
    (line << "objects: communication interval " << static_cast<long long>(info[0])
          << ", integration step from t = 1 to t = 5: " << static_cast<long long>(info[1]))
        .print();
    ok = ok && info[0] == 2.0 && info[1] == 4.0;

    // The solution mode, refused: status 4 and the library's message.
    double solutionMode = -1.0;
    status = 0;
    call(SU55IF_SPSOLMOD, &solutionMode, &first, &status);
    (line << "objects: solution mode refused, status " << static_cast<long long>(status)
          << "; the log got \"" << log.lastLine() << "\", code "
          << static_cast<long long>(log.lastCode()))
        .print();
    ok = ok && status == 4 && log.messages() == 1 && log.lastCode() == -1 &&
         same(log.lastLine(), "pSolMode-F-Failure in obtaining solution mode");
    ok = ok && options.requests() == 6;  // 18; 32, 31 twice; 35

    // The objects go at the end of this function: unlink them first.
    DLLInitializationData none = {};
    none.version = 1;
    HXInitialize(&none);

    if (!ok) {
        (line << "objects: the host link did not answer as expected").print();
        return 1;
    }
    (line << "objects: options handler and message sink as C++ objects").print();
    return 0;
}

}  // namespace

#if defined(MORVANE_EXAMPLE_NO_CRT)
// Without a runtime library the program supplies what the compiler expects
// from one: the marker of floating-point use, the target of a pure virtual
// call (never made here) and the entry point.
extern "C" int _fltused = 0;
extern "C" int _purecall() {
    ExitProcess(3);
}
extern "C" void exampleStart() {
    ExitProcess(static_cast<UINT>(runHost()));
}
#else
int main() {
    return runHost();
}
#endif
