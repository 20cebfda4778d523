// SPDX-License-Identifier: Apache-2.0
// What the port tests share: the expected form of error records, a run that
// captures the standard output, and the table of call modes.
#pragma once

#include "frame/records.h"
#include "host.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace portstest {

using morvane::testhost::Call;
using morvane::testhost::procedure;

constexpr double kUntouched = -7.25;   // initial output value of a Call
constexpr double kUntouchedD = -3.5;   // initial derivative value of a Call
constexpr int64_t kHostStatus = 77;    // status the host puts in before a call
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An expected record line: one leading blank, texts as they stand, integers
// right-justified in the writer's field.
class Record {
public:
    Record& text(const std::string& item) {
        line_ += item;
        return *this;
    }
    Record& integer(int64_t item) {
        const std::string digits = std::to_string(item);
        const std::size_t width = morvane::frame::ListRecord::kIntegerWidth;
        if (digits.size() < width) line_.append(width - digits.size(), ' ');
        line_ += digits;
        return *this;
    }
    operator std::string() const { return line_; }

private:
    std::string line_ = " ";
};

inline const std::string kTerminated = " Execution terminated!";

// Runs the procedure and returns the lines it wrote to the standard output.
inline std::vector<std::string> runCaptured(Call& call, const char* name, double mode) {
    morvane::testhost::StdoutCapture capture;
    call.run(procedure(name), mode);
    return morvane::testhost::splitLines(capture.stop());
}

struct ModeCase {
    double mode;
    bool outputs;
    bool derivatives;
};
// Truncation toward zero; only 0, 3 and 4 mean something.
inline const ModeCase kModes[] = {
    {0.0, true, false},   {-0.7, true, false},  {4.0, true, true},    {4.5, true, true},
    {3.0, false, true},   {3.9, false, true},   {1.0, false, false},  {2.0, false, false},
    {5.0, false, false},  {-3.0, false, false}, {kNaN, false, false}, {kInf, false, false},
    {-1e300, false, false},
};

inline std::vector<double> filled(std::size_t n, double value) {
    return std::vector<double>(n, value);
}

}  // namespace portstest
