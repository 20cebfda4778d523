// SPDX-License-Identifier: Apache-2.0
// The isotherm fit: measured files read or refused, the parameters named,
// the start from moments and the rear of the largest pulse, the residual
// Jacobian against central differences, and fits of pulses made here with
// noise: a competitive Langmuir pair recovered within its standard
// errors, and b refused where every pulse is in the linear range.
#include "sim_host.h"

#include <morvane/sim/fit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace morvane::sim {
namespace {

// A short column on a small grid, sampled every second: the same numerics
// make the data and fit them, so the fit's errors are the noise's alone.
ColumnCase pairColumn() {
    ColumnCase c;
    c.length = 0.1;
    c.porosity = 0.6;
    c.velocity = 1e-3;
    c.peclet = 500;
    c.pulse = 20;
    c.henry = {2.0, 3.0};
    c.names = {"A", "B"};
    c.isotherm.kind = IsothermKind::Langmuir;
    c.isotherm.affinity = {0.1, 0.15};
    c.numerics.elements = 12;
    c.numerics.points = 6;
    c.numerics.estimate = false;
    c.sampleInterval = 1.0;
    c.endTime = 500;
    return c;
}

// A measured run of `truth` at the feed, with noise from the seed.
MeasuredRun measure(const ColumnCase& truth, double feed, double noise, int64_t seed, const SimContext& context) {
    ColumnCase c = truth;
    c.feed.assign(c.henry.size(), feed);
    c.noise = noise;
    c.seed = seed;
    const ColumnResult r = solveColumn(c, context);
    EXPECT_EQ(r.error, "");
    MeasuredRun m;
    m.source = "feed " + fmt("%g", feed);
    m.conditions = c;
    m.conditions.noise = 0;
    m.times = r.run.times;
    m.outlet = noise > 0 ? r.measured : r.run.outlet;
    return m;
}

FitCase pairFit(const std::vector<double>& feeds, int64_t seed, const SimContext& context) {
    FitCase f;
    f.model = pairColumn();
    for (std::size_t i = 0; i < feeds.size(); ++i)
        f.runs.push_back(measure(f.model, feeds[i], 0.01, seed * 10 + static_cast<int64_t>(i), context));
    f.fit = {"henry", "b"};
    // Started away from the truth: the start comes from the data.
    f.model.henry = {1.0, 1.0};
    f.model.isotherm.affinity = {0.0, 0.0};
    return f;
}

class FitTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        SKIP_WITHOUT_BDF();
    }
};

TEST(FitData, ReadsBothFormatsAndNamesWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;  // "" when it reads
        std::size_t components;
    };
    const Case cases[] = {
        {"time_s,A_mol_m3,A_error_mol_m3,B_mol_m3,B_error_mol_m3\n0,0,1,0,1\n1,0.5,1,0.1,1\n2,1,1,0.2,1\n3,0,1,0,1\n", "", 2},
        {"time,c1\r\n0,0\r\n1,0.5\r\n2,1\r\n3,0\r\n", "", 1},
        {"", "is empty", 0},
        {"time,c1\n0,0\n1,\n2,1\n3,0\n", "line 3: the value of c1 is missing", 0},
        {"time,c1\n0,0\n1,x\n2,1\n3,0\n", "line 3: the value 'x' of c1 is not a number", 0},
        {"time,c1\n0,0\n1,nan\n2,1\n3,0\n", "is not a number", 0},
        {"time,c1\n0,0\n2,0.5\n1,1\n3,0\n", "line 4: the times must increase", 0},
        {"time,c1\n0,0\n1,0.5\n1,1\n3,0\n", "line 4: the times must increase", 0},
        {"time,c1\n0,0\n1,0.5,2\n2,1\n3,0\n", "line 3: 3 values where the header has 2", 0},
        {"0,1\n1,2\n2,3\n3,4\n4,5\n", "must be a header", 0},
        {"time\n0\n1\n", "at least one component", 0},
        {"time,c1\n0,0\n1,1\n", "has 2 rows", 0},
    };
    const std::string path = testing::TempDir() + "fit-data.csv";
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        MeasuredRun run;
        const std::string e = readChromatogram(path, run);
        if (*c.error == '\0') {
            EXPECT_EQ(e, "") << c.text;
            EXPECT_EQ(run.outlet.size(), c.components) << c.text;
            EXPECT_EQ(run.times.size(), 4u) << c.text;
        } else {
            EXPECT_NE(e.find(c.error), std::string::npos) << c.text << " -> " << e;
        }
    }
    MeasuredRun run;
    EXPECT_NE(readChromatogram(testing::TempDir(), run).find("not a regular file"), std::string::npos);
    EXPECT_NE(readChromatogram(path + ".absent", run).find("no such file"), std::string::npos);
    std::remove(path.c_str());
}

TEST(FitData, NamesOfTheParameters) {
    FitCase f;
    f.model = pairColumn();
    struct Case {
        std::vector<std::string> fit;
        const char* error;
        std::size_t count;
    };
    const Case cases[] = {
        {{"henry", "b"}, "", 4},
        {{"b:B", "henry:1", "peclet"}, "", 3},
        {{"henry", "henry:A"}, "names henry of A twice", 0},
        {{"length"}, "'length', which is not a parameter", 0},
        {{"henry:C"}, "the component 'C'", 0},
        {{"dispersion:A"}, "it is one for the column", 0},
        {{"henry2"}, "which the langmuir isotherm does not have", 0},
        {{"film-rate"}, "only the model ldf has", 0},
        {{"dispersion"}, "from a Peclet number", 0},
        {{}, "names no parameter", 0},
    };
    for (const Case& c : cases) {
        f.fit = c.fit;
        std::vector<FitParameter> p;
        const std::string e = fitParameters(f, p);
        if (*c.error == '\0') {
            EXPECT_EQ(e, "");
            EXPECT_EQ(p.size(), c.count);
        } else {
            EXPECT_NE(e.find(c.error), std::string::npos) << e;
        }
    }
    f.model.peclet = 0;
    f.fit = {"dispersion", "peclet"};
    std::vector<FitParameter> p;
    EXPECT_NE(fitParameters(f, p).find("both dispersion and peclet"), std::string::npos);
}

TEST_F(FitTest, StartsFromMomentsAndTheRear) {
    const FitCase f = pairFit({0.05, 1.0, 8.0}, 1, context());
    const FitStart s = startFromData(f);
    ASSERT_EQ(s.henry.size(), 2u);
    // The smallest pulse is nearly linear: its first moments give H.
    EXPECT_NEAR(s.henry[0], 2.0, 0.1);
    EXPECT_NEAR(s.henry[1], 3.0, 0.15);
    // The ideal rear of the largest gives b to its order.
    EXPECT_GT(s.affinity[0], 0.05);
    EXPECT_LT(s.affinity[0], 0.2);
    EXPECT_GT(s.affinity[1], 0.07);
    EXPECT_LT(s.affinity[1], 0.3);
}

TEST_F(FitTest, AFlowGivesTheColumnOfItsVelocity) {
    ColumnCase byVelocity = pairColumn(), byFlow = pairColumn();
    byFlow.diameter = 0.01;
    byFlow.flow = byVelocity.velocity * byVelocity.porosity * 0.25 * 3.141592653589793 * 0.01 * 0.01;
    byFlow.velocity = 1.0;  // not used
    EXPECT_NEAR(columnVelocity(byFlow), byVelocity.velocity, 1e-15);
    const ColumnResult a = solveColumn(byVelocity, context()), b = solveColumn(byFlow, context());
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(a.run.times.size(), b.run.times.size());
    for (std::size_t i = 0; i < a.run.times.size(); ++i) EXPECT_NEAR(a.run.outlet[1][i], b.run.outlet[1][i], 1e-9);
    byFlow.diameter = 0.0;
    EXPECT_EQ(validate(byFlow).parameter, "diameter");
}

TEST_F(FitTest, JacobianAgreesWithCentralDifferences) {
    FitCase f = pairFit({0.5, 5.0}, 2, context());
    const std::vector<double> at{2.1, 2.9, 0.09, 0.16};
    std::vector<double> r, J;
    ASSERT_EQ(fitResiduals(f, at, context(), r, &J), "");
    const std::size_t P = at.size(), N = r.size();
    ASSERT_EQ(J.size(), N * P);
    for (std::size_t j = 0; j < P; ++j) {
        const double h = 1e-3 * at[j];
        std::vector<double> up = at, down = at, rUp, rDown;
        up[j] += h;
        down[j] -= h;
        ASSERT_EQ(fitResiduals(f, up, context(), rUp, nullptr), "");
        ASSERT_EQ(fitResiduals(f, down, context(), rDown, nullptr), "");
        double largest = 0, worst = 0;
        for (std::size_t i = 0; i < N; ++i) {
            const double central = (rUp[i] - rDown[i]) / (2 * h);
            largest = std::max(largest, std::fabs(central));
            worst = std::max(worst, std::fabs(J[i * P + j] - central));
        }
        ASSERT_GT(largest, 0.0) << "parameter " << j;
        EXPECT_LT(worst, 0.02 * largest) << "parameter " << j;
    }
}

TEST_F(FitTest, RecoversALangmuirPairWithinItsStandardErrors) {
    if (!fitAvailable()) GTEST_SKIP() << "built without the least-squares solver";
    const double truth[] = {2.0, 3.0, 0.1, 0.15};
    double squares = 0.0;  // of the deviations over their standard errors
    int count = 0;
    for (int64_t seed : {1, 2, 3}) {
        const FitCase f = pairFit({0.5, 2.0, 8.0}, seed, context());
        const FitResult r = fitColumn(f, context());
        ASSERT_EQ(r.error, "") << "seed " << seed;
        ASSERT_EQ(r.values.size(), 4u);
        for (std::size_t j = 0; j < 4; ++j) {
            const FittedValue& v = r.values[j];
            // Within two standard errors in about 95 % of the fits, within
            // three in all but a few in a thousand.
            EXPECT_LE(std::fabs(v.value - truth[j]), 3.0 * v.error) << v.name << ", seed " << seed;
            squares += std::pow((v.value - truth[j]) / v.error, 2);
            ++count;
            // 1 % noise over three runs pins every parameter to well under 1 %.
            EXPECT_LT(v.error, 0.01 * truth[j]) << v.name;
            EXPECT_FALSE(v.atBound);
            EXPECT_DOUBLE_EQ(r.correlation[j][j], 1.0);
        }
        // The residuals are the noise: about 1 % of each peak.
        EXPECT_NEAR(r.residualDeviation, 0.01, 0.002);
        EXPECT_EQ(r.runs.size(), 3u);
        EXPECT_EQ(r.runs[2].fitted.size(), 2u);
        EXPECT_FALSE(r.iterations.empty());
    }
    // The standard errors are the deviations' own scale: their root mean
    // square over them is about 1 (an error off by a factor of two puts it
    // at 0.5 or 2; twelve draws put it within 0.6 and 1.4 but for one in
    // twenty).
    const double rms = std::sqrt(squares / count);
    EXPECT_GT(rms, 0.5);
    EXPECT_LT(rms, 2.0);
}

TEST_F(FitTest, RefusesBFromPulsesInTheLinearRange) {
    if (!fitAvailable()) GTEST_SKIP() << "built without the least-squares solver";
    FitCase f = pairFit({0.002, 0.005}, 4, context());
    const FitResult r = fitColumn(f, context());
    EXPECT_TRUE(r.refused) << r.error;
    EXPECT_NE(r.error.find("do not determine b of"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("higher loading"), std::string::npos) << r.error;
    // The Henry coefficients themselves the same data do give.
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_NEAR(r.values[0].value, 2.0, 0.02);
}

}  // namespace
}  // namespace morvane::sim
