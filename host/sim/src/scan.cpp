// SPDX-License-Identifier: Apache-2.0
#include <morvane/sim/scan.h>

#include <morvane/sim/column.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/smb.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace morvane::sim {

namespace {

// Marks a figure that a row does not have. readNumber gives it for an empty field and accepts no
// other spelling of it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Values per axis at the most, and of the default axes.
constexpr int64_t kMostValues = 1000;
constexpr int64_t kDefaultValues = 30;
// The default axes reach this far beyond the separation region, as a
// fraction of its extent.
constexpr double kDefaultMargin = 0.12;

// A parameter an axis may span: a flow-rate ratio (m1..m4, which the point
// then is given by), a number of the case's parameter table (set through
// its row), or the total feed concentration.
struct Axis {
    // The spelling used in axis texts. For an axis with neither a ratio nor a setter it is also
    // the key into the case's parameter table, so the two must agree.
    const char* name;
    const char* label;
    int ratio;  // 1..4 for m1..m4, 0 otherwise
    void (*set)(SmbCase&, double);  // null: through the parameter table
};

// The total feed concentration, its composition kept.
void setTotalFeed(SmbCase& c, double v) {
    // A feed of 1 and 3 set to a total of 8 becomes 2 and 6. A feed of all zeros has no
    // composition to keep and is split evenly: 4 and 4.
    double total = 0.0;
    for (double f : c.feed) total += f;
    for (double& f : c.feed) f = total > 0.0 ? f * v / total : v / static_cast<double>(c.feed.size());
}

// The ratio axes have no setter because pointCase writes them straight into mValues and does not
// call setAxis for them.
const Axis kAxes[] = {
    {"m1", "m1, flow-rate ratio of zone I", 1, nullptr},
    {"m2", "m2, flow-rate ratio of zone II", 2, nullptr},
    {"m3", "m3, flow-rate ratio of zone III", 3, nullptr},
    {"m4", "m4, flow-rate ratio of zone IV", 4, nullptr},
    {"switch-time", "switch time [s]", 0, nullptr},
    {"length", "column length [m]", 0, nullptr},
    {"diameter", "column diameter [m]", 0, nullptr},
    {"porosity", "bed porosity", 0, nullptr},
    {"dispersion", "axial dispersion [m2/s]", 0, nullptr},
    {"feed", "total feed concentration [mol/m3]", 0, setTotalFeed},
};

// Null for an unknown name. parseScanAxis turns such a name down with a message, while
// ScanPlan::make and pointCase dereference the result at once, so a plan's axes must carry names
// from this table.
const Axis* parameter(const std::string& name) {
    for (const Axis& p : kAxes)
        if (name == p.name) return &p;
    return nullptr;
}

// A value of an axis in the point's case: exact digits through the row of
// the table read back to the same double.
void setAxis(const Axis& p, SmbCase& c, double v) {
    if (p.set) p.set(c, v);
    else smbParameter(p.name)->set(c, exact(v));
}

// Leading zeros are kept so that the text has 16 digits for every value; parseRow refuses a
// checksum of another length.
std::string hex64(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// FNV-1a, 64 bits.
uint64_t hashOf(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    // The bytes are taken as unsigned. Where char is signed, one above 127 would otherwise extend
    // its sign into the upper bits of h and give another hash.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string columnName(const std::string& parameterName) {
    std::string s = parameterName;
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

// The figures of a row after its status, in the order of the file.
struct Figure {
    // A member pointer beside each column name lets the constructor of ScanRow, formatRow,
    // parseRow, checkRow and the header walk one table, so the order of the figures is set in a
    // single place.
    const char* column;
    double ScanRow::*value;
};
// A change of order or number here changes the file's columns, and rows written before it no
// longer match.
const Figure kFigures[] = {
    {"extract_purity", &ScanRow::extractPurity},
    {"extract_purity_error", &ScanRow::extractPurityError},
    {"raffinate_purity", &ScanRow::raffinatePurity},
    {"raffinate_purity_error", &ScanRow::raffinatePurityError},
    {"extract_recovery", &ScanRow::extractRecovery},
    {"extract_recovery_error", &ScanRow::extractRecoveryError},
    {"raffinate_recovery", &ScanRow::raffinateRecovery},
    {"raffinate_recovery_error", &ScanRow::raffinateRecoveryError},
    {"productivity_mol_m3s", &ScanRow::productivity},
    {"productivity_error_mol_m3s", &ScanRow::productivityError},
    {"desorbent_m3_mol", &ScanRow::desorbent},
    {"desorbent_error_m3_mol", &ScanRow::desorbentError},
    {"feed_m3_s", &ScanRow::feedFlow},
    {"desorbent_m3_s", &ScanRow::desorbentFlow},
    {"inside_region", &ScanRow::inside},
    {"steady_residual", &ScanRow::steadyResidual},
};
constexpr std::size_t kLeadingColumns = 10;  // index .. status
// Ten leading columns, 16 figures and the message make 27. The checksum is not counted; parseRow
// adds it for checked rows.
constexpr std::size_t kColumns = kLeadingColumns + sizeof kFigures / sizeof kFigures[0] + 1;

// Line breaks become spaces because a row must stay on one line. After that only a comma or a
// quote calls for quoting, and a quote inside is doubled: a,"b" is written as "a,""b""".
std::string quoted(const std::string& text) {
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    if (flat.find_first_of(",\"") == std::string::npos) return flat;
    std::string q = "\"";
    for (char c : flat) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The fields of a CSV line, with double quotes around fields that hold
// commas or quotes ("" inside for a quote); false when a quote is not closed.
bool fields(const std::string& line, std::vector<std::string>& out) {
    out.clear();
    std::string field;
    bool inQuotes = false, wasQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            if (c != '"') field += c;
            else if (i + 1 < line.size() && line[i + 1] == '"') field += line[++i];
            else inQuotes = false;
        } else if (c == '"' && field.empty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
        } else if (c == ',') {
            out.push_back(field);
            field.clear();
            wasQuoted = false;
        } else {
            field += c;
        }
    }
    // The last field has no comma after it. A line that ends in a comma thus gets an empty last
    // field, and an empty line has one empty field.
    out.push_back(field);
    return !inQuotes;
}

// An empty text is a missing figure, not an error. Anything else must be read to its last
// character and be finite, so words such as nan or inf and numbers too large for a double are
// refused.
bool readNumber(const std::string& text, double& value) {
    if (text.empty()) {
        value = kNaN;
        return true;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// Here an empty text is an error, as a point's numbers cannot be missing. strtoll holds a number
// too large to the end of its range, and whether the value makes sense is left to the grid check
// in parseRow.
bool readWhole(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = static_cast<int64_t>(std::strtoll(text.c_str(), &end, 10));
    return end == text.c_str() + text.size();
}

std::string joined(const std::vector<double>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + exact(v[i]);
    return s;
}

// Everything of a case that decides a point's result, one "name value" per
// line.
std::string describeCase(const SmbCase& m) {
    // ScanPlan::make hashes this text into the fingerprint, so a changed name, order or number
    // format gives every scan a new one. Doubles go through exact because a stream would by
    // default round them to six digits, and cases that differ beyond those would read the same.
    std::ostringstream d;
    const Numerics& n = m.numerics;
    d << "layout " << m.layout[0] << "-" << m.layout[1] << "-" << m.layout[2] << "-" << m.layout[3] << "\n"
      << "length " << exact(m.length) << "\ndiameter " << exact(m.diameter) << "\nporosity "
      << exact(m.porosity) << "\ndispersion " << exact(m.dispersion) << "\nhenry " << joined(m.henry)
      << "\nfeed " << joined(m.feed) << "\nnames ";
    for (std::size_t k = 0; k < m.names.size(); ++k) d << (k ? "," : "") << m.names[k];
    d << "\nswitch-time " << exact(m.switchTime) << "\nflows " << exact(m.flowZone1) << ","
      << exact(m.flowFeed) << "," << exact(m.flowRaffinate) << "," << exact(m.flowDesorbent) << ","
      << exact(m.flowExtract) << "\nm " << joined(m.mValues) << "\nmethod " << methodName(n.method)
      << "\ncells " << n.cells << "\nscheme " << n.scheme << "\npoints " << n.points << "\nelements "
      << n.elements << "\nintegrator " << integratorName(n.integrator) << "\nrtol "
      << exact(n.relativeTolerance) << "\natol " << exact(n.absoluteTolerance) << "\ncfl " << exact(n.cfl)
      << "\nestimate " << (n.estimate ? "yes" : "no") << "\nsteady "
      << (m.steady == SteadyMethod::Direct ? "direct" : "transient") << "\nmax-cycles " << m.maxCycles
      << "\ncycles " << m.cycles << "\ncss-tol " << exact(m.cssTolerance) << "\nnewton-tol "
      << exact(m.newtonTolerance) << "\nisotherm " << isothermName(m.isotherm.kind) << "\naffinity "
      << joined(m.isotherm.affinity) << "\nhenry2 " << joined(m.isotherm.henry2) << "\naffinity2 "
      << joined(m.isotherm.affinity2) << "\nmodel "
      << (m.kinetics == KineticsKind::LinearDrivingForce ? "ldf" : "equilibrium") << "\nfilm-rate "
      << joined(m.filmRate) << "\nparticle-radius " << exact(m.particleRadius) << "\ndiffusivity "
      << exact(m.diffusivity) << "\nviscosity " << exact(m.viscosity) << "\ndensity " << exact(m.density)
      << "\n";
    // Added after the others, and only where they are set, so that every
    // scan without them keeps its fingerprint.
    if (m.peclet != 0.0) d << "peclet " << exact(m.peclet) << "\n";
    // A default Accuracy to compare with: a setting equal to its default leaves no line, whether
    // or not it was typed.
    const Accuracy given;
    if (m.accuracy.tolerance != given.tolerance) d << "tol " << exact(m.accuracy.tolerance) << "\n";
    if (m.accuracy.maxRefine != given.maxRefine) d << "max-refine " << m.accuracy.maxRefine << "\n";
    if (m.accuracy.maxSeconds != given.maxSeconds) d << "max-seconds " << exact(m.accuracy.maxSeconds) << "\n";
    return d.str();
}

// The form parseScanAxis reads. It is part of the hashed description, so it falls under the same
// rule as describeCase.
std::string axisText(const ScanAxis& a) {
    return a.name + ":" + exact(a.from) + ":" + exact(a.to) + ":" + std::to_string(a.count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Axes

double ScanAxis::value(int64_t i) const {
    // One value means FROM, which also keeps the division below from a divisor of 0.
    if (count <= 1) return from;
    // The last value is returned as given and not computed, so rounding cannot move the end of the
    // axis. From 0.2 to 0.8 with four values, i = 1 gives 0.2 + 0.6 * (1 / 3) = 0.4 and i = 3
    // gives 0.8 itself.
    if (i >= count - 1) return to;
    return from + (to - from) * (static_cast<double>(i) / static_cast<double>(count - 1));
}

std::string scanParameterLabel(const std::string& name) {
    const Axis* p = parameter(name);
    return p ? p->label : name;
}

std::string scanParameterList() {
    std::string s;
    for (const Axis& p : kAxes) s += std::string(s.empty() ? "" : ", ") + p.name;
    return s;
}

// Returns an empty text on success and otherwise the reason, worded to follow the name of the
// option. The axis is assigned only after all checks, so a refused text leaves the caller's axis
// alone.
std::string parseScanAxis(const std::string& text, ScanAxis& axis) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    const std::string form = "expects NAME:FROM:TO:N, such as m2:0.25:0.57:30, not '" + text + "'";
    if (parts.size() != 4) return form;
    ScanAxis a;
    a.name = parts[0];
    if (!parameter(a.name)) return "cannot scan '" + a.name + "': the parameters are " + scanParameterList();
    if (!parseReal(parts[1], a.from).empty() || !parseReal(parts[2], a.to).empty() ||
        !parseInteger(parts[3], a.count).empty())
        return form;
    if (a.count < 1 || a.count > kMostValues)
        return "takes 1 to " + std::to_string(kMostValues) + " values, not " + parts[3];
    if (a.count == 1 && a.from != a.to) return "with one value needs FROM = TO";
    // Written as a negation so that a bound that is not a number would fail as well.
    if (a.count > 1 && !(a.from < a.to)) return "needs FROM < TO";
    axis = a;
    return "";
}

// ---------------------------------------------------------------------------
// Rows

const char* statusName(PointStatus status) {
    // These words are the status column of the file, and parseRow finds a status by comparing with
    // them. A changed word makes existing rows unreadable.
    switch (status) {
        case PointStatus::Ok: return "ok";
        case PointStatus::NotSteady: return "not-steady";
        case PointStatus::Failed: return "failed";
        case PointStatus::Infeasible: return "infeasible";
        case PointStatus::AboveTolerance: return "above-tolerance";
        case PointStatus::Interrupted: break;
    }
    return "interrupted";
}

ScanRow::ScanRow() {
    // A new row has no figures. Points that are not solved stay that way, and checkRow insists on
    // it.
    for (const Figure& f : kFigures) this->*f.value = kNaN;
}

double ScanRow::purity() const {
    // Both products count, so the poorer one speaks for the point: 0.99 and 0.95 give 0.95.
    return solved() ? std::min(extractPurity, raffinatePurity) : kNaN;
}

const char* rowFaultName(RowFault fault) {
    switch (fault) {
        case RowFault::None: return "none";
        case RowFault::Unreadable: return "unreadable";
        case RowFault::Checksum: return "checksum";
        case RowFault::NotInGrid: return "not in the grid";
        case RowFault::OtherPoint: return "another point's values";
        case RowFault::OutOfRange: return "out of range";
    }
    return "unreadable";
}

std::string rowChecksum(const std::string& text) { return hex64(hashOf(text)); }

std::string formatRow(const ScanRow& r) {
    // parseRow reads by position: 0 to 2 the point's numbers, 3 and 4 the axis values, 5 to 8 the
    // ratios, 9 the status, 10 to 25 the figures, 26 the message, 27 the checksum. The doubles
    // need exact digits because checkRow compares the axis values and ratios by their bits.
    std::string line = std::to_string(r.index) + "," + std::to_string(r.ix) + "," + std::to_string(r.iy) +
                       "," + exact(r.x) + "," + exact(r.y);
    for (double m : r.m) line += "," + exact(m);
    line += std::string(",") + statusName(r.status);
    for (const Figure& f : kFigures) line += "," + exact(r.*f.value);
    line += "," + quoted(r.message);
    // The checksum of everything before it: a row edited or damaged in a
    // way that still reads is told by it.
    return line + "," + rowChecksum(line);
}

std::string parseRow(const std::string& line, const ScanPlan& plan, ScanRow& row, RowForm form, RowFault* fault) {
    // The dummy stands in when the caller does not ask for the kind of fault, so that the code
    // below can write to why without a test.
    RowFault dummy = RowFault::None;
    RowFault& why = fault ? *fault : dummy;
    // Set ahead, so that each return for a badly formed line reports it; the other kinds are set
    // just before their own returns.
    why = RowFault::Unreadable;
    std::vector<std::string> f;
    if (!fields(line, f)) return "a quoted field is not closed";
    // Checked rows have 28 fields, the others 27.
    const std::size_t expected = form == RowForm::Checked ? kColumns + 1 : kColumns;
    if (f.size() != expected)
        return std::to_string(f.size()) + " fields instead of " + std::to_string(expected);
    if (form == RowForm::Checked) {
        // The checksum field holds no comma or quote: the line before its
        // comma is the text it was taken of.
        const std::string& sum = f.back();
        // The end of the raw line is compared as well as the parsed field. A checksum in quotes
        // would parse to the same text, but the line would not end in a comma and those 16 digits,
        // and the cut would fall in the wrong place.
        const std::size_t cut = line.size() - std::min(line.size(), sum.size() + 1);
        if (sum.size() != 16 || line.compare(cut, std::string::npos, "," + sum) != 0 ||
            sum != rowChecksum(line.substr(0, cut))) {
            why = RowFault::Checksum;
            return "the checksum '" + sum + "' is not that of the row";
        }
    }
    ScanRow r;
    if (!readWhole(f[0], r.index) || !readWhole(f[1], r.ix) || !readWhole(f[2], r.iy))
        return "the point's numbers are not whole numbers";
    // ix and iy follow from the index and are stored beside it, so a row whose three numbers
    // disagree is caught. The range of the index is tested first, so that plan.ix and plan.iy are
    // asked only for points of the grid.
    if (r.index < 0 || r.index >= plan.points() || r.ix != plan.ix(r.index) || r.iy != plan.iy(r.index)) {
        why = RowFault::NotInGrid;
        return "no point " + f[0] + " (" + f[1] + ", " + f[2] + ") in this grid";
    }
    bool ok = readNumber(f[3], r.x) && readNumber(f[4], r.y);
    for (std::size_t j = 0; j < 4; ++j) ok = readNumber(f[5 + j], r.m[j]) && ok;
    // The figures start after the ten leading columns and are taken in the order of kFigures, the
    // one formatRow writes.
    std::size_t j = kLeadingColumns;
    for (const Figure& g : kFigures) ok = readNumber(f[j++], r.*g.value) && ok;
    if (!ok) return "a field that should hold a number does not";
    bool known = false;
    // A new status has to be added to this list as well as to statusName; otherwise its rows are
    // written but refused when read.
    for (PointStatus s : {PointStatus::Ok, PointStatus::NotSteady, PointStatus::Failed, PointStatus::Infeasible,
                          PointStatus::Interrupted, PointStatus::AboveTolerance})
        if (f[9] == statusName(s)) {
            r.status = s;
            known = true;
        }
    if (!known) return "unknown status '" + f[9] + "'";
    r.message = f[kColumns - 1];
    // The caller's row is replaced only here, so after a fault it still holds what it held before.
    row = std::move(r);
    why = RowFault::None;
    return "";
}

namespace {

// Bits, not values: -0 is not 0, and NaN is NaN.
bool sameBits(double a, double b) {
    // The bytes of two NaNs can differ, so they are matched before the comparison by memory.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Beyond its estimated error a steady state's recovery may still pass 1 by
// what the discretisation makes of the mass balance, which the row does not
// carry: this much more is taken above 1 (below 0 only the error).
constexpr double kRecoverySlack = 0.05;
// Rounding in the sums of a purity.
constexpr double kRounding = 1e-12;

}  // namespace

// parseRow tells whether a line reads as a row of the grid; this tells whether its content can be
// a result of that point. The tests go from the point's place to its inputs and then to its
// figures, and why is set before each group, so every return within a group reports the right
// kind. An empty text means the row holds up.
std::string checkRow(const ScanRow& r, const ScanPlan& plan, RowFault* fault) {
    RowFault dummy = RowFault::None;
    RowFault& why = fault ? *fault : dummy;
    why = RowFault::NotInGrid;
    if (r.index < 0 || r.index >= plan.points() || r.ix != plan.ix(r.index) || r.iy != plan.iy(r.index))
        return "no point " + std::to_string(r.index) + " (" + std::to_string(r.ix) + ", " + std::to_string(r.iy) +
               ") in this grid";
    // The point's own values, to the bit: they are written with exact digits.
    why = RowFault::OtherPoint;
    // The point is built anew from the plan by the function computePoint starts from. The same
    // arithmetic gives the same bits, so a comparison without tolerance is right here.
    const ScanRow own = interruptedPoint(plan, r.index);
    if (!sameBits(r.x, own.x) || !sameBits(r.y, own.y))
        return "its axis values " + exact(r.x) + ", " + exact(r.y) + " are not point " + std::to_string(r.index) +
               "'s (" + exact(own.x) + ", " + exact(own.y) + ")";
    for (int j = 0; j < 4; ++j)
        if (!sameBits(r.m[j], own.m[j]))
            return "its m" + std::to_string(j + 1) + " " + exact(r.m[j]) + " is not point " +
                   std::to_string(r.index) + "'s (" + exact(own.m[j]) + ")";

    why = RowFault::OutOfRange;
    const auto name = [](const Figure& g) { return std::string(g.column); };
    if (!r.solved()) {
        // Failed, infeasible and interrupted points have no figures; the
        // first two say why.
        for (const Figure& g : kFigures)
            if (!std::isnan(r.*g.value)) return "a " + std::string(statusName(r.status)) + " point has " + name(g);
        if (r.status != PointStatus::Interrupted && r.message.empty())
            return "a " + std::string(statusName(r.status)) + " point does not say why";
        why = RowFault::None;
        return "";
    }
    // A point above its tolerance says which figure, one not at its steady
    // state why (files of earlier releases left that out); the others say
    // nothing.
    if (r.status == PointStatus::AboveTolerance && r.message.empty())
        return "a point above its tolerance does not say which figure";
    if (r.status != PointStatus::AboveTolerance && r.status != PointStatus::NotSteady && !r.message.empty())
        return "a solved point carries the message '" + r.message + "'";
    // Every figure of a solved point is there, and finite; errors may be
    // missing (no estimate) and are not negative.
    for (std::size_t k = 0; k < sizeof kFigures / sizeof kFigures[0]; ++k) {
        const Figure& g = kFigures[k];
        const double v = r.*g.value;
        // The errors are known by their column names. The text is searched for anywhere, not just
        // at the end, because a unit may follow it, as in productivity_error_mol_m3s.
        const bool isError = std::string(g.column).find("_error") != std::string::npos;
        if (isError ? !(std::isnan(v) || (std::isfinite(v) && v >= 0.0)) : !std::isfinite(v))
            return name(g) + " is " + exact(v);
    }
    // A missing error counts as 0, and the slack widens the upper bound only. A recovery of 1.03
    // with error 0.01 passes, the limit being 1 + 0.01 + 0.05 = 1.06, while -0.02 with the same
    // error fails against -0.01.
    const auto within = [](double v, double error, double lo, double hi, double slack) {
        const double e = (std::isnan(error) ? 0.0 : error) + kRounding;
        return v >= lo - e && v <= hi + e + slack;
    };
    if (!within(r.extractPurity, r.extractPurityError, 0.0, 1.0, 0.0))
        return "extract_purity " + exact(r.extractPurity) + " is outside [0, 1]";
    if (!within(r.raffinatePurity, r.raffinatePurityError, 0.0, 1.0, 0.0))
        return "raffinate_purity " + exact(r.raffinatePurity) + " is outside [0, 1]";
    // The recoveries of a state short of steady are those of a cycle that
    // still loads or unloads the bed: any finite value.
    if (r.status == PointStatus::Ok) {
        if (!within(r.extractRecovery, r.extractRecoveryError, 0.0, 1.0, kRecoverySlack))
            return "extract_recovery " + exact(r.extractRecovery) + " is outside [0, 1]";
        if (!within(r.raffinateRecovery, r.raffinateRecoveryError, 0.0, 1.0, kRecoverySlack))
            return "raffinate_recovery " + exact(r.raffinateRecovery) + " is outside [0, 1]";
    }
    const std::pair<const char*, double> positive[] = {{"productivity_mol_m3s", r.productivity},
                                                       {"desorbent_m3_mol", r.desorbent},
                                                       {"feed_m3_s", r.feedFlow},
                                                       {"desorbent_m3_s", r.desorbentFlow}};
    for (const auto& [column, v] : positive)
        if (!(v > 0.0)) return std::string(column) + " " + exact(v) + " is not positive";
    // A yes or no kept as a double so that it fits the table of figures. computePoint writes
    // exactly 1 or 0, so the comparison can be exact.
    if (r.inside != 0.0 && r.inside != 1.0) return "inside_region " + exact(r.inside) + " is neither 0 nor 1";
    if (!(r.steadyResidual >= 0.0)) return "steady_residual " + exact(r.steadyResidual) + " is negative";
    why = RowFault::None;
    return "";
}

// ---------------------------------------------------------------------------
// The plan

Status ScanPlan::make(const SmbCase& base, const ScanSettings& s, const std::vector<std::string>& given,
                      ScanPlan& plan) {
    // The plan is built in a local and moved out at the end; on a failure the caller's plan is
    // unchanged.
    ScanPlan p;
    p.base_ = base;
    p.x_ = s.x;
    p.y_ = s.y;
    // Default axes: m2 and m3 over the region of equilibrium theory and a
    // margin around it.
    if (p.x_.name.empty() || p.y_.name.empty()) {
        const SeparationRegion region = regionOf(p.base_);
        // One range is taken over both m2 and m3, so the default axes span the same values and the
        // map is square in the two ratios.
        double lo = INFINITY, hi = -INFINITY;
        for (const RegionPoint& q : region.boundary) {
            lo = std::min({lo, q.m2, q.m3});
            hi = std::max({hi, q.m2, q.m3});
        }
        // A region from 0.2 to 0.7 has a margin of 0.12 * 0.5 = 0.06, and the axis runs from 0.14
        // to 0.76.
        const double margin = kDefaultMargin * (hi - lo);
        ScanAxis fallback{"", lo - margin, hi + margin, kDefaultValues};
        // If x has no name, y is looked at. An empty name here therefore means that neither axis
        // was given.
        const ScanAxis& known = p.x_.name.empty() ? p.y_ : p.x_;
        if (known.name.empty()) {
            p.x_ = fallback, p.x_.name = "m2";
            p.y_ = fallback, p.y_.name = "m3";
        } else if (known.name == "m2" || known.name == "m3") {
            // known refers to the other of the two axes, so overwriting this one leaves known.name
            // intact for the choice of the partner.
            ScanAxis& other = p.x_.name.empty() ? p.x_ : p.y_;
            other = fallback;
            other.name = known.name == "m2" ? "m3" : "m2";
        } else {
            return Status::fail(Status::Inconsistent, p.x_.name.empty() ? "x" : "y",
                                "is needed when the other axis spans " + known.name +
                                    " (the default pairs m2 with m3)");
        }
    }
    // With one parameter on both axes, pointCase would set x and then overwrite it with y.
    if (p.x_.name == p.y_.name)
        return Status::fail(Status::Inconsistent, "y", "must span another parameter than x");

    // Decides whether the points are given by flow-rate ratios. One ratio axis is enough, since
    // the other three ratios then need values too; so is a given m1 or m4, or a case that already
    // holds all four.
    const bool ratioAxis = parameter(p.x_.name)->ratio > 0 || parameter(p.y_.name)->ratio > 0;
    p.byRatios_ = ratioAxis || s.m1Given || s.m4Given || p.base_.mValues.size() == 4;
    if (p.byRatios_) {
        if (p.base_.mValues.size() == 4) std::copy(p.base_.mValues.begin(), p.base_.mValues.end(), p.ratios_);
        else {
            // A case given by its flows is converted, so that the ratios no axis spans keep its
            // operating point.
            const SmbFlows f = smbFlows(p.base_);
            std::copy(f.m, f.m + 4, p.ratios_);
        }
        // These come after the base values because they override them. An axis over m1 or m4 in
        // turn overrides these, point by point, in pointCase.
        if (s.m1Given) p.ratios_[0] = s.m1;
        if (s.m4Given) p.ratios_[3] = s.m4;
    }

    // Everything that decides the results goes into this text, and the fingerprint is its hash.
    // The ratios appear only where the points use them.
    std::string d = "morvane-sim scan\nx " + axisText(p.x_) + "\ny " + axisText(p.y_) + "\n";
    if (p.byRatios_) {
        d += "ratios";
        for (int j = 0; j < 4; ++j) d += (j ? "," : " ") + exact(p.ratios_[j]);
        d += "\n";
    }
    d += describeCase(p.base_);
    // The options enter in the order they are handed in, so the same options in another order give
    // another fingerprint.
    d += "options";
    for (const std::string& g : given) d += " " + g;
    p.description_ = d + "\n";
    p.fingerprint_ = hex64(hashOf(p.description_));
    plan = std::move(p);
    return Status{};
}

SmbCase ScanPlan::pointCase(int64_t index) const {
    // Each point starts from a fresh copy of the base case, so nothing set for one point carries
    // over to the next.
    SmbCase c = base_;
    // Has to come before the axes are applied: a ratio axis writes one element of mValues and
    // needs all four there. make sets byRatios_ whenever such an axis exists, which ensures it.
    if (byRatios_) c.mValues.assign(ratios_, ratios_ + 4);
    const std::pair<const ScanAxis*, int64_t> axes[2] = {{&x_, ix(index)}, {&y_, iy(index)}};
    for (const auto& [axis, i] : axes) {
        const Axis& p = *parameter(axis->name);
        const double v = axis->value(i);
        // Ratios count from 1 and the vector from 0: m3 is element 2.
        if (p.ratio > 0) c.mValues[static_cast<std::size_t>(p.ratio - 1)] = v;
        else setAxis(p, c, v);
    }
    return c;
}

// Either orientation counts, m2 across and m3 up or the reverse.
bool ScanPlan::regionPlane() const {
    return (x_.name == "m2" && y_.name == "m3") || (x_.name == "m3" && y_.name == "m2");
}

// Carries the fingerprint, by which a file can be matched to the settings of a scan.
std::string ScanPlan::banner() const {
    return "# morvane-sim scan; settings " + fingerprint_ + "; " + std::to_string(x_.count) + " x " +
           std::to_string(y_.count) + " points of " + x_.name + " and " + y_.name;
}

std::string ScanPlan::header() const {
    // The names up to status are the ten of kLeadingColumns, in the order formatRow writes them. A
    // column added here must be added there, in parseRow and in that constant.
    std::string h = "index,ix,iy,x_" + columnName(x_.name) + ",y_" + columnName(y_.name) + ",m1,m2,m3,m4,status";
    for (const Figure& f : kFigures) h += std::string(",") + f.column;
    return h + ",message,checksum";
}

std::string ScanPlan::uncheckedHeader() const {
    const std::string h = header();
    // The cut relies on header ending in the checksum column.
    return h.substr(0, h.size() - std::string(",checksum").size());
}

// ---------------------------------------------------------------------------
// Points

ScanRow interruptedPoint(const ScanPlan& plan, int64_t index) {
    // A row with the point's place and inputs but no figures, those being NaN from the
    // constructor. computePoint fills it in, and checkRow uses it as the reference for a row that
    // was read.
    ScanRow row;
    row.index = index;
    row.ix = plan.ix(index);
    row.iy = plan.iy(index);
    row.x = plan.x().value(row.ix);
    row.y = plan.y().value(row.iy);
    const SmbCase c = plan.pointCase(index);
    // The ratios are recorded however the point is given: taken from the case if it has all four,
    // otherwise worked out from its flows.
    if (c.mValues.size() == 4) std::copy(c.mValues.begin(), c.mValues.end(), row.m);
    else {
        const SmbFlows f = smbFlows(c);
        std::copy(f.m, f.m + 4, row.m);
    }
    row.status = PointStatus::Interrupted;
    return row;
}

std::string pointProblem(const ScanPlan& plan, int64_t index) {
    // Empty when the point can be solved. A complaint about the ratios loses its leading colon and
    // the parameter's name, as no single option is to blame; any other is shown with the option's
    // dashes before it.
    const Status s = validate(plan.pointCase(index));
    if (s.ok()) return "";
    // The check of the flow-rate ratios speaks of the point's own.
    if (s.parameter == "m" && s.message.rfind(": ", 0) == 0) return s.message.substr(2);
    return "--" + s.text();
}

ScanRow computePoint(const ScanPlan& plan, const EntryPoints& entries, int64_t index, const RunControl* control) {
    // The row starts as interrupted and gets its final status below, so each way out returns a row
    // with the point's own numbers.
    ScanRow row = interruptedPoint(plan, index);
    const SmbCase c = plan.pointCase(index);
    // A point that does not validate never reaches the solver; the reason goes into its message,
    // which checkRow requires.
    if (std::string e = pointProblem(plan, index); !e.empty()) {
        row.status = PointStatus::Infeasible;
        row.message = e;
        return row;
    }
    try {
        // A run control of its own: the host link is not reentrant, and nothing of a
        // point's solution is reported while it runs.
        const RunControl quiet;
        const SmbResult r = solveSmb(c, SimContext{entries, control ? *control : quiet});
        // Asked before the error is taken as a failure, because a cancelled solve also ends with
        // one. Such a point comes back as interrupted, not failed. A solve that finished without
        // an error is kept even if a cancellation came meanwhile.
        if (!r.error.empty() && control && control->cancelled()) return interruptedPoint(plan, index);
        if (!r.error.empty()) {
            row.status = PointStatus::Failed;
            row.message = r.error;
            return row;
        }
        // The last cycle computed supplies the figures, whether or not the run became steady.
        const SmbCycle& s = r.run.cycles.back();
        const bool est = r.estimated;
        const SmbCycle& e = r.summaryError;
        // Not being steady outranks a missed tolerance: a point with both is reported as
        // not-steady. The tolerance counts only if one was requested.
        row.status = !r.run.steady ? PointStatus::NotSteady
                     : r.accuracy.requested && !r.accuracy.met ? PointStatus::AboveTolerance
                                                               : PointStatus::Ok;
        if (row.status == PointStatus::AboveTolerance) row.message = r.accuracy.shortfall;
        if (row.status == PointStatus::NotSteady) row.message = r.run.notSteady;
        row.extractPurity = s.extractPurity;
        row.raffinatePurity = s.raffinatePurity;
        row.extractRecovery = s.extractRecovery;
        row.raffinateRecovery = s.raffinateRecovery;
        // Without an estimate these errors stay NaN, which checkRow accepts as missing; a 0 would
        // claim an exact figure.
        if (est) {
            row.extractPurityError = e.extractPurity;
            row.raffinatePurityError = e.raffinatePurity;
            row.extractRecoveryError = e.extractRecovery;
            row.raffinateRecoveryError = e.raffinateRecovery;
        }
        const Production made = productionOf(c, r);
        row.productivity = made.productivity;
        row.desorbent = made.desorbent;
        row.productivityError = made.productivityError;
        row.desorbentError = made.desorbentError;
        row.feedFlow = r.flows.feed;
        row.desorbentFlow = r.flows.desorbent;
        // The region is taken of the point's own case, not the base, since an axis may have
        // changed the parameters it is drawn from.
        const SeparationRegion region = regionOf(c);
        row.inside = insideRegion(region, row.m) ? 1.0 : 0.0;
        row.steadyResidual = s.change;
    } catch (const std::exception& x) {
        // An exception ends this point alone. It becomes a row with a message, and the caller can
        // go on with the other points.
        row.status = PointStatus::Failed;
        row.message = std::string("internal error: ") + x.what();
    }
    return row;
}

// ---------------------------------------------------------------------------
// The best point

bool meetsTarget(const ScanRow& r, double target) {
    // Points that are not steady or above their tolerance have figures too but do not qualify.
    // Both products must meet the target, each judged together with its error.
    if (r.status != PointStatus::Ok) return false;
    return meetsPurity(r.extractPurity, r.extractPurityError, target) &&
           meetsPurity(r.raffinatePurity, r.raffinatePurityError, target);
}

std::ptrdiff_t bestPoint(const std::vector<ScanRow>& rows, double target) {
    // Productivities within this relative distance count as equal, and the
    // desorbent decides.
    constexpr double kTie = 1e-9;
    // The result is a position in rows, not a point's index, and stays -1 when no row meets the
    // target.
    std::ptrdiff_t best = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ScanRow& r = rows[i];
        if (!meetsTarget(r, target)) continue;
        if (best < 0) {
            best = static_cast<std::ptrdiff_t>(i);
            continue;
        }
        const ScanRow& b = rows[static_cast<std::size_t>(best)];
        // The tie is relative to the larger magnitude. Productivities of 1 and 1 + 5e-10 count as
        // equal and the smaller desorbent use wins; two zeros are a tie as well, because the
        // comparison is strict. If the desorbent is equal too, the lower index wins, whatever the
        // order of the rows.
        const double scale = std::max(std::fabs(r.productivity), std::fabs(b.productivity));
        bool better;
        if (std::fabs(r.productivity - b.productivity) > kTie * scale) better = r.productivity > b.productivity;
        else if (r.desorbent != b.desorbent) better = r.desorbent < b.desorbent;
        else better = r.index < b.index;
        if (better) best = static_cast<std::ptrdiff_t>(i);
    }
    return best;
}

}  // namespace morvane::sim
