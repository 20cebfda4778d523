// SPDX-License-Identifier: Apache-2.0
// The scan of operating points: its axes and settings, the rows of
// scan.csv read back to the bit and after a kill, the best point, the
// contours of the map, the region of equilibrium theory, and points run on
// threads against points run one by one.
#include "cluster.h"
#include "contour.h"
#include "options.h"
#include "report.h"
#include "scan_file.h"
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/parallel.h>
#include <morvane/sim/scan.h>
#include "sim_host.h"
#include <morvane/sim/smb.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The settings of `morvane-sim scan ARGS`, parsed and validated, and their
// plan; the error of whichever step refuses them.
std::string planOf(const std::vector<std::string>& args, ScanPlan& plan) {
    Settings s;
    std::vector<std::string> all{"scan"};
    all.insert(all.end(), args.begin(), args.end());
    std::string e = parseArguments(all, s);
    if (e.empty()) e = validate(s);
    if (e.empty()) {
        const Status made = ScanPlan::make(s.smb, s.scan, pointOptions(s), plan);
        if (!made.ok()) e = "--" + made.text();
    }
    return e;
}

// A discretisation cheap enough for grids of points in a test: collocation
// on two elements, with the BDF where the build has it, else with the
// explicit scheme at a tenth of its stable step.
std::vector<std::string> cheap() {
    if (implicitIntegratorAvailable()) return {"--elements", "2", "--points", "5"};
    return {"--method", "collocation", "--elements", "2", "--points", "5", "--integrator", "rk3", "--cfl", "0.1",
            "--steady", "direct"};
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// ---------------------------------------------------------------------------
// Axes and settings

TEST(ScanAxisTest, ParsesNameRangeAndCountAndRefusesTheRest) {
    ScanAxis a;
    ASSERT_EQ(parseScanAxis("m2:0.25:0.57:30", a), "");
    EXPECT_EQ(a.name, "m2");
    EXPECT_EQ(a.count, 30);
    EXPECT_EQ(a.value(0), 0.25);
    EXPECT_EQ(a.value(29), 0.57);  // the end itself, not a sum of steps
    ASSERT_EQ(parseScanAxis("switch-time:1000:2000:3", a), "");
    EXPECT_EQ(a.value(1), 1500.0);
    ASSERT_EQ(parseScanAxis("dispersion:1e-6:1e-6:1", a), "");
    EXPECT_EQ(a.value(0), 1e-6);

    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"m9:0:1:3", "cannot scan 'm9'"},
        {"m2:0.5:0.4:3", "FROM < TO"},
        {"m2:0.3:0.3:2", "FROM < TO"},
        {"m2:0.3:0.4:1", "FROM = TO"},
        {"m2:0.3:0.4", "NAME:FROM:TO:N"},
        {"m2:0.3:0.4:3:4", "NAME:FROM:TO:N"},
        {"m2:low:0.4:3", "NAME:FROM:TO:N"},
        {"m2:0.3:0.4:2.5", "NAME:FROM:TO:N"},
        {"m2:0.3:0.4:0", "1 to 1000 values"},
        {"m2:0.3:0.4:1001", "1 to 1000 values"},
    };
    for (const auto& c : bad) {
        ScanAxis kept = a;
        const std::string e = parseScanAxis(c.text, kept);
        EXPECT_NE(e.find(c.says), std::string::npos) << c.text << " -> '" << e << "'";
        EXPECT_EQ(kept.name, a.name) << "a refused axis must leave the old one";
    }
}

TEST(ScanArgumentsTest, TheCommandTakesTheOptionsOfSmbAndItsOwn) {
    ScanPlan plan;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--x", "feed:1000:3000:3"}, "--y is needed"},
        {{"--x", "m2:0.3:0.4:3", "--y", "m2:0.3:0.5:3"}, "--y must span another parameter than x"},
        {{"--threads", "-1"}, "--threads must lie between"},
        {{"--stop-after", "-2"}, "--stop-after must not be negative"},
        {{"--pulse", "20"}, "belongs to column"},
        {{"--x", "m3:0.6:0.7:3"}, ""},  // m2 by default beside it
        {{"--restart=yes"}, "takes no value"},
    };
    for (const auto& c : bad) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const std::string e = planOf(c.args, plan);
        if (*c.says == '\0') EXPECT_EQ(e, "") << joined;
        else EXPECT_NE(e.find(c.says), std::string::npos) << joined << "-> '" << e << "'";
    }
    for (const char* command : {"smb", "column"}) {
        Settings s;
        const std::string e = parseArguments({command, "--x", "m2:0.3:0.4:3"}, s);
        EXPECT_NE(e.find("belongs to scan"), std::string::npos) << command << ": " << e;
    }

    // The default grid: 30 x 30 of m2 and m3 over the triangle and beyond.
    ASSERT_EQ(planOf({}, plan), "");
    const SmbCase m;
    EXPECT_EQ(plan.x().name, "m2");
    EXPECT_EQ(plan.y().name, "m3");
    EXPECT_EQ(plan.points(), 900);
    EXPECT_TRUE(plan.regionPlane());
    EXPECT_LT(plan.x().from, m.henry[1]);
    EXPECT_GT(plan.x().to, m.henry[0]);
    EXPECT_EQ(plan.y().from, plan.x().from);
    EXPECT_EQ(plan.y().to, plan.x().to);
}

TEST(ScanPlanTest, PointsRunAlongXFirstWithTheFixedRatios) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3", "--m1", "0.7", "--m4", "0.2"}, plan), "");
    ASSERT_EQ(plan.points(), 12);
    EXPECT_EQ(plan.ix(6), 2);
    EXPECT_EQ(plan.iy(6), 1);
    const SmbCase c = plan.pointCase(6);
    ASSERT_EQ(c.mValues.size(), 4u);
    EXPECT_EQ(c.mValues[0], 0.7);
    EXPECT_EQ(c.mValues[1], plan.x().value(2));
    EXPECT_EQ(c.mValues[2], plan.y().value(1));
    EXPECT_EQ(c.mValues[3], 0.2);

    // Another parameter than a ratio: the flows stay those of the case.
    ASSERT_EQ(planOf({"--x", "switch-time:1400:1600:3", "--y", "feed:1000:3000:2"}, plan), "");
    EXPECT_FALSE(plan.byRatios());
    EXPECT_FALSE(plan.regionPlane());
    const SmbCase d = plan.pointCase(5);
    EXPECT_TRUE(d.mValues.empty());
    EXPECT_EQ(d.switchTime, 1600.0);
    EXPECT_EQ(d.feed[0] + d.feed[1], 3000.0);  // the composition kept (equal parts)
    EXPECT_EQ(d.feed[0], d.feed[1]);
}

TEST(ScanPlanTest, TheFingerprintFollowsWhatDecidesThePoints) {
    const std::vector<std::string> base{"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"};
    ScanPlan reference;
    ASSERT_EQ(planOf(base, reference), "");
    const struct {
        std::vector<std::string> more;
        bool changes;
    } cases[] = {
        {{"--elements", "3"}, true},
        {{"--dispersion", "4e-6"}, true},
        {{"--m1", "0.7"}, true},
        {{"--rtol", "1e-6"}, true},
        {{"--steady", "transient"}, true},
        {{"--no-estimate"}, true},
        {{"--threads", "3"}, false},
        {{"--out", "elsewhere"}, false},
        {{"--purity", "0.995"}, false},  // the target redraws the map, the points stay
        {{"--no-progress"}, false},
        {{"--stop-after", "2"}, false},
        {{"--restart"}, false},
    };
    for (const auto& c : cases) {
        ScanPlan plan;
        ASSERT_EQ(planOf(with(base, c.more), plan), "") << c.more[0];
        EXPECT_EQ(plan.fingerprint() != reference.fingerprint(), c.changes) << c.more[0];
    }
    ScanPlan other;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:5", "--y", "m3:0.45:0.50:3"}, other), "");
    EXPECT_NE(other.fingerprint(), reference.fingerprint());
    EXPECT_EQ(reference.fingerprint().size(), 16u);
}

// ---------------------------------------------------------------------------
// Rows and the file

ScanRow sampleRow(const ScanPlan& plan, int64_t index) {
    ScanRow r = interruptedPoint(plan, index);
    r.status = PointStatus::Ok;
    r.extractPurity = 0.1 + 0.2;  // 0.30000000000000004
    r.extractPurityError = 1e-300;
    r.raffinatePurity = 0.9999999999999999;
    r.raffinatePurityError = 4.9406564584124654e-324;  // the smallest subnormal
    r.extractRecovery = 1.0 / 3.0;
    r.raffinateRecovery = -0.0;
    r.productivity = 0.0904044183117;
    r.desorbent = 3.2443e-4;
    r.inside = 1.0;
    r.message = "a \"quoted\", comma";
    return r;
}

// A row as the solver writes it for a solved point: every figure, no message.
ScanRow solvedRow(const ScanPlan& plan, int64_t index) {
    ScanRow r = sampleRow(plan, index);
    r.message.clear();
    r.feedFlow = 2.5e-8;
    r.desorbentFlow = 4.1e-7;
    r.steadyResidual = 7.2e-7;
    return r;
}

// The line without its checksum, and with the checksum of what it now holds.
std::string unsealed(const std::string& line) { return line.substr(0, line.rfind(',')); }
std::string resealed(const std::string& line) {
    const std::string body = unsealed(line);
    return body + "," + rowChecksum(body);
}

// The line with field k replaced (fields without quotes).
std::string withField(const std::string& line, std::size_t k, const std::string& value) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, ',');) f.push_back(part);
    if (!line.empty() && line.back() == ',') f.push_back("");
    f.at(k) = value;
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

TEST(ScanRowTest, ReadsBackToTheBitAndRefusesDamagedLines) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    const ScanRow r = sampleRow(plan, 7);
    const std::string line = formatRow(r);
    ScanRow back;
    ASSERT_EQ(parseRow(line, plan, back), "") << line;
    EXPECT_EQ(formatRow(back), line);
    EXPECT_EQ(back.status, PointStatus::Ok);
    EXPECT_EQ(back.message, r.message);
    for (double ScanRow::*f : {&ScanRow::x, &ScanRow::y, &ScanRow::extractPurity, &ScanRow::extractPurityError,
                               &ScanRow::raffinatePurity, &ScanRow::raffinatePurityError,
                               &ScanRow::extractRecovery, &ScanRow::raffinateRecovery, &ScanRow::productivity,
                               &ScanRow::productivityError, &ScanRow::desorbent, &ScanRow::inside})
        EXPECT_TRUE(sameBits(back.*f, r.*f)) << back.*f << " against " << r.*f;
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameBits(back.m[j], r.m[j]));
    EXPECT_TRUE(std::isnan(back.productivityError));  // not given: empty field, NaN again

    EXPECT_EQ(line.substr(line.rfind(',') + 1), rowChecksum(unsealed(line)));
    EXPECT_EQ(rowChecksum(unsealed(line)).size(), 16u);

    // Damage that the checksum does not see (resealed), for the checks
    // behind it.
    std::string noQuoteEnd = unsealed(line);
    noQuoteEnd.pop_back();
    noQuoteEnd = resealed(noQuoteEnd + ",0");
    std::string tooFew = resealed(line.substr(0, line.find(",ok,")) + ",0");
    std::string otherCell = line;
    otherCell.replace(0, otherCell.find(',', otherCell.find(',') + 1), "7,2");  // ix 2 is not point 7's
    std::string status = line;
    status.replace(status.find(",ok,"), 4, ",fine,");
    std::string number = line;
    number.replace(number.find("0.30000000000000004"), 19, "0.3x");
    for (const std::string& damaged : {noQuoteEnd, tooFew, otherCell, status, number,
                                       std::string("12,0,3,") + line.substr(6), unsealed(line)}) {
        ScanRow out;
        EXPECT_NE(parseRow(damaged, plan, out), "") << damaged;
        EXPECT_NE(parseRow(resealed(damaged), plan, out), "") << damaged;
    }
    // The line of the release before, without the checksum, read as such.
    ASSERT_EQ(parseRow(unsealed(line), plan, back, RowForm::Unchecked), "");
    EXPECT_EQ(formatRow(back), line);
    EXPECT_NE(parseRow(line, plan, back, RowForm::Unchecked), "");
}

// Rows that read but were edited: each is refused by the check named, by
// parseRow or by checkRow behind it.  A resealed line has the checksum of
// its edited text (someone who knew the hash), so the content checks must
// catch it.
TEST(ScanRowTest, EditedRowsAreRefusedByTheirChecksumOrTheirContent) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    const std::string good = formatRow(solvedRow(plan, 7));
    ScanRow failed = interruptedPoint(plan, 4);
    failed.status = PointStatus::Failed;
    failed.message = "the run became unstable in switch 3";
    ScanRow infeasible = interruptedPoint(plan, 0);
    infeasible.status = PointStatus::Infeasible;
    infeasible.message = "the feed flow is not positive (m3 <= m2)";
    ScanRow notSteady = solvedRow(plan, 7);
    notSteady.status = PointStatus::NotSteady;
    notSteady.extractRecovery = -0.56;  // a cycle that still unloads the bed
    notSteady.extractRecoveryError = kNaN;
    ScanRow notSteadyWithCause = notSteady;
    notSteadyWithCause.message = "the Newton iteration ended at a residual of 2.70e-05 of the feed concentration "
                                 "(criterion < 1e-06)";
    ScanRow lossy = solvedRow(plan, 7);
    lossy.raffinateRecovery = 1.0090603297047323;  // a steady state's, beyond its error
    lossy.raffinateRecoveryError = 0.004306588979739334;
    ScanRow noMessage = failed;
    noMessage.message.clear();
    ScanRow failedWithFigure = failed;
    failedWithFigure.extractPurity = 0.99;
    ScanRow withinError = solvedRow(plan, 7);
    withinError.raffinatePurity = 1.00002;
    withinError.raffinatePurityError = 1e-4;

    // Field numbers: 0 index, 1 ix, 2 iy, 3 x, 4 y, 5..8 m1..m4, 9 status,
    // 10.. the figures in the order of the header.
    const struct {
        const char* what;
        std::string line;
        RowFault fault;
    } cases[] = {
        {"as written", good, RowFault::None},
        {"not steady, recovery below 0", formatRow(notSteady), RowFault::None},
        {"not steady, with its cause", formatRow(notSteadyWithCause), RowFault::None},
        {"steady, recovery past 1 by more than its error", formatRow(lossy), RowFault::None},
        {"purity past 1 within its error", formatRow(withinError), RowFault::None},
        {"a failed point", formatRow(failed), RowFault::None},
        {"an infeasible point", formatRow(infeasible), RowFault::None},
        {"m2 changed", withField(good, 6, "0.3200001"), RowFault::Checksum},
        {"checksum wrong", good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"), RowFault::Checksum},
        {"checksum in capitals", good.substr(0, good.size() - 16) + "ABCDEF0123456789", RowFault::Checksum},
        {"m2 changed, resealed", resealed(withField(good, 6, "0.3200001")), RowFault::OtherPoint},
        {"m1 changed, resealed", resealed(withField(good, 5, "0.6")), RowFault::OtherPoint},
        {"x changed, resealed", resealed(withField(good, 3, "0.32")), RowFault::OtherPoint},
        {"y of another point, resealed", resealed(withField(good, 4, "0.5")), RowFault::OtherPoint},
        {"purity -5 %, resealed", resealed(withField(good, 10, "-0.05")), RowFault::OutOfRange},
        {"purity 120 %, resealed", resealed(withField(good, 12, "1.2")), RowFault::OutOfRange},
        {"recovery -5 %, resealed", resealed(withField(good, 14, "-0.05")), RowFault::OutOfRange},
        {"purity missing, resealed", resealed(withField(good, 10, "")), RowFault::OutOfRange},
        {"purity NaN, resealed", resealed(withField(good, 10, "nan")), RowFault::Unreadable},
        {"productivity infinite, resealed", resealed(withField(good, 18, "inf")), RowFault::Unreadable},
        {"productivity negative, resealed", resealed(withField(good, 18, "-0.09")), RowFault::OutOfRange},
        {"desorbent zero, resealed", resealed(withField(good, 20, "0")), RowFault::OutOfRange},
        {"an error negative, resealed", resealed(withField(good, 11, "-1e-3")), RowFault::OutOfRange},
        {"feed flow missing, resealed", resealed(withField(good, 22, "")), RowFault::OutOfRange},
        {"region flag 0.5, resealed", resealed(withField(good, 24, "0.5")), RowFault::OutOfRange},
        {"residual negative, resealed", resealed(withField(good, 25, "-1e-7")), RowFault::OutOfRange},
        {"a message on a solved point, resealed", resealed(withField(good, 26, "fine")), RowFault::OutOfRange},
        {"failed with a purity", formatRow(failedWithFigure), RowFault::OutOfRange},
        {"failed without a reason", formatRow(noMessage), RowFault::OutOfRange},
        {"status unknown, resealed", resealed(withField(good, 9, "done")), RowFault::Unreadable},
        {"status in capitals, resealed", resealed(withField(good, 9, "OK")), RowFault::Unreadable},
        {"index past the grid, resealed", resealed(withField(withField(good, 0, "12"), 2, "4")), RowFault::NotInGrid},
        {"index negative, resealed", resealed(withField(good, 0, "-1")), RowFault::NotInGrid},
        {"ix not the index's, resealed", resealed(withField(good, 1, "2")), RowFault::NotInGrid},
        {"no checksum", unsealed(good), RowFault::Unreadable},
    };
    for (const auto& c : cases) {
        ScanRow row;
        RowFault fault = RowFault::None;
        std::string e = parseRow(c.line, plan, row, RowForm::Checked, &fault);
        if (e.empty()) e = checkRow(row, plan, &fault);
        EXPECT_EQ(fault, c.fault) << c.what << ": " << c.line << ": " << e;
        EXPECT_EQ(e.empty(), c.fault == RowFault::None) << c.what << ": " << e;
    }
    EXPECT_STREQ(rowFaultName(RowFault::OutOfRange), "out of range");
    EXPECT_STREQ(rowFaultName(RowFault::Checksum), "checksum");
}

TEST(ScanFileTest, AResumedScanTakesWhatAKillLeftAndRefusesAnotherScan) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    const std::string path = ::testing::TempDir() + "morvane-scan-test.csv";
    std::remove(path.c_str());
    ScanFile file;
    ASSERT_EQ(readScanFile(path, plan, file), "");
    EXPECT_FALSE(file.found);

    // Rows in the order they finished, a point left interrupted, a point
    // written twice, and the last line torn by the kill inside the message
    // of a failed point (where every field is there, the last one cut).
    const std::string r5 = formatRow(solvedRow(plan, 5)), r2 = formatRow(solvedRow(plan, 2));
    const std::string r9 = formatRow(interruptedPoint(plan, 9));
    ScanRow failed = interruptedPoint(plan, 11);
    failed.status = PointStatus::Failed;
    failed.message = "the run became unstable in switch 3";
    const std::string r11 = formatRow(failed);
    {
        std::ofstream f(path, std::ios::binary);
        f << plan.banner() << "\n" << plan.header() << "\n" << r5 << "\n" << r2 << "\n" << r9 << "\n"
          << r5 << "\n" << r11.substr(0, r11.size() - 8);
    }
    ASSERT_EQ(readScanFile(path, plan, file), "");
    EXPECT_TRUE(file.found);
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows.at(2), r2);
    EXPECT_EQ(file.rows.at(5), r5);
    EXPECT_EQ(file.interrupted, 1);
    EXPECT_EQ(file.duplicates, 1);
    EXPECT_EQ(file.torn, 1);
    EXPECT_EQ(file.dropped(), 2);
    EXPECT_EQ(file.droppedText(), "2 dropped (torn 1, repeated 1)");
    EXPECT_TRUE(file.checksums);

    // Written afresh: in order of the points, nothing else.
    ASSERT_EQ(writeScanFile(path, plan, file.rows), "");
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), plan.banner() + "\n" + plan.header() + "\n" + r2 + "\n" + r5 + "\n");
    in.close();

    // Another grid, another discretisation: refused, with the way out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--x", "m2:0.30:0.36:5", "--y", "m3:0.45:0.50:3"},
          std::vector<std::string>{"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3", "--elements", "3"}}) {
        ScanPlan other;
        ASSERT_EQ(planOf(args, other), "");
        const std::string e = readScanFile(path, other, file);
        EXPECT_NE(e.find("a scan with other settings"), std::string::npos) << e;
        EXPECT_NE(e.find("--restart"), std::string::npos) << e;
    }
    {
        std::ofstream f(path, std::ios::binary);
        f << "time_s,A_mol_m3\n0,1\n";
    }
    EXPECT_NE(readScanFile(path, plan, file).find("is not a scan file"), std::string::npos);
    std::remove(path.c_str());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A file with one edited row among good ones: that row is dropped (its
// point missing, to run again), counted by why, and the file written
// afresh is the clean one less that row.  In a file of the release before
// (no checksum column) the content checks alone find the edit.
TEST(ScanFileTest, AnEditedRowIsDroppedAndCountedByWhy) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    const std::string path = ::testing::TempDir() + "morvane-scan-edited.csv";
    std::map<int64_t, std::string> clean;
    for (int64_t i : {1, 5, 6, 10}) clean[i] = formatRow(solvedRow(plan, i));
    const struct {
        const char* what;
        bool checksums;
        std::string line;  // in place of point 6's
        const char* dropped;
    } cases[] = {
        {"m2 changed", true, withField(clean[6], 6, "0.33"), "1 dropped (checksum 1)"},
        {"checksum wrong", true, clean[6].substr(0, clean[6].size() - 2) + "zz", "1 dropped (checksum 1)"},
        {"index out of the grid", true, resealed(withField(clean[6], 0, "99")), "1 dropped (not in the grid 1)"},
        {"m2 changed, no checksums", false, unsealed(withField(clean[6], 6, "0.33")),
         "1 dropped (another point's values 1)"},
        {"purity -5 %, no checksums", false, unsealed(withField(clean[6], 10, "-0.05")), "1 dropped (out of range 1)"},
        {"purity NaN, no checksums", false, unsealed(withField(clean[6], 10, "nan")), "1 dropped (unreadable 1)"},
        {"purity missing, no checksums", false, unsealed(withField(clean[6], 10, "")), "1 dropped (out of range 1)"},
        {"status unknown, no checksums", false, unsealed(withField(clean[6], 9, "done")), "1 dropped (unreadable 1)"},
        {"index out of the grid, no checksums", false, unsealed(withField(clean[6], 0, "99")),
         "1 dropped (not in the grid 1)"},
        {"a checksum in a file without", false, clean[6], "1 dropped (unreadable 1)"},
    };
    for (const auto& c : cases) {
        {
            std::ofstream f(path, std::ios::binary);
            f << plan.banner() << "\n" << (c.checksums ? plan.header() : plan.uncheckedHeader()) << "\n";
            for (const auto& [i, line] : clean) {
                const std::string written = i == 6 ? c.line : line;
                f << (c.checksums ? written : (i == 6 ? written : unsealed(written))) << "\n";
            }
        }
        ScanFile file;
        ASSERT_EQ(readScanFile(path, plan, file), "") << c.what;
        EXPECT_EQ(file.checksums, c.checksums) << c.what;
        EXPECT_EQ(file.droppedText(), c.dropped) << c.what;
        EXPECT_EQ(file.rows.count(6), 0u) << c.what;
        EXPECT_NE(file.firstDropped.find("line 5: "), std::string::npos) << c.what << ": " << file.firstDropped;
        std::map<int64_t, std::string> expected = clean;
        expected.erase(6);
        EXPECT_EQ(file.rows, expected) << c.what;  // rows of either release, as this one writes them
        ASSERT_EQ(writeScanFile(path, plan, file.rows), "");
        std::string want = plan.banner() + "\n" + plan.header() + "\n";
        for (const auto& [i, line] : expected) want += line + "\n";
        EXPECT_EQ(readAll(path), want) << c.what;
    }
    // Another header still is another scan's file.
    {
        std::ofstream f(path, std::ios::binary);
        f << plan.banner() << "\n" << plan.header() << ",more\n";
    }
    ScanFile file;
    EXPECT_NE(readScanFile(path, plan, file).find("other columns"), std::string::npos);
    std::remove(path.c_str());
}

// The lock of an output folder: one holder at a time, named to the one
// refused; free again once released; a file left by a process that ended
// does not hold it.
TEST(ScanLockTest, OneScanAtATimeAndAStaleFileDoesNotBlock) {
    ScanPlan plan, other;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:5", "--y", "m3:0.45:0.50:3"}, other), "");
    const std::string folder = ::testing::TempDir() + "morvane-scan-lock";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string lockFile = folder + "/scan.lock";
    {
        ScanLock first;
        ASSERT_EQ(first.take(folder, plan.fingerprint()), "");
        EXPECT_TRUE(first.held());
        const std::string holder = readAll(lockFile);
        EXPECT_NE(holder.find("settings " + plan.fingerprint()), std::string::npos) << holder;
        for (const ScanPlan* p : {&plan, &other}) {
            ScanLock second;
            const std::string e = second.take(folder, p->fingerprint());
            EXPECT_FALSE(second.held());
            EXPECT_NE(e.find("another scan (process " + holder.substr(holder.find("pid ") + 4,
                                                                     holder.find('\n', holder.find("pid ")) -
                                                                         holder.find("pid ") - 4)),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find(p == &plan ? "these settings" : "settings " + plan.fingerprint() + ", not these"),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find("--out"), std::string::npos) << e;
        }
        // The refused ones left the holder's file alone.
        EXPECT_EQ(readAll(lockFile), holder);
        first.release();
        EXPECT_FALSE(std::filesystem::exists(lockFile));
        ScanLock third;
        EXPECT_EQ(third.take(folder, other.fingerprint()), "");
    }
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    {
        std::ofstream f(lockFile, std::ios::binary);
        f << "morvane-sim scan\npid 999999\nhost gone\nsettings 0123456789abcdef\n";
    }
    ScanLock after;
    EXPECT_EQ(after.take(folder, plan.fingerprint()), "");
    EXPECT_NE(readAll(lockFile).find("settings " + plan.fingerprint()), std::string::npos);
    after.release();
    std::filesystem::remove_all(folder);
}

TEST(ScanBestTest, HighestProductivityThenLeastDesorbentAmongThePointsThatMeetTheTarget) {
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "m2:0.30:0.36:4", "--y", "m3:0.45:0.50:3"}, plan), "");
    auto row = [&](int64_t index, PointStatus status, double purity, double error, double productivity,
                   double desorbent) {
        ScanRow r = interruptedPoint(plan, index);
        r.status = status;
        r.extractPurity = r.raffinatePurity = purity;
        r.extractPurityError = r.raffinatePurityError = error;
        r.productivity = productivity;
        r.desorbent = desorbent;
        return r;
    };
    const double target = 0.99;
    const std::vector<ScanRow> rows = {
        row(0, PointStatus::Ok, 0.995, 1e-4, 1.0, 5.0),
        row(1, PointStatus::Ok, 0.9901, 2e-4, 9.0, 1.0),        // meets it, but not with its error
        row(2, PointStatus::NotSteady, 0.999, 1e-5, 8.0, 1.0),  // not at its steady state
        row(3, PointStatus::Ok, 0.985, 1e-5, 7.0, 1.0),         // misses it
        row(4, PointStatus::Ok, 0.992, kNaN, 2.0, 4.0),         // no estimate: the value alone
        row(5, PointStatus::Ok, 0.997, 1e-5, 2.0 * (1.0 + 1e-12), 3.0),  // as productive, less desorbent
        row(6, PointStatus::Ok, 0.998, 1e-5, 2.0, 3.0),         // a tie in both: the lower number wins
        row(7, PointStatus::Failed, kNaN, kNaN, kNaN, kNaN),
    };
    EXPECT_FALSE(meetsTarget(rows[1], target));
    EXPECT_FALSE(meetsTarget(rows[2], target));
    EXPECT_TRUE(meetsTarget(rows[4], target));
    EXPECT_EQ(bestPoint(rows, target), 5);
    EXPECT_EQ(bestPoint({rows[0], rows[3]}, target), 0);
    EXPECT_EQ(bestPoint({rows[6], rows[5]}, target), 1);
    EXPECT_EQ(bestPoint({rows[3], rows[7]}, target), -1);
}

// ---------------------------------------------------------------------------
// Contours and the region

TEST(ContourTest, SegmentsLieOnTheLevelAndStopAtMissingPoints) {
    // A linear field is interpolated exactly: every end lies on the level.
    const int64_t nx = 6, ny = 5;
    std::vector<double> v;
    for (int64_t iy = 0; iy < ny; ++iy)
        for (int64_t ix = 0; ix < nx; ++ix) v.push_back(0.5 * static_cast<double>(ix) + static_cast<double>(iy));
    const double level = 2.3;
    const std::vector<Segment> s = contourSegments(v, nx, ny, level);
    ASSERT_FALSE(s.empty());
    std::size_t crossed = 0;
    for (int64_t iy = 0; iy + 1 < ny; ++iy)
        for (int64_t ix = 0; ix + 1 < nx; ++ix) {
            const double lo = 0.5 * static_cast<double>(ix) + static_cast<double>(iy);
            crossed += lo < level && lo + 1.5 >= level;
        }
    EXPECT_EQ(s.size(), crossed);
    for (const Segment& g : s) {
        EXPECT_NEAR(0.5 * g.x0 + g.y0, level, 1e-12);
        EXPECT_NEAR(0.5 * g.x1 + g.y1, level, 1e-12);
    }
    // The pieces join into one line: every end but the two outer ones is
    // shared by two segments.
    std::multiset<std::pair<long long, long long>> ends;
    for (const Segment& g : s)
        for (auto e : {std::pair{std::llround(g.x0 * 1e9), std::llround(g.y0 * 1e9)},
                       std::pair{std::llround(g.x1 * 1e9), std::llround(g.y1 * 1e9)}})
            ends.insert(e);
    std::size_t single = 0;
    for (const auto& e : ends) single += ends.count(e) == 1;
    EXPECT_EQ(single, 2u);

    // A missing point takes its four cells out.
    std::vector<double> holed = v;
    holed[static_cast<std::size_t>(2 * nx + 2)] = kNaN;
    for (const Segment& g : contourSegments(holed, nx, ny, level)) {
        const double cx = 0.5 * (g.x0 + g.x1), cy = 0.5 * (g.y0 + g.y1);
        EXPECT_FALSE(cx > 1.0 && cx < 3.0 && cy > 1.0 && cy < 3.0) << cx << " " << cy;
    }
}

TEST(ContourTest, ASaddleIsSettledByTheMeanOfItsCorners) {
    // Corners (0,0) and (1,1) high, the other two low.
    const struct {
        double high, low;
        bool joinedHigh;  // the two high corners joined through the centre
    } cases[] = {{1.0, 0.2, true}, {0.8, 0.0, false}};
    for (const auto& c : cases) {
        const std::vector<double> v{c.high, c.low, c.low, c.high};  // (0,0) (1,0) / (0,1) (1,1)
        const std::vector<Segment> s = contourSegments(v, 2, 2, 0.5);
        ASSERT_EQ(s.size(), 2u);
        for (const Segment& g : s) {
            // Each segment cuts off one corner: the low ones when the highs
            // are joined, else the high ones.
            const double cx = 0.5 * (g.x0 + g.x1), cy = 0.5 * (g.y0 + g.y1);
            const bool nearLowCorner = (cx > 0.5) != (cy > 0.5);
            EXPECT_EQ(nearLowCorner, c.joinedHigh) << cx << " " << cy;
        }
    }
}

TEST(ContourTest, LinesFollowTheLevelOfKnownFieldsAndCloseOnThemselves) {
    // A plane is interpolated exactly and crosses the grid in one open line
    // from border to border; the distance from a centre, level R, in one
    // closed line within the chord error of linear interpolation, at most
    // max |r''| / 8 = 1 / (8 r) over a side of one cell (r >= R - 1 there).
    const int64_t nx = 16, ny = 15;
    const struct {
        const char* field;
        double level, tolerance;
        bool closed;
    } cases[] = {{"plane", 4.1, 1e-12, false}, {"circle", 5.2, 1.0 / (8.0 * 4.2), true}};
    for (const auto& c : cases) {
        const bool plane = std::strcmp(c.field, "plane") == 0;
        auto value = [plane](double x, double y) { return plane ? 0.3 * x + 0.2 * y : std::hypot(x - 7.3, y - 6.8); };
        std::vector<double> v;
        for (int64_t iy = 0; iy < ny; ++iy)
            for (int64_t ix = 0; ix < nx; ++ix) v.push_back(value(static_cast<double>(ix), static_cast<double>(iy)));
        const std::vector<std::vector<GridPoint>> lines = contourLines(v, nx, ny, c.level);
        ASSERT_EQ(lines.size(), 1u) << c.field;
        const std::vector<GridPoint>& line = lines[0];
        ASSERT_GT(line.size(), 8u) << c.field;
        for (const GridPoint& p : line) EXPECT_NEAR(value(p.x, p.y), c.level, c.tolerance) << c.field;
        const bool closed = line.front().x == line.back().x && line.front().y == line.back().y;
        EXPECT_EQ(closed, c.closed) << c.field;
        auto onBorder = [&](const GridPoint& p) {
            return p.x == 0.0 || p.y == 0.0 || p.x == static_cast<double>(nx - 1) || p.y == static_cast<double>(ny - 1);
        };
        if (!c.closed) {
            EXPECT_TRUE(onBorder(line.front()));
            EXPECT_TRUE(onBorder(line.back()));
        }
        // The line runs on through each side it crosses: one segment per
        // crossed cell, every one of them in the line.
        EXPECT_EQ(line.size() - 1, contourSegments(v, nx, ny, c.level).size()) << c.field;
    }
}

// A map over a steep front of separation: the purities are logistic in a
// plane, z = 3 (x - 0.4 y - 4.3) in grid coordinates, so that the lower
// purity rises from 50 to 99.99 % within three cells, much as the purity of
// a real bed does across the side of its region.  Every point reached its
// steady state unless set otherwise.
struct FrontMap {
    static constexpr int64_t nx = 14, ny = 10;
    static double z(double x, double y) { return 3.0 * (x - 0.4 * y - 4.3); }
    static double zRaffinate(double x, double y) { return 2.0 * (9.5 - y) + 0.1 * x; }
    PurityMap map;
    FrontMap() {
        for (int64_t i = 0; i < nx; ++i) map.xs.push_back(0.2 + 0.01 * static_cast<double>(i));
        for (int64_t i = 0; i < ny; ++i) map.ys.push_back(0.3 + 0.01 * static_cast<double>(i));
        for (int64_t iy = 0; iy < ny; ++iy)
            for (int64_t ix = 0; ix < nx; ++ix) {
                const double x = static_cast<double>(ix), y = static_cast<double>(iy);
                const double e = 1.0 / (1.0 + std::exp(-z(x, y))), r = 1.0 / (1.0 + std::exp(-zRaffinate(x, y)));
                map.extractPurity.push_back(e);
                map.raffinatePurity.push_back(r);
                map.purity.push_back(std::min(e, r));
                map.state.push_back(static_cast<int>(PointStatus::Ok));
            }
        map.levels = purityLevels(map.target);
        map.title = "front";
    }
    void set(int64_t ix, int64_t iy, PointStatus s) { map.state[static_cast<std::size_t>(iy * nx + ix)] = static_cast<int>(s); }
};

TEST(PurityMapTest, PurityLinesLieOnTheFrontWhereLinearPuritiesStaircase) {
    const FrontMap front;
    double worst = 0;
    std::size_t points = 0;
    for (const MapLines& set : mapLines(front.map)) {
        ASSERT_FALSE(set.lines.empty()) << set.level;
        for (const auto& line : set.lines)
            for (const GridPoint& p : line) {
                const double e = FrontMap::z(p.x, p.y), r = FrontMap::zRaffinate(p.x, p.y);
                const double reached = set.kind == MapLineKind::ExtractAtTarget     ? e
                                       : set.kind == MapLineKind::RaffinateAtTarget ? r
                                                                                    : std::min(e, r);
                // Where the two purities cross, the lower is not linear
                // within a cell: only points away from that are exact.
                if (set.kind == MapLineKind::Purity && std::fabs(e - r) < 4.0) continue;
                worst = std::max(worst, std::fabs(reached - logOdds(set.level)));
                ++points;
            }
    }
    EXPECT_GT(points, 40u);
    EXPECT_LT(worst, 1e-9);
    // The purity itself interpolated linearly between points would put the
    // 99 % line a good part of a cell off the front, where the purity of
    // the point beyond it is still far below.
    double offFront = 0;
    for (const auto& line : contourLines(front.map.extractPurity, FrontMap::nx, FrontMap::ny, 0.99))
        for (const GridPoint& p : line) offFront = std::max(offFront, std::fabs(FrontMap::z(p.x, p.y) - logOdds(0.99)) / 3.0);
    EXPECT_GT(offFront, 0.1);
}

TEST(PurityMapTest, NoLineCrossesACellWithAPointShortOfItsSteadyState) {
    // Points on the front of each state; one steady but above tolerance,
    // whose cells keep their lines.
    const struct {
        int64_t ix, iy;
        PointStatus status;
    } points[] = {{6, 1, PointStatus::NotSteady},   {7, 4, PointStatus::Failed},
                  {8, 6, PointStatus::Interrupted}, {9, 8, PointStatus::Infeasible},
                  {7, 2, PointStatus::AboveTolerance}, {8, 8, PointStatus::NotSteady}};
    FrontMap front;
    const std::vector<MapLines> whole = mapLines(front.map);
    for (const auto& p : points) front.set(p.ix, p.iy, p.status);
    const std::vector<MapLines> holed = mapLines(front.map);
    auto steady = [&front](int64_t ix, int64_t iy) {
        const int s = front.map.state[static_cast<std::size_t>(iy * FrontMap::nx + ix)];
        return s == static_cast<int>(PointStatus::Ok) || s == static_cast<int>(PointStatus::AboveTolerance);
    };
    ASSERT_EQ(holed.size(), whole.size());
    for (std::size_t k = 0; k < holed.size(); ++k) {
        std::size_t pieces = 0, wholePieces = 0;
        for (const auto& line : whole[k].lines) wholePieces += line.size() - 1;
        for (const auto& line : holed[k].lines)
            for (std::size_t j = 0; j + 1 < line.size(); ++j) {
                ++pieces;
                const auto ix = static_cast<int64_t>(std::floor(0.5 * (line[j].x + line[j + 1].x)));
                const auto iy = static_cast<int64_t>(std::floor(0.5 * (line[j].y + line[j + 1].y)));
                EXPECT_TRUE(steady(ix, iy) && steady(ix + 1, iy) && steady(ix, iy + 1) && steady(ix + 1, iy + 1))
                    << "level " << holed[k].level << " crosses cell " << ix << ", " << iy;
            }
        EXPECT_LT(pieces, wholePieces) << holed[k].level;  // the points lie where the lines ran
    }
    // The cells of the point above tolerance alone keep the 99 % line.
    bool kept = false;
    for (const MapLines& set : holed)
        if (set.kind == MapLineKind::ExtractAtTarget)
            for (const auto& line : set.lines)
                for (const GridPoint& p : line) kept |= p.x > 6.0 && p.x < 8.0 && p.y > 1.0 && p.y < 3.0;
    EXPECT_TRUE(kept);
}

TEST(PurityMapTest, EveryTextStaysOnThePageAndEveryMarkIsInTheLegend) {
    FrontMap front;
    PurityMap& map = front.map;
    map.title = "Purity of the simulated moving bed: the lower of extract and raffinate";
    map.subtitle = "(R,S)-1,1'-bi-2-naphthol enantiomers / their mirror images, 30 x 30 points, collocation, "
                   "8 elements x 6 points, BDF (SUNDIALS IDA, KLU) (rtol 1e-07, atol 1e-09), m1 = 4.5, m4 = 2.3";
    map.xLabel = "m2, flow-rate ratio of zone II";
    map.yLabel = "m3, flow-rate ratio of zone III";
    map.regionX = {map.xs.front(), map.xs.back(), map.xs.back()};
    map.regionY = {map.ys.back(), map.ys.back(), map.ys.front()};
    map.vertexLabels = {"w", "a = r", "b"};
    // Marks in two corners of the plot and one off it.
    MapMarker best;
    best.x = map.xs.back(), best.y = map.ys.front(), best.label = "best", best.legend = "best scan point";
    MapMarker optimum;
    optimum.x = map.xs.back(), optimum.y = map.ys.back(), optimum.label = "optimum at a long label";
    optimum.legend = "optimum of a computation with a long name", optimum.shape = MarkerShape::Star;
    MapMarker away = optimum;
    away.x = 2 * map.xs.back(), away.legend = "elsewhere", away.shape = MarkerShape::Diamond;
    map.markers = {best, optimum, away};
    const std::string path = ::testing::TempDir() + "morvane-map-test.svg";
    ASSERT_EQ(writePurityMap(path, map), "");
    std::ifstream in(path);
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The value of the attribute `name` in the attributes of an element
    // (`otherwise` where it has none).
    auto number = [](const std::string& attributes, const std::string& name, double otherwise) {
        const std::size_t at = attributes.find(" " + name + "=\"");
        return at == std::string::npos ? otherwise : std::stod(attributes.substr(at + name.size() + 3));
    };
    const std::string root = svg.substr(0, svg.find('>'));
    const double width = number(root, "width", -1), height = number(root, "height", -1);
    ASSERT_GT(width, 0.0);
    ASSERT_GT(height, 0.0);
    std::vector<std::string> texts;
    for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const std::size_t close = svg.find('>', at), end = svg.find("</text>", close);
        ASSERT_NE(end, std::string::npos);
        const std::string attributes = svg.substr(at + 5, close - at - 5), content = svg.substr(close + 1, end - close - 1);
        texts.push_back(content);
        if (attributes.find("transform") != std::string::npos) continue;  // the y axis' label, turned
        const double x = number(attributes, "x", 0), y = number(attributes, "y", 0),
                     size = number(attributes, "font-size", 13);
        const double w = textWidth(content, size);
        const double x0 = attributes.find("\"middle\"") != std::string::npos ? x - w / 2
                          : attributes.find("\"end\"") != std::string::npos  ? x - w
                                                                             : x;
        EXPECT_GE(x0, 0.0) << content;
        EXPECT_LE(x0 + w, width) << content;
        EXPECT_GE(y - 0.8 * size, 0.0) << content;
        EXPECT_LE(y + 0.3 * size, height) << content;
    }
    auto has = [&texts](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
    EXPECT_TRUE(has("best scan point"));
    EXPECT_TRUE(has("optimum of a computation with a long name"));
    EXPECT_TRUE(has("elsewhere (outside the map)"));
    EXPECT_TRUE(has("optimum at a long label"));
    std::size_t subtitleLines = 0;
    for (const std::string& t : texts) subtitleLines += t.find("8 elements") != std::string::npos || t.find("m4 = 2.3") != std::string::npos;
    EXPECT_GE(subtitleLines, 1u);
    EXPECT_FALSE(has(map.subtitle));  // too long for one line
    std::remove(path.c_str());
}

TEST(SeparationRegionTest, TheLinearTriangleOfEquilibriumTheory) {
    SmbCase m;
    const SeparationRegion r = regionOf(m);
    EXPECT_EQ(r.b.m2, 0.28);
    EXPECT_EQ(r.b.m3, 0.28);
    EXPECT_EQ(r.a.m2, 0.54);
    EXPECT_EQ(r.w.m2, 0.28);
    EXPECT_EQ(r.w.m3, 0.54);
    EXPECT_EQ(r.m1Min, 0.54);
    EXPECT_EQ(r.m4Max(0.40, 0.45), 0.28);
    const struct {
        double m2, m3;
        bool inside;
    } points[] = {
        {0.30, 0.50, true}, {0.40, 0.45, true}, {0.29, 0.53, true},
        {0.27, 0.50, false},   // m2 < KB
        {0.40, 0.55, false},   // m3 > KA
        {0.45, 0.40, false},   // below the diagonal
        {0.28, 0.40, false},   // on the side m2 = KB
        {0.40, 0.54, false},   // on the side m3 = KA
        {0.35, 0.35, false},   // on the diagonal
        {0.60, 0.60, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(insideSeparationRegion(r, p.m2, p.m3), p.inside) << p.m2 << ", " << p.m3;
}

TEST(ClusterTest, TheLauncherIsSeenInTheEnvironment) {
#if defined(_WIN32)
    GTEST_SKIP() << "the launchers' variables are set by hand on POSIX only";
#else
    const char* names[] = {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE", "PMIX_RANK"};
    std::vector<std::string> saved;
    std::vector<bool> had;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        had.push_back(v != nullptr);
        saved.emplace_back(v ? v : "");
        unsetenv(n);
    }
    EXPECT_EQ(launcherWorldSize(), 0);
    setenv("PMIX_RANK", "0", 1);
    EXPECT_EQ(launcherWorldSize(), -1);
    setenv("PMI_SIZE", "4", 1);
    EXPECT_EQ(launcherWorldSize(), 4);
    setenv("OMPI_COMM_WORLD_SIZE", "3", 1);
    EXPECT_EQ(launcherWorldSize(), 3);
    for (std::size_t i = 0; i < 3; ++i)
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
        else unsetenv(names[i]);
#endif
}

// ---------------------------------------------------------------------------
// Points

TEST_F(SimTest, PointsOnThreadsGiveTheRowsOfPointsRunOneByOne) {
    ScanPlan plan;
    ASSERT_EQ(planOf(with({"--x", "m2:0.26:0.38:3", "--y", "m3:0.30:0.60:3"}, cheap()), plan), "");
    const EntryPoints& entries = SimHost::get().entries;
    std::vector<std::string> alone;
    for (int64_t i = 0; i < plan.points(); ++i) alone.push_back(formatRow(computePoint(plan, entries, i)));

    std::vector<std::string> pooled(alone.size());
    std::vector<int> seen(alone.size(), 0);
    {
        WorkerPool pool(4, [&](int64_t i) { return formatRow(computePoint(plan, entries, i)); });
        for (int64_t i = plan.points(); i-- > 0;) pool.submit(i);
        WorkerPool::Finished f;
        for (std::size_t got = 0; got < alone.size();)
            if (pool.next(f, std::chrono::milliseconds(100))) {
                ++seen[static_cast<std::size_t>(f.index)];
                pooled[static_cast<std::size_t>(f.index)] = f.result;
                ++got;
            }
        EXPECT_TRUE(pool.idle());
    }
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(seen[i], 1) << "point " << i;
        EXPECT_EQ(pooled[i], alone[i]) << "point " << i;
    }
    // The grid holds both kinds: points below the diagonal cannot run.
    ScanRow first;
    ASSERT_EQ(parseRow(alone[2], plan, first), "");  // m2 0.38 > m3 0.30
    EXPECT_EQ(first.status, PointStatus::Infeasible);
    EXPECT_NE(first.message.find("external flows must be positive"), std::string::npos) << first.message;
}

TEST_F(SimTest, AFailedPointIsReportedWithItsReason) {
    // A dispersion so large that the explicit scheme would take billions of
    // steps: the solver refuses that point, the others run.
    ScanPlan plan;
    ASSERT_EQ(planOf({"--x", "dispersion:3.81e-6:1000:2", "--y", "m3:0.30:0.50:2", "--method", "fv",
                      "--integrator", "rk3", "--cells", "8", "--steady", "direct"},
                     plan),
              "");
    const EntryPoints& entries = SimHost::get().entries;
    const PointStatus expected[] = {PointStatus::Infeasible, PointStatus::Infeasible, PointStatus::Ok,
                                    PointStatus::Failed};
    for (int64_t i = 0; i < 4; ++i) {
        const ScanRow r = computePoint(plan, entries, i);
        EXPECT_EQ(r.status, expected[i]) << "point " << i << ": " << r.message;
        if (r.status == PointStatus::Failed) {
            EXPECT_NE(r.message.find("too long a run"), std::string::npos) << r.message;
            EXPECT_TRUE(std::isnan(r.extractPurity));
        }
    }
}

TEST_F(SimTest, ProductivityAndDesorbentFollowTheirDefinitions) {
    ScanPlan plan;
    ASSERT_EQ(planOf(with({"--x", "m2:0.32:0.32:1", "--y", "m3:0.48:0.48:1"}, cheap()), plan), "");
    const ScanRow r = computePoint(plan, SimHost::get().entries, 0);
    ASSERT_EQ(r.status, PointStatus::Ok) << r.message;
    const SmbCase c = plan.pointCase(0);
    const SmbFlows f = smbFlows(c);
    const double solid = 8.0 * 0.25 * 3.14159265358979323846 * c.diameter * c.diameter * c.length * (1.0 - c.porosity);
    // What the products collect of their own component is what was fed of
    // it times its recovery.
    const double rate = f.feed * (c.feed[0] * r.extractRecovery + c.feed[1] * r.raffinateRecovery);
    EXPECT_NEAR(r.productivity, rate / solid, 1e-12 * r.productivity);
    EXPECT_NEAR(r.desorbent, f.desorbent / rate, 1e-12 * r.desorbent);
    EXPECT_EQ(r.feedFlow, f.feed);
    EXPECT_EQ(r.desorbentFlow, f.desorbent);
    EXPECT_EQ(r.inside, 1.0);
    EXPECT_GT(r.productivityError, 0.0);
    EXPECT_LT(r.productivityError, 0.01 * r.productivity);
}

TEST_F(SimTest, ThePointsThatMeetNinetyNinePercentLieInsideTheTriangle) {
    // Dispersion and the coarse discretisation only take from the region of
    // ideal, complete separation: no point outside it reaches the target.
    ScanPlan plan;
    ASSERT_EQ(planOf(with({"--x", "m2:0.24:0.44:6", "--y", "m3:0.40:0.60:6"}, cheap()), plan), "");
    const EntryPoints& entries = SimHost::get().entries;
    std::vector<ScanRow> rows(static_cast<std::size_t>(plan.points()));
    {
        WorkerPool pool(4, [&](int64_t i) { return formatRow(computePoint(plan, entries, i)); });
        for (int64_t i = 0; i < plan.points(); ++i) pool.submit(i);
        WorkerPool::Finished f;
        for (int64_t got = 0; got < plan.points();)
            if (pool.next(f, std::chrono::milliseconds(100))) {
                ASSERT_EQ(parseRow(f.result, plan, rows[static_cast<std::size_t>(f.index)]), "");
                ++got;
            }
    }
    int meeting = 0, outside = 0;
    for (const ScanRow& r : rows) {
        if (r.solved() && r.inside == 0.0) ++outside;
        if (!meetsTarget(r, 0.99)) continue;
        ++meeting;
        EXPECT_EQ(r.inside, 1.0) << "point " << r.index << " (" << r.m[1] << ", " << r.m[2] << ")";
    }
    EXPECT_GT(meeting, 0);
    EXPECT_GT(outside, 0);
    const std::ptrdiff_t best = bestPoint(rows, 0.99);
    ASSERT_GE(best, 0);
    // The most productive point is the one farthest from the diagonal.
    const ScanRow& b = rows[static_cast<std::size_t>(best)];
    for (const ScanRow& r : rows) {
        if (!meetsTarget(r, 0.99)) continue;
        EXPECT_LE(r.m[2] - r.m[1], b.m[2] - b.m[1] + 1e-12) << "point " << r.index;
    }
}

}  // namespace
}  // namespace morvane::sim
