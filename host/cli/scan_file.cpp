// SPDX-License-Identifier: Apache-2.0
// scan.csv read back for a resumed scan and written afresh around its rows.
#include "scan_file.h"

#include "report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace morvane::sim {

std::string readScanFile(const std::string& path, const ScanPlan& plan, ScanFile& file) {
    file = ScanFile{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.empty()) return "";
    file.found = true;
    const std::string other = path + " holds ";
    const std::string remedy = "; run it with the settings it was started with (scan-settings.txt beside it), "
                               "choose another --out, or give --restart to discard it";
    std::size_t at = 0;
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
    if (!nextLine(line) || line.rfind(mark, 0) != 0) return path + " is not a scan file of morvane-sim" + remedy;
    if (line.compare(mark.size(), plan.fingerprint().size(), plan.fingerprint()) != 0)
        return other + "a scan with other settings (" + line.substr(mark.size(), 16) + ", these are " +
               plan.fingerprint() + ")" + remedy;
    if (!nextLine(line) || line != plan.header()) return other + "other columns than this scan writes" + remedy;
    while (at < content.size()) {
        const bool whole = nextLine(line);
        if (line.empty() && whole) continue;
        ScanRow row;
        if (!whole || !parseRow(line, plan, row).empty()) {
            ++file.damaged;
            continue;
        }
        if (row.status == PointStatus::Interrupted) {
            ++file.interrupted;
            continue;
        }
        if (!file.rows.emplace(row.index, line).second) ++file.duplicates;
    }
    return "";
}

std::string writeScanFile(const std::string& path, const ScanPlan& plan,
                          const std::map<int64_t, std::string>& rows) {
    const std::string temporary = path + ".new";
    const std::string written = writeFile(
        temporary,
        [&](std::FILE* f) {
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

}  // namespace morvane::sim
