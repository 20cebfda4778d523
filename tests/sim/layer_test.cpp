// SPDX-License-Identifier: Apache-2.0
// The solver layer as another host uses it: the parameter tables, the
// checks that name the parameter, the identity of a scan, and a run
// control that cancels a column, a steady state and a scan.
#include "sim_host.h"

#include <morvane/sim/column.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/scan.h>
#include <morvane/sim/smb.h>
#include <morvane/sim/text.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvane::sim {
namespace {

// Another value of a row than the one it holds, for every kind of row.
template <class Case>
std::string otherValue(const Parameter<Case>& p, const Case& c) {
    const std::string now = p.get(c);
    const std::string name = p.name;
    if (name == "case") return "binaphthol";
    if (name == "layout") return "3-2-2-2";
    if (name == "scheme") return "3";
    switch (p.kind) {
    case ValueKind::Real: {
        double v = 0.0;
        parseReal(now, v);
        return exact(1.5 * v + 0.125);
    }
    case ValueKind::Integer: {
        int64_t v = 0;
        parseInteger(now.empty() ? "0" : now, v);
        return std::to_string(v + 1);
    }
    case ValueKind::Reals: return now.empty() ? "0.5,0.25" : now + ",0.5";
    case ValueKind::Names: return "X,Y";
    case ValueKind::Switch: return "";
    case ValueKind::Choice:
        for (const std::string& word : split(p.value, '|'))
            if (word != now) return word;
    }
    return "";
}

TEST(ParameterTableTest, EveryRowReadsBackWhatItWasGivenAndTheNamesAreUnique) {
    std::set<std::string> names;
    for (const auto& p : smbParameters()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second);
        SmbCase m;
        const std::string value = otherValue(p, m);
        ASSERT_EQ(p.set(m, value), "");
        // A named case writes no value of its own, nor does the alias of
        // method and points.
        if (std::string(p.name) == "case") continue;
        const std::string back = p.get(m);
        SmbCase again;
        ASSERT_EQ(p.set(again, back.empty() && p.kind == ValueKind::Switch ? "" : back), "");
        EXPECT_EQ(p.get(again), back);
    }
    names.clear();
    for (const auto& p : columnParameters()) EXPECT_TRUE(names.insert(p.name).second) << p.name;
}

TEST(ParameterTableTest, EveryParameterThatChangesAPointChangesTheScansIdentity) {
    // The description of a scan's settings names every field of the case
    // that decides a point's result: a row whose change left the
    // fingerprint alone would let a resumed scan take points of another.
    ScanSettings grid;
    ASSERT_EQ(parseScanAxis("m2:0.30:0.36:2", grid.x), "");
    ASSERT_EQ(parseScanAxis("m3:0.45:0.50:2", grid.y), "");
    ScanPlan reference;
    ASSERT_TRUE(ScanPlan::make(SmbCase{}, grid, {}, reference).ok());
    for (const auto& p : smbParameters()) {
        SCOPED_TRACE(p.name);
        SmbCase m;
        ASSERT_EQ(p.set(m, otherValue(p, m)), "");
        ScanPlan plan;
        ASSERT_TRUE(ScanPlan::make(m, grid, {}, plan).ok());
        EXPECT_EQ(plan.fingerprint() != reference.fingerprint(), p.changesResult);
    }
}

// Whole numbers: the parameters counted in steps of one (and the scheme's
// code).
template <class Case>
bool whole(const Parameter<Case>& p) {
    return p.kind == ValueKind::Integer || std::string(p.name) == "scheme";
}

// The value just outside an end of the bounds: the end itself when it is
// open, else the next number beyond it (the next whole number, or the
// smallest normal double beside 0, since the text of a subnormal number
// reads as out of range).
template <class Case>
double outside(const Parameter<Case>& p, double end, bool open, bool below) {
    if (open) return end;
    if (whole(p)) return below ? end - 1.0 : end + 1.0;
    if (end == 0.0) return below ? -DBL_MIN : DBL_MIN;
    return std::nextafter(end, below ? -INFINITY : INFINITY);
}

// A number as the row reads it; for a list, its last entry changed (the
// first component of a moving bed must stay the more retained one).
template <class Case>
std::string asValue(const Parameter<Case>& p, const Case& c, double v) {
    const std::string number = whole(p) ? std::to_string(static_cast<int64_t>(v)) : exact(v);
    if (p.kind != ValueKind::Reals) return number;
    std::vector<std::string> parts = split(p.get(c), ',');
    if (parts.empty() || parts[0].empty()) return number;
    parts.back() = number;
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
    return joined;
}

template <class Case>
void checkBounds(const std::vector<Parameter<Case>>& table, Case base) {
    ASSERT_TRUE(validate(base).ok()) << validate(base).text();
    for (const auto& p : table) {
        if (!p.bounds.bounded() || std::string(p.name) == "layout") continue;
        SCOPED_TRACE(p.name);
        const Bounds& b = p.bounds;
        for (bool below : {true, false}) {
            const double end = below ? b.lower : b.upper;
            const bool open = below ? b.lowerOpen : b.upperOpen;
            if (!std::isfinite(end)) continue;
            Case c = base;
            ASSERT_EQ(p.set(c, asValue(p, base, outside(p, end, open, below))), "");
            EXPECT_FALSE(validate(c).ok()) << (below ? "below " : "above ") << b.text();
            // At a closed end the row's own check passes.
            if (!open) {
                Case at = base;
                ASSERT_EQ(p.set(at, asValue(p, base, end)), "");
                EXPECT_NE(validate(at).parameter, p.name) << "at " << end << ": " << validate(at).text();
            }
        }
    }
}

// A bed whose every parameter is checked: film resistance with the film's
// own parameters, a bi-Langmuir isotherm (its coefficients), finite
// volumes (a dispersion of 0 allowed).
template <class Case>
Case everythingChecked(Case c) {
    c.kinetics = KineticsKind::LinearDrivingForce;
    c.isotherm.kind = IsothermKind::BiLangmuir;
    c.isotherm.affinity.assign(c.henry.size(), 0.1);
    c.isotherm.henry2.assign(c.henry.size(), 0.1);
    c.isotherm.affinity2.assign(c.henry.size(), 0.1);
    c.numerics.method = Method::FiniteVolumes;
    return c;
}

TEST(ParameterTableTest, TheBoundsOfEveryRowAreThoseValidateHolds) {
    // The film's parameters are checked for the linear driving force only
    // (of a moving bed: without film rates of its own), the flows where
    // the flow-rate ratios do not set them.
    checkBounds(columnParameters(), everythingChecked(ColumnCase{}));
    SmbCase smb = everythingChecked(SmbCase{});
    smb.steady = SteadyMethod::Transient;  // a number of cycles goes with it
    checkBounds(smbParameters(), smb);
    EXPECT_EQ(smbParameter("porosity")->bounds.text(), "(0, 1)");
    EXPECT_EQ(smbParameter("cells")->bounds.text(), "[4, 10000]");
    EXPECT_EQ(columnParameter("dispersion")->bounds.text(), "[0, inf)");
}

TEST(ParameterTableTest, SettingByNameRefusesWithTheParametersName) {
    const struct {
        const char* name;
        const char* value;
        const char* says;
    } cases[] = {
        {"switch-time", "soon", "switch-time expects a number, not 'soon'"},
        {"layout", "2-2-2", "layout expects four column counts"},
        {"isotherm", "freundlich", "isotherm expects linear, langmuir or bilangmuir, not 'freundlich'"},
        {"method", "spectral", "method expects fv or collocation"},
        {"names", "A,", "names expects comma-separated names"},
        {"colour", "blue", "unknown parameter 'colour'"},
        {"max-cycles", "1e3", "max-cycles expects a whole number"},
    };
    for (const auto& c : cases) {
        SmbCase m;
        EXPECT_EQ(setParameter(m, c.name, c.value).rfind(c.says, 0), 0u) << setParameter(m, c.name, c.value);
    }
    ColumnCase column;
    EXPECT_EQ(setParameter(column, "switch-time", "10"), "unknown parameter 'switch-time'");
    EXPECT_EQ(setParameter(column, "henry", "0.5, 0.9,1.2"), "");
    EXPECT_EQ(column.henry, (std::vector<double>{0.5, 0.9, 1.2}));
}

TEST(ValidateTest, TheStatusNamesTheParameterAndNeverAnOption) {
    const struct {
        const char* name;
        const char* value;
        Status::Code code;
    } cases[] = {
        {"switch-time", "0", Status::OutOfRange},
        {"porosity", "1", Status::OutOfRange},
        {"m", "1,2,3", Status::Inconsistent},
        {"feed", "1", Status::Inconsistent},
        {"b", "0.1,0.2", Status::Inconsistent},
        {"elements", "0", Status::OutOfRange},
    };
    for (const auto& c : cases) {
        SmbCase m;
        ASSERT_EQ(setParameter(m, c.name, c.value), "");
        const Status s = validate(m);
        EXPECT_EQ(s.code, c.code) << c.name;
        EXPECT_EQ(s.parameter, c.name);
        EXPECT_EQ(s.text().find("--"), std::string::npos) << s.text();
    }
    EXPECT_TRUE(validate(SmbCase{}).ok());
    EXPECT_TRUE(validate(ColumnCase{}).ok());
}

TEST_F(SimTest, APecletNumberGivesEveryVelocityItsOwnDispersion) {
    // D = u L / Pe: a column of Pe 500 is, at every velocity, the column of
    // that velocity's dispersion, to the bit, for both discretisations.
    const double length = 0.2, peclet = 500.0;
    for (Method method : {Method::FiniteVolumes, Method::Collocation}) {
        Numerics n;
        n.method = method;
        n.cells = 20;
        n.elements = 3;
        n.points = 5;
        const BedPhysics physics = bedPhysics(0.4, makeIsotherm({0.5, 0.8}, IsothermOptions{}), {});
        std::string error;
        auto byPeclet = makeDiscretisation(n, {length, 0.0, peclet}, physics, SimHost::get().entries, 1.0, error);
        ASSERT_TRUE(byPeclet) << error;
        const std::size_t size = byPeclet->size();
        std::vector<double> y(size), yp(size, 0.0);
        for (std::size_t i = 0; i < size; ++i) y[i] = 0.5 + 0.4 * std::sin(0.7 * static_cast<double>(i));
        const double cin[2] = {1.0, 0.5};
        std::vector<double> fixedResidual(size), pecletResidual(size);
        for (double u : {1e-4, 1e-3, 3e-3}) {
            SCOPED_TRACE(u);
            auto fixed = makeDiscretisation(n, {length, u * length / peclet, 0.0}, physics, SimHost::get().entries,
                                            1.0, error);
            ASSERT_TRUE(fixed) << error;
            fixed->residual(y.data(), yp.data(), u, cin, fixedResidual.data());
            byPeclet->residual(y.data(), yp.data(), u, cin, pecletResidual.data());
            EXPECT_EQ(pecletResidual, fixedResidual) << methodName(method);
        }
    }
    // Of a moving bed: its zones run at four velocities, so a Peclet number
    // is not one dispersion; given with a dispersion it is refused.
    SmbCase m;
    ASSERT_EQ(setParameter(m, "case", "binaphthol-pe2000"), "");
    EXPECT_EQ(m.peclet, 2000.0);
    EXPECT_TRUE(validate(m).ok());
    ASSERT_EQ(setParameter(m, "dispersion", "1e-7"), "");
    EXPECT_EQ(m.peclet, 0.0) << "a dispersion given later ends the case's Peclet number";
}

// A run control that cancels from another thread once the run has taken
// its first steps.
struct CancelSoon {
    RunControl control;
    std::atomic<long> steps{0};
    CancelSoon() {
        control.onStep([this](double, double) {
            if (++steps == 20) control.cancel();
        });
    }
};

TEST_F(SimTest, ACancelledColumnOrSteadyStateStopsWithinAStep) {
    {
        CancelSoon soon;
        ColumnCase c;
        const ColumnResult r = solveColumn(c, SimContext{SimHost::get().entries, soon.control});
        EXPECT_EQ(r.error, kCancelled);
        EXPECT_LT(soon.steps.load(), 40);
    }
    {
        CancelSoon soon;
        SmbCase m;
        m.numerics.elements = 2;
        m.numerics.points = 5;
        const SmbResult r = solveSmb(m, SimContext{SimHost::get().entries, soon.control});
        EXPECT_EQ(r.error, kCancelled);
        EXPECT_LT(soon.steps.load(), 40);
    }
    // The test of the caller's thread is asked too, and a solve after a
    // cancelled one is whole again.
    RunControl asked;
    int questions = 0;
    asked.cancelWhen([&questions] { return ++questions >= 3; }, 0.0);
    ColumnCase c;
    EXPECT_EQ(solveColumn(c, SimContext{SimHost::get().entries, asked}).error, kCancelled);
    EXPECT_EQ(questions, 3);
    const RunControl none;
    EXPECT_EQ(solveColumn(c, SimContext{SimHost::get().entries, none}).error, "");
}

TEST_F(SimTest, AScanInTheProcessGivesThePointsRowsAndStopsWhenCancelled) {
    SmbCase base;
    base.numerics.elements = 2;
    base.numerics.points = 5;
    ScanSettings grid;
    ASSERT_EQ(parseScanAxis("m2:0.29:0.33:3", grid.x), "");
    ASSERT_EQ(parseScanAxis("m3:0.46:0.50:2", grid.y), "");
    ScanPlan plan;
    ASSERT_TRUE(ScanPlan::make(base, grid, {}, plan).ok());
    const EntryPoints& entries = SimHost::get().entries;

    std::vector<double> fractions;
    RunControl watched;
    watched.onProgress([&fractions](double f, const std::string&) { fractions.push_back(f); });
    std::vector<int64_t> heard;
    const ScanOutcome all = runScan(plan, entries, watched, 3, {}, [&heard](const ScanRow& r) { heard.push_back(r.index); });
    ASSERT_EQ(all.rows.size(), 6u);
    EXPECT_FALSE(all.cancelled);
    EXPECT_EQ(all.computed, 6);
    EXPECT_EQ(std::set<int64_t>(heard.begin(), heard.end()).size(), 6u);
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    for (int64_t i = 0; i < plan.points(); ++i)
        EXPECT_EQ(formatRow(all.rows[static_cast<std::size_t>(i)]), formatRow(computePoint(plan, entries, i))) << i;

    // Resumed from two rows: those are taken as they are, the rest run.
    std::map<int64_t, ScanRow> done{{0, all.rows[0]}, {5, all.rows[5]}};
    const RunControl none;
    const ScanOutcome resumed = runScan(plan, entries, none, 2, done);
    EXPECT_EQ(resumed.computed, 4);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(formatRow(resumed.rows[i]), formatRow(all.rows[i]));

    // Cancelled after the first row: the rest come back interrupted.
    RunControl stop;
    const ScanOutcome cut = runScan(plan, entries, stop, 1, {}, [&stop](const ScanRow&) { stop.cancel(); });
    EXPECT_TRUE(cut.cancelled);
    EXPECT_GE(cut.computed, 1);
    EXPECT_LT(cut.computed, 6);
    int interrupted = 0;
    for (const ScanRow& r : cut.rows) interrupted += r.status == PointStatus::Interrupted;
    EXPECT_EQ(interrupted, 6 - cut.computed);
}

}  // namespace
}  // namespace morvane::sim
