// SPDX-License-Identifier: Apache-2.0
// Fuzz target: the reader of scan.csv (readScanText, with parseRow and
// checkRow for every line) on arbitrary bytes.
//
// The plan is the one the seed corpus was written by: the scan of the
// command-line tests (m2 from 0.26 to 0.38 and m3 from 0.30 to 0.60, four
// values each, collocation on two elements of five points with the
// explicit scheme), so that mutated rows of a real file reach the checks of
// their content and not only the first line.  The reader must return a
// message or success, never throw or fault; and what it keeps must be
// sound: every row it keeps reads back (parseRow) and passes its checks
// (checkRow) as it is stored, belongs to the point it is filed under, and
// the counts of what it kept and dropped never exceed the lines it read.
#include "options.h"
#include "scan_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace morvane::sim;

[[noreturn]] void fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz scanfile: %s: %s\n", what, detail.c_str());
    std::abort();
}

const ScanPlan& plan() {
    static const ScanPlan* made = [] {
        Settings s;
        const std::vector<std::string> args{"scan",  "--x",        "m2:0.26:0.38:4", "--y",         "m3:0.30:0.60:4",
                                            "--method", "collocation", "--elements", "2", "--points", "5",
                                            "--integrator", "rk3", "--cfl", "0.1", "--steady", "direct",
                                            "--no-progress"};
        if (std::string e = parseArguments(args, s); !e.empty()) fault("the plan's arguments", e);
        if (std::string e = validate(s); !e.empty()) fault("the plan's case", e);
        auto* p = new ScanPlan;
        if (const Status st = ScanPlan::make(s.smb, s.scan, pointOptions(s), *p); !st.ok())
            fault("the plan", st.text());
        return p;
    }();
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const ScanPlan& p = plan();
    ScanFile file;
    try {
        readScanText(content, "scan.csv", p, file);
    } catch (...) {
        fault("the reader threw", std::to_string(size) + " bytes");
    }
    int64_t lines = 0;
    for (char c : content) lines += c == '\n';
    ++lines;  // a last line without its line end
    const int64_t kept = static_cast<int64_t>(file.rows.size());
    if (kept + file.interrupted + file.dropped() > lines)
        fault("more rows counted than lines", std::to_string(kept) + " kept of " + std::to_string(lines));
    for (const auto& [index, line] : file.rows) {
        ScanRow row;
        if (std::string e = parseRow(line, p, row); !e.empty()) fault("a kept row does not read back", e);
        if (row.index != index) fault("a kept row is filed under another point", line);
        if (std::string e = checkRow(row, p); !e.empty()) fault("a kept row fails its checks", e);
        if (row.status == PointStatus::Interrupted) fault("an interrupted row was kept", line);
    }
    return 0;
}
