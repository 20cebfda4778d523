// The reference host's problems, solved through the built library as
// morvane-sim solves them: the column against the analytic first moment,
// collocation against finite volumes, the simulated moving bed at cyclic
// steady state inside and outside the triangle of complete separation, and
// the parsing of arguments.
#include "cases.h"
#include "column.h"
#include "hostlink.h"
#include "library.h"
#include "smb.h"

#include <morvane/morvane.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// The library loaded and linked once for all tests, as the program does.
struct Host {
    Library library;
    EntryPoints entries;
    HostSink sink{stdout};
    HostOptions options;
    RunInfo runInfo{entries};
    HostContext context{entries, options, runInfo, false};

    Host() {
        for (const std::string& place : librarySearchPath(""))
            if (library.load(place)) break;
        entries.resolve(library);
        if (entries.hxInitialize) {
            DLLInitializationData record{};
            record.version = 2;
            record.messageSink = &sink;
            record.optionsHandler = &options;
            entries.hxInitialize(&record);
        }
    }
    static Host& get() {
        static Host* host = new Host;  // kept: the library holds its pointers
        return *host;
    }
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Host::get().library.loaded()) << "the library was not found beside the test";
        ASSERT_NE(Host::get().entries.hxInitialize, nullptr);
    }
    HostContext& host() { return Host::get().context; }
};

double worstError(const ColumnRun& run) {
    double worst = 0.0;
    for (const PeakReport& p : run.peaks) worst = std::max(worst, std::fabs(p.relativeError));
    return worst;
}

// ---------------------------------------------------------------------------
// Host link

TEST_F(SimTest, HostAnswersComeBackThroughTheLibrary) {
    Host& h = Host::get();
    ASSERT_TRUE(h.runInfo.modesAvailable());
    h.runInfo.queryModes();
    EXPECT_EQ(h.runInfo.runMode, kRunModeDynamic);
    EXPECT_EQ(h.runInfo.runModeStatus, 1);
    EXPECT_EQ(h.runInfo.solutionMode, kSolutionModeExplicit);

    // SU55IF_SIMINFO, called at every step, sees the host's step.
    ColumnCase c;
    c.cells = 100;
    const ColumnResult r = solveColumn(c, host());
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(h.runInfo.siminfoAvailable());
    EXPECT_GT(h.runInfo.samples, 0);
    EXPECT_NEAR(h.runInfo.communicationInterval, r.runs[0].dt, 1e-12 * r.runs[0].dt);
    EXPECT_NEAR(h.runInfo.minInterval, r.runs[0].dt, 1e-9 * r.runs[0].dt);
    EXPECT_NEAR(h.runInfo.maxInterval, r.runs[0].dt, 1e-9 * r.runs[0].dt);
}

// A handler that will not tell the solution mode.
class WithholdingOptions : public HostOptions {
public:
    int32_t request(int32_t number, int32_t* i, double* d, const char** t) override {
        if (number == kRequestSolutionMode) return -1;
        return HostOptions::request(number, i, d, t);
    }
};

TEST_F(SimTest, LibraryMessagesReachTheSinkWithTheirCodes) {
    Host& h = Host::get();
    std::FILE* shown = std::tmpfile();
    ASSERT_NE(shown, nullptr);
    HostSink sink(shown);
    WithholdingOptions options;
    DLLInitializationData record{};
    record.version = 2;
    record.messageSink = &sink;
    record.optionsHandler = &options;
    ASSERT_EQ(h.entries.hxInitialize(&record), 1);
    RunInfo info(h.entries);
    info.queryModes();
    // Back to the shared host before anything can fail.
    DLLInitializationData shared{};
    shared.version = 2;
    shared.messageSink = &h.sink;
    shared.optionsHandler = &h.options;
    h.entries.hxInitialize(&shared);

    EXPECT_EQ(info.solutionModeStatus, 4);
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].code, -1);
    ASSERT_FALSE(sink.messages()[0].lines.empty());
    EXPECT_NE(sink.messages()[0].lines[0].find("solution mode"), std::string::npos);
    std::rewind(shown);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, shown), nullptr);
    EXPECT_EQ(std::string(line).rfind("morvane message -1 (0xFFFFFFFF): ", 0), 0u) << line;
    std::fclose(shown);
}

// ---------------------------------------------------------------------------
// Column

TEST_F(SimTest, ColumnFirstMomentWithinHalfPercentAndCloserWhenRefined) {
    ColumnCase c;  // the defaults of `morvane-sim column`
    const ColumnResult coarse = solveColumn(c, host());
    ASSERT_EQ(coarse.error, "");
    ASSERT_EQ(coarse.runs.size(), 1u);
    const ColumnRun& run = coarse.runs[0];
    for (const PeakReport& p : run.peaks) {
        SCOPED_TRACE(p.name);
        EXPECT_LT(std::fabs(p.relativeError), 5e-3);
        // The scheme conserves mass: all that was injected leaves.
        EXPECT_NEAR(p.recovery, 1.0, 1e-4);
        // The peak sits near the moment and the window brackets it.
        EXPECT_NEAR(p.peakTime, p.analyticMoment, 0.01 * p.analyticMoment);
        EXPECT_GT(p.peakHeight, 0.0);
        EXPECT_LT(p.windowStart, p.peakTime);
        EXPECT_GT(p.windowEnd, p.peakTime);
    }
    // The default peaks are resolved: each window's fraction is almost pure.
    EXPECT_GT(run.peaks[0].fraction[0], 0.999);
    EXPECT_GT(run.peaks[1].fraction[1], 0.999);

    c.cells *= 2;
    const ColumnResult fine = solveColumn(c, host());
    ASSERT_EQ(fine.error, "");
    for (std::size_t k = 0; k < run.peaks.size(); ++k)
        EXPECT_LT(std::fabs(fine.runs[0].peaks[k].relativeError),
                  0.5 * std::fabs(run.peaks[k].relativeError))
            << run.peaks[k].name;
}

TEST_F(SimTest, LinearDrivingForceKeepsTheFirstMomentAndWidensThePeaks) {
    ColumnCase c;
    const ColumnResult equilibrium = solveColumn(c, host());
    c.model = ColumnModel::LinearDrivingForce;
    const ColumnResult kinetic = solveColumn(c, host());
    ASSERT_EQ(kinetic.error, "");
    // PFILMMTC: Sh >= 2, so kf >= Dm / rp.
    EXPECT_GE(kinetic.filmCoefficient, c.diffusivity / c.particleRadius);
    EXPECT_LT(worstError(kinetic.runs[0]), 5e-3);
    // Film resistance adds to the spreading of a linear column.
    for (std::size_t k = 0; k < c.henry.size(); ++k)
        EXPECT_LT(kinetic.runs[0].peaks[k].peakHeight, equilibrium.runs[0].peaks[k].peakHeight);
}

TEST_F(SimTest, CollocationAgreesWithFiniteVolumes) {
    ColumnCase c;
    c.collocationPoints = 6;
    const ColumnResult r = solveColumn(c, host());
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.runs.size(), 2u);
    const ColumnRun& fv = r.runs[0];
    const ColumnRun& oc = r.runs[1];
    for (std::size_t k = 0; k < c.henry.size(); ++k) {
        SCOPED_TRACE(c.names[k]);
        EXPECT_LT(std::fabs(oc.peaks[k].relativeError), 1e-6);
        EXPECT_NEAR(oc.peaks[k].peakTime, fv.peaks[k].peakTime, 2.0);
        EXPECT_NEAR(oc.peaks[k].peakHeight, fv.peaks[k].peakHeight, 0.02 * fv.peaks[k].peakHeight);
    }
}

// ---------------------------------------------------------------------------
// Simulated moving bed

TEST_F(SimTest, DefaultSmbReachesPurityAtCyclicSteadyStateWithClosedBalance) {
    SmbCase m;  // the published glucose/fructose case
    const SmbResult r = solveSmb(m, host());
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.triangle.inside);
    ASSERT_TRUE(r.steady);
    ASSERT_FALSE(r.cycles.empty());
    const SmbCycle& last = r.cycles.back();
    EXPECT_LT(last.change, m.cssTolerance);
    EXPECT_GE(last.extractPurity, 0.99);
    EXPECT_GE(last.raffinatePurity, 0.99);
    for (const SmbCycle& c : r.cycles)
        EXPECT_LT(std::fabs(c.balanceError), 1e-9) << "cycle " << c.cycle;
    // At cyclic steady state nothing accumulates: the products carry off
    // what was fed.
    EXPECT_LT(std::fabs(last.productClosure), 1e-3);
    EXPECT_NEAR(last.extractRecovery, 1.0, 0.01);
    EXPECT_NEAR(last.raffinateRecovery, 1.0, 0.01);
    // Every switch moved the ports one column along the flow, and the
    // cycle has as many switches as columns.
    EXPECT_EQ(r.switches, static_cast<int64_t>(r.cycles.size()) * 8);
}

TEST_F(SimTest, PointOutsideTheTriangleMissesThePurityAndSaysWhy) {
    SmbCase m;
    // Glucose's m2 below its Henry coefficient: it is not desorbed in zone II.
    const SmbFlows inside = smbFlows(m);
    m.mValues = {inside.m[0], 0.25, inside.m[2], inside.m[3]};
    m.cells = 20;
    const SmbResult r = solveSmb(m, host());
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.triangle.inside);
    std::vector<std::string> broken;
    for (const auto& c : r.triangle.constraints)
        if (!c.holds) broken.push_back(c.text);
    EXPECT_EQ(broken, std::vector<std::string>{"m2 > KB"});
    ASSERT_TRUE(r.steady);
    EXPECT_LT(r.cycles.back().extractPurity, 0.99);
    EXPECT_GE(r.cycles.back().raffinatePurity, 0.99);
}

TEST(SmbFlowsTest, MValuesAndFlowsDescribeTheSameOperatingPoint) {
    SmbCase m;
    const SmbFlows f = smbFlows(m);
    // The published case: zone flows from the external flows.
    EXPECT_NEAR(f.zone[1], 1.047e-7, 1e-12);
    EXPECT_NEAR(f.zone[3] + f.desorbent, f.zone[0], 1e-15);
    EXPECT_NEAR(f.m[0], 0.6142, 1e-4);
    EXPECT_NEAR(f.m[1], 0.3081, 1e-4);
    EXPECT_NEAR(f.m[2], 0.4840, 1e-4);
    EXPECT_NEAR(f.m[3], 0.2500, 1e-4);
    SmbCase back = m;
    back.mValues.assign(f.m, f.m + 4);
    const SmbFlows g = smbFlows(back);
    EXPECT_NEAR(g.feed, m.flowFeed, 1e-15);
    EXPECT_NEAR(g.extract, m.flowExtract, 1e-15);
    EXPECT_NEAR(g.raffinate, m.flowRaffinate, 1e-15);
    EXPECT_NEAR(g.desorbent, m.flowDesorbent, 1e-15);
}

// ---------------------------------------------------------------------------
// Arguments

std::string problemWith(const std::vector<std::string>& args) {
    Settings s;
    std::string e = parseArguments(args, s);
    if (e.empty()) e = validate(s);
    return e;
}

TEST(ArgumentsTest, BadArgumentsAreRefusedWithAMessage) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"column", "--switch-time", "5"}, "belongs to smb"},
        {{"frobnicate"}, "unknown command"},
        {{"--length", "-1"}, "--length must be positive"},
        {{"--length"}, "--length needs a value"},
        {{"--length", "abc"}, "expects a number"},
        {{"--length=1e999"}, "finite"},
        {{"--porosity", "1"}, "--porosity must lie strictly between 0 and 1"},
        {{"--porosity", "0"}, "--porosity"},
        {{"--cells", "2.5"}, "whole number"},
        {{"--scheme", std::to_string(MORVANE_LIMITER_COUNT)}, "--scheme"},
        {{"--henry", "0.5,0.8", "--feed", "1,2,3"}, "--feed needs one concentration"},
        {{"--collocation", "2"}, "--collocation"},
        {{"smb", "--switch-time", "0"}, "--switch-time must be positive"},
        {{"smb", "--porosity", "-0.2"}, "--porosity"},
        {{"smb", "--qfeed", "3e-8"}, "do not balance"},
        {{"smb", "--henry", "0.28,0.54"}, "retained more strongly"},
        {{"smb", "--layout", "2-2-2"}, "four column counts"},
        {{"smb", "--m", "0.6,0.3,0.2,0.1"}, "external flows must be positive"},
        {{"--input", "/nonexistent/morvane.in"}, "cannot read the input file"},
        {{"stray"}, "unknown command"},
        {{"column", "stray"}, "unexpected argument"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const std::string e = problemWith(c.args);
        EXPECT_NE(e.find(c.says), std::string::npos) << joined << "-> '" << e << "'";
    }
}

TEST(ArgumentsTest, OptionsAndInputFilesSetTheCase) {
    Settings s;
    ASSERT_EQ(parseArguments({"--length=0.3", "--henry", "0.1,0.2,0.3", "--feed", "2",
                              "--model", "ldf", "--scheme", "vanleer", "--out", "x"},
                             s),
              "");
    EXPECT_EQ(validate(s), "");
    EXPECT_DOUBLE_EQ(s.column.length, 0.3);
    EXPECT_EQ(s.column.names, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s.column.feed, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(s.column.model, ColumnModel::LinearDrivingForce);
    EXPECT_EQ(s.column.scheme, 2);
    EXPECT_EQ(s.outputFolder, "x");

    const std::string path = ::testing::TempDir() + "morvane-sim-input.txt";
    {
        std::ofstream f(path);
        f << "# a smaller bed\nswitch-time = 1000\nlayout 1-2-2-1\ncells 12   # coarse\n";
    }
    Settings t;
    // Later options override the file.
    ASSERT_EQ(parseArguments({"smb", "--input", path, "--cells", "16"}, t), "");
    EXPECT_EQ(validate(t), "");
    EXPECT_EQ(t.command, Command::Smb);
    EXPECT_DOUBLE_EQ(t.smb.switchTime, 1000.0);
    EXPECT_EQ(t.smb.layout, (std::vector<int64_t>{1, 2, 2, 1}));
    EXPECT_EQ(t.smb.cells, 16);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace morvane::sim
