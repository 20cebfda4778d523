// SPDX-License-Identifier: Apache-2.0
// scan.csv: the rows a scan has finished, read back when the same scan
// runs again on the same output folder, and written afresh around them.
#pragma once

#include <morvane/sim/scan.h>

#include <cstdint>
#include <map>
#include <string>

namespace morvane::sim {

// What an earlier run left in scan.csv.
struct ScanFile {
    bool found = false;                   // the file exists and is not empty
    std::map<int64_t, std::string> rows;  // finished points (not interrupted), by number
    int64_t interrupted = 0;              // rows of points to run again
    int64_t damaged = 0;                  // unreadable lines (a torn last line among them)
    int64_t duplicates = 0;
};
// Reads scan.csv; "" or why its points cannot be taken (another scan,
// not a scan file).
std::string readScanFile(const std::string& path, const ScanPlan& plan, ScanFile& file);
// Writes scan.csv afresh with the given rows in order of their numbers
// (through a temporary file renamed over it, so that a kill leaves the old
// file or the new one).
std::string writeScanFile(const std::string& path, const ScanPlan& plan,
                          const std::map<int64_t, std::string>& rows);

}  // namespace morvane::sim
