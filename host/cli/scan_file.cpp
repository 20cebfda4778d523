// SPDX-License-Identifier: Apache-2.0
// scan.csv read back for a resumed scan and written afresh around its rows,
// and the lock of the output folder.
#include "scan_file.h"

#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane::sim {

namespace {

// The kinds of dropped lines in the order the summary names them.
struct DropKind {
    const char* name;
    // A pointer to member, so the table can name a counter without being tied to one ScanFile.
    int64_t ScanFile::*count;  // or null: faults[fault]
    RowFault fault;
};

}  // namespace

// Interrupted rows are not part of the sum: readScanText counts them apart, as they are not faults
// of the file.
int64_t ScanFile::dropped() const {
    int64_t n = torn + duplicates;
    for (int64_t f : faults) n += f;
    return n;
}

// One torn line and two repeated ones give "3 dropped (torn 1, repeated 2)"; kinds with a count of
// 0 are left out. A RowFault added to the program needs a line in this table, or the parts no
// longer add up to the total.
std::string ScanFile::droppedText() const {
    if (dropped() == 0) return "none dropped";
    const DropKind kinds[] = {
        {"torn", &ScanFile::torn, RowFault::None},
        {rowFaultName(RowFault::Unreadable), nullptr, RowFault::Unreadable},
        {rowFaultName(RowFault::Checksum), nullptr, RowFault::Checksum},
        {rowFaultName(RowFault::NotInGrid), nullptr, RowFault::NotInGrid},
        {rowFaultName(RowFault::OtherPoint), nullptr, RowFault::OtherPoint},
        {rowFaultName(RowFault::OutOfRange), nullptr, RowFault::OutOfRange},
        {"repeated", &ScanFile::duplicates, RowFault::None},
    };
    std::string parts;
    for (const DropKind& k : kinds) {
        const int64_t n = k.count ? this->*k.count : count(k.fault);
        if (n) parts += (parts.empty() ? "" : ", ") + std::string(k.name) + " " + std::to_string(n);
    }
    return std::to_string(dropped()) + " dropped (" + parts + ")";
}

std::string readScanFile(const std::string& path, const ScanPlan& plan, ScanFile& file) {
    file = ScanFile{};
    // Not a directory, a FIFO or a device, and of a size a scan can have,
    // before anything is opened.
    if (std::string e = checkRegularFile(path, kMaxScanFileBytes); !e.empty()) return e;
    // Binary, so that line ends arrive as they are stored on every platform; readScanText takes
    // off a '\r' itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return readScanText(content, path, plan, file);
}

// Faults are met on two levels. A wrong banner, other settings or other columns refuse the whole
// file with a message, while a bad row is only dropped and counted, and the return value is still
// "".
std::string readScanText(const std::string& content, const std::string& path, const ScanPlan& plan,
                         ScanFile& file) {
    file = ScanFile{};
    // An empty file is not refused: it returns before found is set, and so reads like an absent
    // one.
    if (content.empty()) return "";
    file.found = true;
    const std::string other = path + " holds ";
    const std::string remedy = "; run it with the settings it was started with (scan-settings.txt beside it), "
                               "choose another --out, or give --restart to discard it";
    std::size_t at = 0;
    // Moves `at` past the line it hands out. For a last piece without a line end it returns false
    // and sets `at` to the end, which also stops the row loop.
    auto nextLine = [&](std::string& line) {
        const std::size_t end = content.find('\n', at);
        if (end == std::string::npos) {
            line = content.substr(at);
            at = content.size();
            return false;  // no line end: torn by a kill while it was written
        }
        line = content.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        return true;
    };
    std::string line;
    const std::string mark = "# morvane-sim scan; settings ";
    // rfind with position 0 tests only the start of the line, so this is a prefix test. A banner
    // without a line end is refused too.
    if (!nextLine(line) || line.rfind(mark, 0) != 0) return path + " is not a scan file of morvane-sim" + remedy;
    // The prefix test above guarantees that the line is at least as long as the mark, so compare
    // and substr start within it.
    if (line.compare(mark.size(), plan.fingerprint().size(), plan.fingerprint()) != 0)
        return other + "a scan with other settings (" + line.substr(mark.size(), 16) + ", these are " +
               plan.fingerprint() + ")" + remedy;
    // The header of this release, or that of the release before (without
    // the checksum column), whose rows are then checked by content alone.
    const bool headed = nextLine(line);
    RowForm form = RowForm::Checked;
    if (headed && line == plan.uncheckedHeader()) {
        form = RowForm::Unchecked;
        file.checksums = false;
    } else if (!headed || line != plan.header()) {
        return other + "other columns than this scan writes" + remedy;
    }
    int64_t number = 2;
    while (at < content.size()) {
        const bool whole = nextLine(line);
        ++number;
        if (line.empty() && whole) continue;
        // Only the first reason is kept as text; later ones show up in the counters alone.
        auto drop = [&](const std::string& why) {
            if (file.firstDropped.empty()) file.firstDropped = "line " + std::to_string(number) + ": " + why;
        };
        // Dropped without trying to parse it: a last value cut from 12.5 to 12 would still read as
        // a number, and the unchecked form has no checksum to reveal it.
        if (!whole) {
            ++file.torn;
            drop("no line end (torn by a kill while it was written)");
            continue;
        }
        ScanRow row;
        RowFault fault = RowFault::None;
        std::string e = parseRow(line, plan, row, form, &fault);
        // Taken out before checkRow and kept out of file.rows, so the point looks as if it had no
        // row yet, without being reported as dropped.
        if (e.empty() && row.status == PointStatus::Interrupted) {
            ++file.interrupted;
            continue;
        }
        if (e.empty()) e = checkRow(row, plan, &fault);
        if (!e.empty()) {
            // A message that comes without a kind is counted as Unreadable, so the count always
            // lands in an entry droppedText can name.
            ++file.faults[static_cast<int>(fault == RowFault::None ? RowFault::Unreadable : fault)];
            drop(e);
            continue;
        }
        // Written afresh as this release writes it (with its checksum); a
        // row that passed its checksum is its own text again.
        if (!file.rows.emplace(row.index, formatRow(row)).second) {
            ++file.duplicates;
            drop("point " + std::to_string(row.index) + " again");
        }
    }
    return "";
}

std::string writeScanFile(const std::string& path, const ScanPlan& plan,
                          const std::map<int64_t, std::string>& rows) {
    // The new text is built beside the old file and moved over it only when complete. A run killed
    // during the writing leaves the file at `path` as it was. Being in the same folder, the
    // temporary file can be renamed without crossing file systems.
    const std::string temporary = path + ".new";
    const std::string written = writeFile(
        temporary,
        [&](std::FILE* f) {
            // The banner and header come first, in the form readScanText expects. The rows follow
            // by ascending point index, the order of the map, whatever order they were computed
            // in.
            std::fprintf(f, "%s\n%s\n", plan.banner().c_str(), plan.header().c_str());
            for (const auto& [index, line] : rows) std::fprintf(f, "%s\n", line.c_str());
        },
        "wb");
    if (!written.empty()) return written;
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return "cannot replace " + path + ": " + ec.message();
    return "";
}

// ---------------------------------------------------------------------------
// The lock

namespace {

std::string hostName() {
#if defined(_WIN32)
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {0};
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size)) return std::string(name, size);
#else
    char name[256] = {0};
    // One byte less than the buffer is offered, so a name cut short still ends in a zero byte.
    if (gethostname(name, sizeof name - 1) == 0) return name;
#endif
    return "?";
}

long long processId() {
#if defined(_WIN32)
    return static_cast<long long>(GetCurrentProcessId());
#else
    return static_cast<long long>(getpid());
#endif
}

// What the lock file says of its holder.
std::string holderText(const std::string& fingerprint) {
    // refusal reads these lines back by the prefixes "pid ", "host " and "settings "; change the
    // two together.
    return "morvane-sim scan\npid " + std::to_string(processId()) + "\nhost " + hostName() + "\nsettings " +
           fingerprint + "\n";
}

// The refusal, naming the holder from what its lock file says.
std::string refusal(const std::string& folder, const std::string& content, const std::string& fingerprint) {
    // The content serves the message only. Whether the folder is taken was already decided by the
    // system's lock, so missing or stale lines here cannot change the outcome.
    std::string pid, host, settings;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("pid ", 0) == 0) pid = line.substr(4);
        else if (line.rfind("host ", 0) == 0) host = line.substr(5);
        else if (line.rfind("settings ", 0) == 0) settings = line.substr(9);
    }
    std::string who = "another scan";
    if (!pid.empty()) {
        who += " (process " + pid + (host.empty() ? "" : " on " + host);
        if (!settings.empty())
            who += settings == fingerprint ? ", these settings" : ", settings " + settings + ", not these";
        who += ")";
    } else {
        // The holder empties the file before it writes its text, so a scan refused in that moment
        // reads nothing.
        who += " (it has not written its name yet)";
    }
    return who + " is running on " + folder + " and holds its lock " + joinPath(folder, "scan.lock") +
           "; wait until it has ended, or choose another --out (--restart does not take the folder of a "
           "running scan)";
}

}  // namespace

bool ScanLock::held() const {
#if defined(_WIN32)
    return handle_ != nullptr;
#else
    return fd_ >= 0;
#endif
}

#if defined(_WIN32)

std::string ScanLock::take(const std::string& folder, const std::string& fingerprint) {
    release();
    const std::string path = joinPath(folder, "scan.lock");
    // OPEN_ALWAYS also accepts a file left by a scan that was killed: the lock on it counts, not
    // its existence. The share flags let a refused scan open the file and read who holds it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "cannot open " + path;
    // One byte far beyond what the file holds is locked, so that the text
    // stays readable to the scan that is refused.
    OVERLAPPED where{};
    where.OffsetHigh = 0x40000000;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        std::string content(512, '\0');
        DWORD got = 0;
        if (!ReadFile(h, &content[0], static_cast<DWORD>(content.size()), &got, nullptr)) got = 0;
        content.resize(got);
        CloseHandle(h);
        return refusal(folder, content, fingerprint);
    }
    const std::string text = holderText(fingerprint);
    DWORD wrote = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    // Cuts off the text of an earlier holder, which may be longer than the new one.
    SetEndOfFile(h);
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    FlushFileBuffers(h);
    handle_ = h;
    path_ = path;
    return "";
}

void ScanLock::release() {
    if (!handle_) return;
    CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    DeleteFileA(path_.c_str());
}

#else

std::string ScanLock::take(const std::string& folder, const std::string& fingerprint) {
    release();
    const std::string path = joinPath(folder, "scan.lock");
    // A holder that ends removes the file while it holds the lock: a lock
    // taken on the file it removed is taken again on the one at the path.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // No O_TRUNC: the lock is not held yet, and truncating here would wipe the text of the
        // scan that holds it. O_CLOEXEC keeps the descriptor from programs started later, which
        // would otherwise keep the lock alive.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
        // The system drops the lock when its holder ends, even by a kill, so a leftover file does
        // not block the folder. LOCK_NB makes a taken lock fail with EWOULDBLOCK instead of
        // waiting.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, since pread and close may change errno before it is tested.
            const int error = errno;
            std::string content(512, '\0');
            const ssize_t got = pread(fd, &content[0], content.size(), 0);
            content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            close(fd);
            if (error == EWOULDBLOCK) return refusal(folder, content, fingerprint);
            return "cannot lock " + path + ": " + std::strerror(error);
        }
        struct stat opened {}, named {};
        // Suppose A holds the lock, B opens the file, and A removes it and ends. B then locks a
        // file no longer at the path, and a scan C could create and lock a new one, so both would
        // run. Comparing device and inode shows this, and B tries again.
        if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino) {
            close(fd);
            continue;
        }
        const std::string text = holderText(fingerprint);
        // Emptied first, so that no tail of a longer earlier text remains after the new one.
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            const int error = errno;
            close(fd);
            return "cannot write " + path + ": " + std::strerror(error);
        }
        // Set only once the text is written, so held() is false after every failed take.
        fd_ = fd;
        path_ = path;
        return "";
    }
    return "cannot lock " + path + ": it is removed and made again as fast as it is opened";
}

// The order must stay unlink, then close. The other way round, a waiting scan could lock the file
// in between and have it removed from under it. Resetting fd_ makes a second call do nothing.
void ScanLock::release() {
    if (fd_ < 0) return;
    // Removed while locked: a scan waiting for it finds the file gone and
    // makes a new one.
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
}

#endif

}  // namespace morvane::sim
