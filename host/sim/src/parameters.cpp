// SPDX-License-Identifier: Apache-2.0
// The parameter tables of the column and of the simulated moving bed.  A
// row is made from the parameter's place in the case (an accessor) by one
// of the makers below, which give it the reading and the writing of its
// kind; the order of the rows is the order of the command line's help.
#include <morvane/sim/parameters.h>

#include <morvane/sim/text.h>

#include <cstdio>
#include <utility>

namespace morvane::sim {

namespace {

// Lists as text: numbers with exact digits, names as they stand.
std::string joined(const std::vector<double>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + exact(v[i]);
    return s;
}
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + v[i];
    return s;
}

// The text with control characters shown as \xNN, for a message.
std::string printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned>(c));
            out += code;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string parseReals(const std::string& text, std::vector<double>& values) {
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

// What keeps a component's name out of the files: a control character
// (a line break splits a CSV row) or a double quote (it opens a quoted
// field in the CSV header).  Names reach the SVG files escaped.
std::string nameProblem(const std::string& name) {
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            return "expects names without control characters (line breaks, tabs), not '" + printable(name) + "'";
        if (c == '"') return "expects names without double quotes, not '" + name + "'";
    }
    return "";
}

// A word of a small set: the names in the order of the values.
template <class E>
struct Word {
    const char* name;
    E value;
};

template <class Case>
class Rows {
public:
    using Row = Parameter<Case>;

    // The bounds of the row added last.
    void bound(Bounds b) { rows.back().bounds = b; }

    template <class Get>
    void real(const char* name, const char* value, const char* unit, std::string help, Get at,
              bool changes = true) {
        add(name, value, unit, ValueKind::Real, std::move(help), changes,
            [at](Case& c, const std::string& v) { return parseReal(v, at(c)); },
            [at](const Case& c) { return exact(at(const_cast<Case&>(c))); });
    }
    template <class Get>
    void integer(const char* name, const char* value, std::string help, Get at) {
        add(name, value, "", ValueKind::Integer, std::move(help), true,
            [at](Case& c, const std::string& v) { return parseInteger(v, at(c)); },
            [at](const Case& c) { return std::to_string(at(const_cast<Case&>(c))); });
    }
    template <class Get>
    void reals(const char* name, const char* value, const char* unit, std::string help, Get at) {
        add(name, value, unit, ValueKind::Reals, std::move(help), true,
            [at](Case& c, const std::string& v) { return parseReals(v, at(c)); },
            [at](const Case& c) { return joined(at(const_cast<Case&>(c))); });
    }
    template <class Get>
    void names(const char* name, const char* value, std::string help, Get at) {
        add(name, value, "", ValueKind::Names, std::move(help), true,
            [at](Case& c, const std::string& v) {
                std::vector<std::string> parts = split(v, ',');
                for (const std::string& n : parts) {
                    if (n.empty()) return std::string("expects comma-separated names");
                    if (std::string e = nameProblem(n); !e.empty()) return e;
                }
                at(c) = parts;
                return std::string();
            },
            [at](const Case& c) { return joined(at(const_cast<Case&>(c))); });
    }
    // One of `words`; the refusal lists them ("expects fv or collocation").
    template <class E, std::size_t N, class Get>
    void choice(const char* name, const char* value, std::string help, const Word<E> (&words)[N], Get at) {
        std::vector<Word<E>> w(words, words + N);
        std::string list;
        for (std::size_t i = 0; i < N; ++i)
            list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i].name;
        add(name, value, "", ValueKind::Choice, std::move(help), true,
            [w, list, at](Case& c, const std::string& v) {
                const std::string t = trim(v);
                for (const Word<E>& word : w)
                    if (t == word.name) {
                        at(c) = word.value;
                        return std::string();
                    }
                return "expects " + list + ", not '" + v + "'";
            },
            [w, at](const Case& c) {
                for (const Word<E>& word : w)
                    if (at(const_cast<Case&>(c)) == word.value) return std::string(word.name);
                return std::string();
            });
    }
    void add(const char* name, const char* value, const char* unit, ValueKind kind, std::string help,
             bool changes, std::function<std::string(Case&, const std::string&)> set,
             std::function<std::string(const Case&)> get) {
        rows.push_back(Row{name, value, unit, kind, std::move(help), changes, std::move(set), std::move(get), Bounds{}});
    }

    std::vector<Row> rows;
};

constexpr Word<KineticsKind> kModels[] = {{"edm", KineticsKind::Equilibrium},
                                          {"ldf", KineticsKind::LinearDrivingForce}};
#define MORVANE_SIM_ISOTHERM_WORD(kind, word) {word, IsothermKind::kind},
constexpr Word<IsothermKind> kIsotherms[] = {MORVANE_SIM_ISOTHERMS(MORVANE_SIM_ISOTHERM_WORD)};
#undef MORVANE_SIM_ISOTHERM_WORD
#define MORVANE_SIM_METHOD_WORD(kind, word, name) {word, Method::kind},
constexpr Word<Method> kMethods[] = {MORVANE_SIM_METHODS(MORVANE_SIM_METHOD_WORD)};
#undef MORVANE_SIM_METHOD_WORD
constexpr Word<IntegratorKind> kIntegrators[] = {{"bdf", IntegratorKind::Bdf}, {"rk3", IntegratorKind::SspRk3}};
constexpr Word<SteadyMethod> kSteady[] = {{"direct", SteadyMethod::Direct}, {"transient", SteadyMethod::Transient}};

// The help of the scheme: the range of codes and the name of the default, 11.
std::string schemeHelp() {
    return "limiter of SU55IF_FLXLMTRE, 0.." + std::to_string(kSchemeCount - 1) + " or a name (11 = " +
           schemeName(11) + ")";
}

// The isotherm beside the Henry coefficients, of either problem.
template <class Case>
void isothermRows(Rows<Case>& r) {
    r.choice("isotherm", "linear|langmuir|bilangmuir",
             "linear (default), competitive Langmuir q_k = H_k c_k / (1 + sum_j b_j c_j) with H_k "
             "from --henry, or bi-Langmuir, that plus a second site H'_k c_k / (1 + sum_j b'_j c_j)",
             kIsotherms, [](Case& c) -> IsothermKind& { return c.isotherm.kind; });
    r.reals("b", "B1[,B2..]", "m3/mol",
            "langmuir, bilangmuir: the coefficients b_k of the first site [m3/mol], one per component",
            [](Case& c) -> std::vector<double>& { return c.isotherm.affinity; });
    r.bound(Bounds::nonNegative());
    r.reals("henry2", "H1[,H2..]", "", "bilangmuir: the slopes H'_k of the second site",
            [](Case& c) -> std::vector<double>& { return c.isotherm.henry2; });
    r.bound(Bounds::nonNegative());
    r.reals("b2", "B1[,B2..]", "m3/mol", "bilangmuir: the coefficients b'_k of the second site [m3/mol]",
            [](Case& c) -> std::vector<double>& { return c.isotherm.affinity2; });
    r.bound(Bounds::nonNegative());
}

// The film coefficient of PFILMMTC: particle and fluid.
template <class Case>
void filmRows(Rows<Case>& r) {
    r.real("particle-radius", "M", "m", "ldf: particle radius [m] (25e-6)",
           [](Case& c) -> double& { return c.particleRadius; });
    r.bound(Bounds::positive());
    r.real("diffusivity", "M2/S", "m2/s", "ldf: molecular diffusivity [m2/s] (1e-9)",
           [](Case& c) -> double& { return c.diffusivity; });
    r.bound(Bounds::positive());
    r.real("viscosity", "PA.S", "Pa s", "ldf: fluid viscosity [Pa s] (1e-3)",
           [](Case& c) -> double& { return c.viscosity; });
    r.bound(Bounds::positive());
    r.real("density", "KG/M3", "kg/m3", "ldf: fluid density [kg/m3] (1000)", [](Case& c) -> double& { return c.density; });
    r.bound(Bounds::positive());
}

// The numerics of either problem; `d` fills in the defaults of the problem
// in the help texts, `maxCells` bounds the cells of one of its columns.
template <class Case>
void numericsRows(Rows<Case>& r, const Numerics& d, int64_t maxCells) {
    using N = Numerics;
    auto numerics = [](auto member) { return [member](Case& c) -> auto& { return c.numerics.*member; }; };
    r.choice("method", "fv|collocation",
             std::string("finite volumes (fv) or orthogonal collocation on finite elements (") +
                 (d.method == Method::Collocation ? "collocation, default" : "collocation; default fv") + ")",
             kMethods, numerics(&N::method));
    r.integer("cells", "N", "finite volumes: cells per column (" + std::to_string(d.cells) + ")",
              numerics(&N::cells));
    r.bound(Bounds::closed(4, static_cast<double>(maxCells)));
    r.add("scheme", "CODE", "", ValueKind::Choice, "finite volumes: " + schemeHelp(), true,
          [](Case& c, const std::string& v) {
              const std::string t = trim(v);
              if (const int64_t named = schemeCode(t); named >= 0) {
                  c.numerics.scheme = named;
                  return std::string();
              }
              int64_t code = 0;
              if (!parseInteger(t, code).empty())
                  return "expects a scheme code 0.." + std::to_string(kSchemeCount - 1) +
                         " or one of its names (see --help), not '" + v + "'";
              c.numerics.scheme = code;
              return std::string();
          },
          [](const Case& c) { return std::to_string(c.numerics.scheme); });
    r.bound(Bounds::closed(0, static_cast<double>(kSchemeCount - 1)));
    r.integer("points", "N",
              "collocation: points per element, ends included, 3..16 (" + std::to_string(d.points) + ")",
              numerics(&N::points));
    r.bound(Bounds::closed(3, 16));
    r.integer("elements", "E", "collocation: elements per column (" + std::to_string(d.elements) + ")",
              numerics(&N::elements));
    r.bound(Bounds::closed(1, 2000));
    // An alias of two others: it leaves no value of its own.
    r.add("collocation", "N", "", ValueKind::Integer, "the same as --method collocation --points N", true,
          [](Case& c, const std::string& v) {
              c.numerics.method = Method::Collocation;
              return parseInteger(v, c.numerics.points);
          },
          [](const Case& c) {
              return c.numerics.method == Method::Collocation ? std::to_string(c.numerics.points) : std::string();
          });
    const std::string bdf = implicitIntegratorAvailable() ? "" : " (not in this build)";
    r.choice("integrator", "bdf|rk3",
             "BDF of SUNDIALS with a sparse direct solver" + bdf +
                 ", or the explicit three-stage SSP Runge-Kutta scheme (default " +
                 (d.integrator == IntegratorKind::Bdf ? "bdf" : "rk3") + ")",
             kIntegrators, numerics(&N::integrator));
    r.real("rtol", "TOL", "", "bdf: relative tolerance of each step (" + fmt("%g", d.relativeTolerance) + ")",
           numerics(&N::relativeTolerance));
    r.bound(Bounds::closed(1e-14, 1e-2));
    r.real("atol", "TOL", "",
           "bdf: absolute tolerance, as a fraction of the feed concentration (" + fmt("%g", d.absoluteTolerance) +
               ")",
           numerics(&N::absoluteTolerance));
    r.bound(Bounds::closed(1e-16, 1e-2));
    r.real("cfl", "C", "", "rk3: fraction of the stable step taken, in (0, 1] (" + fmt("%g", d.cfl) + ")",
           numerics(&N::cfl));
    r.bound({0.0, 1.0, true, false});
    r.add("no-estimate", "", "", ValueKind::Switch,
          "skip the second, coarser solution that gives the error estimates", true,
          [](Case& c, const std::string&) {
              c.numerics.estimate = false;
              return std::string();
          },
          [](const Case& c) { return c.numerics.estimate ? std::string() : std::string("yes"); });
}

// Accuracy on request: the tolerance and the budget of its refinements.
template <class Case>
void accuracyRows(Rows<Case>& r) {
    auto accuracy = [](auto member) { return [member](Case& c) -> auto& { return c.accuracy.*member; }; };
    r.real("tol", "TOL", "",
           "the accuracy every figure reported must meet: its estimated error at most TOL times the "
           "highest peak (concentrations) or the time itself (times), or TOL percentage points "
           "(purities, recoveries, shares); the numerics above are refined until it does (default " +
               fmt("%g", kDefaultTolerance) + " where no numerics are given; 0: the numerics as given, once)",
           accuracy(&Accuracy::tolerance));
    r.bound(Bounds::closed(0.0, 0.1));
    r.integer("max-refine", "N", "with a tolerance: refinements at most (8)", accuracy(&Accuracy::maxRefine));
    r.bound(Bounds::closed(0, 20));
    r.real("max-seconds", "S", "s", "with a tolerance: wall-clock bound of all the solutions [s] (600)",
           accuracy(&Accuracy::maxSeconds));
    r.bound(Bounds::positive());
}

// The dispersion given as a coefficient: it ends the Peclet number of a
// named case or an earlier option (the later option holds).
template <class Case>
void dispersionRow(Rows<Case>& r, const char* help) {
    r.add("dispersion", "M2/S", "m2/s", ValueKind::Real, help, true,
          [](Case& c, const std::string& v) {
              std::string e = parseReal(v, c.dispersion);
              if (e.empty()) c.peclet = 0.0;
              return e;
          },
          [](const Case& c) { return exact(c.dispersion); });
    r.bound(Bounds::nonNegative());
}

template <class Case>
void modelRow(Rows<Case>& r) {
    r.choice("model", "edm|ldf",
             "equilibrium-dispersive (edm, default) or linear driving force with film resistance (ldf)", kModels,
             [](Case& c) -> KineticsKind& { return c.kinetics; });
}

std::vector<Parameter<ColumnCase>> makeColumnRows() {
    using C = ColumnCase;
    Rows<C> r;
    r.add("case", "NAME", "", ValueKind::Choice,
          "two-component (the default: two components, linear isotherms) or langmuir-shock (one "
          "component with a Langmuir isotherm, whose ideal shock is known); later options change it",
          true, [](C& c, const std::string& v) { return applyColumnCase(trim(v), c); },
          [](const C&) { return std::string(); });
    modelRow(r);
    r.real("length", "M", "m", "column length [m] (0.25)", [](C& c) -> double& { return c.length; });
    r.bound(Bounds::positive());
    r.real("velocity", "M/S", "m/s", "interstitial velocity [m/s] (1e-3)", [](C& c) -> double& { return c.velocity; });
    r.bound(Bounds::positive());
    r.real("flow", "Q", "m3/s",
           "volumetric flow [m3/s], which sets the velocity instead, u = Q / (eps pi d^2 / 4) (0: --velocity)",
           [](C& c) -> double& { return c.flow; });
    r.bound(Bounds::nonNegative());
    r.real("diameter", "M", "m", "column diameter [m], for --flow (4.6e-3)", [](C& c) -> double& { return c.diameter; });
    r.bound(Bounds::positive());
    r.real("porosity", "EPS", "", "bed porosity, in (0, 1) (0.4)", [](C& c) -> double& { return c.porosity; });
    r.bound(Bounds::open(0, 1));
    r.reals("henry", "K1[,K2..]", "",
            "Henry coefficients, one per component (0.5,0.8); the slopes H_k of the first site of a "
            "Langmuir isotherm",
            [](C& c) -> std::vector<double>& { return c.henry; });
    r.bound(Bounds::nonNegative());
    r.reals("feed", "C1[,C2..]", "mol/m3", "feed concentrations during the pulse [mol/m3] (1,1)",
            [](C& c) -> std::vector<double>& { return c.feed; });
    r.bound(Bounds::nonNegative());
    r.names("names", "N1[,N2..]", "component names (A,B)", [](C& c) -> std::vector<std::string>& { return c.names; });
    dispersionRow(r, "axial dispersion coefficient [m2/s] (1e-7)");
    r.real("peclet", "PE", "", "the dispersion from a Peclet number instead, D = u L / Pe (0: --dispersion)",
           [](C& c) -> double& { return c.peclet; });
    r.bound(Bounds::nonNegative());
    r.real("pulse", "S", "s", "length of the rectangular feed pulse [s] (20)", [](C& c) -> double& { return c.pulse; });
    r.bound(Bounds::positive());
    r.real("end-time", "S", "s", "simulated time [s] (0: until every peak has left)",
           [](C& c) -> double& { return c.endTime; });
    r.bound(Bounds::nonNegative());
    r.real("sample", "S", "s", "bdf: time between two samples of the outlet [s] (0.5)",
           [](C& c) -> double& { return c.sampleInterval; });
    r.bound(Bounds::positive());
    r.real("threshold", "C", "mol/m3", "concentration that opens a peak window [mol/m3] (1 % of the feed)",
           [](C& c) -> double& { return c.threshold; });
    r.bound(Bounds::nonNegative());
    r.real("noise", "SIGMA", "",
           "also write the outlet as measured, with normal noise of SIGMA times each component's highest "
           "value (column-measured.csv; 0: none)",
           [](C& c) -> double& { return c.noise; });
    r.bound(Bounds::closed(0, 1));
    r.add("seed", "N", "", ValueKind::Integer, "seed of the noise (1)", true,
          [](C& c, const std::string& v) { return parseInteger(v, c.seed); },
          [](const C& c) { return std::to_string(c.seed); });
    r.reals("film-rate", "KF1[,KF2..]", "1/s",
            "ldf: film rate kf a [1/s], one for every component or one each, fluid side (default: "
            "PFILMMTC at the velocity, a = 3 / rp)",
            [](C& c) -> std::vector<double>& { return c.filmRate; });
    r.bound(Bounds::positive());
    isothermRows(r);
    filmRows(r);
    numericsRows(r, ColumnCase::defaultColumnNumerics(), 100000);
    accuracyRows(r);
    return std::move(r.rows);
}

std::vector<Parameter<SmbCase>> makeSmbRows() {
    using M = SmbCase;
    Rows<M> r;
    std::string cases;
    for (const std::string& n : smbCaseNames()) cases += (cases.empty() ? "" : ", ") + n;
    r.add("case", "NAME", "", ValueKind::Choice,
          "a published separation, its bed, isotherm and operating point (" + cases +
              "; default glucose-fructose); later options change it",
          true, [](M& m, const std::string& v) { return applySmbCase(trim(v), m); },
          [](const M&) { return std::string(); });
    modelRow(r);
    r.add("layout", "I-II-III-IV", "", ValueKind::Integer, "columns per zone (2-2-2-2)", true,
          [](M& m, const std::string& v) {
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
          },
          [](const M& m) {
              std::string s;
              for (std::size_t i = 0; i < m.layout.size(); ++i) s += (i ? "-" : "") + std::to_string(m.layout[i]);
              return s;
          });
    r.bound(Bounds::nonNegative());
    r.real("length", "M", "m", "column length [m] (0.536)", [](M& m) -> double& { return m.length; });
    r.bound(Bounds::positive());
    r.real("diameter", "M", "m", "column diameter [m] (0.026)", [](M& m) -> double& { return m.diameter; });
    r.bound(Bounds::positive());
    r.real("porosity", "EPS", "", "bed porosity, in (0, 1) (0.38)", [](M& m) -> double& { return m.porosity; });
    r.bound(Bounds::open(0, 1));
    dispersionRow(r, "axial dispersion coefficient [m2/s] (3.81e-6)");
    r.real("peclet", "PE", "",
           "the dispersion of each zone from its velocity instead, D_j = u_j L / Pe, the same Peclet "
           "number in every column (0: --dispersion)",
           [](M& m) -> double& { return m.peclet; });
    r.bound(Bounds::nonNegative());
    r.reals("henry", "KA,KB", "",
            "Henry coefficients, extract component first (0.54,0.28); the slopes H_k of the first site "
            "of a Langmuir isotherm",
            [](M& m) -> std::vector<double>& { return m.henry; });
    r.bound(Bounds::nonNegative());
    r.reals("feed", "CA,CB", "mol/m3", "feed concentrations [mol/m3] (2780,2780)",
            [](M& m) -> std::vector<double>& { return m.feed; });
    r.bound(Bounds::nonNegative());
    r.names("names", "A,B", "component names (fructose,glucose)", [](M& m) -> std::vector<std::string>& { return m.names; });
    r.real("switch-time", "S", "s", "time between two port switches [s] (1552)",
           [](M& m) -> double& { return m.switchTime; });
    r.bound(Bounds::positive());
    r.real("q1", "M3/S", "m3/s", "zone I flow [m3/s] (1.395e-7)", [](M& m) -> double& { return m.flowZone1; });
    r.bound(Bounds::positive());
    r.real("qfeed", "M3/S", "m3/s", "feed flow [m3/s] (2.00e-8)", [](M& m) -> double& { return m.flowFeed; });
    r.bound(Bounds::positive());
    r.real("qraffinate", "M3/S", "m3/s", "raffinate flow [m3/s] (2.66e-8)",
           [](M& m) -> double& { return m.flowRaffinate; });
    r.bound(Bounds::positive());
    r.real("qdesorbent", "M3/S", "m3/s", "desorbent flow [m3/s] (4.14e-8)",
           [](M& m) -> double& { return m.flowDesorbent; });
    r.bound(Bounds::positive());
    r.real("qextract", "M3/S", "m3/s", "extract flow [m3/s] (3.48e-8)", [](M& m) -> double& { return m.flowExtract; });
    r.bound(Bounds::positive());
    r.reals("m", "M1,M2,M3,M4", "", "operating point as flow-rate ratios; sets all flows",
            [](M& m) -> std::vector<double>& { return m.mValues; });
    r.choice("steady", "direct|transient",
             std::string("cyclic steady state solved for directly (direct) or run out cycle after cycle from "
                         "an empty bed (transient); default ") +
                 (SmbCase::defaultSteady() == SteadyMethod::Direct ? "direct" : "transient"),
             kSteady, [](M& m) -> SteadyMethod& { return m.steady; });
    r.real("newton-tol", "TOL", "",
           "direct: largest change of the profile over one switch interval (turned by a column) at the "
           "steady state, relative to the feed (1e-6)",
           [](M& m) -> double& { return m.newtonTolerance; });
    r.bound(Bounds::positive());
    r.integer("max-cycles", "N", "transient: give up on cyclic steady state after N cycles (200)",
              [](M& m) -> int64_t& { return m.maxCycles; });
    r.bound(Bounds::closed(1, 100000));
    r.add("cycles", "N", "", ValueKind::Integer, "run exactly N cycles from the empty bed, steady or not (transient)",
          true,
          [](M& m, const std::string& v) {
              m.steady = SteadyMethod::Transient;
              return parseInteger(v, m.cycles);
          },
          [](const M& m) { return std::to_string(m.cycles); });
    r.bound(Bounds::closed(0, 100000));
    r.real("css-tol", "TOL", "",
           "transient: cyclic steady state when the largest profile change over a cycle, relative to the "
           "feed, is below TOL (1e-5)",
           [](M& m) -> double& { return m.cssTolerance; });
    r.bound(Bounds::positive());
    // What the report calls the target: no point's result depends on it.
    r.real("purity", "P", "", "purity target for the report, in (0, 1) (0.99)",
           [](M& m) -> double& { return m.purityTarget; }, false);
    r.bound(Bounds::open(0, 1));
    r.reals("film-rate", "KFA[,KFB]", "1/s",
            "ldf: film rate kf a [1/s] per component, fluid side (default: PFILMMTC at the column-averaged "
            "interstitial velocity, a = 3 / rp)",
            [](M& m) -> std::vector<double>& { return m.filmRate; });
    r.bound(Bounds::positive());
    isothermRows(r);
    filmRows(r);
    numericsRows(r, SmbCase::defaultSmbNumerics(), 10000);
    accuracyRows(r);
    return std::move(r.rows);
}

template <class Case>
const Parameter<Case>* find(const std::vector<Parameter<Case>>& rows, const std::string& name) {
    for (const Parameter<Case>& p : rows)
        if (name == p.name) return &p;
    return nullptr;
}

template <class Case>
std::string setIn(const std::vector<Parameter<Case>>& rows, Case& c, const std::string& name,
                  const std::string& value) {
    const Parameter<Case>* p = find(rows, name);
    if (!p) return "unknown parameter '" + name + "'";
    if (std::string e = p->set(c, value); !e.empty()) return name + " " + e;
    return "";
}

}  // namespace

std::string Bounds::text() const {
    auto end = [](double v) { return std::isfinite(v) ? fmt("%g", v) : std::string(v < 0 ? "-inf" : "inf"); };
    return std::string(lowerOpen ? "(" : "[") + end(lower) + ", " + end(upper) + (upperOpen ? ")" : "]");
}

const std::vector<Parameter<ColumnCase>>& columnParameters() {
    static const std::vector<Parameter<ColumnCase>> rows = makeColumnRows();
    return rows;
}

const std::vector<Parameter<SmbCase>>& smbParameters() {
    static const std::vector<Parameter<SmbCase>> rows = makeSmbRows();
    return rows;
}

const Parameter<ColumnCase>* columnParameter(const std::string& name) { return find(columnParameters(), name); }
const Parameter<SmbCase>* smbParameter(const std::string& name) { return find(smbParameters(), name); }

std::string setParameter(ColumnCase& c, const std::string& name, const std::string& value) {
    return setIn(columnParameters(), c, name, value);
}

std::string setParameter(SmbCase& m, const std::string& name, const std::string& value) {
    return setIn(smbParameters(), m, name, value);
}

}  // namespace morvane::sim
