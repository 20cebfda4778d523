// SPDX-License-Identifier: Apache-2.0
// Careless and hostile input to morvane-sim: the files it reads and writes
// (checked to be regular files of a bounded size before they are opened),
// the output folder made sure of before a run, the names that reach the
// CSV and SVG files, nested input files, and the cases whose derived
// flows, velocities or volumes leave the range a run can compute.
#include "options.h"
#include "report.h"

#include <morvane/sim/problem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace morvane::sim {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own.
std::string freshFolder(const std::string& name) {
    // The folder is cleared before use because a failed ASSERT returns from a test before its
    // closing remove_all, so files of an earlier run may still be there. Each test passes a name
    // of its own; two tests sharing one would delete each other's files.
    const fs::path folder = fs::path(::testing::TempDir()) / ("morvane-input-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.string();
}

// Binary mode keeps each "\n" a single byte on every platform, so a file's size equals the length
// of the text, which the size limits below rely on. The stream closes on return, so the contents
// are on file before the caller checks them.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Binary here too, so that a comparison with the text given to writeText is byte for byte.
std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Parsing comes first and validate runs only on settings that parsed, so the message is that of
// the first stage to object. An empty string means that both accepted the arguments. The settings
// start fresh on every call, so nothing carries over between cases.
std::string problemWith(const std::vector<std::string>& args) {
    Settings s;
    std::string e = parseArguments(args, s);
    if (e.empty()) e = validate(s);
    return e;
}

TEST(InputFilesTest, OnlyAbsentOrRegularFilesOfBoundedSizePass) {
    const std::string dir = freshFolder("kinds");
    const std::string regular = joinPath(dir, "regular.txt");
    writeText(regular, "0123456789");
    fs::create_directory(joinPath(dir, "folder"));
    struct Case {
        std::string path;
        std::uintmax_t limit;
        const char* says;  // "" for accepted
    };
    // A limit of 0 sets no bound: the ten-byte file passes with 0. It passes with 10 as well and
    // fails with 9, so a file exactly at the limit is still allowed. An absent file passes, since
    // an output need not exist yet.
    std::vector<Case> cases = {
        {joinPath(dir, "absent.txt"), 0, ""},
        {regular, 0, ""},
        {regular, 10, ""},
        {regular, 9, "is 10 bytes, more than the 9 allowed"},
        {joinPath(dir, "folder"), 0, "is a directory, not a regular file"},
    };
#if !defined(_WIN32)
    const std::string fifo = joinPath(dir, "fifo");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the
    // kind has to be found without opening the file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = joinPath(dir, "zero");
    // Reading /dev/zero never reaches an end, so this link stands for input that no read to the
    // end of file could finish.
    fs::create_symlink("/dev/zero", zero);
    cases.push_back({fifo, 0, "is a FIFO (named pipe), not a regular file"});
    // The link counts as what it points to.
    cases.push_back({zero, kMaxScanFileBytes, "is a character device, not a regular file"});
    cases.push_back({"/dev/null", 0, "is a character device"});
#endif
    for (const Case& c : cases) {
        const std::string e = checkRegularFile(c.path, c.limit);
        // An accepted case must give exactly the empty string; a refused one must name both the
        // path and the reason.
        if (*c.says == '\0') {
            EXPECT_EQ(e, "") << c.path;
        } else {
            EXPECT_NE(e.find(c.path), std::string::npos) << e;
            EXPECT_NE(e.find(c.says), std::string::npos) << c.path << ": '" << e << "'";
        }
    }
    // remove_all removes a symbolic link itself and does not follow it, so /dev/zero is left
    // alone.
    fs::remove_all(dir);
}

TEST(InputFilesTest, WritingGivesTheReason) {
    const std::string dir = freshFolder("write");
    const std::string missing = joinPath(joinPath(dir, "no-such-folder"), "x.csv");
    // The parent folder does not exist, so the file cannot be created and the callback has nothing
    // to write to.
    const std::string e = writeFile(missing, [](std::FILE* f) { std::fputs("x\n", f); });
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(e.rfind("cannot write " + missing + ": ", 0), 0u) << e;
    // Only the presence of a reason after the prefix is tested, because the system's wording
    // differs between platforms.
    EXPECT_GT(e.size(), ("cannot write " + missing + ": ").size()) << e;
    // A folder where the file should be is refused before any opening.
    fs::create_directory(joinPath(dir, "taken.csv"));
    const std::string taken = writeFile(joinPath(dir, "taken.csv"), [](std::FILE*) {});
    EXPECT_NE(taken.find("is a directory"), std::string::npos) << taken;
    fs::remove_all(dir);
}

TEST(InputFilesTest, PreparedOutputsLeaveTheFolderAsItWas) {
    const std::string dir = freshFolder("prepare");
    const std::string folder = joinPath(dir, "out");
    writeText(joinPath(dir, "kept.csv"), "old contents\n");
    // Made, with nothing left in it; an existing file is left unchanged.
    ASSERT_EQ(prepareOutputs(folder, {"a.csv", "b.svg"}), "");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    ASSERT_EQ(prepareOutputs(dir, {"kept.csv"}), "");
    EXPECT_EQ(readText(joinPath(dir, "kept.csv")), "old contents\n");
    // A directory in a file's place, and a folder below a file, are refused.
    fs::create_directory(joinPath(folder, "b.svg"));
    // The folder now holds a directory called b.svg, while a.csv, listed before it, could be
    // created.
    const std::string e = prepareOutputs(folder, {"a.csv", "b.svg"});
    EXPECT_NE(e.find("b.svg is a directory"), std::string::npos) << e;
    // A refusal over the second name must not leave a file behind for the first.
    EXPECT_FALSE(fs::exists(joinPath(folder, "a.csv")));
    // kept.csv is a regular file, so no folder can be made beneath it.
    const std::string below = prepareOutputs(joinPath(joinPath(dir, "kept.csv"), "sub"), {"a.csv"});
    EXPECT_NE(below.find("cannot create the output folder"), std::string::npos) << below;
    fs::remove_all(dir);
}

TEST(InputFilesTest, NamesAreEscapedInSvg) {
    // The ampersands of the entities must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
    EXPECT_EQ(xmlEscape("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
    EXPECT_EQ(xmlEscape("fructose"), "fructose");
}

TEST(InputFilesTest, InputFilesNestAtMostEightDeepAndNeverInThemselves) {
    const std::string dir = freshFolder("nest");
    auto file = [&dir](const std::string& name) { return joinPath(dir, name); };
    // Nine files side by side are no nesting at all; each sets a length,
    // the last one refused by validate, so that every one was read.
    writeText(file("length.txt"), "length 0.3\n");
    writeText(file("bad.txt"), "length -1\n");
    std::vector<std::string> sideBySide;
    for (int i = 0; i < 9; ++i) sideBySide.insert(sideBySide.end(), {"--input", file("length.txt")});
    Settings s;
    EXPECT_EQ(parseArguments(sideBySide, s), "");
    EXPECT_DOUBLE_EQ(s.column.length, 0.3);
    // The last file's -1 replaces the 0.3 set before it, and the message names --length although
    // the value came from a file.
    sideBySide.insert(sideBySide.end(), {"--input", file("bad.txt")});
    EXPECT_NE(problemWith(sideBySide).find("--length must be positive (got -1)"), std::string::npos);

    // A chain: level k names level k + 1; the deepest sets the length.
    auto chain = [&](int levels) {
        // chain(3) writes level1 naming level2, level2 naming level3, and level3 with the length.
        // A longer chain overwrites the files of a shorter one: for chain(9), level8 changes from
        // a length to an input line.
        for (int k = 1; k <= levels; ++k)
            writeText(file("level" + std::to_string(k) + ".txt"),
                      k == levels ? "length 0.2\n" : "input " + file("level" + std::to_string(k + 1) + ".txt") + "\n");
        return problemWith({"--input", file("level1.txt")});
    };
    // The file named on the command line counts as the first level, so eight files pass and a
    // ninth is refused.
    EXPECT_EQ(chain(8), "");
    EXPECT_NE(chain(9).find("include each other too deeply"), std::string::npos) << chain(9);

    writeText(file("self.txt"), "length 0.3\ninput " + file("self.txt") + "\n");
    writeText(file("ping.txt"), "input " + file("pong.txt") + "\n");
    // The "./" spells the path of ping.txt in a second way, so the loop returns to the same file
    // under another text.
    writeText(file("pong.txt"), "input " + file("./ping.txt") + "\n");
    // A loop would also run into the depth limit in the end, so the message is checked to be the
    // one about a file including itself.
    for (const char* name : {"self.txt", "ping.txt"}) {
        const std::string e = problemWith({"--input", file(name)});
        EXPECT_NE(e.find("includes itself"), std::string::npos) << name << ": " << e;
    }
    fs::remove_all(dir);
}

TEST(InputFilesTest, UnreadableInputFilesAreRefused) {
    const std::string dir = freshFolder("unreadable");
    const std::string big = joinPath(dir, "big.txt");
    // One byte over the limit, 1048577 in all. The text is a single comment line, so nothing but
    // its size can be refused.
    writeText(big, std::string(kMaxInputFileBytes + 1, '#'));
    // An absent file is refused here, though checkRegularFile lets it pass, because an input file
    // has to be read.
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {dir, "is a directory, not a regular file"},
        {big, "more than the 1048576 allowed"},
        {joinPath(dir, "absent.txt"), "cannot read the input file"},
#if !defined(_WIN32)
        {"/dev/zero", "is a character device"},
#endif
    };
    for (const auto& c : cases) {
        const std::string e = problemWith({"--input", c.path});
        EXPECT_NE(e.find(c.says), std::string::npos) << c.path << ": '" << e << "'";
    }
    // Exactly at the limit is read (comments only).
    writeText(big, std::string(kMaxInputFileBytes, '#'));
    EXPECT_EQ(problemWith({"--input", big}), "");
    fs::remove_all(dir);
}

TEST(InputFilesTest, HostileValuesAreRefusedWithAMessage) {
    // Many of these numbers are finite doubles whose derived quantities are not usable: the square
    // of 1e160 is 1e320, above the largest double of about 1.8e308, and the square of 1e-160 lies
    // below the smallest normal one. The thread counts 0 and 4097 sit just outside the range. A
    // control character must appear in the message as the visible text \x01, not as the raw byte.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--names", "A\nB"}, "--names expects names without control characters"},
        {{"--names", "A,B\x01"}, "'B\\x01'"},
        {{"smb", "--names", "A,B\"C"}, "--names expects names without double quotes"},
        {{"scan", "--scheme", "nope"}, "--scheme expects a scheme code 0.."},
        {{"scan", "--threads", "0"}, "--threads must lie between 1 and 4096 (got 0)"},
        {{"scan", "--threads", "4097"}, "--threads must lie between 1 and 4096"},
        {{"smb", "--layout", "0-2-2-2"}, "--layout: every zone needs at least one column (got 0-2-2-2)"},
        {{"smb", "--layout", "2-2-2-0"}, "every zone needs at least one column"},
        {{"smb", "--m", "1e308,0.3,0.5,0.2"}, "--m: gives quantities out of the range a run can compute"},
        {{"smb", "--switch-time", "1e308"}, "--switch-time: gives quantities out of the range"},
        {{"smb", "--m", "0.6,0.3,0.5,0.2", "--switch-time", "1e300"}, "--switch-time: gives quantities"},
        {{"smb", "--diameter", "1e160"}, "--diameter: gives quantities out of the range"},
        {{"smb", "--diameter", "1e-160"}, "--diameter: gives quantities"},
        {{"smb", "--length", "1e-300"}, "--length: gives quantities"},
        {{"smb", "--q1", "1e200"}, "--q1: gives quantities out of the range"},
        {{"--porosity", "1e308"}, "(got 1e+308)"},
        {{"smb", "--length", "-1e300"}, "--length must be positive (got -1e+300)"},
        {{"--cfl", "7"}, "--cfl must lie in (0, 1] (got 7)"},
    };
    for (const auto& c : cases) {
        // The joined arguments serve only to identify the case when a check fails.
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const std::string e = problemWith(c.args);
        EXPECT_NE(e.find(c.says), std::string::npos) << joined << "-> '" << e << "'";
    }
    // What stays accepted: named schemes and codes, a thread count given,
    // the defaults, and the published cases.
    for (const std::vector<std::string>& ok :
         std::vector<std::vector<std::string>>{{"scan", "--scheme", "vanleer"},
                                               {"scan", "--scheme", "3", "--threads", "1"},
                                               {"scan", "--threads", "4096"},
                                               {"smb"},
                                               {"smb", "--case", "binaphthol"},
                                               {"smb", "--layout", "1-1-1-1"},
                                               {"smb", "--names", "A (R),B-2"},
                                               {"column", "--names", "A<1>,B&C"}})
        EXPECT_EQ(problemWith(ok), "") << ok.back();
}

}  // namespace
}  // namespace morvane::sim
