// SPDX-License-Identifier: Apache-2.0
// scan.csv: the rows a scan has finished, read back when the same scan
// runs again on the same output folder, and written afresh around them;
// and the lock on the output folder that keeps a second scan out of it.
#pragma once

#include <morvane/sim/scan.h>

#include <cstdint>
#include <map>
#include <string>

namespace morvane::sim {

// What an earlier run left in scan.csv.
struct ScanFile {
    bool found = false;                   // the file exists and is not empty
    bool checksums = true;                // false: a file of the release before, rows checked by content only
    std::map<int64_t, std::string> rows;  // finished points (not interrupted), by number, as written afresh
    int64_t interrupted = 0;              // rows of points to run again
    // Lines dropped, by why (their points run again).
    int64_t torn = 0;                     // a last line without its line end (a kill while it was written)
    int64_t faults[6] = {0, 0, 0, 0, 0, 0};  // by RowFault (None unused)
    int64_t duplicates = 0;               // a point's second row
    std::string firstDropped;             // "line N: why" of the first line dropped

    int64_t count(RowFault fault) const { return faults[static_cast<int>(fault)]; }
    int64_t dropped() const;
    // "2 dropped (checksum 1, out of range 1)", or "none dropped".
    std::string droppedText() const;
};
// Reads scan.csv; "" or why its points cannot be taken (another scan,
// not a scan file).  Every row is read (parseRow) and checked (checkRow).
std::string readScanFile(const std::string& path, const ScanPlan& plan, ScanFile& file);
// Reads the text of a scan.csv as readScanFile reads the file.
std::string readScanText(const std::string& content, const std::string& path, const ScanPlan& plan,
                         ScanFile& file);
// Writes scan.csv afresh with the given rows in order of their numbers
// (through a temporary file renamed over it, so that a kill leaves the old
// file or the new one).
std::string writeScanFile(const std::string& path, const ScanPlan& plan,
                          const std::map<int64_t, std::string>& rows);

// The output folder's lock: its file scan.lock, locked exclusively by the
// process that writes the scan's files for as long as it runs (flock on
// POSIX, LockFileEx on Windows).  The system releases the lock when the
// process ends, however it ends, so a file left by a killed run does not
// block; what the file holds (the holder's process id, machine and
// settings' fingerprint) only names the holder to a scan that is refused.
class ScanLock {
public:
    ScanLock() = default;
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;
    ~ScanLock() { release(); }

    // Takes the lock of `folder` for a scan of the given fingerprint; ""
    // or why not (the folder is another scan's: which one).
    std::string take(const std::string& folder, const std::string& fingerprint);
    // Removes the lock file and lets the lock go (nothing when not held).
    void release();
    bool held() const;

private:
    std::string path_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace morvane::sim
