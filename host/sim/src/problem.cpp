// SPDX-License-Identifier: Apache-2.0
// The problem descriptions: their default numerics, the named cases, and
// the checks of a description before it is solved.
#include <morvane/sim/problem.h>

#include <morvane/sim/smb.h>
#include <morvane/sim/text.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvane::sim {

namespace {

// The library's limiter schemes by code, 0 .. kSchemeCount - 1.
const char* const kSchemeNames[] = {MORVANE_LIMITERS(MORVANE_LIMITER_NAME)};

// Collocation with the BDF, or, in a build without SUNDIALS, the finite
// volumes with the explicit scheme.
Numerics buildableNumerics() {
    Numerics n;
    if (!implicitIntegratorAvailable()) {
        n.method = Method::FiniteVolumes;
        n.integrator = IntegratorKind::SspRk3;
    }
    return n;
}

}  // namespace

Numerics ColumnCase::defaultColumnNumerics() {
    Numerics n = buildableNumerics();
    n.cells = 400;
    n.elements = 16;
    n.points = 12;
    n.relativeTolerance = 1e-7;
    n.absoluteTolerance = 1e-8;
    return n;
}

Numerics SmbCase::defaultSmbNumerics() {
    Numerics n = buildableNumerics();
    n.cells = 40;
    n.elements = 8;
    n.points = 6;
    n.relativeTolerance = 1e-7;
    n.absoluteTolerance = 1e-9;
    return n;
}

SteadyMethod SmbCase::defaultSteady() {
    return implicitIntegratorAvailable() ? SteadyMethod::Direct : SteadyMethod::Transient;
}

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
    to.layout = from.layout;
    to.length = from.length;
    to.diameter = from.diameter;
    to.porosity = from.porosity;
    to.dispersion = from.dispersion;
    to.peclet = from.peclet;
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
// With `peclet`, the published dispersion: Pe = u_j L / D_j = 2000 in
// every column, so that each zone's dispersion follows its velocity.
SmbCase binaphthol(bool twoSites, bool peclet = false) {
    constexpr double molarMass = 0.28633;  // kg/mol
    SmbCase m;
    m.layout = {2, 2, 2, 2};
    m.length = 0.105;
    m.diameter = 0.026;
    m.porosity = 0.4;
    m.dispersion = 1.0e-7;
    if (peclet) m.peclet = 2000.0;
    m.henry = {3.73, 2.69};
    m.isotherm.kind = twoSites ? IsothermKind::BiLangmuir : IsothermKind::Langmuir;
    m.isotherm.affinity = {0.0466 * molarMass, 0.0336 * molarMass};
    if (twoSites) {
        m.isotherm.henry2 = {0.3, 0.1};
        m.isotherm.affinity2 = {3.0 * molarMass, 1.0 * molarMass};
    }
    m.feed = {2.9 / molarMass, 2.9 / molarMass};
    m.names = {"A", "B"};
    m.switchTime = 180.0;
    m.mValues = twoSites ? std::vector<double>{4.8, 2.9, 3.2, 2.4} : std::vector<double>{4.5, 2.75, 3.05, 2.3};
    return m;
}

}  // namespace

std::vector<std::string> columnCaseNames() { return {"two-component", "langmuir-shock"}; }

std::string applyColumnCase(const std::string& name, ColumnCase& c) {
    ColumnCase from;
    if (name == "langmuir-shock") {
        // q = 2 c / (1 + 0.5 c), fed at 1 mol/m3 to 0.1 m at 1 mm/s, eps =
        // 0.4: the front is a shock at 300 s, and a pulse of 100 s leaves a
        // plateau behind it and a dispersed rear from 333.3 s to 500 s.
        from.length = 0.1;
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

std::vector<std::string> smbCaseNames() {
    return {"glucose-fructose", "binaphthol", "binaphthol-bilangmuir", "binaphthol-pe2000",
            "binaphthol-bilangmuir-pe2000"};
}

std::string applySmbCase(const std::string& name, SmbCase& m) {
    if (name == "glucose-fructose") takePhysical(m, SmbCase{});
    else if (name == "binaphthol") takePhysical(m, binaphthol(false));
    else if (name == "binaphthol-bilangmuir") takePhysical(m, binaphthol(true));
    else if (name == "binaphthol-pe2000") takePhysical(m, binaphthol(false, true));
    else if (name == "binaphthol-bilangmuir-pe2000") takePhysical(m, binaphthol(true, true));
    else {
        std::string known;
        for (const std::string& n : smbCaseNames()) known += (known.empty() ? "" : ", ") + n;
        return "expects one of " + known + ", not '" + name + "'";
    }
    return "";
}

const char* schemeName(int64_t code) {
    return code >= 0 && code < kSchemeCount ? kSchemeNames[code] : "fallback";
}

int64_t schemeCode(const std::string& name) {
    for (int64_t i = 0; i < kSchemeCount; ++i)
        if (name == kSchemeNames[i]) return i;
    return -1;
}


void completeColumnCase(ColumnCase& c, bool namesGiven, bool feedGiven) {
    if (!namesGiven && c.names.size() != c.henry.size()) {
        c.names.clear();
        for (std::size_t k = 0; k < c.henry.size(); ++k)
            c.names.push_back(k < 26 ? std::string(1, static_cast<char>('A' + k)) : "C" + std::to_string(k + 1));
    }
    if ((c.feed.size() == 1 || !feedGiven) && c.henry.size() != c.feed.size() && !c.feed.empty())
        c.feed.assign(c.henry.size(), c.feed[0]);
}

// ---------------------------------------------------------------------------
// Checks

namespace {

// The first failed check of a description.  Each check names the parameter
// it concerns; once one has failed, the later ones are not looked at.
class Checks {
public:
    bool failed() const { return !status_.ok(); }
    const Status& status() const { return status_; }
    void fail(Status::Code code, const char* parameter, std::string message) {
        if (!failed()) status_ = Status::fail(code, parameter, std::move(message));
    }
    void range(bool holds, const char* parameter, std::string message) {
        if (!holds) fail(Status::OutOfRange, parameter, std::move(message));
    }
    void fits(bool holds, const char* parameter, std::string message) {
        if (!holds) fail(Status::Inconsistent, parameter, std::move(message));
    }
    void positive(const char* parameter, double v) {
        range(v > 0.0, parameter, "must be positive (got " + fmt("%g", v) + ")");
    }
    void porosity(double v) {
        range(v > 0.0 && v < 1.0, "porosity", "must lie strictly between 0 and 1 (got " + fmt("%g", v) + ")");
    }
    void film(double radius, double diffusivity, double viscosity, double density) {
        positive("particle-radius", radius);
        positive("diffusivity", diffusivity);
        positive("viscosity", viscosity);
        positive("density", density);
    }
    void isotherm(const IsothermOptions& iso, std::size_t n);
    void numerics(const Numerics& n, int64_t maxCells, double dispersion);
    void accuracy(const Accuracy& a, const Numerics& n);

private:
    Status status_;
};

// The isotherm of either problem for its n components.
void Checks::isotherm(const IsothermOptions& iso, std::size_t n) {
    const std::string count = " (" + std::to_string(n) + ")";
    auto list = [&](const char* parameter, const std::vector<double>& v) {
        fits(v.size() == n, parameter, "needs one value per component" + count);
        for (double x : v) range(x >= 0.0, parameter, "values must not be negative");
    };
    const bool first = !iso.affinity.empty(), second = !iso.henry2.empty() || !iso.affinity2.empty();
    switch (iso.kind) {
    case IsothermKind::Linear:
        fits(!first && !second, first ? "b" : !iso.henry2.empty() ? "henry2" : "b2",
             "is a coefficient of a Langmuir isotherm: b, henry2 and b2 need the isotherm langmuir or "
             "bilangmuir");
        return;
    case IsothermKind::Langmuir:
        fits(first, "b", "is needed by the Langmuir isotherm, one coefficient per component" + count);
        fits(!second, !iso.henry2.empty() ? "henry2" : "b2",
             "belongs to the second site of the isotherm bilangmuir");
        if (!failed()) list("b", iso.affinity);
        return;
    case IsothermKind::BiLangmuir:
        fits(first && !iso.henry2.empty() && !iso.affinity2.empty(),
             !first ? "b" : iso.henry2.empty() ? "henry2" : "b2",
             "is needed by the bi-Langmuir isotherm: b, henry2 and b2, one value per component" + count);
        if (failed()) return;
        list("b", iso.affinity);
        list("henry2", iso.henry2);
        list("b2", iso.affinity2);
        return;
    }
}

// The numerics of either problem; maxCells bounds the cells of one column.
void Checks::numerics(const Numerics& n, int64_t maxCells, double dispersion) {
    range(n.cells >= 4 && n.cells <= maxCells, "cells", "must lie between 4 and " + std::to_string(maxCells));
    range(n.scheme >= 0 && n.scheme < kSchemeCount, "scheme",
          "must be a code from 0 to " + std::to_string(kSchemeCount - 1) + " or a scheme name (got " +
              std::to_string(n.scheme) + ")");
    range(n.points >= 3 && n.points <= 16, "points", "takes 3 to 16 collocation points per element");
    range(n.elements >= 1 && n.elements <= 2000, "elements", "must lie between 1 and 2000");
    if (n.method == Method::Collocation)
        fits(dispersion > 0.0, "dispersion",
             "must be positive for collocation (the element ends are closed by the dispersive flux); "
             "use the method fv");
    if (n.method == Method::Collocation && n.estimate)
        fits(n.elements >= 2 || n.points >= 5, "elements",
             "of one with fewer than 5 points leaves no coarser solution for the error estimate: give "
             "more elements or points, or no estimate");
    if (n.integrator == IntegratorKind::Bdf && !implicitIntegratorAvailable())
        fail(Status::Unavailable, "integrator",
             "bdf is not in this build (it was built without SUNDIALS); use rk3");
    range(n.relativeTolerance >= 1e-14 && n.relativeTolerance <= 1e-2, "rtol",
          "must lie between 1e-14 and 1e-2 (got " + fmt("%g", n.relativeTolerance) + ")");
    range(n.absoluteTolerance >= 1e-16 && n.absoluteTolerance <= 1e-2, "atol",
          "must lie between 1e-16 and 1e-2 (got " + fmt("%g", n.absoluteTolerance) + ")");
    range(n.cfl > 0.0 && n.cfl <= 1.0, "cfl", "must lie in (0, 1] (got " + fmt("%g", n.cfl) + ")");
}

// A tolerance is met by refining the numerics as far as the estimate
// says; without the estimate there is nothing to refine by.
void Checks::accuracy(const Accuracy& a, const Numerics& n) {
    range(a.tolerance >= 0.0 && a.tolerance <= 0.1, "tol",
          "must lie between 0 (none) and 0.1 (got " + fmt("%g", a.tolerance) + ")");
    range(a.maxRefine >= 0 && a.maxRefine <= 20, "max-refine",
          "must lie between 0 and 20 (got " + std::to_string(a.maxRefine) + ")");
    positive("max-seconds", a.maxSeconds);
    if (a.tolerance > 0.0)
        fits(n.estimate, "tol", "needs the error estimate to refine by: leave out no-estimate, or give no tol");
}


}  // namespace

double columnVelocity(const ColumnCase& c) {
    if (!(c.flow > 0.0)) return c.velocity;
    return c.flow / (c.porosity * 0.25 * 3.141592653589793 * c.diameter * c.diameter);
}

Status validate(const ColumnCase& c) {
    Checks k;
    k.positive("length", c.length);
    k.positive("velocity", c.velocity);
    k.range(c.flow >= 0.0 && std::isfinite(c.flow), "flow", "must not be negative (0: the velocity is given)");
    k.positive("diameter", c.diameter);
    if (!k.failed() && c.flow > 0.0)
        k.range(std::isfinite(columnVelocity(c)) && columnVelocity(c) > 0.0 && columnVelocity(c) < 1e3, "flow",
                ": the velocity it gives, " + fmt("%g", columnVelocity(c)) + " m/s, is out of reach");
    k.porosity(c.porosity);
    k.range(!c.henry.empty() && c.henry.size() <= 20, "henry", "needs between 1 and 20 components");
    for (double h : c.henry) k.range(h >= 0.0, "henry", "coefficients must not be negative");
    k.fits(c.feed.size() == c.henry.size(), "feed",
           "needs one concentration per component (" + std::to_string(c.henry.size()) + ")");
    bool anyFeed = false;
    for (double f : c.feed) {
        k.range(f >= 0.0, "feed", "concentrations must not be negative");
        anyFeed = anyFeed || f > 0.0;
    }
    k.range(anyFeed, "feed", ": at least one concentration must be positive");
    k.fits(c.names.size() == c.henry.size(), "names",
           "needs one name per component (" + std::to_string(c.henry.size()) + ")");
    k.range(c.dispersion >= 0.0, "dispersion", "must not be negative");
    k.range(c.peclet >= 0.0, "peclet", "must not be negative (0: the dispersion is given)");
    k.positive("pulse", c.pulse);
    if (c.henry.size() == c.feed.size()) k.isotherm(c.isotherm, c.henry.size());
    if (c.kinetics == KineticsKind::LinearDrivingForce) {
        if (c.filmRate.empty()) k.film(c.particleRadius, c.diffusivity, c.viscosity, c.density);
        k.fits(c.filmRate.size() <= 1 || c.filmRate.size() == c.henry.size(), "film-rate",
               "takes one rate for every component or one per component (" + std::to_string(c.henry.size()) + ")");
        for (double r : c.filmRate) k.range(r > 0.0 && std::isfinite(r), "film-rate", "rates must be positive");
    } else {
        k.fits(c.filmRate.empty(), "film-rate", "belongs to the model ldf");
    }
    k.numerics(c.numerics, 100000, dispersionAt(c.dispersion, c.peclet, columnVelocity(c), c.length));
    k.accuracy(c.accuracy, c.numerics);
    k.range(c.sampleInterval > 0.0 && c.sampleInterval <= 0.5 * c.pulse, "sample",
            "must be positive and at most half the pulse");
    k.range(c.endTime >= 0.0, "end-time", "must not be negative");
    k.fits(!(c.endTime > 0.0) || c.endTime > c.pulse, "end-time", "must be longer than the pulse");
    k.range(c.threshold >= 0.0, "threshold", "must not be negative");
    k.range(c.noise >= 0.0 && c.noise <= 1.0, "noise", "must lie between 0 and 1");
    k.range(c.seed >= 0, "seed", "must not be negative");
    return k.status();
}

namespace {

std::string layoutText(const std::vector<int64_t>& layout) {
    std::string s;
    for (std::size_t i = 0; i < layout.size(); ++i) s += (i ? "-" : "") + std::to_string(layout[i]);
    return s;
}

// The widest range of magnitudes a derived quantity (a volume, a flow, a
// velocity, a flow-rate ratio) may take: far beyond any bed, and far enough
// inside the range of doubles that the solver's products of a few of them
// (a Peclet number, a step, an amount per switch) stay finite.
constexpr double kLargestDerived = 1e100;
constexpr double kSmallestDerived = 1e-100;

bool reasonable(double v) {
    return std::isfinite(v) && std::fabs(v) <= kLargestDerived;
}
bool reasonablePositive(double v) { return reasonable(v) && v >= kSmallestDerived; }

// What the case's bed and operating point give, as smbFlows derives it: the
// cross-section and volume of a column, the flows of the zones and ports,
// the flow-rate ratios and the velocities, each finite, and positive where
// it must be, within the range above.  Each refusal names the parameter
// that drives the quantity.
void checkDerived(Checks& k, const SmbCase& m) {
    const double area = 0.25 * 3.14159265358979323846 * m.diameter * m.diameter;
    const char* const out = ": gives quantities out of the range a run can compute; ";
    k.range(reasonablePositive(area), "diameter",
            std::string(out) + "the cross-section of a column is " + fmt("%g", area) + " m2");
    if (k.failed()) return;
    const double volume = area * m.length;
    k.range(reasonablePositive(volume), "length",
            std::string(out) + "the volume of a column is " + fmt("%g", volume) + " m3");
    if (k.failed()) return;
    const bool ratios = m.mValues.size() == 4;
    if (ratios)
        for (double x : m.mValues)
            k.range(reasonable(x), "m", std::string(out) + "a flow-rate ratio of " + fmt("%g", x));
    if (k.failed()) return;
    const SmbFlows f = smbFlows(m);
    static const char* const zones[] = {"I", "II", "III", "IV"};
    // From the ratios, a flow follows from the switch time; given flows
    // are the user's own, and the ratios follow from the switch time.
    for (int j = 0; j < 4; ++j)
        k.range(reasonablePositive(f.zone[j]), ratios ? "switch-time" : "q1",
                std::string(out) + "the flow of zone " + zones[j] + " is " + fmt("%g", f.zone[j]) + " m3/s");
    const std::pair<const char*, double> ports[] = {
        {"qdesorbent", f.desorbent}, {"qextract", f.extract}, {"qfeed", f.feed}, {"qraffinate", f.raffinate}};
    for (const auto& [name, q] : ports)
        k.range(reasonablePositive(q), ratios ? "m" : name,
                std::string(out) + "the " + (name + 1) + " flow is " + fmt("%g", q) + " m3/s");
    for (int j = 0; j < 4; ++j)
        k.range(reasonable(f.m[j]), "switch-time",
                std::string(out) + "the flow-rate ratio of zone " + zones[j] + " is " + fmt("%g", f.m[j]));
    for (int j = 0; j < 4; ++j)
        k.range(reasonablePositive(f.velocity[j]), "diameter",
                std::string(out) + "the velocity in zone " + zones[j] + " is " + fmt("%g", f.velocity[j]) + " m/s");
}

// The operating point: the five flows, or the four flow-rate ratios.
void checkFlows(Checks& k, const SmbCase& m) {
    if (m.mValues.empty()) {
        k.positive("q1", m.flowZone1);
        k.positive("qfeed", m.flowFeed);
        k.positive("qraffinate", m.flowRaffinate);
        k.positive("qdesorbent", m.flowDesorbent);
        k.positive("qextract", m.flowExtract);
        const double in = m.flowDesorbent + m.flowFeed, out = m.flowExtract + m.flowRaffinate;
        k.fits(std::fabs(in - out) <= 1e-6 * std::max(in, out), "qdesorbent",
               ": the flows do not balance: desorbent + feed must equal extract + raffinate");
        if (!k.failed())
            k.fits(m.flowZone1 - m.flowExtract > 0.0 && m.flowZone1 - m.flowExtract + m.flowFeed - m.flowRaffinate > 0.0,
                   "q1", "is too small: every zone needs a positive flow");
        return;
    }
    const std::vector<double>& v = m.mValues;
    k.fits(v.size() == 4, "m", "needs four values: m1,m2,m3,m4");
    if (k.failed()) return;
    k.fits(v[0] > v[1] && v[2] > v[1] && v[2] > v[3] && v[0] > v[3], "m",
           ": the external flows must be positive, which needs m1 > m2, m3 > m2, m3 > m4 and m1 > m4");
    for (double x : v)
        k.fits(x * (1.0 - m.porosity) + m.porosity > 0.0, "m",
               ": every zone needs a positive flow, m > -eps / (1 - eps)");
}

}  // namespace

Status validate(const SmbCase& m) {
    Checks k;
    int64_t total = 0;
    for (int64_t n : m.layout) {
        k.range(n >= 0, "layout", ": column counts must not be negative");
        total += n;
    }
    k.range(m.layout.size() == 4 && total >= 4 && total <= 100, "layout", "must place between 4 and 100 columns");
    // Each zone lies between two ports: a zone without a column would put
    // two ports on the same column, which the port schedule refuses.
    if (!k.failed())
        k.range(std::all_of(m.layout.begin(), m.layout.end(), [](int64_t n) { return n >= 1; }), "layout",
                ": every zone needs at least one column (got " + layoutText(m.layout) + ")");
    k.positive("length", m.length);
    k.positive("diameter", m.diameter);
    k.porosity(m.porosity);
    k.range(m.dispersion >= 0.0, "dispersion", "must not be negative");
    k.range(m.peclet >= 0.0, "peclet", "must not be negative (0: the dispersion is given)");
    k.fits(m.henry.size() == 2, "henry", "needs two coefficients: KA,KB");
    if (m.henry.size() == 2) {
        k.isotherm(m.isotherm, 2);
        if (!k.failed()) {
            const Isotherm i = makeIsotherm(m.henry, m.isotherm);
            k.range(i.initialSlope(0) > i.initialSlope(1) && m.henry[1] >= 0.0, "henry",
                    std::string(": the extract component (first) must be retained more strongly than the "
                                "raffinate component, KA > KB >= 0") +
                        (i.kind == IsothermKind::BiLangmuir ? " (initial slopes, both sites)" : ""));
        }
    }
    if (m.kinetics == KineticsKind::LinearDrivingForce) {
        if (m.filmRate.empty()) k.film(m.particleRadius, m.diffusivity, m.viscosity, m.density);
        k.fits(m.filmRate.size() <= 2, "film-rate", "takes one or two rates (KFA,KFB)");
        for (double r : m.filmRate) k.range(r > 0.0, "film-rate", "rates must be positive");
    } else {
        k.fits(m.filmRate.empty(), "film-rate", "belongs to the model ldf");
    }
    k.fits(m.feed.size() == 2, "feed", "needs two concentrations: CA,CB");
    if (m.feed.size() == 2)
        k.range(m.feed[0] >= 0.0 && m.feed[1] >= 0.0 && m.feed[0] + m.feed[1] > 0.0, "feed",
                "concentrations must not be negative, and not both zero");
    k.fits(m.names.size() == 2, "names", "needs two names");
    k.positive("switch-time", m.switchTime);
    checkFlows(k, m);
    if (!k.failed()) checkDerived(k, m);
    // A Peclet number gives every zone a positive dispersion.
    k.numerics(m.numerics, 10000, m.peclet > 0.0 ? m.peclet : m.dispersion);
    k.accuracy(m.accuracy, m.numerics);
    k.range(m.maxCycles >= 1 && m.maxCycles <= 100000, "max-cycles", "must lie between 1 and 100000");
    k.range(m.cycles >= 0 && m.cycles <= 100000, "cycles", "must lie between 0 and 100000");
    k.fits(!(m.cycles > 0 && m.steady == SteadyMethod::Direct), "cycles",
           "runs the bed cycle after cycle from empty; it does not go with the steady state solved directly");
    k.positive("css-tol", m.cssTolerance);
    k.positive("newton-tol", m.newtonTolerance);
    k.range(m.purityTarget > 0.0 && m.purityTarget < 1.0, "purity", "must lie in (0, 1)");
    return k.status();
}

}  // namespace morvane::sim
