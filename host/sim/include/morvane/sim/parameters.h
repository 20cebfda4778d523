// SPDX-License-Identifier: Apache-2.0
// The parameters of the problems, one table per problem: each row names a
// parameter once (the command line's option --NAME, the Python keyword
// NAME with '_' for '-', the scan axis NAME, the line NAME of a scan's
// settings), with its unit, its help, whether it changes a scan point's
// result, and how it is read from text and written back as text.  The
// options of the command line, the axes of a scan, the fingerprint of a
// scan's settings and the keyword arguments of the Python module are all
// made from these tables.
#pragma once

#include <morvane/sim/problem.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace morvane::sim {

enum class ValueKind {
    Real,      // one number
    Integer,   // one whole number
    Reals,     // comma-separated numbers
    Names,     // comma-separated names
    Choice,    // one of a few words (a method, an isotherm, a named case)
    Switch,    // no value: given or not (set with "" to switch it on)
};

// The values a number may take (each number of a list, for a list): from
// `lower` to `upper`, either end open or closed.  Values that depend on
// other parameters (a sample interval of at most half the pulse, the
// flows that must balance) are left to validate, which also checks these.
struct Bounds {
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    bool lowerOpen = true, upperOpen = true;

    bool contains(double v) const {
        return (lowerOpen ? v > lower : v >= lower) && (upperOpen ? v < upper : v <= upper);
    }
    bool bounded() const { return std::isfinite(lower) || std::isfinite(upper); }
    // "(0, 1)", "[4, 10000]", "[0, inf)".
    std::string text() const;

    static Bounds positive() { return {0.0, std::numeric_limits<double>::infinity(), true, true}; }
    static Bounds nonNegative() { return {0.0, std::numeric_limits<double>::infinity(), false, true}; }
    static Bounds open(double a, double b) { return {a, b, true, true}; }
    static Bounds closed(double a, double b) { return {a, b, false, false}; }
};

template <class Case>
struct Parameter {
    const char* name;      // "switch-time"
    const char* value;     // placeholder in the help ("S", "K1[,K2..]"); "" for a switch
    const char* unit;      // "s", "m3/s", "" when it has none
    ValueKind kind;
    std::string help;      // one line, without the default
    bool changesResult;    // false: where and how a run goes, not what it gives
    // Reads the value from text into the case: "" or what is wrong with the
    // text ("expects a number, not 'x'").
    std::function<std::string(Case&, const std::string&)> set;
    // The value as text that set() reads back to the same value (exact
    // digits for numbers); "" for an empty list.
    std::function<std::string(const Case&)> get;
    Bounds bounds;         // of a number, or of each number of a list
};

const std::vector<Parameter<ColumnCase>>& columnParameters();
const std::vector<Parameter<SmbCase>>& smbParameters();

// The row of a name, or null.
const Parameter<ColumnCase>* columnParameter(const std::string& name);
const Parameter<SmbCase>* smbParameter(const std::string& name);

// Sets one parameter of a case by name from text: "" or what is wrong,
// beginning with the name ("unknown parameter 'x'", "length expects a
// number, not 'x'").  A named case ("case") replaces the physical
// parameters; set it first.
std::string setParameter(ColumnCase& c, const std::string& name, const std::string& value);
std::string setParameter(SmbCase& m, const std::string& name, const std::string& value);

}  // namespace morvane::sim
