// SPDX-License-Identifier: Apache-2.0
// Command-line and input-file parsing.  Every parameter of a problem is an
// option "--name value" (or "--name=value"); an input file holds the same
// names without dashes, one "name value" or "name = value" per line, with
// '#' starting a comment.
#include "cases.h"

#include "cluster.h"
#include "report.h"

#include <morvane/morvane.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace morvane::sim {

namespace {

// The library's limiter schemes by code, 0 .. MORVANE_LIMITER_COUNT - 1.
const char* const kSchemeNames[] = {MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};
// The count comes from a macro of its own, while the array takes its length from MORVANE_LIMITERS.
// The two must agree, because kSchemeNames is indexed up to kSchemeCount - 1.
constexpr int64_t kSchemeCount = MORVANE_LIMITER_COUNT;

// The help of --scheme: the range of codes and the name of the default, 11.
std::string schemeHelp() {
    // Entry 11 is read directly, so the library must define at least twelve schemes. The name
    // follows the library's table, but the number is written out here and has to be changed by
    // hand if the default in Numerics changes.
    return "limiter of SU55IF_FLXLMTRE, 0.." + std::to_string(kSchemeCount - 1) +
           " or a name (11 = " + kSchemeNames[11] + ")";
}

// The scheme names in code order, wrapped for the help text.
std::string schemeNameList() {
    std::string text =
        "\nscheme names, codes 0.." + std::to_string(kSchemeCount - 1) + " in order:\n ";
    // width counts the characters of the current line, beginning with the blank after the line
    // break. Each name costs its length plus one blank: at width 70, a name of 8 letters would
    // reach 79, which is over 78, and starts a new line.
    std::size_t width = 1;
    for (const std::string name : kSchemeNames) {
        if (width + name.size() + 1 > 78) {
            text += "\n ";
            width = 1;
        }
        text += " " + name;
        width += name.size() + 1;
    }
    return text + "\n";
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Text made only of blanks has no first character to keep; without this return, substr() would
    // be given npos and throw.
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Every part is trimmed, and empty parts are kept so that callers can refuse them: "1,,2" gives
// three parts with an empty one in the middle. An empty string gives no parts at all.
std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, separator)) parts.push_back(trim(part));
    // getline() yields nothing after a final separator, so the empty last part is added by hand.
    // "1,2," thus gives "1", "2" and "", and the number parser refuses the last one instead of
    // silently accepting the list.
    if (!s.empty() && s.back() == separator) parts.emplace_back();
    return parts;
}

}  // namespace

// Returns an empty string on success and otherwise a phrase that reads on from the option's name,
// which applyOption() puts in front. `value` is written only on success. parseInteger(),
// parseRealList() and parseScheme() keep to the same contract.
std::string parseReal(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) return "expects a number";
    // strtod() sets errno on a range error but never clears it, so an ERANGE left by earlier code
    // would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The conversion must use up the whole text. For "0.5m" it stops at the m, and without this
    // test the unit would be dropped unnoticed.
    if (end != t.c_str() + t.size()) return "expects a number, not '" + text + "'";
    // Both tests are needed: 1e999 sets ERANGE, while "inf" and "nan" are accepted by strtod()
    // without any range error.
    if (errno == ERANGE || !std::isfinite(v)) return "expects a finite number, not '" + text + "'";
    value = v;
    return "";
}

// Only base 10 is read, so "010" is ten, and "1e3" or "4.0" is refused because text remains after
// the leading digits.
std::string parseInteger(const std::string& text, int64_t& value) {
    const std::string t = trim(text);
    if (t.empty()) return "expects a whole number";
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size()) return "expects a whole number, not '" + text + "'";
    // On overflow strtoll() returns the nearest limit, which looks like a valid number; only errno
    // gives it away.
    if (errno == ERANGE) return "is out of range: '" + text + "'";
    value = static_cast<int64_t>(v);
    return "";
}

namespace {

std::string parseRealList(const std::string& text, std::vector<double>& values) {
    // The numbers gather in a local list, so a bad entry leaves the target as it was.
    std::vector<double> parsed;
    for (const std::string& part : split(text, ',')) {
        double v = 0.0;
        if (std::string e = parseReal(part, v); !e.empty()) return e;
        parsed.push_back(v);
    }
    // Reached only for an empty string: split() gives at least one part for anything else, and an
    // empty part has already failed in parseReal().
    if (parsed.empty()) return "expects a comma-separated list of numbers";
    values = parsed;
    return "";
}

std::string parseScheme(const std::string& text, int64_t& code) {
    // Names are tried first and must match exactly, including case; anything else has to be a
    // whole number. The range is not checked here, so "-1" passes and is left to schemeCheck().
    const std::string t = trim(text);
    for (int64_t i = 0; i < kSchemeCount; ++i)
        if (t == kSchemeNames[i]) {
            code = i;
            return "";
        }
    return parseInteger(t, code);
}

// One option: its name without dashes, the placeholder of its value ("" for
// a switch), its help line, and what it sets.
struct Option {
    std::string name;
    std::string value;
    std::string help;
    // Returns an empty string on success, or the rest of a sentence that starts with the option's
    // name. For a switch it is called with an empty string.
    std::function<std::string(const std::string&)> set;
};

using Setter = std::function<std::string(const std::string&)>;
// The setter keeps a reference to its target and runs long after this function has returned, so
// the settings object must outlive each table built on it and must not move. The same holds for
// the factories below and for the lambdas inside the tables.
Setter real(double& target) {
    return [&target](const std::string& v) { return parseReal(v, target); };
}
Setter integer(int64_t& target) {
    return [&target](const std::string& v) { return parseInteger(v, target); };
}
Setter reals(std::vector<double>& target) {
    return [&target](const std::string& v) { return parseRealList(v, target); };
}
Setter names(std::vector<std::string>& target) {
    return [&target](const std::string& v) {
        target = split(v, ',');
        // The lambda declares no return type, so each return has to be a std::string; a bare
        // string literal here would give the compiler two different types.
        for (const std::string& n : target)
            if (n.empty()) return std::string("expects comma-separated names");
        return std::string();
    };
}

// These are looked up before the options of the command, so a command's option with one of these
// names would never be reached.
std::vector<Option> globalOptions(Settings& s) {
    return {
        {"out", "DIR", "folder for the CSV and SVG files (default morvane-out)",
         [&s](const std::string& v) {
             if (trim(v).empty()) return std::string("expects a folder name");
             s.outputFolder = v;
             return std::string();
         }},
        {"library", "PATH", "the Morvane library to load (default: beside the program)",
         [&s](const std::string& v) {
             s.library = v;
             return std::string();
         }},
        {"no-progress", "", "never draw the progress bar",
         [&s](const std::string&) {
             s.progress = false;
             return std::string();
         }},
    };
}

// The numerical options shared by both commands; `defaults` fills in the
// defaults of the command in the help texts.
std::vector<Option> numericsOptions(Numerics& n, const Numerics& d) {
    // `d` is read only while the help texts are put together. Callers pass a temporary, so no
    // setter may capture it; the setters write to `n` alone.
    const std::string bdf = implicitIntegratorAvailable() ? "" : " (not in this build)";
    return {
        {"method", "fv|collocation",
         std::string("finite volumes (fv) or orthogonal collocation on finite elements (") +
             (d.method == Method::Collocation ? "collocation, default" : "collocation; default fv") + ")",
         [&n](const std::string& v) {
             const std::string t = trim(v);
             if (t == "fv") n.method = Method::FiniteVolumes;
             else if (t == "collocation") n.method = Method::Collocation;
             else return "expects fv or collocation, not '" + v + "'";
             return std::string();
         }},
        {"cells", "N", "finite volumes: cells per column (" + std::to_string(d.cells) + ")",
         integer(n.cells)},
        {"scheme", "CODE", "finite volumes: " + schemeHelp(),
         [&n](const std::string& v) { return parseScheme(v, n.scheme); }},
        {"points", "N", "collocation: points per element, ends included, 3..16 (" +
                            std::to_string(d.points) + ")", integer(n.points)},
        {"elements", "E", "collocation: elements per column (" + std::to_string(d.elements) + ")",
         integer(n.elements)},
        {"collocation", "N", "the same as --method collocation --points N",
         [&n](const std::string& v) {
             // This sets two fields at once and options apply in the order given, so a later
             // --method or --points still overrides its half.
             n.method = Method::Collocation;
             return parseInteger(v, n.points);
         }},
        {"integrator", "bdf|rk3",
         "BDF of SUNDIALS with a sparse direct solver" + bdf +
             ", or the explicit three-stage SSP Runge-Kutta scheme (default " +
             (d.integrator == IntegratorKind::Bdf ? "bdf" : "rk3") + ")",
         [&n](const std::string& v) {
             const std::string t = trim(v);
             if (t == "bdf") n.integrator = IntegratorKind::Bdf;
             else if (t == "rk3") n.integrator = IntegratorKind::SspRk3;
             else return "expects bdf or rk3, not '" + v + "'";
             return std::string();
         }},
        {"rtol", "TOL", "bdf: relative tolerance of each step (" + fmt("%g", d.relativeTolerance) + ")",
         real(n.relativeTolerance)},
        {"atol", "TOL", "bdf: absolute tolerance, as a fraction of the feed concentration (" +
                            fmt("%g", d.absoluteTolerance) + ")", real(n.absoluteTolerance)},
        {"cfl", "C", "rk3: fraction of the stable step taken, in (0, 1] (" + fmt("%g", d.cfl) + ")",
         real(n.cfl)},
        {"no-estimate", "", "skip the second, coarser solution that gives the error estimates",
         [&n](const std::string&) {
             n.estimate = false;
             return std::string();
         }},
    };
}

// Shared by column and smb, which each pass their own kinetics field. The film parameters are
// checked later, in validate(), so --model may stand before or after them.
Option modelOption(KineticsKind& kinetics) {
    return {"model", "edm|ldf",
            "equilibrium-dispersive (edm, default) or linear driving force with film resistance (ldf)",
            [&kinetics](const std::string& v) {
                const std::string t = trim(v);
                if (t == "edm") kinetics = KineticsKind::Equilibrium;
                else if (t == "ldf") kinetics = KineticsKind::LinearDrivingForce;
                else return "expects edm or ldf, not '" + v + "'";
                return std::string();
            }};
}

// The film coefficient of PFILMMTC: particle and fluid.
std::vector<Option> filmOptions(double& radius, double& diffusivity, double& viscosity, double& density) {
    // The four targets come one by one instead of as a case, because ColumnCase and SmbCase are
    // separate types that both hold these fields.
    return {
        {"particle-radius", "M", "ldf: particle radius [m] (25e-6)", real(radius)},
        {"diffusivity", "M2/S", "ldf: molecular diffusivity [m2/s] (1e-9)", real(diffusivity)},
        {"viscosity", "PA.S", "ldf: fluid viscosity [Pa s] (1e-3)", real(viscosity)},
        {"density", "KG/M3", "ldf: fluid density [kg/m3] (1000)", real(density)},
    };
}

// The isotherm beside --henry.
std::vector<Option> isothermOptions(IsothermOptions& iso) {
    return {
        {"isotherm", "linear|langmuir|bilangmuir",
         "linear (default), competitive Langmuir q_k = H_k c_k / (1 + sum_j b_j c_j) with H_k "
         "from --henry, or bi-Langmuir, that plus a second site H'_k c_k / (1 + sum_j b'_j c_j)",
         [&iso](const std::string& v) {
             // Only the kind is set here. The coefficients have options of their own and may come
             // in any order; isothermCheck() compares kind and lists once everything has been
             // read.
             const std::string t = trim(v);
             if (t == "linear") iso.kind = IsothermKind::Linear;
             else if (t == "langmuir") iso.kind = IsothermKind::Langmuir;
             else if (t == "bilangmuir") iso.kind = IsothermKind::BiLangmuir;
             else return "expects linear, langmuir or bilangmuir, not '" + v + "'";
             return std::string();
         }},
        {"b", "B1[,B2..]", "langmuir, bilangmuir: the coefficients b_k of the first site [m3/mol], "
                           "one per component", reals(iso.affinity)},
        {"henry2", "H1[,H2..]", "bilangmuir: the slopes H'_k of the second site", reals(iso.henry2)},
        {"b2", "B1[,B2..]", "bilangmuir: the coefficients b'_k of the second site [m3/mol]",
         reals(iso.affinity2)},
    };
}

// Copies the options with their setters; the copies still write to the same targets.
template <class T>
void append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<Option> columnOptions(ColumnCase& c) {
    // --case overwrites the bed, isotherm and feed at once, so it must come before the options
    // meant to change it. The default values in these help lines are plain text and must be kept
    // in step with ColumnCase by hand, while those of the numerics are formatted from the values
    // passed in.
    std::vector<Option> options = {
        {"case", "NAME",
         "two-component (the default: two components, linear isotherms) or langmuir-shock (one "
         "component with a Langmuir isotherm, whose ideal shock is known); later options change it",
         [&c](const std::string& v) { return applyColumnCase(trim(v), c); }},
        modelOption(c.kinetics),
        {"length", "M", "column length [m] (0.25)", real(c.length)},
        {"velocity", "M/S", "interstitial velocity [m/s] (1e-3)", real(c.velocity)},
        {"porosity", "EPS", "bed porosity, in (0, 1) (0.4)", real(c.porosity)},
        {"henry", "K1[,K2..]", "Henry coefficients, one per component (0.5,0.8); the slopes H_k of "
                              "the first site of a Langmuir isotherm", reals(c.henry)},
        {"feed", "C1[,C2..]", "feed concentrations during the pulse [mol/m3] (1,1)", reals(c.feed)},
        {"names", "N1[,N2..]", "component names (A,B)", names(c.names)},
        {"dispersion", "M2/S", "axial dispersion coefficient [m2/s] (1e-7)", real(c.dispersion)},
        {"pulse", "S", "length of the rectangular feed pulse [s] (20)", real(c.pulse)},
        {"end-time", "S", "simulated time [s] (0: until every peak has left)", real(c.endTime)},
        {"sample", "S", "bdf: time between two samples of the outlet [s] (0.5)", real(c.sampleInterval)},
        {"threshold", "C", "concentration that opens a peak window [mol/m3] (1 % of the feed)",
         real(c.threshold)},
    };
    append(options, isothermOptions(c.isotherm));
    append(options, filmOptions(c.particleRadius, c.diffusivity, c.viscosity, c.density));
    append(options, numericsOptions(c.numerics, ColumnCase::defaultColumnNumerics()));
    return options;
}

std::vector<Option> smbOptions(SmbCase& m) {
    std::string cases;
    // The list in the help comes from smbCaseNames(), the same one applySmbCase() prints for an
    // unknown name, so the two cannot drift apart.
    for (const std::string& n : smbCaseNames()) cases += (cases.empty() ? "" : ", ") + n;
    std::vector<Option> options = {
        {"case", "NAME",
         "a published separation, its bed, isotherm and operating point (" + cases +
             "; default glucose-fructose); later options change it",
         [&m](const std::string& v) { return applySmbCase(trim(v), m); }},
        modelOption(m.kinetics),
        {"layout", "I-II-III-IV", "columns per zone (2-2-2-2)",
         [&m](const std::string& v) {
             std::vector<int64_t> parsed;
             // The dash is the separator, so a negative count cannot be written: "-1-2-2-2" starts
             // with an empty part and is refused. "2-2-2-2" gives four counts of 2.
             for (const std::string& part : split(v, '-')) {
                 int64_t n = 0;
                 if (std::string e = parseInteger(part, n); !e.empty())
                     return "expects four column counts like 2-2-2-2, not '" + v + "'";
                 parsed.push_back(n);
             }
             if (parsed.size() != 4) return "expects four column counts like 2-2-2-2, not '" + v + "'";
             // Stored only after all four counts have been read, so a malformed layout does not
             // replace the earlier one. Their range and sum are left to validate().
             m.layout = parsed;
             return std::string();
         }},
        {"length", "M", "column length [m] (0.536)", real(m.length)},
        {"diameter", "M", "column diameter [m] (0.026)", real(m.diameter)},
        {"porosity", "EPS", "bed porosity, in (0, 1) (0.38)", real(m.porosity)},
        {"dispersion", "M2/S", "axial dispersion coefficient [m2/s] (3.81e-6)", real(m.dispersion)},
        {"henry", "KA,KB", "Henry coefficients, extract component first (0.54,0.28); the slopes "
                          "H_k of the first site of a Langmuir isotherm", reals(m.henry)},
        {"feed", "CA,CB", "feed concentrations [mol/m3] (2780,2780)", reals(m.feed)},
        {"names", "A,B", "component names (fructose,glucose)", names(m.names)},
        {"switch-time", "S", "time between two port switches [s] (1552)", real(m.switchTime)},
        {"q1", "M3/S", "zone I flow [m3/s] (1.395e-7)", real(m.flowZone1)},
        {"qfeed", "M3/S", "feed flow [m3/s] (2.00e-8)", real(m.flowFeed)},
        {"qraffinate", "M3/S", "raffinate flow [m3/s] (2.66e-8)", real(m.flowRaffinate)},
        {"qdesorbent", "M3/S", "desorbent flow [m3/s] (4.14e-8)", real(m.flowDesorbent)},
        {"qextract", "M3/S", "extract flow [m3/s] (3.48e-8)", real(m.flowExtract)},
        {"m", "M1,M2,M3,M4", "operating point as flow-rate ratios; sets all flows", reals(m.mValues)},
        {"steady", "direct|transient",
         std::string("cyclic steady state solved for directly (direct) or run out cycle after "
                     "cycle from an empty bed (transient); default ") +
             (SmbCase::defaultSteady() == SteadyMethod::Direct ? "direct" : "transient"),
         [&m](const std::string& v) {
             const std::string t = trim(v);
             if (t == "direct") m.steady = SteadyMethod::Direct;
             else if (t == "transient") m.steady = SteadyMethod::Transient;
             else return "expects direct or transient, not '" + v + "'";
             return std::string();
         }},
        {"newton-tol", "TOL", "direct: largest change of the profile over one switch interval "
                              "(turned by a column) at the steady state, relative to the feed (1e-6)",
         real(m.newtonTolerance)},
        {"max-cycles", "N", "transient: give up on cyclic steady state after N cycles (200)",
         integer(m.maxCycles)},
        {"cycles", "N", "run exactly N cycles from the empty bed, steady or not (transient)",
         [&m](const std::string& v) {
             // A fixed number of cycles only makes sense when the bed is run out in time, so the
             // method is switched as well. A later --steady direct would switch it back;
             // validate() refuses that pair.
             m.steady = SteadyMethod::Transient;
             return parseInteger(v, m.cycles);
         }},
        {"css-tol", "TOL", "transient: cyclic steady state when the largest profile change over a "
                           "cycle, relative to the feed, is below TOL (1e-5)", real(m.cssTolerance)},
        {"purity", "P", "purity target for the report, in (0, 1) (0.99)", real(m.purityTarget)},
        {"film-rate", "KFA[,KFB]",
         "ldf: film rate kf a [1/s] per component, fluid side (default: PFILMMTC at the "
         "column-averaged interstitial velocity, a = 3 / rp)", reals(m.filmRate)},
    };
    append(options, isothermOptions(m.isotherm));
    append(options, filmOptions(m.particleRadius, m.diffusivity, m.viscosity, m.density));
    append(options, numericsOptions(m.numerics, SmbCase::defaultSmbNumerics()));
    return options;
}

// The options of a scan beside those of smb, which set the case it spans.
std::vector<Option> scanOptions(ScanSettings& c) {
    // Builds a setter that also records that the ratio was given, so that a value typed by the
    // user can be told from the default. The inner lambda captures references to the caller's
    // fields, not to anything local to this helper.
    auto ratio = [](double& target, bool& given) {
        return [&target, &given](const std::string& v) {
            given = true;
            return parseReal(v, target);
        };
    };
    return {
        {"x", "NAME:FROM:TO:N",
         "first axis: N values of the parameter NAME from FROM to TO, both included; NAME is one of " +
             scanParameterList() + " (default m2, 30 values over the separation region and a margin)",
         [&c](const std::string& v) { return parseScanAxis(v, c.x); }},
        {"y", "NAME:FROM:TO:N", "second axis, as --x (default m3 over the same range)",
         [&c](const std::string& v) { return parseScanAxis(v, c.y); }},
        {"m1", "M1", "flow-rate ratio of zone I at every point (default: that of the smb case)",
         ratio(c.m1, c.m1Given)},
        {"m4", "M4", "flow-rate ratio of zone IV at every point (default: that of the smb case)",
         ratio(c.m4, c.m4Given)},
        {"threads", "N", "threads of this process (default: every processor it may use; MPI ranks "
                         "that share a machine without processors of their own share it)", integer(c.threads)},
        {"stop-after", "K", "run at most K points now, then stop as if interrupted (the same "
                            "command resumes)", integer(c.stopAfter)},
        {"restart", "", "discard the points an earlier scan left in the output folder",
         [&c](const std::string&) {
             c.restart = true;
             return std::string();
         }},
        {"mpi", "", "start MPI even without a launcher, and refuse to run where it is not compiled in",
         [&c](const std::string&) {
             c.mpi = true;
             return std::string();
         }},
    };
}

// Looks the name up in one table and applies the first match. An empty result has two meanings, so
// `known` tells them apart: it stays false when the table does not have the name, and the caller
// can then try another. `i` moves on only when the value was a separate argument.
std::string applyOption(std::vector<Option>& table, const std::string& name, bool hasValue,
                        const std::string& value, const std::vector<std::string>& args,
                        std::size_t& i, bool& known) {
    for (Option& o : table) {
        if (o.name != name) continue;
        known = true;
        // An empty placeholder marks a switch. A value can only reach it through "=", which is
        // refused here; an argument after the switch is left for the main loop.
        if (o.value.empty()) {
            if (hasValue) return "--" + name + " takes no value";
            return o.set("");
        }
        std::string v = value;
        if (!hasValue) {
            // The next argument is taken whatever it starts with, so a negative number can follow
            // its option without "=".
            if (i + 1 >= args.size()) return "--" + name + " needs a value (" + o.value + ")";
            v = args[++i];
        }
        // The setter's phrase is completed here: --cells with the value x gives "--cells expects a
        // whole number, not 'x'".
        if (std::string e = o.set(v); !e.empty()) return "--" + name + " " + e;
        return "";
    }
    return "";
}

// Turns each line into an argument of the form a user could have typed and leaves its meaning to
// parseArguments(), so a file obeys the same rules as the command line and may itself name further
// input files.
std::string readInputFile(const std::string& path, std::vector<std::string>& expanded) {
    std::ifstream in(path);
    if (!in) return "cannot read the input file '" + path + "'";
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // an editor.
        ++number;
        // The comment is cut before anything else is looked at, so a value cannot contain '#'.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string key, value;
        // The first '=' on the line is the separator, and blanks separate name and value only on a
        // line without one. "feed = 1,2" and "feed 1,2" both become "--feed=1,2".
        if (const auto eq = line.find('='); eq != std::string::npos) {
            key = trim(line.substr(0, eq));
            value = trim(line.substr(eq + 1));
        } else {
            // Without a blank the whole line is the name and the value stays empty, as for
            // "no-estimate". Otherwise the value is the rest of the line, inner blanks included.
            const auto blank = line.find_first_of(" \t");
            key = trim(line.substr(0, blank));
            value = blank == std::string::npos ? "" : trim(line.substr(blank));
        }
        if (key.empty() || key[0] == '-')
            return path + ":" + std::to_string(number) + ": expected 'name value'";
        // Name and value are joined by '=' so that they stay one argument, even if the value holds
        // blanks or starts with a dash.
        expanded.push_back(value.empty() ? "--" + key : "--" + key + "=" + value);
    }
    return "";
}

std::string formatHelp(const std::vector<Option>& table) {
    std::string text;
    for (const Option& o : table) {
        std::string line = "  --" + o.name + (o.value.empty() ? "" : " " + o.value);
        // Help texts begin in column 28. "  --cells N" has 11 characters and is padded; an option
        // of 28 or more is put on a line of its own, and its text starts on the next.
        if (line.size() < 28) line.resize(28, ' ');
        else {
            text += line + "\n";
            line = std::string(28, ' ');
        }
        // Words of the help text, wrapped at 79 columns under the first.
        std::istringstream words(o.help);
        std::string word;
        bool first = true;
        while (words >> word) {
            // The 1 stands for the blank before the word. A word too long for any line is still
            // printed, since the first word of a line is never wrapped, and this keeps the loop
            // from emitting empty lines.
            if (!first && line.size() + 1 + word.size() > 79) {
                text += line + "\n";
                line = std::string(28, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
        }
        text += line + "\n";
    }
    return text;
}

// Collocation with the BDF, or, in a build without SUNDIALS, the finite
// volumes with the explicit scheme.
Numerics buildableNumerics() {
    Numerics n;
    // Method and integrator are replaced together here. When the implicit integrator is available,
    // both keep the values Numerics starts with.
    if (!implicitIntegratorAvailable()) {
        n.method = Method::FiniteVolumes;
        n.integrator = IntegratorKind::SspRk3;
    }
    return n;
}

}  // namespace

// Sizes for both methods are set, whichever one is the default, because --method may choose the
// other without giving a size. columnOptions() prints these same values in the help.
Numerics ColumnCase::defaultColumnNumerics() {
    Numerics n = buildableNumerics();
    n.cells = 400;
    n.elements = 16;
    n.points = 12;
    n.relativeTolerance = 1e-7;
    n.absoluteTolerance = 1e-8;
    return n;
}

// The sizes are per column, and a loop has several: 40 cells on the eight columns of a 2-2-2-2
// layout make 320 in all.
Numerics SmbCase::defaultSmbNumerics() {
    Numerics n = buildableNumerics();
    n.cells = 40;
    n.elements = 8;
    n.points = 6;
    n.relativeTolerance = 1e-7;
    n.absoluteTolerance = 1e-9;
    return n;
}

// smbOptions() names this default in the help of --steady, so text and choice follow the same
// test.
SteadyMethod SmbCase::defaultSteady() {
    return implicitIntegratorAvailable() ? SteadyMethod::Direct : SteadyMethod::Transient;
}

// Copies only the coefficients that belong to the chosen kind, so the lists of another kind cannot
// affect the result. It does not check sizes; isothermCheck() has to pass first, as it does in
// validate().
Isotherm makeIsotherm(const std::vector<double>& henry, const IsothermOptions& options) {
    Isotherm i;
    i.kind = options.kind;
    i.henry = henry;
    if (options.kind != IsothermKind::Linear) i.affinity = options.affinity;
    if (options.kind == IsothermKind::BiLangmuir) {
        i.henry2 = options.henry2;
        i.affinity2 = options.affinity2;
    }
    return i;
}

namespace {

// The bed, isotherm and operating point of a case, leaving the numerics.
void takePhysical(SmbCase& to, const SmbCase& from) {
    // Kinetics, film data, numerics and the choice of steady-state method are left alone, so
    // options for these hold whether they stand before or after --case. A new physical field of
    // SmbCase has to be added here, or it would keep the value of the previous case.
    to.layout = from.layout;
    to.length = from.length;
    to.diameter = from.diameter;
    to.porosity = from.porosity;
    to.dispersion = from.dispersion;
    to.henry = from.henry;
    to.isotherm = from.isotherm;
    to.feed = from.feed;
    to.names = from.names;
    to.switchTime = from.switchTime;
    to.flowZone1 = from.flowZone1;
    to.flowFeed = from.flowFeed;
    to.flowRaffinate = from.flowRaffinate;
    to.flowDesorbent = from.flowDesorbent;
    to.flowExtract = from.flowExtract;
    // Copied even when empty: an empty list is what makes validate() look at the flows, and the
    // copy clears ratios left by an earlier --case.
    to.mValues = from.mValues;
}

// The enantiomers of 1,1'-bi-2-naphthol on a 3,5-dinitrobenzoyl
// phenylglycine phase in heptane/2-propanol 72:28, with the bi-Langmuir
// isotherm of Pais, Loureiro and Rodrigues (AIChE J. 1998), in g/L:
//   q_A = 3.73 c_A / (1 + 0.0466 c_A + 0.0336 c_B) + 0.3 c_A / (1 + 3 c_A + c_B)
//   q_B = 2.69 c_B / (1 + 0.0466 c_A + 0.0336 c_B) + 0.1 c_B / (1 + 3 c_A + c_B),
// A the more retained enantiomer.  Concentrations here are mol/m3 (molar
// mass 286.33 g/mol: 1 g/L = 3.4925 mol/m3), so each b is the published
// one in L/g times 0.28633 (L/g times g/mol is L/mol, a thousandth of
// m3/mol); the products b c are those of the source.  The bed and
// the operating point are this host's choice: eight columns of 10.5 cm by
// 2.6 cm, eps = 0.4, a point well inside the region of complete separation.
SmbCase binaphthol(bool twoSites) {
    // This is the 286.33 g/mol given above in kg/mol. The case is built on a default SmbCase, so
    // whatever is not set below keeps its default, the single flows included; the ratios in
    // mValues take their place.
    constexpr double molarMass = 0.28633;  // kg/mol
    SmbCase m;
    m.layout = {2, 2, 2, 2};
    m.length = 0.105;
    m.diameter = 0.026;
    m.porosity = 0.4;
    m.dispersion = 1.0e-7;
    m.henry = {3.73, 2.69};
    m.isotherm.kind = twoSites ? IsothermKind::BiLangmuir : IsothermKind::Langmuir;
    // Converted to m3/mol, the coefficients are about 0.01334 and 0.00962.
    m.isotherm.affinity = {0.0466 * molarMass, 0.0336 * molarMass};
    if (twoSites) {
        m.isotherm.henry2 = {0.3, 0.1};
        m.isotherm.affinity2 = {3.0 * molarMass, 1.0 * molarMass};
    }
    // 2.9 g/L of each enantiomer is 2.9 / 0.28633, about 10.13 mol/m3. Multiplied by the first
    // coefficient above it gives 0.0466 * 2.9 again, so the molar mass cancels in the isotherm.
    m.feed = {2.9 / molarMass, 2.9 / molarMass};
    m.names = {"A", "B"};
    m.switchTime = 180.0;
    // The order is m1, m2, m3, m4. Both points meet the conditions of validate(): m1 and m3 are
    // each larger than m2 and m4, as in 4.8 and 3.2 against 2.9 and 2.4.
    m.mValues = twoSites ? std::vector<double>{4.8, 2.9, 3.2, 2.4} : std::vector<double>{4.5, 2.75, 3.05, 2.3};
    return m;
}

}  // namespace

// A name added here also needs a branch in applyColumnCase(), which uses this list only for its
// error message.
std::vector<std::string> columnCaseNames() { return {"two-component", "langmuir-shock"}; }

// Starts from a default ColumnCase, which is the two-component case as it stands, and changes it
// for the other name. `c` is written only after the name is accepted, so an unknown one leaves it
// untouched.
std::string applyColumnCase(const std::string& name, ColumnCase& c) {
    ColumnCase from;
    if (name == "langmuir-shock") {
        // q = 2 c / (1 + 0.5 c), fed at 1 mol/m3 to 0.1 m at 1 mm/s, eps =
        // 0.4: the front is a shock at 300 s, and a pulse of 100 s leaves a
        // plateau behind it and a dispersed rear from 333.3 s to 500 s.
        from.length = 0.1;
        // The times above follow from a dead time of 0.1 / 1e-3 = 100 s and a phase ratio of 0.6 /
        // 0.4 = 1.5. At c = 1, q / c is 2 / 1.5, so the shock takes 100 * (1 + 1.5 * 1.333) = 300
        // s. The rear starts 100 s later with slope 2 / 1.5^2 = 0.889, giving 333.3 s, and ends
        // with slope 2 at 500 s.
        from.velocity = 1e-3;
        from.porosity = 0.4;
        from.henry = {2.0};
        from.isotherm.kind = IsothermKind::Langmuir;
        from.isotherm.affinity = {0.5};
        from.feed = {1.0};
        from.names = {"A"};
        from.dispersion = 1e-8;
        from.pulse = 100.0;
    } else if (name != "two-component") {
        std::string known;
        for (const std::string& n : columnCaseNames()) known += (known.empty() ? "" : ", ") + n;
        return "expects one of " + known + ", not '" + name + "'";
    }
    // End time, sampling interval, threshold, kinetics, film data and numerics are deliberately
    // not part of a case, so they survive --case wherever it stands. A new physical field needs a
    // line here.
    c.length = from.length;
    c.velocity = from.velocity;
    c.porosity = from.porosity;
    c.henry = from.henry;
    c.isotherm = from.isotherm;
    c.feed = from.feed;
    c.names = from.names;
    c.dispersion = from.dispersion;
    c.pulse = from.pulse;
    return "";
}

// The names must match the branches of applySmbCase(); the list itself serves the help and the
// error message.
std::vector<std::string> smbCaseNames() { return {"glucose-fructose", "binaphthol", "binaphthol-bilangmuir"}; }

std::string applySmbCase(const std::string& name, SmbCase& m) {
    // The default SmbCase is this case, so changing the defaults of its physical fields changes
    // what the name stands for.
    if (name == "glucose-fructose") takePhysical(m, SmbCase{});
    else if (name == "binaphthol") takePhysical(m, binaphthol(false));
    else if (name == "binaphthol-bilangmuir") takePhysical(m, binaphthol(true));
    else {
        std::string known;
        for (const std::string& n : smbCaseNames()) known += (known.empty() ? "" : ", ") + n;
        return "expects one of " + known + ", not '" + name + "'";
    }
    return "";
}

// Accepts any code: one outside the table gives "fallback" instead of reading past the array.
const char* schemeName(int64_t code) {
    return code >= 0 && code < kSchemeCount ? kSchemeNames[code] : "fallback";
}

// Skips argv[0], the name of the program, and hands the rest to the overload below.
std::string parseArguments(int argc, const char* const* argv, Settings& settings) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseArguments(args, settings);
}

// Works on a copy, because the contents of input files are spliced into the list while it is being
// read. Returns an empty string or the first error, in which case the settings may already be
// partly changed. Ranges and combinations are not checked here; validate() does that afterwards.
std::string parseArguments(const std::vector<std::string>& original, Settings& settings) {
    std::vector<std::string> args = original;
    std::size_t i = 0;
    // Only the first argument can be a command. If it starts with a dash, the command already in
    // `settings` stands.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        if (args[0] == "column") settings.command = Command::Column;
        else if (args[0] == "smb") settings.command = Command::Smb;
        else if (args[0] == "scan") settings.command = Command::Scan;
        else if (args[0] == "help") settings.command = Command::Help;
        else return "unknown command '" + args[0] + "' (commands: column, smb, scan, help)";
        i = 1;
    }
    // Help needs no further arguments, so anything after the word is ignored.
    if (settings.command == Command::Help) {
        settings.help = true;
        return "";
    }
    // All the tables are built whatever the command, because the unknown-option message below
    // searches each of them for the owner. Their setters refer to `settings`, which must stay in
    // place until parsing ends.
    auto global = globalOptions(settings);
    auto column = columnOptions(settings.column);
    auto smb = smbOptions(settings.smb);
    auto scan = scanOptions(settings.scan);
    // A scan takes every option of smb for the case it spans.
    auto scanWithSmb = smb;
    // The copied setters still write to settings.smb. The smb options come first, and
    // applyOption() takes the first match, so they would win over a scan option of the same name.
    scanWithSmb.insert(scanWithSmb.end(), scan.begin(), scan.end());
    const bool scanning = settings.command == Command::Scan;
    auto& problem = scanning ? scanWithSmb : settings.command == Command::Smb ? smb : column;
    const char* const problemName = scanning ? "scan" : settings.command == Command::Smb ? "smb" : "column";
    bool namesGiven = false, feedGiven = false;
    int inputDepth = 0;

    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Parsing goes on after the request for help, so a bad option later in the list is still
        // reported.
        if (a == "-h" || a == "--help") {
            settings.help = true;
            continue;
        }
        // Also catches "--" alone and single-dash forms such as "-x", which are too short or lack
        // the second dash.
        if (a.size() < 3 || a[0] != '-' || a[1] != '-')
            return "unexpected argument '" + a + "' (options start with --; see --help)";
        std::string name = a.substr(2), value;
        bool hasValue = false;
        // Only the first '=' separates, so a value may contain more of them: "--out=a=b" gives the
        // name "out" and the value "a=b".
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        // Handled here and not through a table, because it changes the argument list itself.
        if (name == "input") {
            if (!hasValue) {
                if (i + 1 >= args.size()) return "--input needs a value (FILE)";
                value = args[++i];
            }
            // The counter is never lowered, so it bounds the number of input files read in one run
            // at eight. This is what ends a file that names itself.
            if (++inputDepth > 8) return "--input files include each other too deeply";
            std::vector<std::string> expanded;
            if (std::string e = readInputFile(value, expanded); !e.empty()) return e;
            // The options of the file go right after the --input argument, so they take effect at
            // its place and options further along the command line override them. The insertion
            // can move the strings, so `a`, which refers into `args`, must not be used after it.
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, expanded.begin(),
                        expanded.end());
            continue;
        }
        bool known = false;
        // Remembered so that, further down, i > at tells that the value was a separate argument.
        const std::size_t at = i;
        std::string e = applyOption(global, name, hasValue, value, args, i, known);
        // A miss in the global table leaves `i` and the settings unchanged, so the second lookup
        // starts from the same state.
        if (!known) e = applyOption(problem, name, hasValue, value, args, i, known);
        if (!known) {
            // Searches the tables of the other commands for a hint: --velocity given to smb is
            // reported as belonging to column. When several commands have the option, the first in
            // the order column, smb, scan is named.
            std::string owner;
            for (const auto& [label, table] : {std::pair{"column", &column}, {"smb", &smb}, {"scan", &scan}})
                for (const Option& o : *table)
                    if (o.name == name && owner.empty() && label != std::string(problemName)) owner = label;
            return "unknown option '--" + name + "' for " + problemName +
                   (owner.empty() ? std::string() : " (it belongs to " + owner + ")") + "; see --help";
        }
        if (!e.empty()) return e;
        // Options are kept in one form however they were typed: "--cells 80" and "--cells=80" are
        // both stored as "--cells=80", and a switch as its bare name. Options from input files
        // appear here one by one, while --input itself does not.
        settings.given.push_back("--" + name + (hasValue ? "=" + value : i > at ? "=" + args[i] : ""));
        // These flags tell a list the user typed from a default or one set by --case; only the
        // latter may be adapted to the number of components below.
        if (name == "names") namesGiven = true;
        if (name == "feed") feedGiven = true;
    }

    // Components without names of their own are called A, B, C, ...
    ColumnCase& c = settings.column;
    // Done after the loop because --henry, which sets the number of components, may come anywhere.
    // With --henry 1,2,3 and no --names the components become A, B and C; names the user gave are
    // kept, and a wrong count is left for validate() to report.
    if (!namesGiven && c.names.size() != c.henry.size()) {
        c.names.clear();
        for (std::size_t k = 0; k < c.henry.size(); ++k)
            c.names.push_back(k < 26 ? std::string(1, static_cast<char>('A' + k))
                                     : "C" + std::to_string(k + 1));
    }
    // One feed concentration serves every component, and so does the first
    // default one when only the Henry coefficients were given.
    if ((c.feed.size() == 1 || !feedGiven) && c.henry.size() != c.feed.size())
        c.feed.assign(c.henry.size(), c.feed[0]);
    return "";
}

namespace {

// The comparison is written as a negation so that NaN fails too. The other range checks in this
// section are built the same way.
std::string positive(const char* name, double v) {
    if (!(v > 0.0)) return std::string("--") + name + " must be positive (got " + std::to_string(v) + ")";
    return "";
}
std::string porosityCheck(double v) {
    if (!(v > 0.0 && v < 1.0))
        return "--porosity must lie strictly between 0 and 1 (got " + std::to_string(v) + ")";
    return "";
}
std::string schemeCheck(int64_t v) {
    if (v < 0 || v >= kSchemeCount)
        return "--scheme must be a code from 0 to " + std::to_string(kSchemeCount - 1) +
               " or a scheme name (got " + std::to_string(v) + ")";
    return "";
}
std::string cflCheck(double v) {
    if (!(v > 0.0 && v <= 1.0)) return "--cfl must lie in (0, 1] (got " + std::to_string(v) + ")";
    return "";
}

// The isotherm of either command for its n components.
std::string isothermCheck(const IsothermOptions& iso, std::size_t n) {
    const std::string count = " (" + std::to_string(n) + ")";
    // Shared check of one coefficient list: its length is tested before its values, and zero is
    // allowed.
    auto listCheck = [&](const char* option, const std::vector<double>& v) -> std::string {
        if (v.size() != n) return std::string("--") + option + " needs one value per component" + count;
        for (double x : v)
            if (!(x >= 0.0)) return std::string("--") + option + " values must not be negative";
        return "";
    };
    // An empty list means that the coefficient was not given. One list of the second site is
    // enough to set `second`, so half a site is noticed as well.
    const bool first = !iso.affinity.empty(), second = !iso.henry2.empty() || !iso.affinity2.empty();
    switch (iso.kind) {
    case IsothermKind::Linear:
        // Coefficients that would be ignored are refused, and that includes those set by a case:
        // langmuir-shock followed by --isotherm linear stops here, because its b is still in the
        // list.
        if (first || second)
            return "--b, --henry2 and --b2 are coefficients of a Langmuir isotherm: give "
                   "--isotherm langmuir or bilangmuir";
        return "";
    case IsothermKind::Langmuir:
        if (!first) return "--isotherm langmuir needs --b, one coefficient per component" + count;
        if (second) return "--henry2 and --b2 are the second site of --isotherm bilangmuir";
        return listCheck("b", iso.affinity);
    case IsothermKind::BiLangmuir:
        // Presence is tested for all three lists first, so that a missing one gives this message
        // and not the one about a wrong count.
        if (!first || iso.henry2.empty() || iso.affinity2.empty())
            return "--isotherm bilangmuir needs --b, --henry2 and --b2, one value per component" + count;
        for (const auto& [option, v] : {std::pair<const char*, const std::vector<double>&>{"b", iso.affinity},
                                        {"henry2", iso.henry2}, {"b2", iso.affinity2}})
            if (std::string e = listCheck(option, v); !e.empty()) return e;
        return "";
    }
    return "";
}

// Stops at the first parameter that fails, so one message is returned at most.
std::string filmCheck(double radius, double diffusivity, double viscosity, double density) {
    std::string e = positive("particle-radius", radius);
    if (e.empty()) e = positive("diffusivity", diffusivity);
    if (e.empty()) e = positive("viscosity", viscosity);
    if (e.empty()) e = positive("density", density);
    return e;
}

// The numerics of either command; maxCells bounds the cells of one column.
std::string numericsCheck(const Numerics& n, int64_t maxCells, double dispersion) {
    // The sizes of both methods are checked whichever is chosen, so a bad --points is reported
    // even with finite volumes. The first problem found is returned.
    if (n.cells < 4 || n.cells > maxCells)
        return "--cells must lie between 4 and " + std::to_string(maxCells);
    if (std::string e = schemeCheck(n.scheme); !e.empty()) return e;
    if (n.points < 3 || n.points > 16) return "--points takes 3 to 16 collocation points per element";
    if (n.elements < 1 || n.elements > 2000) return "--elements must lie between 1 and 2000";
    if (n.method == Method::Collocation && !(dispersion > 0.0))
        return "collocation needs a positive --dispersion (the element ends are closed by "
               "the dispersive flux); use --method fv";
    // The estimate compares with a coarser solution. One element of 4 points is refused, while one
    // of 5 points or two of 3 points pass.
    if (n.method == Method::Collocation && n.estimate && n.elements < 2 && n.points < 5)
        return "one element of fewer than 5 points leaves no coarser solution for the error "
               "estimate: give more --elements or --points, or --no-estimate";
    // The defaults avoid this in a build without SUNDIALS, so only an explicit --integrator bdf
    // leads here.
    if (n.integrator == IntegratorKind::Bdf && !implicitIntegratorAvailable())
        return "--integrator bdf: this morvane-sim was built without SUNDIALS; use --integrator rk3";
    if (!(n.relativeTolerance >= 1e-14 && n.relativeTolerance <= 1e-2))
        return "--rtol must lie between 1e-14 and 1e-2 (got " + fmt("%g", n.relativeTolerance) + ")";
    if (!(n.absoluteTolerance >= 1e-16 && n.absoluteTolerance <= 1e-2))
        return "--atol must lie between 1e-16 and 1e-2 (got " + fmt("%g", n.absoluteTolerance) + ")";
    return cflCheck(n.cfl);
}

}  // namespace

std::string validate(const Settings& s) {
    std::string e;
    // Keeps the first message and drops later ones, so the order of the checks decides what the
    // user sees. It does not stop the evaluation: the later conditions still run on settings
    // already found bad, so each must guard its own sizes.
    auto check = [&e](std::string m) {
        if (e.empty()) e = std::move(m);
    };
    if (s.command == Command::Column) {
        const ColumnCase& c = s.column;
        check(positive("length", c.length));
        check(positive("velocity", c.velocity));
        check(porosityCheck(c.porosity));
        if (c.henry.empty() || c.henry.size() > 20)
            check("--henry needs between 1 and 20 components");
        for (double k : c.henry)
            if (!(k >= 0.0)) check("--henry coefficients must not be negative");
        if (c.feed.size() != c.henry.size())
            check("--feed needs one concentration per component (" + std::to_string(c.henry.size()) + ")");
        for (double f : c.feed)
            if (!(f >= 0.0)) check("--feed concentrations must not be negative");
        // A feed of zeros passes the sign check above but would put nothing on the column, so at
        // least one component must be present.
        bool anyFeed = false;
        for (double f : c.feed) anyFeed = anyFeed || f > 0.0;
        if (!anyFeed) check("--feed: at least one concentration must be positive");
        if (c.names.size() != c.henry.size())
            check("--names needs one name per component (" + std::to_string(c.henry.size()) + ")");
        if (!(c.dispersion >= 0.0)) check("--dispersion must not be negative");
        check(positive("pulse", c.pulse));
        // Skipped when the counts differ, which has already been reported above.
        if (c.henry.size() == c.feed.size()) check(isothermCheck(c.isotherm, c.henry.size()));
        if (c.kinetics == KineticsKind::LinearDrivingForce)
            check(filmCheck(c.particleRadius, c.diffusivity, c.viscosity, c.density));
        check(numericsCheck(c.numerics, 100000, c.dispersion));
        // At least two samples must fall within the pulse: the default of 0.5 s suits a 20 s
        // pulse, but a pulse of 0.8 s needs --sample 0.4 or less.
        if (!(c.sampleInterval > 0.0 && c.sampleInterval <= 0.5 * c.pulse))
            check("--sample must be positive and at most half the pulse");
        if (!(c.endTime >= 0.0)) check("--end-time must not be negative");
        // An end time of 0 is the request to run until the peaks have left, so only a positive one
        // is compared with the pulse.
        if (c.endTime > 0.0 && !(c.endTime > c.pulse)) check("--end-time must be longer than the pulse");
        if (!(c.threshold >= 0.0)) check("--threshold must not be negative");
    } else if (s.command == Command::Smb || s.command == Command::Scan) {
        const SmbCase& m = s.smb;
        int64_t total = 0;
        // A count of 0 for a single zone passes here; the sum must lie between 4 and 100.
        for (int64_t n : m.layout) {
            if (n < 0) check("--layout: column counts must not be negative");
            total += n;
        }
        if (total < 4 || total > 100) check("--layout must place between 4 and 100 columns");
        check(positive("length", m.length));
        check(positive("diameter", m.diameter));
        check(porosityCheck(m.porosity));
        if (!(m.dispersion >= 0.0)) check("--dispersion must not be negative");
        // The order of this chain matters. The isotherm is built and its slopes for components 0
        // and 1 are read only after two Henry coefficients and lists of matching length are
        // certain. With two sites the slopes add up: 3.73 + 0.3 = 4.03 against 2.69 + 0.1 = 2.79
        // for binaphthol-bilangmuir.
        if (m.henry.size() != 2) check("--henry needs two coefficients: KA,KB");
        else if (std::string iso = isothermCheck(m.isotherm, 2); !iso.empty()) check(iso);
        else if (const Isotherm i = makeIsotherm(m.henry, m.isotherm);
                 !(i.initialSlope(0) > i.initialSlope(1) && m.henry[1] >= 0.0))
            check(std::string("--henry: the extract component (first) must be retained more strongly "
                              "than the raffinate component, KA > KB >= 0") +
                  (i.kind == IsothermKind::BiLangmuir ? " (initial slopes, both sites)" : ""));
        if (m.kinetics == KineticsKind::LinearDrivingForce) {
            // The particle and fluid data serve only to compute the film rate, so they are checked
            // only when --film-rate does not give it directly.
            if (m.filmRate.empty()) check(filmCheck(m.particleRadius, m.diffusivity, m.viscosity, m.density));
            else if (m.filmRate.size() > 2) check("--film-rate takes one or two rates (KFA,KFB)");
            for (double r : m.filmRate)
                if (!(r > 0.0)) check("--film-rate rates must be positive");
        } else if (!m.filmRate.empty()) {
            check("--film-rate belongs to --model ldf");
        }
        if (m.feed.size() != 2) check("--feed needs two concentrations: CA,CB");
        else if (!(m.feed[0] >= 0.0 && m.feed[1] >= 0.0 && m.feed[0] + m.feed[1] > 0.0))
            check("--feed concentrations must not be negative, and not both zero");
        if (m.names.size() != 2) check("--names needs two names");
        check(positive("switch-time", m.switchTime));
        // Ratios take precedence: once mValues holds anything, the single flows are neither
        // checked nor compared with it.
        if (m.mValues.empty()) {
            check(positive("q1", m.flowZone1));
            check(positive("qfeed", m.flowFeed));
            check(positive("qraffinate", m.flowRaffinate));
            check(positive("qdesorbent", m.flowDesorbent));
            check(positive("qextract", m.flowExtract));
            // The balance is relative, since the flows are tiny numbers. The defaults give 4.14e-8
            // + 2.00e-8 = 6.14e-8 in and 3.48e-8 + 2.66e-8 = 6.14e-8 out, and a gap of up to about
            // 6e-14 would pass.
            const double in = m.flowDesorbent + m.flowFeed, out = m.flowExtract + m.flowRaffinate;
            if (std::fabs(in - out) > 1e-6 * std::max(in, out))
                check("the flows do not balance: desorbent + feed must equal extract + raffinate");
            // Tests zone II and zone IV. With the defaults these carry 1.395e-7 - 3.48e-8 =
            // 1.047e-7 and 1.047e-7 + 2.00e-8 - 2.66e-8 = 9.81e-8 m3/s. Zone III is zone II plus
            // the feed, so it needs no test of its own, provided the feed is positive; that is why
            // this runs only while no error has been found.
            if (e.empty() && !(m.flowZone1 - m.flowExtract > 0.0 &&
                               m.flowZone1 - m.flowExtract + m.flowFeed - m.flowRaffinate > 0.0))
                check("--q1 is too small: every zone needs a positive flow");
        } else {
            // The differences stand for the external flows: m1 - m2 for the extract, m3 - m2 for
            // the feed, m3 - m4 for the raffinate and m1 - m4 for the desorbent. A ratio itself
            // may be negative as long as its zone still flows: at a porosity of 0.38 the limit is
            // -0.38 / 0.62, about -0.613.
            if (m.mValues.size() != 4) check("--m needs four values: m1,m2,m3,m4");
            else if (!(m.mValues[0] > m.mValues[1] && m.mValues[2] > m.mValues[1] &&
                       m.mValues[2] > m.mValues[3] && m.mValues[0] > m.mValues[3]))
                check("--m: the external flows must be positive, which needs m1 > m2, m3 > m2, "
                      "m3 > m4 and m1 > m4");
            else
                for (double v : m.mValues)
                    if (!(v * (1.0 - m.porosity) + m.porosity > 0.0))
                        check("--m: every zone needs a positive flow, m > -eps / (1 - eps)");
        }
        // The limit on cells is a tenth of the one for a single column, because it applies to
        // every column of the loop.
        check(numericsCheck(m.numerics, 10000, m.dispersion));
        if (m.maxCycles < 1 || m.maxCycles > 100000) check("--max-cycles must lie between 1 and 100000");
        if (m.cycles < 0 || m.cycles > 100000) check("--cycles must lie between 0 and 100000");
        // Reached when --steady direct follows --cycles, since --cycles itself selects the
        // transient method.
        if (m.cycles > 0 && m.steady == SteadyMethod::Direct)
            check("--cycles runs the bed cycle after cycle from empty; it does not go with "
                  "--steady direct");
        check(positive("css-tol", m.cssTolerance));
        check(positive("newton-tol", m.newtonTolerance));
        if (!(m.purityTarget > 0.0 && m.purityTarget < 1.0)) check("--purity must lie in (0, 1)");
        if (s.command == Command::Scan) {
            if (s.scan.threads < 0 || s.scan.threads > 4096) check("--threads must lie between 1 and 4096");
            if (s.scan.stopAfter < 0) check("--stop-after must not be negative");
        }
    }
    return e;
}

std::string usage() {
    // A throwaway object: the tables need targets to refer to, but only their names and help texts
    // are used and no setter is run. It must live until the last formatHelp() call.
    Settings s;
    std::string text =
        "usage: morvane-sim [column|smb|scan|help] [options]\n"
        "\n"
        "A small modelling host for the Morvane library: it loads the library by path,\n"
        "links to it with HXInitialize, and solves chromatography problems with the\n"
        "library's procedures.  Results: a summary on the standard output, CSV files and\n"
        "SVG plots in the output folder.\n"
        "\n"
        "commands:\n"
        "  column   one packed column: a rectangular pulse of one or more components\n"
        "           with linear, Langmuir or bi-Langmuir isotherms (the default command)\n"
        "  smb      four-zone simulated moving bed, binary separation, at its cyclic\n"
        "           steady state (default: glucose/fructose on 8 columns, 2-2-2-2;\n"
        "           --case binaphthol: an enantiomer separation, Langmuir isotherms)\n"
        "  scan     the smb case on a grid of operating points (m2, m3 by default), on\n"
        "           every processor and, started by mpirun, across machines: scan.csv,\n"
        "           the purity map scan-map.svg and the best point; resumes where an\n"
        "           earlier run on the same output folder stopped\n"
        "  help     this text\n"
        "\n"
        "Every column is discretised by finite volumes (the limited upwind derivative\n"
        "SU55IF_FLXLMTRE) or by orthogonal collocation on finite elements (the matrices\n"
        "of SU55IF_COL_MAT), and integrated in time by the BDF of SUNDIALS (IDA, sparse\n"
        "direct solver KLU) or by the explicit SSP Runge-Kutta scheme.  Every figure\n"
        "comes with an error estimate from two coarser solutions.\n"
        "\n"
        "options for every command:\n"
        "  --help, -h                this text\n"
        "  --version                 the release of morvane-sim and its header\n"
        "  --input FILE              read options from FILE: one 'name value' per line,\n"
        "                            names without the leading dashes, '#' comments\n";
    // From here on the text is generated from the same tables that parse the arguments, so a new
    // option shows up in the help by itself. Options handled outside the tables, such as --input,
    // have to be listed by hand above.
    text += formatHelp(globalOptions(s));
    text += implicitIntegratorAvailable()
                ? "\nintegrators in this build: bdf (SUNDIALS IDA with KLU) and rk3.  Defaults:\n"
                  "collocation with the BDF, the steady state of smb solved for directly.\n"
                : "\nintegrators in this build: rk3 only; this morvane-sim was built without\n"
                  "SUNDIALS, so the BDF is not available.  Defaults: finite volumes with the\n"
                  "explicit scheme, the steady state of smb run out cycle after cycle.\n";
    text += "\noptions of column:\n" + formatHelp(columnOptions(s.column));
    text += "\noptions of smb (and of scan, for the case it spans):\n" + formatHelp(smbOptions(s.smb));
    text += "\noptions of scan:\n" + formatHelp(scanOptions(s.scan));
    text += std::string("\nMPI in this build: ") + (mpiCompiledIn() ? mpiDescription() : "not compiled in") + "\n";
    text += schemeNameList();
    text +=
        "\nexit status: 0 done, 1 the run failed (library missing or refusing its\n"
        "inputs, unstable run, files not written), 2 bad arguments, 3 a scan stopped\n"
        "before every point was run (interrupted, --stop-after; the same command\n"
        "resumes it).\n";
    return text;
}

}  // namespace morvane::sim
