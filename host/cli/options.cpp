// SPDX-License-Identifier: Apache-2.0
// Command-line and input-file parsing.  Every parameter of a problem is an
// option "--name value" (or "--name=value"); an input file holds the same
// names without dashes, one "name value" or "name = value" per line, with
// '#' starting a comment.
#include "options.h"

#include "cluster.h"
#include "report.h"

#include <morvane/sim/parameters.h>
#include <morvane/sim/text.h>

#include <morvane/morvane.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace morvane::sim {

namespace {

// The scheme names in code order, wrapped for the help text.
std::string schemeNameList() {
    // The text starts with its own newline and one blank, which is why the width below starts at
    // 1. A name is added only if it and its leading blank keep the line within 78 columns, so with
    // 70 columns used a name of 7 still fits (78) and one of 8 opens a new line.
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

// One option: its name without dashes, the placeholder of its value ("" for
// a switch), its help line, and what it sets.
struct Option {
    std::string name;
    // applyOption and formatHelp both test this for emptiness: an option with a placeholder here
    // must get a value, one without must not.
    std::string value;
    std::string help;
    // Returns an empty string when the value was accepted, otherwise the end of a sentence that
    // applyOption starts with "--name ", such as "must be positive (got -1)". A new setter has to
    // word its message to fit that.
    std::function<std::string(const std::string&)> set;
};

// The most threads a scan may be given.
constexpr int64_t kMaxThreads = 4096;

// How deeply input files may include each other (an input file holding
// --input is one level deeper than the file or command line naming it).
constexpr int kMaxInputDepth = 8;

using Setter = std::function<std::string(const std::string&)>;
// The setter holds a reference to the target, not a copy of it, so the settings object must
// outlive the option table built over it.
Setter integer(int64_t& target) {
    return [&target](const std::string& v) { return parseInteger(v, target); };
}
std::vector<Option> globalOptions(Settings& s) {
    return {
        {"out", "DIR", "folder for the CSV and SVG files (default morvane-out)",
         [&s](const std::string& v) {
             // Only the test is done on the trimmed text; the name itself is stored as it was
             // given, blanks around it included.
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

// The options of a problem: one per row of its parameter table.
template <class Case>
std::vector<Option> problemOptions(const std::vector<Parameter<Case>>& table, Case& c) {
    std::vector<Option> options;
    // The setter keeps a reference to the row of the parameter table as well as to the case, so
    // both must stay alive and in place while the options are in use. Looping by reference matters
    // here: a copy of the row made in the loop would be gone before the setter runs.
    for (const Parameter<Case>& p : table)
        options.push_back({p.name, p.value, p.help, [&c, &p](const std::string& v) { return p.set(c, v); }});
    return options;
}

std::vector<Option> columnOptions(ColumnCase& c) { return problemOptions(columnParameters(), c); }
std::vector<Option> smbOptions(SmbCase& m) { return problemOptions(smbParameters(), m); }

// The options of a scan beside those of smb, which set the case it spans.
std::vector<Option> scanOptions(ScanSettings& c) {
    // Makes the setter for a ratio that has a default elsewhere. The flag tells a value given from
    // one left alone, which the number by itself could not. It is raised before the parse; a value
    // that fails to parse ends parseArguments with an error anyway.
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
                         "that share a machine without processors of their own share it)",
         [&c](const std::string& v) {
             // 0 stands for "not given" in the settings: a value given must
             // be a count of threads.
             int64_t n = 0;
             // Parsed into a local first, so that neither a malformed number nor one out of range
             // reaches the settings.
             if (std::string e = parseInteger(v, n); !e.empty()) return e;
             if (n < 1 || n > kMaxThreads) return "must lie between 1 and " + std::to_string(kMaxThreads) + " (got " + trim(v) + ")";
             c.threads = n;
             return std::string();
         }},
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

// The options of a fit beside those of column, which set its model (and,
// after a --data, the conditions of that run).
std::vector<Option> fitOptions(Settings& s) {
    // The setter of --data does nothing because parseArguments takes that option itself, before it
    // looks in the tables, when the command is fit. The row is still needed: it supplies the help
    // text, and it lets --data given to another command be reported as belonging to fit.
    return {
        {"data", "FILE",
         "a measured run: its outlet as CSV (the host's column-outlet.csv or column-measured.csv, or "
         "time,c1,c2,... with a header); the options after it, up to the next --data, give its "
         "conditions (length, velocity, porosity, pulse, feed, ...); repeat for every run",
         [](const std::string&) { return std::string(); }},
        {"fit", "NAMES",
         "the parameters to fit, comma-separated: henry, b, henry2, b2 (every component, or one as "
         "henry:A or henry:2), dispersion or peclet, film-rate; the others stay as given",
         [&s](const std::string& v) {
             // Empty pieces are skipped, so "henry,,b" gives two names, and a second --fit adds to
             // the list instead of replacing it. Whether a name can be fitted is not checked here.
             for (const std::string& name : split(v, ','))
                 if (!trim(name).empty()) s.fit.fit.push_back(trim(name));
             return std::string();
         }},
        {"max-iterations", "N", "iterations of the least-squares solver at most (50)", integer(s.fit.maxIterations)},
        {"threads", "N", "threads for the runs' simulations (default: every processor it may use)",
         integer(s.fit.threads)},
    };
}

// The conditions of a measured run, which the options after its --data
// set; the others (the isotherm, the kinetics, the numerics) are the
// model's, shared by every run.
bool runCondition(const std::string& name) {
    // A column option missing from this list is refused after a --data, so a new parameter that
    // may differ between runs has to be added here too. Names are compared whole, without the
    // dashes.
    static const char* const kConditions[] = {"length", "velocity", "flow", "diameter", "porosity", "feed", "pulse", "end-time",
                                              "sample", "threshold", "dispersion", "peclet", "film-rate",
                                              "particle-radius", "diffusivity", "viscosity", "density"};
    for (const char* c : kConditions)
        if (name == c) return true;
    return false;
}


// The options of optimise beside those of smb, which set the case whose
// operating point it optimises.
std::vector<Option> optimiseOptions(OptimiseSettings& o) {
    return {
        {"objective", "WHAT",
         "productivity (maximise it, the default), desorbent (minimise the desorbent spent per product), or a "
         "weight W in [0, 1]: maximise W P / P0 - (1 - W) D / D0, P0 and D0 those of the start",
         [&o](const std::string& v) {
             const std::string t = trim(v);
             if (t == "productivity") o.objective = OptimiseObjective::Productivity;
             else if (t == "desorbent") o.objective = OptimiseObjective::Desorbent;
             else {
                 double w = 0.0;
                 // Written as a negated range so that NaN is refused as well: a comparison with
                 // NaN is false, and the test w < 0 || w > 1 would let it through. The parse goes
                 // to a local, so a refused weight leaves the objective as it was.
                 if (!parseReal(t, w).empty() || !(w >= 0.0 && w <= 1.0))
                     return "expects productivity, desorbent or a weight in [0, 1] (got " + t + ")";
                 o.objective = OptimiseObjective::Weighted;
                 o.weight = w;
             }
             return std::string();
         }},
        {"max-flow", "Q", "the largest flow allowed in zone I [m3/s] (the pressure limit; default none)",
         [&o](const std::string& v) {
             double q = 0.0;
             if (std::string e = parseReal(v, q); !e.empty()) return e;
             // The negated comparison catches NaN along with zero and negative flows; infinity
             // passes it and needs the second test. Having no limit is expressed by leaving the
             // option out.
             if (!(q > 0.0) || !std::isfinite(q)) return "must be positive (got " + trim(v) + ")";
             o.maxFlow = q;
             return std::string();
         }},
        {"vary-switch-time", "", "vary the switch time too (at fixed m-values every flow scales with it)",
         [&o](const std::string&) {
             o.switchTime = true;
             return std::string();
         }},
        {"max-evaluations", "N", "steady states at most, each with its derivatives (default 60)",
         [&o](const std::string& v) {
             int64_t n = 0;
             if (std::string e = parseInteger(v, n); !e.empty()) return e;
             // The range is checked on the 64-bit number, before the cast, so the conversion to
             // int cannot lose digits.
             if (n < 2 || n > 10000) return "must lie between 2 and 10000 (got " + trim(v) + ")";
             o.maxEvaluations = static_cast<int>(n);
             return std::string();
         }},
        {"max-grid-refine", "N",
         "where the purities' estimates take more than half the impurity allowed, double the grid and continue "
         "there, at most N times (default 2; 0: the grid as given)",
         [&o](const std::string& v) {
             int64_t n = 0;
             if (std::string e = parseInteger(v, n); !e.empty()) return e;
             // Zero is a valid count here, unlike for the evaluations: it keeps the grid as given.
             if (n < 0 || n > 4) return "must lie between 0 and 4 (got " + trim(v) + ")";
             o.maxGridRefine = static_cast<int>(n);
             return std::string();
         }},
    };
}

// Looks the name up in one table and applies the first match. The flag known is only ever raised
// here, so the caller must clear it first; an empty result with known still false means "not in
// this table", not success. When the value is a separate argument, i is moved onto it, and the
// caller's loop then steps past it.
std::string applyOption(std::vector<Option>& table, const std::string& name, bool hasValue,
                        const std::string& value, const std::vector<std::string>& args,
                        std::size_t& i, bool& known) {
    for (Option& o : table) {
        if (o.name != name) continue;
        known = true;
        if (o.value.empty()) {
            // A switch refuses even an empty value: "--restart=" is an error just as "--restart=1"
            // is.
            if (hasValue) return "--" + name + " takes no value";
            return o.set("");
        }
        std::string v = value;
        if (!hasValue) {
            if (i + 1 >= args.size()) return "--" + name + " needs a value (" + o.value + ")";
            // The next argument is taken as the value whatever it looks like. That is what lets a
            // negative number such as "-1" through to the setter, which then judges it.
            v = args[++i];
        }
        if (std::string e = o.set(v); !e.empty()) return "--" + name + " " + e;
        return "";
    }
    return "";
}

// Reads an input file into options "--name=value", after checking that it
// is a regular file of at most kMaxInputFileBytes: a directory, a device
// or a FIFO is refused before anything is opened, and what cannot be read
// is an error, never an empty file.
std::string readInputFile(const std::string& path, std::vector<std::string>& expanded) {
    if (std::string e = checkRegularFile(path, kMaxInputFileBytes); !e.empty()) return "--input " + e;
    std::error_code ec;
    // The overload with an error code is used so that a path which cannot be examined does not
    // throw; like a missing file, it ends in an error text.
    if (!std::filesystem::exists(path, ec)) return "cannot read the input file '" + path + "': no such file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the input file '" + path + "': " + std::strerror(errno);
    std::string content;
    content.reserve(static_cast<std::size_t>(kMaxInputFileBytes));
    char chunk[4096];
    // The last block is normally short: read() then fails but gcount() still tells how much
    // arrived. For a file of 5000 bytes the first read gives 4096 and succeeds, the second fails
    // with 904, which must still be appended. Testing the stream alone would drop that tail.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
        // It grew after the check: still refused at the limit.
        if (content.size() > kMaxInputFileBytes)
            return "--input " + path + " is more than the " + std::to_string(kMaxInputFileBytes) + " bytes allowed";
        if (in.eof()) break;
    }
    // Reaching the end sets the fail and end flags, which is normal here; only the bad flag marks
    // a real read error. Without this test a file cut short by such an error would be parsed as if
    // it were whole.
    if (in.bad()) return "cannot read the input file '" + path + "'";
    std::istringstream lines(content);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // The cut is made at the first '#' wherever it stands, so a value in an input file cannot
        // contain one. Line numbers are counted before comments and blank lines are dropped, and
        // so match what an editor shows.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        std::string key, value;
        // An '=' anywhere in the line takes precedence over a blank, and the first one splits it.
        // A value that itself holds '=' therefore needs the "name = value" form: "library = /a=b"
        // gives the name library and the value /a=b.
        if (const auto eq = line.find('='); eq != std::string::npos) {
            key = trim(line.substr(0, eq));
            value = trim(line.substr(eq + 1));
        } else {
            const auto blank = line.find_first_of(" \t");
            key = trim(line.substr(0, blank));
            // A line of a single word has no blank to split at; its empty value makes it a switch
            // below.
            value = blank == std::string::npos ? "" : trim(line.substr(blank));
        }
        // Catches a line such as "= 5", which has no name, and names written with their dashes,
        // which would otherwise end up with four of them.
        if (key.empty() || key[0] == '-')
            return path + ":" + std::to_string(number) + ": expected 'name value'";
        // Name and value are joined into one argument, so "tol 1e-5" becomes "--tol=1e-5". A
        // switch must go without the '=', because applyOption would take "--restart=" as a switch
        // given a value.
        expanded.push_back(value.empty() ? "--" + key : "--" + key + "=" + value);
    }
    return "";
}

// The same file however it is named: its canonical path where it exists.
std::string fileIdentity(const std::string& path) {
    std::error_code ec;
    // Resolves links and "." or ".." in the part of the path that exists, so that parseArguments
    // can recognise a file that includes itself under another spelling. If this fails, the path as
    // typed is the best identity there is.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

std::string formatHelp(const std::vector<Option>& table) {
    std::string text;
    for (const Option& o : table) {
        std::string line = "  --" + o.name + (o.value.empty() ? "" : " " + o.value);
        // The help text starts at column 28. A label shorter than that is padded to it, so that "
        // --out DIR", 11 characters, gets 17 blanks; one of 28 or more stands on a line of its own
        // and the help begins on the next.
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
            // A line is broken only if it already holds a word. A word too long for the 51 columns
            // left therefore stays alone on its line and runs over, instead of leaving an empty
            // line before it.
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
    // The program's own name is left out, so in the other overload index 0 is already the command
    // or the first option.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseArguments(args, settings);
}

std::string parseArguments(const std::vector<std::string>& original, Settings& settings) {
    // A working copy, because the options of an input file are inserted into the list while it is
    // being read.
    std::vector<std::string> args = original;
    std::size_t i = 0;
    // The command is recognised only as the very first argument and before any input file is read,
    // so an input file cannot choose it. If the first argument starts with a dash, the command
    // already in the settings stays and reading starts at that argument.
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        if (args[0] == "column") settings.command = Command::Column;
        else if (args[0] == "smb") settings.command = Command::Smb;
        else if (args[0] == "scan") settings.command = Command::Scan;
        else if (args[0] == "fit") settings.command = Command::Fit;
        else if (args[0] == "help") settings.command = Command::Help;
        else if (args[0] == "optimise") settings.command = Command::Optimise;
        else return "unknown command '" + args[0] + "' (commands: column, smb, scan, fit, optimise, help)";
        i = 1;
    }
    // Whatever follows the word help is not looked at, so an error there goes unreported.
    if (settings.command == Command::Help) {
        settings.help = true;
        return "";
    }
    // The setters in these tables write straight into the settings passed in. Tables are built for
    // the other commands too, since an unknown option is looked up in them to say which command it
    // belongs to.
    auto global = globalOptions(settings);
    auto column = columnOptions(settings.column);
    auto smb = smbOptions(settings.smb);
    auto scan = scanOptions(settings.scan);
    auto fit = fitOptions(settings);
    auto columnWithFit = column;
    // Copying the rows copies their setters, which still refer to the same settings. The separate
    // tables stay as they were, for the search for an option's owner.
    columnWithFit.insert(columnWithFit.end(), fit.begin(), fit.end());
    const bool fitting = settings.command == Command::Fit;
    // A scan takes every option of smb for the case it spans.
    auto scanWithSmb = smb;
    scanWithSmb.insert(scanWithSmb.end(), scan.begin(), scan.end());
    const bool scanning = settings.command == Command::Scan;
    // So does optimise.
    auto optimise = optimiseOptions(settings.optimise);
    auto optimiseWithSmb = smb;
    optimiseWithSmb.insert(optimiseWithSmb.end(), optimise.begin(), optimise.end());
    const bool optimising = settings.command == Command::Optimise;
    auto& problem = optimising ? optimiseWithSmb
                    : scanning ? scanWithSmb
                    : settings.command == Command::Smb ? smb
                    : fitting ? columnWithFit : column;
    // The conditions follow the same order as those choosing the table above; a new command has to
    // be added to both, or the messages would name the wrong one.
    const char* const problemName = optimising ? "optimise"
                                    : scanning ? "scan"
                                    : settings.command == Command::Smb ? "smb"
                                    : fitting ? "fit" : "column";
    bool namesGiven = false, feedGiven = false;
    // Where each argument came from: -1 the command line, else the input
    // file of that number in `inputs`, each with the file that named it.
    struct InputFile {
        std::string path, identity;
        // The parent is an index into the list of inputs, or -1 for the command line. Indices are
        // used because the list grows, which may move its elements.
        int parent, depth;
    };
    std::vector<InputFile> inputs;
    // Runs parallel to args: entry i tells where argument i came from. Whatever inserts into one
    // must insert as many entries at the same place in the other.
    std::vector<int> origin(args.size(), -1);

    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            // Reading goes on after a help option, so an error in a later argument is still
            // returned.
            settings.help = true;
            continue;
        }
        // A name of at least one character must follow the two dashes; "--" alone is refused, as
        // are "-x" and stray words.
        if (a.size() < 3 || a[0] != '-' || a[1] != '-')
            return "unexpected argument '" + a + "' (options start with --; see --help)";
        std::string name = a.substr(2), value;
        bool hasValue = false;
        // Split at the first '=', so the value may contain others, as a path can.
        if (const auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        if (name == "input") {
            // Read before the index may move on to the value, so that it is the origin of the
            // option itself.
            const int from = origin[i];
            if (!hasValue) {
                if (i + 1 >= args.size()) return "--input needs a value (FILE)";
                value = args[++i];
            }
            // A file named on the command line has depth 1, one named inside it depth 2, and so
            // on; depth 8 is still accepted and 9 is refused.
            const int depth = from < 0 ? 1 : inputs[static_cast<std::size_t>(from)].depth + 1;
            const std::string identity = fileIdentity(value);
            std::string chain = value;
            // Climbs from the file holding this option up to the command line, building a text
            // such as "a -> b -> a" on the way. Only the files enclosing this one are compared, so
            // including the same file twice side by side is allowed, while a loop is caught before
            // the file is read again.
            for (int f = from; f >= 0; f = inputs[static_cast<std::size_t>(f)].parent) {
                const InputFile& outer = inputs[static_cast<std::size_t>(f)];
                chain = outer.path + " -> " + chain;
                if (outer.identity == identity) return "--input " + value + " includes itself (" + chain + ")";
            }
            if (depth > kMaxInputDepth)
                return "--input files include each other too deeply (more than " + std::to_string(kMaxInputDepth) +
                       " levels: " + chain + ")";
            std::vector<std::string> expanded;
            if (std::string e = readInputFile(value, expanded); !e.empty()) return e;
            inputs.push_back({value, identity, from, depth});
            // The place just after the option, or after its separate value, so a file's options
            // are applied where it was named, before whatever follows. In "--input f --restart"
            // the index stands on f, 1; two options from f go to places 2 and 3, and --restart
            // moves from 2 to 4.
            const auto at = static_cast<std::ptrdiff_t>(i) + 1;
            // The insertion may move the strings, after which the reference a is no longer valid.
            // The name and the value are copies, and the loop continues right after without
            // touching a.
            args.insert(args.begin() + at, expanded.begin(), expanded.end());
            origin.insert(origin.begin() + at, expanded.size(), static_cast<int>(inputs.size()) - 1);
            continue;
        }
        // For a fit, the place of a column option decides its meaning: before the first --data it
        // falls through to the tables and sets the shared model, after one it belongs to that run.
        // Options that are not column parameters, such as --out, take the ordinary way wherever
        // they stand.
        if (fitting && (name == "data" || (!settings.fitData.empty() && columnParameter(name)))) {
            // A run of the fit, and the conditions that follow it.
            if (!hasValue) {
                const Parameter<ColumnCase>* p = columnParameter(name);
                // The conditions of a run are kept as "--name=value" texts, a form that a switch
                // does not have.
                if (p && p->kind == ValueKind::Switch) return "--" + name + " is not a condition of a run";
                if (i + 1 >= args.size()) return "--" + name + " needs a value";
                value = args[++i];
            }
            if (name == "data") {
                if (trim(value).empty()) return "--data expects a file name";
                settings.fitData.push_back({value, {}});
            } else if (!runCondition(name)) {
                return "--" + name + " belongs to the model shared by every run: give it before the first --data";
            } else {
                // The value is tried on a throwaway case, so a bad one is reported at once while
                // the shared model stays untouched. What the run keeps is the text, attached to
                // the latest --data.
                ColumnCase scratch;
                if (std::string e = columnParameter(name)->set(scratch, value); !e.empty()) return "--" + name + " " + e;
                settings.fitData.back().options.push_back("--" + name + "=" + value);
            }
            // Conditions of runs are recorded along with the other options, so the checks after
            // the loop see them too.
            settings.given.push_back("--" + name + "=" + value);
            continue;
        }
        bool known = false;
        // Compared with i further down to tell whether applyOption took the next argument as the
        // value.
        const std::size_t at = i;
        std::string e = applyOption(global, name, hasValue, value, args, i, known);
        // The options common to the commands come first, and the command's own table is asked only
        // if the name was not found there.
        if (!known) e = applyOption(problem, name, hasValue, value, args, i, known);
        if (!known) {
            // Only helps the message: "column --restart" is answered with "unknown option
            // '--restart' for column (it belongs to scan)". The first table holding the name is
            // reported, and the label is compared as a string because comparing two character
            // pointers would compare addresses.
            std::string owner;
            for (const auto& [label, table] :
                 {std::pair{"column", &column}, {"smb", &smb}, {"scan", &scan}, {"fit", &fit},
                  {"optimise", &optimise}})
                for (const Option& o : *table)
                    if (o.name == name && owner.empty() && label != std::string(problemName)) owner = label;
            return "unknown option '--" + name + "' for " + problemName +
                   (owner.empty() ? std::string() : " (it belongs to " + owner + ")") + "; see --help";
        }
        if (!e.empty()) return e;
        // Both spellings are recorded alike: "--tol 1e-5" and "--tol=1e-5" become "--tol=1e-5",
        // and a switch is recorded bare. The checks below and pointOptions rely on that single
        // form. An --input is not recorded itself; the options read from it are.
        settings.given.push_back("--" + name + (hasValue ? "=" + value : i > at ? "=" + args[i] : ""));
        if (name == "names") namesGiven = true;
        if (name == "feed") feedGiven = true;
    }

    // Both set the dispersion: one of them, not both.
    bool dispersion = false, peclet = false;
    for (const std::string& g : settings.given) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The '=' belongs to the prefix and keeps a longer name that begins the same from
        // matching.
        dispersion = dispersion || g.rfind("--dispersion=", 0) == 0;
        peclet = peclet || g.rfind("--peclet=", 0) == 0;
    }
    if (dispersion && peclet) return "--peclet and --dispersion both set the dispersion: give one of them";
    // Where no numerics are given, the figures meet the default tolerance;
    // numerics given run as they are, unless a tolerance is given too.
    static const char* const kNumerics[] = {"tol", "cells", "points", "elements", "collocation", "rtol",
                                            "atol", "cfl", "sample", "no-estimate", "newton-tol", "css-tol",
                                            "cycles"};
    bool numerics = false;
    for (const std::string& g : settings.given)
        for (const char* n : kNumerics)
            numerics = numerics || g.rfind("--" + std::string(n) + "=", 0) == 0 || g == "--" + std::string(n);
    if (!numerics) {
        // Set for both cases whatever the command is; only the column's tolerance depends on
        // whether a fit is run.
        settings.column.accuracy.tolerance = fitting ? kDefaultFitTolerance : kDefaultTolerance;
        settings.smb.accuracy.tolerance = kDefaultTolerance;
    }
    if (fitting) {
        // Henry coefficients and Langmuir b given are where the fit starts;
        // those not given come from the data.
        for (const std::string& g : settings.given) {
            // With the '=' in the prefix, --henry2 does not count as --henry, nor --b2 as --b.
            if (g.rfind("--henry=", 0) == 0) settings.fit.startHenryFromData = false;
            if (g.rfind("--b=", 0) == 0) settings.fit.startAffinityFromData = false;
        }
        // Henry coefficients not given stand for the count of components
        // that the names or the data give.
    }
    // Has to wait until the loop is done: names and feed may come in any order and from input
    // files, and whether they were given is known only now.
    completeColumnCase(settings.column, namesGiven, feedGiven);
    // optimise: a tolerance given is that of its check run, ten times
    // tighter; its iterations run the numerics as given.
    if (optimising)
        for (const std::string& g : settings.given)
            if (g.rfind("--tol=", 0) == 0) settings.optimise.checkTolerance = settings.smb.accuracy.tolerance / 10.0;
    return "";
}

std::vector<std::string> pointOptions(const Settings& s) {
    // The command line's own options that leave the points alone.
    static const char* const kRunOptions[] = {"out", "library", "no-progress", "threads", "stop-after", "restart",
                                              "mpi"};
    // Keeps the order in which the options were given and drops those that cannot change a point's
    // result.
    std::vector<std::string> kept;
    for (const std::string& g : s.given) {
        // The name lies between the two dashes and the '='. For "--tol=1e-5" the '=' is at 5, so 3
        // characters are taken from position 2; a switch has no '=' and gives the rest of the
        // string.
        const std::string name = g.substr(2, g.find('=') == std::string::npos ? std::string::npos : g.find('=') - 2);
        bool alone = false;
        // For an option of smb its own table says whether it matters. The list above covers the
        // options that are not in that table, so a new scan or global option without influence on
        // the points must be added there.
        if (const Parameter<SmbCase>* p = smbParameter(name)) alone = !p->changesResult;
        for (const char* run : kRunOptions) alone = alone || name == run;
        if (!alone) kept.push_back(g);
    }
    return kept;
}

std::string validate(const Settings& s) {
    // For a fit, and for help, no case is checked and the status stays as constructed. The calls
    // below go to the overloads for a case, not back to this function.
    Status status;
    // A fit's model and runs are checked with its data (the fit command).
    if (s.command == Command::Column) status = validate(s.column);
    else if (s.command == Command::Smb || s.command == Command::Scan || s.command == Command::Optimise)
        status = validate(s.smb);
    // Only the dashes are put in front, so the status text has to begin with the name of the
    // option at fault.
    if (!status.ok()) return "--" + status.text();
    if (s.command == Command::Scan) {
        // Zero is let through because it stands for "not given"; the setter of --threads has
        // already refused it as a value typed by the user.
        if (s.scan.threads < 0 || s.scan.threads > kMaxThreads)
            return "--threads must lie between 1 and " + std::to_string(kMaxThreads);
        if (s.scan.stopAfter < 0) return "--stop-after must not be negative";
    }
    return "";
}

std::string usage() {
    // A default-constructed object that exists only so the option tables can be built for their
    // texts; none of the setters is called here.
    Settings s;
    std::string text =
        "usage: morvane-sim [column|smb|scan|fit|optimise|help] [options]\n"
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
        "  fit      isotherm and column parameters from measured chromatograms:\n"
        "           one or more runs (--data FILE, each followed by its conditions),\n"
        "           fitted by weighted least squares (Ceres Solver) with standard\n"
        "           errors, correlations and each run's fit drawn\n"
        "  optimise the smb case's operating point: m1..m4 (and with --vary-switch-time\n"
        "           the switch time) of the highest productivity, or the least desorbent,\n"
        "           with both purities at the target less their errors, by IPOPT on the\n"
        "           steady state's derivatives from equilibrium theory's vertex w; the\n"
        "           optimum checked with tighter numerics; optimise-iterations.csv\n"
        "  help     this text\n"
        "\n"
        "Every column is discretised by finite volumes (the limited upwind derivative\n"
        "SU55IF_FLXLMTRE) or by orthogonal collocation on finite elements (the matrices\n"
        "of SU55IF_COL_MAT), and integrated in time by the BDF of SUNDIALS (IDA, sparse\n"
        "direct solver KLU) or by the explicit SSP Runge-Kutta scheme.  Every figure\n"
        "comes with an error estimate from two coarser solutions; where no numerics\n"
        "are given, the host refines them until every estimate meets the tolerance\n"
        "1e-4 (--tol).\n"
        "\n"
        "options for every command:\n"
        "  --help, -h                this text\n"
        "  --version                 the release of morvane-sim and its header\n"
        "  --input FILE              read options from FILE: one 'name value' per line,\n"
        "                            names without the leading dashes, '#' comments\n";
    text += formatHelp(globalOptions(s));
    // The integrators and the defaults described depend on how the program was built, so they are
    // asked for at run time, as are the solver, MPI and the optimiser below.
    text += implicitIntegratorAvailable()
                ? "\nintegrators in this build: bdf (SUNDIALS IDA with KLU) and rk3.  Defaults:\n"
                  "collocation with the BDF, the steady state of smb solved for directly.\n"
                : "\nintegrators in this build: rk3 only; this morvane-sim was built without\n"
                  "SUNDIALS, so the BDF is not available.  Defaults: finite volumes with the\n"
                  "explicit scheme, the steady state of smb run out cycle after cycle.\n";
    text += "\noptions of column:\n" + formatHelp(columnOptions(s.column));
    text += "\noptions of smb (and of scan, for the case it spans):\n" + formatHelp(smbOptions(s.smb));
    text += "\noptions of scan:\n" + formatHelp(scanOptions(s.scan));
    text += "\noptions of fit (beside those of column, which set the model shared by every\n"
            "run; after a --data, length, velocity or flow and diameter, porosity, feed,\n"
            "pulse, end-time, sample, threshold, dispersion, peclet, film-rate and the film\n"
            "correlation's properties set the conditions of that run; where no numerics\n"
            "are given, each run is simulated on the grid that refines it to the\n"
            "tolerance 1e-3):\n" +
            formatHelp(fitOptions(s));
    text += std::string("least-squares solver in this build: ") +
            (fitAvailable() ? "Ceres Solver" : "none (fit needs Ceres Solver)") + "\n";
    text += "\noptions of optimise (beside those of smb):\n" + formatHelp(optimiseOptions(s.optimise));
    // The description is asked for only where MPI is compiled in; the optimiser's line below does
    // the same.
    text += std::string("\nMPI in this build: ") + (mpiCompiledIn() ? mpiDescription() : "not compiled in") + "\n";
    text += std::string("optimiser in this build: ") +
            (optimiserAvailable() ? optimiserDescription() : "none (IPOPT, coinor-libipopt-dev, not compiled in)") + "\n";
    text += schemeNameList();
    text +=
        "\nexit status: 0 done, 1 the run failed (library missing or refusing its\n"
        "inputs, unstable run, files not written), 2 bad arguments, 3 a scan stopped\n"
        "before every point was run (interrupted, --stop-after; the same command\n"
        "resumes it); optimise ends with 1 too where the purity target cannot be met,\n"
        "where the check run misses it, and where the build has no IPOPT.\n";
    return text;
}

}  // namespace morvane::sim
