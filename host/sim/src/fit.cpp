// SPDX-License-Identifier: Apache-2.0
// The inverse method on measured chromatograms: the runs, their data, the
// start from moments and equilibrium theory, and the least-squares fit
// (the fit itself where Ceres is built in: fit_solver.cpp).
#include <morvane/sim/fit.h>

#include "fit_problem.h"

#include <morvane/sim/parallel.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace morvane::sim {

namespace {

// A measured file larger than this is refused before it is read: a
// chromatogram of a few components sampled every 0.01 s for a day is a
// fraction of it.
constexpr std::uintmax_t kMaxChromatogramBytes = std::uintmax_t{256} << 20;

// Concentrations below this share of a peak's height are left out of the
// moments of the start: the baseline's noise there would weigh in with
// the distance from the peak.
constexpr double kMomentCut = 0.05;

// One row per kind: the word a user writes for it, and its unit.
struct KindRow {
    FitKind kind;
    const char* word;
    const char* unit;
};
#define MORVANE_SIM_FIT_ROW(kind, word, unit) {FitKind::kind, word, unit},
// fitKindWord() and fitKindUnit() index this table by the value of the enumerator, so the rows
// must stand in the order of FitKind.
constexpr KindRow kKinds[] = {MORVANE_SIM_FIT_KINDS(MORVANE_SIM_FIT_ROW)};
#undef MORVANE_SIM_FIT_ROW

// A new kind that belongs to the whole column must be named here as well as in fitValue() and
// setFitValue(), which handle such kinds before they ask valuesOf().
bool perComponent(FitKind kind) { return kind != FitKind::Dispersion && kind != FitKind::Peclet; }

// The values of a kind held per component, in a case or a const case;
// null for those of the column.
template <class Case>
auto valuesOf(Case& c, FitKind kind) -> decltype(&c.henry) {
    switch (kind) {
    case FitKind::Henry: return &c.henry;
    case FitKind::Affinity: return &c.isotherm.affinity;
    case FitKind::Henry2: return &c.isotherm.henry2;
    case FitKind::Affinity2: return &c.isotherm.affinity2;
    case FitKind::FilmRate: return &c.filmRate;
    default: return nullptr;
    }
}

// One CSV line cut at its commas (a CSV of numbers and plain names: no
// quoting), a carriage return at its end dropped.
std::vector<std::string> fields(std::string line) {
    // Files are opened in binary mode, so a line ending of CR LF leaves its carriage return on the
    // last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return split(line, ',');
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The moments of a sampled peak over the span where it stands above
// kMomentCut of its height (trapezoids): zeroth, first, second central.
struct Moments {
    // ok stays false until a mean and a variance have been found, so an early return needs no
    // other mark.
    double area = 0, mean = 0, variance = 0;
    bool ok = false;
};
// Takes c to be as long as t. With times 10, 20, 30 and values 1, 2, 1 the area is 30, the mean
// 600 / 30 = 20 and the variance 1000 / 30 = 33.3.
Moments momentsOf(const std::vector<double>& t, const std::vector<double>& c) {
    Moments m;
    if (t.size() < 3) return m;
    const auto top = std::max_element(c.begin(), c.end());
    const double height = *top;
    // The negated test also turns away a NaN height.
    if (!(height > 0.0)) return m;
    // The span runs from the first to the last sample above the cut; a dip below the cut in
    // between stays part of it.
    std::size_t first = c.size(), last = 0;
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i] >= kMomentCut * height) {
            first = std::min(first, i);
            last = i;
        }
    // One sample above the cut spans no trapezoid, so there is no area to divide by.
    if (last <= first) return m;
    double a = 0, a1 = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double dt = t[i + 1] - t[i];
        a += 0.5 * dt * (c[i] + c[i + 1]);
        a1 += 0.5 * dt * (t[i] * c[i] + t[i + 1] * c[i + 1]);
    }
    if (!(a > 0.0)) return m;
    m.area = a;
    m.mean = a1 / a;
    // A second pass, because the deviations u and v need the finished mean.
    double a2 = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double dt = t[i + 1] - t[i], u = t[i] - m.mean, v = t[i + 1] - m.mean;
        a2 += 0.5 * dt * (u * u * c[i] + v * v * c[i + 1]);
    }
    m.variance = a2 / a;
    m.ok = std::isfinite(m.mean) && std::isfinite(m.variance);
    return m;
}

// The time after the maximum at which a sampled peak falls through
// `level` (linear between samples); NaN if it never does.
double rearCrossing(const std::vector<double>& t, const std::vector<double>& c, double level) {
    const std::size_t top = static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
    // The first fall through the level after the maximum counts. For a level of 5 between 8 at 100
    // s and 4 at 102 s it gives 100 + 2 * 3 / 4 = 101.5 s. The divisor is above zero because c[i]
    // is at or over the level and c[i + 1] below it.
    for (std::size_t i = top; i + 1 < c.size(); ++i)
        if (c[i] >= level && c[i + 1] < level)
            return t[i] + (t[i + 1] - t[i]) * (c[i] - level) / (c[i] - c[i + 1]);
    // The NaN runs on through the arithmetic of startFromData(), whose test for a finite b then
    // picks the fallback.
    return NAN;
}

// Ranks the runs by loading in startFromData(): feeds of 2 and 3 over a pulse of 10 give 50. The
// flow does not enter, so this is not an amount of substance.
double injected(const MeasuredRun& r) {
    double sum = 0;
    for (double f : r.conditions.feed) sum += f;
    return sum * r.conditions.pulse;
}

}  // namespace

const char* fitKindWord(FitKind kind) { return kKinds[static_cast<int>(kind)].word; }
const char* fitKindUnit(FitKind kind) { return kKinds[static_cast<int>(kind)].unit; }

// A kind of the whole column carries component -1 and gets its bare word; so does an index past
// the names.
std::string fitParameterName(const FitParameter& p, const ColumnCase& model) {
    std::string name = fitKindWord(p.kind);
    if (p.component >= 0 && static_cast<std::size_t>(p.component) < model.names.size())
        name += " of " + model.names[static_cast<std::size_t>(p.component)];
    return name;
}

// Reads without changing the case: an empty list counts as zero, and an index past its end takes
// the first value, as where one value stands for every component.
double fitValue(const ColumnCase& c, const FitParameter& p) {
    if (p.kind == FitKind::Dispersion) return c.dispersion;
    if (p.kind == FitKind::Peclet) return c.peclet;
    const std::vector<double>* v = valuesOf(c, p.kind);
    const auto k = static_cast<std::size_t>(p.component);
    if (v->empty()) return 0.0;
    return k < v->size() ? (*v)[k] : v->front();
}

void setFitValue(ColumnCase& c, const FitParameter& p, double value) {
    if (p.kind == FitKind::Dispersion) {
        c.dispersion = value;
        return;
    }
    if (p.kind == FitKind::Peclet) {
        c.peclet = value;
        return;
    }
    // The column's two kinds have returned above, so valuesOf() is not null here. p.component must
    // lie between 0 and n - 1.
    std::vector<double>& v = *valuesOf(c, p.kind);
    const std::size_t n = c.henry.size();
    // One value for every component becomes one each, so that each can
    // move on its own.
    if (v.size() != n) v.assign(n, v.empty() ? 0.0 : v.front());
    v[static_cast<std::size_t>(p.component)] = value;
}

// Turns the words of the fit list into parameters, in the order given; fitResiduals() takes its
// values and orders the Jacobian's columns the same way. The result is empty on success, else a
// message that reads on from a subject such as "fit". After a failure the list may be partly
// filled.
std::string fitParameters(const FitCase& f, std::vector<FitParameter>& parameters) {
    parameters.clear();
    const ColumnCase& m = f.model;
    const std::size_t n = m.henry.size();
    if (f.fit.empty()) return "names no parameter to fit (henry, b, henry2, b2, dispersion, peclet, film-rate)";
    for (const std::string& given : f.fit) {
        const std::string item = trim(given);
        const auto colon = item.find(':');
        // Without a colon the position is npos, and substr takes the whole item.
        const std::string word = trim(item.substr(0, colon));
        const KindRow* row = nullptr;
        for (const KindRow& k : kKinds)
            if (word == k.word) row = &k;
        if (!row)
            return "names '" + word + "', which is not a parameter a fit can adjust (henry, b, henry2, b2, "
                   "dispersion, peclet, film-rate)";
        std::vector<int> components;
        if (colon != std::string::npos) {
            if (!perComponent(row->kind)) return "names " + word + " of a component: it is one for the column";
            const std::string which = trim(item.substr(colon + 1));
            // Names go before numbers: a component that is called 2 is found by its name, even if
            // it stands first.
            int found = -1;
            for (std::size_t k = 0; k < n; ++k)
                if (m.names[k] == which) found = static_cast<int>(k);
            // Numbers count from 1 for the user and from 0 inside, so henry:2 means component 1.
            int64_t number = 0;
            if (found < 0 && parseInteger(which, number).empty() && number >= 1 && number <= static_cast<int64_t>(n))
                found = static_cast<int>(number - 1);
            if (found < 0) return "names the component '" + which + "', which is none of " + std::to_string(n);
            components.push_back(found);
        } else if (perComponent(row->kind)) {
            // A bare word stands for every component: henry with three components adds three
            // parameters.
            for (std::size_t k = 0; k < n; ++k) components.push_back(static_cast<int>(k));
        } else {
            // -1 marks a value of the whole column, which has no component to index.
            components.push_back(-1);
        }
        // This also catches overlap between forms, such as henry followed by henry:1. Two
        // parameters for one value would leave the fit unable to tell them apart.
        for (int k : components) {
            const FitParameter p{row->kind, k};
            for (const FitParameter& q : parameters)
                if (q.kind == p.kind && q.component == p.component)
                    return "names " + fitParameterName(p, m) + " twice";
            parameters.push_back(p);
        }
    }
    // These flags are gathered over the whole list, since the conflict between the two does not
    // depend on which is named first.
    bool dispersion = false, peclet = false;
    for (const FitParameter& p : parameters) {
        const IsothermKind iso = m.isotherm.kind;
        dispersion = dispersion || p.kind == FitKind::Dispersion;
        peclet = peclet || p.kind == FitKind::Peclet;
        // The affinity needs an isotherm other than the linear one, and the second pair of
        // coefficients needs the bi-Langmuir one.
        if ((p.kind == FitKind::Affinity && iso == IsothermKind::Linear) ||
            ((p.kind == FitKind::Henry2 || p.kind == FitKind::Affinity2) && iso != IsothermKind::BiLangmuir))
            return "names " + std::string(fitKindWord(p.kind)) + ", which the " + isothermName(iso) +
                   " isotherm does not have";
        if (p.kind == FitKind::FilmRate && m.kinetics != KineticsKind::LinearDrivingForce)
            return "names film-rate, which only the model ldf has";
    }
    if (dispersion && peclet) return "names both dispersion and peclet: they set the same thing";
    if (dispersion && m.peclet > 0.0) return "names dispersion while the model takes it from a Peclet number (--peclet)";
    return "";
}

// Fills the source, times, names and outlet of the run and leaves its conditions alone. The result
// is empty on success; after an error the run may hold part of the file.
std::string readChromatogram(const std::string& path, MeasuredRun& run) {
    const std::string where = "the data file '" + path + "'";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return "cannot read " + where + ": no such file";
    // This comes before the size is asked for, because a directory or a pipe has no size that
    // could be held against the limit.
    if (!std::filesystem::is_regular_file(status)) return where + " is not a regular file";
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return "cannot read " + where;
    if (size > kMaxChromatogramBytes)
        return where + " is more than the " + std::to_string(kMaxChromatogramBytes) + " bytes allowed";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read " + where;
    run.source = path;
    run.times.clear();
    run.outlet.clear();
    std::string line;
    if (!std::getline(in, line)) return where + " is empty: it needs a header and at least one row";
    const std::vector<std::string> header = fields(line);
    // The host's own outlet file: time_s, NAME_mol_m3 and NAME_error_mol_m3.
    std::vector<std::size_t> columns;
    // A first field of time_s switches to the host's own layout; in any other file every column
    // after the first is a component.
    const bool own = !header.empty() && header[0] == "time_s";
    for (std::size_t i = 1; i < header.size(); ++i) {
        // The error columns end in _mol_m3 too, so they need a test of their own. Of time_s,
        // A_mol_m3, A_error_mol_m3 only the second column is kept.
        if (own && (endsWith(header[i], "_error_mol_m3") || !endsWith(header[i], "_mol_m3"))) continue;
        columns.push_back(i);
    }
    if (header.size() < 2 || columns.empty())
        return where + ": the header needs the time and at least one component (time,c1,c2,...)";
    double number = 0;
    // parseReal() returns an empty string when it succeeds. A number here means a file without a
    // header, whose first row would otherwise be lost as names.
    if (parseReal(header[0], number).empty())
        return where + ": the first line must be a header (time,c1,c2,...), not numbers";
    // The values are stored by component, not by row: outlet[k], names[k] and columns[k] belong
    // together.
    run.outlet.assign(columns.size(), {});
    run.names.clear();
    for (std::size_t i : columns) {
        std::string name = trim(header[i]);
        // The suffix is cut so that A_mol_m3 gives the plain name A.
        if (own) name.erase(name.size() - std::string("_mol_m3").size());
        run.names.push_back(name);
    }
    int row = 1;
    while (std::getline(in, line)) {
        ++row;
        const std::string at = where + ", line " + std::to_string(row);
        if (trim(line).empty()) continue;
        const std::vector<std::string> f = fields(line);
        // Columns that are left out count here as well, so that a shifted row is not read under
        // the wrong names.
        if (f.size() != header.size())
            return at + ": " + std::to_string(f.size()) + " values where the header has " +
                   std::to_string(header.size());
        double t = 0;
        if (!parseReal(f[0], t).empty() || !std::isfinite(t))
            return at + ": the time '" + trim(f[0]) + "' is not a number";
        // Equal times are refused too: the trapezoids and the interpolation of the start take
        // every step in time to be above zero.
        if (!run.times.empty() && !(t > run.times.back()))
            return at + ": the times must increase (" + exact(t) + " after " + exact(run.times.back()) + ")";
        run.times.push_back(t);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            double c = 0;
            const std::string& text = f[columns[k]];
            // A gap is an error and not a zero. Each row thus adds one value to every component,
            // which keeps the columns as long as the times.
            if (trim(text).empty()) return at + ": the value of " + trim(header[columns[k]]) + " is missing";
            if (!parseReal(text, c).empty() || !std::isfinite(c))
                return at + ": the value '" + trim(text) + "' of " + trim(header[columns[k]]) + " is not a number";
            run.outlet[k].push_back(c);
        }
    }
    // getline ends the loop at the end of the file and on a read error alike; only bad() tells a
    // broken read from a complete one.
    if (in.bad()) return "cannot read " + where;
    if (run.times.size() < 4) return where + " has " + std::to_string(run.times.size()) + " rows: a chromatogram needs more";
    return "";
}

// The run's conditions are the base and the model's shared parts go over them. Dispersion and
// Peclet number stay those of the run; where they are fitted, FitProblem::setUp() sets them
// afterwards.
ColumnCase runCase(const ColumnCase& m, const MeasuredRun& run) {
    ColumnCase c = run.conditions;
    c.kinetics = m.kinetics;
    c.isotherm = m.isotherm;
    c.henry = m.henry;
    c.names = m.names;
    c.filmRate = m.filmRate;
    c.numerics = m.numerics;
    c.accuracy = m.accuracy;
    // The simulation covers every measured time.
    if (!run.times.empty()) c.endTime = std::max(c.endTime, run.times.back());
    return c;
}

// Everything here is checked without a simulation, and the first failure is returned.
// fitResiduals() relies on it before it builds the problem.
Status validate(const FitCase& f) {
    if (f.runs.empty()) return Status::fail(Status::Inconsistent, "data", "needs at least one measured run (--data FILE)");
    std::vector<FitParameter> parameters;
    if (std::string e = fitParameters(f, parameters); !e.empty()) return Status::fail(Status::Inconsistent, "fit", e);
    const std::size_t n = f.model.henry.size();
    for (const FitParameter& p : parameters) {
        const std::vector<double>* v = valuesOf(f.model, p.kind);
        // Values that are missing are accepted where startFromData() can supply them. The film
        // rate is excepted as well, because setUp() starts it from 1 when none is given.
        const bool fromData = (p.kind == FitKind::Henry && f.startHenryFromData) ||
                              (p.kind == FitKind::Affinity && f.startAffinityFromData);
        if (v && v->empty() && !fromData && p.kind != FitKind::FilmRate)
            return Status::fail(Status::Inconsistent, fitKindWord(p.kind),
                                "needs start values to be fitted, one per component (" + std::to_string(n) + ")");
    }
    int64_t observations = 0;
    for (const MeasuredRun& r : f.runs) {
        const std::string label = "data";
        // Later code reads outlet[k] for every component of the model, so the counts must agree.
        if (r.outlet.size() != n)
            return Status::fail(Status::Inconsistent, label,
                                r.source + " has " + std::to_string(r.outlet.size()) + " component" +
                                    (r.outlet.size() == 1 ? "" : "s") + " where the model has " + std::to_string(n));
        // The checks of readChromatogram() are repeated here, since a run can also be filled
        // without reading a file.
        if (r.times.size() < 4) return Status::fail(Status::Inconsistent, label, r.source + " has too few rows");
        for (std::size_t i = 0; i + 1 < r.times.size(); ++i)
            if (!(r.times[i + 1] > r.times[i]))
                return Status::fail(Status::Inconsistent, label, r.source + ": the times must increase");
        for (const auto& col : r.outlet)
            if (col.size() != r.times.size())
                return Status::fail(Status::Inconsistent, label, r.source + ": a component without a value at every time");
        ColumnCase c = runCase(f.model, r);
        // Values that the start will take from the data stand in for the
        // checks of the model here.
        if (c.isotherm.affinity.empty() && f.startAffinityFromData && c.isotherm.kind != IsothermKind::Linear)
            c.isotherm.affinity.assign(n, 0.0);
        // The start needs a rear that follows the pulse. Written as a negation, the test also
        // refuses a NaN.
        if (!(r.times.back() > c.pulse))
            return Status::fail(Status::Inconsistent, label, r.source + " ends before its pulse does");
        // This is the check of a single column case; its message gains the run's source, as
        // several runs may share the fault.
        Status s = validate(c);
        if (!s.ok()) {
            s.message += " (in the run of " + r.source + ")";
            return s;
        }
        observations += static_cast<int64_t>(r.times.size() * n);
    }
    // Equality is refused too: four parameters need at least five values over all runs and
    // components.
    if (observations <= static_cast<int64_t>(parameters.size()))
        return Status::fail(Status::Inconsistent, "data", "has fewer values than the fit has parameters");
    if (f.maxIterations < 1 || f.maxIterations > 10000)
        return Status::fail(Status::OutOfRange, "max-iterations", "must lie between 1 and 10000");
    // Zero passes and leaves the number to allowedThreads() in setUp().
    if (f.threads < 0 || f.threads > 4096) return Status::fail(Status::OutOfRange, "threads", "must lie between 1 and 4096");
    return Status{};
}

FitStart startFromData(const FitCase& f) {
    FitStart s;
    const ColumnCase& m = f.model;
    const std::size_t n = m.henry.size();
    s.henry = m.henry;
    s.affinity = m.isotherm.affinity;
    // A single affinity is spread over the components and a missing one becomes zero, so that
    // s.affinity[k] exists for each below.
    if (s.affinity.size() != n) s.affinity.assign(n, s.affinity.empty() ? 0.0 : s.affinity.front());
    if (f.runs.empty()) return s;
    const MeasuredRun* smallest = &f.runs.front();
    const MeasuredRun* largest = smallest;
    // With one run, both pointers stay on it; among equal loadings the earlier run is kept.
    for (const MeasuredRun& r : f.runs) {
        if (injected(r) < injected(*smallest)) smallest = &r;
        if (injected(r) > injected(*largest)) largest = &r;
    }
    if (f.startHenryFromData)
        for (std::size_t k = 0; k < n && k < smallest->outlet.size(); ++k) {
            const ColumnCase& c = smallest->conditions;
            // F is the volume of solid per volume of fluid, 1.5 for a porosity of 0.4, and tau the
            // time an unretained substance needs to pass the column.
            const double F = (1.0 - c.porosity) / c.porosity, tau = c.length / columnVelocity(c);
            const Moments mo = momentsOf(smallest->times, smallest->outlet[k]);
            // The mean of a linear peak lies at pulse / 2 + tau (1 + F H), solved here for H. With
            // F = 1, tau = 100, a pulse of 20 and a mean of 310 it gives (300 / 100 - 1) / 1 = 2.
            const double H = mo.ok ? ((mo.mean - 0.5 * c.pulse) / tau - 1.0) / F : NAN;
            // A mean earlier than that of an unretained peak gives a negative H; the start then
            // keeps the model's value.
            if (std::isfinite(H) && H > 0.0) s.henry[k] = H;
            else
                s.notes.push_back("the first moment of " + m.names[k] + " in " + smallest->source +
                                  " gives no Henry coefficient: it starts from " + fmt("%g", s.henry[k]));
        }
    // This must follow the Henry loop, because the rear is read with the coefficients in s.henry.
    // F and tau are taken anew, as this run may have other conditions.
    if (f.startAffinityFromData && m.isotherm.kind != IsothermKind::Linear)
        for (std::size_t k = 0; k < n && k < largest->outlet.size(); ++k) {
            const ColumnCase& c = largest->conditions;
            const double F = (1.0 - c.porosity) / c.porosity, tau = c.length / columnVelocity(c);
            const std::vector<double>& out = largest->outlet[k];
            // Needs at least one sample; validate() asks for four.
            const double height = *std::max_element(out.begin(), out.end());
            const double level = 0.5 * height;
            const double t = rearCrossing(largest->times, out, level);
            // (1 + b c)^2 = F H tau / (t - tp - tau) on the ideal rear.
            const double ratio = F * s.henry[k] * tau / (t - c.pulse - tau);
            const double b = (std::sqrt(ratio) - 1.0) / level;
            // A missing crossing, a rear earlier than pulse + tau and a peak of zero height all
            // end in a b that is not finite or not above zero, and so in the other branch.
            if (std::isfinite(b) && b > 0.0 && ratio > 0.0) {
                s.affinity[k] = b;
            } else {
                // A rear no later than the linear column's: the isotherm
                // hardly bends at this loading; a small b, that the fit
                // can move either way, stands for it.
                const double small = height > 0.0 ? 0.01 / height : 0.0;
                // An affinity the model already gives goes before the small one.
                if (!(s.affinity[k] > 0.0)) s.affinity[k] = small;
                s.notes.push_back("the rear of " + m.names[k] + " in " + largest->source +
                                  " shows no Langmuir shift: b starts from " + fmt("%g", s.affinity[k]));
            }
        }
    return s;
}

namespace {

// The numerics of a run: where the model asks for a tolerance, the grid,
// time tolerances and sampling that the refinement at the given values
// ends on; else the model's own.  The simulations of the fit then solve
// once, without an estimate.
std::string chooseNumerics(ColumnCase& c, const SimContext& context, RunFit& runFit) {
    // Works on its own copy for the refinement, so that only the numerics it ends on reach c.
    if (c.accuracy.tolerance > 0.0) {
        ColumnCase refine = c;
        refine.numerics.estimate = true;
        const ColumnResult r = solveColumn(refine, context);
        if (!r.error.empty()) return r.error;
        c.numerics = r.run.numerics;
        // An interval of zero from the refinement leaves the case's own in place.
        c.sampleInterval = r.run.sampleInterval > 0.0 ? r.run.sampleInterval : c.sampleInterval;
    }
    // Both are cleared, since a tolerance left in the case would start a new refinement with each
    // simulation.
    c.numerics.estimate = false;
    c.accuracy.tolerance = 0.0;
    runFit.numerics = c.numerics;
    runFit.sampleInterval = c.sampleInterval;
    return "";
}

}  // namespace

// Prepares all that evaluate() works on: the starts and scales of the parameters, then a case and
// weights for each run. It returns the first failure, or an empty string.
std::string FitProblem::setUp(const ColumnCase& model, std::vector<double>& starts, std::vector<RunFit>& runs) {
    const std::size_t P = parameters.size(), R = fit.runs.size(), n = model.henry.size();
    threads = fit.threads > 0 ? static_cast<unsigned>(fit.threads) : allowedThreads();
    starts.assign(P, 0.0);
    scale.clear();
    for (std::size_t j = 0; j < P; ++j) {
        double v = fitValue(model, parameters[j]);
        // The next three lines replace a start that is zero or missing, because a parameter at
        // zero would give no size to scale by.
        if (parameters[j].kind == FitKind::FilmRate && !(v > 0.0)) v = 1.0;  // no rate given
        if (parameters[j].kind == FitKind::Dispersion && !(v > 0.0)) v = 1e-7;
        if (parameters[j].kind == FitKind::Peclet && !(v > 0.0)) v = 1000.0;
        starts[j] = v;
        // The solver's variable is the value over its scale, so a dispersion of 1e-7 and a Peclet
        // number of 1000 both start at 1.
        scale.push_back(v > 0.0 ? v : 1.0);
    }
    // The runs, the numerics of each at the start, and the weights: every
    // residual over the highest measured value of its component in its run
    // (or of the run, for a component it did not carry), so that every run
    // and component counts alike whatever its loading.
    runs.assign(R, RunFit{});
    // Cleared so that a second call does not add its runs to those of the first.
    cases.clear();
    weight.clear();
    residuals = 0;
    for (std::size_t r = 0; r < R; ++r) {
        ColumnCase c = runCase(model, fit.runs[r]);
        // The starts go in before the numerics are chosen, since the grid a run needs depends on
        // them.
        for (std::size_t j = 0; j < P; ++j) setFitValue(c, parameters[j], starts[j]);
        if (std::string e = chooseNumerics(c, context, runs[r]); !e.empty())
            return "the run of " + fit.runs[r].source + " at the start values failed: " + e;
        ++simulations;
        cases.push_back(c);
        std::vector<double> w(n, 0.0);
        double highest = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            for (double v : fit.runs[r].outlet[k]) w[k] = std::max(w[k], std::fabs(v));
            highest = std::max(highest, w[k]);
        }
        if (!(highest > 0.0)) return fit.runs[r].source + " has no outlet above zero: nothing to fit";
        // With a highest value of 10, a component that reaches only 0.005 is weighted by 10; its
        // own height would blow up its noise.
        for (double& x : w)
            if (x < 1e-3 * highest) x = highest;
        runs[r].weight = w;
        weight.push_back(w);
        // One residual for each time and component: two runs of 100 times with two components give
        // 400.
        residuals += fit.runs[r].times.size() * n;
    }
    return "";
}

// values follow the order of fitParameters(). The Jacobian, if asked for, has one row per residual
// and one column per parameter, stored row by row.
std::string fitResiduals(const FitCase& f, const std::vector<double>& values, const SimContext& context,
                         std::vector<double>& residuals, std::vector<double>* jacobian) {
    if (Status s = validate(f); !s.ok()) return s.text();
    FitProblem problem(f, context);
    if (std::string e = fitParameters(f, problem.parameters); !e.empty()) return "fit " + e;
    const std::size_t P = problem.parameters.size();
    if (values.size() != P) return "needs one value per fitted parameter (" + std::to_string(P) + ")";
    ColumnCase model = f.model;
    // The values go into the model first, so that setUp() chooses the numerics at the very point
    // that is evaluated.
    for (std::size_t j = 0; j < P; ++j) setFitValue(model, problem.parameters[j], values[j]);
    std::vector<double> starts;
    std::vector<RunFit> runs;
    if (std::string e = problem.setUp(model, starts, runs); !e.empty()) return e;
    std::vector<double> theta(P);
    // This divides the caller's values and not the starts, because setUp() may have replaced a
    // zero: a film rate of 0 stays 0 here although its start became 1.
    for (std::size_t j = 0; j < P; ++j) theta[j] = values[j] / problem.scale[j];
    residuals.assign(problem.residuals, 0.0);
    std::vector<double> scaled(jacobian ? problem.residuals * P : 0);
    // When evaluate() gives up, a recorded failure goes before a cancelled run, and a value that
    // is not finite is the reason left over.
    if (!problem.evaluate(theta.data(), residuals.data(), jacobian ? scaled.data() : nullptr))
        return problem.failure.empty() ? std::string(context.control.cancelled() ? kCancelled : "a residual is not finite")
                                       : problem.failure;
    // The derivatives come per scaled variable. Dividing by the scale makes them per value: 0.02
    // at a scale of 1e-7 becomes 2e5.
    if (jacobian) {
        jacobian->assign(scaled.size(), 0.0);
        for (std::size_t i = 0; i < problem.residuals; ++i)
            for (std::size_t j = 0; j < P; ++j) (*jacobian)[i * P + j] = scaled[i * P + j] / problem.scale[j];
    }
    return "";
}

#ifndef MORVANE_SIM_CERES
// Lets a caller ask in advance whether fitColumn() can do more than report an error in this build.
bool fitAvailable() { return false; }

// Keeps the program linking without the solver; the inputs are not looked at.
FitResult fitColumn(const FitCase&, const SimContext&) {
    FitResult r;
    r.error = "this build has no least-squares solver: morvane-sim fit needs Ceres Solver (Debian: libceres-dev)";
    return r;
}
#endif

}  // namespace morvane::sim
