// SPDX-License-Identifier: Apache-2.0
// Command-line and input-file parsing.  Every parameter of a problem is an
// option "--name value" (or "--name=value"); an input file holds the same
// names without dashes, one "name value" or "name = value" per line, with
// '#' starting a comment.
#include "options.h"

#include "cluster.h"
#include "report.h"

#include <morvane/sim/text.h>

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


// The help of --scheme: the range of codes and the name of the default, 11.
std::string schemeHelp() {
    return "limiter of SU55IF_FLXLMTRE, 0.." + std::to_string(kSchemeCount - 1) +
           " or a name (11 = " + schemeName(11) + ")";
}

// The scheme names in code order, wrapped for the help text.
std::string schemeNameList() {
    std::string text =
        "\nscheme names, codes 0.." + std::to_string(kSchemeCount - 1) + " in order:\n ";
    std::size_t width = 1;
    for (int64_t code = 0; code < kSchemeCount; ++code) {
        const std::string name = schemeName(code);
        if (width + name.size() + 1 > 78) {
            text += "\n ";
            width = 1;
        }
        text += " " + name;
        width += name.size() + 1;
    }
    return text + "\n";
}

}  // namespace

namespace {

std::string parseRealList(const std::string& text, std::vector<double>& values) {
    std::vector<double> parsed;
    for (const std::string& part : split(text, ',')) {
        double v = 0.0;
        if (std::string e = parseReal(part, v); !e.empty()) return e;
        parsed.push_back(v);
    }
    if (parsed.empty()) return "expects a comma-separated list of numbers";
    values = parsed;
    return "";
}

std::string parseScheme(const std::string& text, int64_t& code) {
    const std::string t = trim(text);
    if (const int64_t named = schemeCode(t); named >= 0) {
        code = named;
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
    std::function<std::string(const std::string&)> set;
};

using Setter = std::function<std::string(const std::string&)>;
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
        for (const std::string& n : target)
            if (n.empty()) return std::string("expects comma-separated names");
        return std::string();
    };
}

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

template <class T>
void append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

std::vector<Option> columnOptions(ColumnCase& c) {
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
             for (const std::string& part : split(v, '-')) {
                 int64_t n = 0;
                 if (std::string e = parseInteger(part, n); !e.empty())
                     return "expects four column counts like 2-2-2-2, not '" + v + "'";
                 parsed.push_back(n);
             }
             if (parsed.size() != 4) return "expects four column counts like 2-2-2-2, not '" + v + "'";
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

std::string applyOption(std::vector<Option>& table, const std::string& name, bool hasValue,
                        const std::string& value, const std::vector<std::string>& args,
                        std::size_t& i, bool& known) {
    for (Option& o : table) {
        if (o.name != name) continue;
        known = true;
        if (o.value.empty()) {
            if (hasValue) return "--" + name + " takes no value";
            return o.set("");
        }
        std::string v = value;
        if (!hasValue) {
            if (i + 1 >= args.size()) return "--" + name + " needs a value (" + o.value + ")";
            v = args[++i];
        }
        if (std::string e = o.set(v); !e.empty()) return "--" + name + " " + e;
        return "";
    }
    return "";
}

std::string readInputFile(const std::string& path, std::vector<std::string>& expanded) {
    std::ifstream in(path);
    if (!in) return "cannot read the input file '" + path + "'";
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string key, value;
        if (const auto eq = line.find('='); eq != std::string::npos) {
            key = trim(line.substr(0, eq));
            value = trim(line.substr(eq + 1));
        } else {
            const auto blank = line.find_first_of(" \t");
            key = trim(line.substr(0, blank));
            value = blank == std::string::npos ? "" : trim(line.substr(blank));
        }
        if (key.empty() || key[0] == '-')
            return path + ":" + std::to_string(number) + ": expected 'name value'";
        expanded.push_back(value.empty() ? "--" + key : "--" + key + "=" + value);
    }
    return "";
}

std::string formatHelp(const std::vector<Option>& table) {
    std::string text;
    for (const Option& o : table) {
        std::string line = "  --" + o.name + (o.value.empty() ? "" : " " + o.value);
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

}  // namespace

std::string parseArguments(int argc, const char* const* argv, Settings& settings) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseArguments(args, settings);
}

std::string parseArguments(const std::vector<std::string>& original, Settings& settings) {
    std::vector<std::string> args = original;
    std::size_t i = 0;
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        if (args[0] == "column") settings.command = Command::Column;
        else if (args[0] == "smb") settings.command = Command::Smb;
        else if (args[0] == "scan") settings.command = Command::Scan;
        else if (args[0] == "help") settings.command = Command::Help;
        else return "unknown command '" + args[0] + "' (commands: column, smb, scan, help)";
        i = 1;
    }
    if (settings.command == Command::Help) {
        settings.help = true;
        return "";
    }
    auto global = globalOptions(settings);
    auto column = columnOptions(settings.column);
    auto smb = smbOptions(settings.smb);
    auto scan = scanOptions(settings.scan);
    // A scan takes every option of smb for the case it spans.
    auto scanWithSmb = smb;
    scanWithSmb.insert(scanWithSmb.end(), scan.begin(), scan.end());
    const bool scanning = settings.command == Command::Scan;
    auto& problem = scanning ? scanWithSmb : settings.command == Command::Smb ? smb : column;
    const char* const problemName = scanning ? "scan" : settings.command == Command::Smb ? "smb" : "column";
    bool namesGiven = false, feedGiven = false;
    int inputDepth = 0;

    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            settings.help = true;
            continue;
        }
        if (a.size() < 3 || a[0] != '-' || a[1] != '-')
            return "unexpected argument '" + a + "' (options start with --; see --help)";
        std::string name = a.substr(2), value;
        bool hasValue = false;
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        if (name == "input") {
            if (!hasValue) {
                if (i + 1 >= args.size()) return "--input needs a value (FILE)";
                value = args[++i];
            }
            if (++inputDepth > 8) return "--input files include each other too deeply";
            std::vector<std::string> expanded;
            if (std::string e = readInputFile(value, expanded); !e.empty()) return e;
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, expanded.begin(),
                        expanded.end());
            continue;
        }
        bool known = false;
        const std::size_t at = i;
        std::string e = applyOption(global, name, hasValue, value, args, i, known);
        if (!known) e = applyOption(problem, name, hasValue, value, args, i, known);
        if (!known) {
            std::string owner;
            for (const auto& [label, table] : {std::pair{"column", &column}, {"smb", &smb}, {"scan", &scan}})
                for (const Option& o : *table)
                    if (o.name == name && owner.empty() && label != std::string(problemName)) owner = label;
            return "unknown option '--" + name + "' for " + problemName +
                   (owner.empty() ? std::string() : " (it belongs to " + owner + ")") + "; see --help";
        }
        if (!e.empty()) return e;
        settings.given.push_back("--" + name + (hasValue ? "=" + value : i > at ? "=" + args[i] : ""));
        if (name == "names") namesGiven = true;
        if (name == "feed") feedGiven = true;
    }

    // Components without names of their own are called A, B, C, ...
    ColumnCase& c = settings.column;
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

std::string validate(const Settings& s) {
    Status status;
    if (s.command == Command::Column) status = validate(s.column);
    else if (s.command == Command::Smb || s.command == Command::Scan) status = validate(s.smb);
    if (!status.ok()) return "--" + status.text();
    if (s.command == Command::Scan) {
        if (s.scan.threads < 0 || s.scan.threads > 4096) return "--threads must lie between 1 and 4096";
        if (s.scan.stopAfter < 0) return "--stop-after must not be negative";
    }
    return "";
}

std::string usage() {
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
