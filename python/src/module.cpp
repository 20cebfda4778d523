// SPDX-License-Identifier: Apache-2.0
// _morvane: the solver layer of morvane-sim for Python.  The cases are set
// parameter by parameter from text through the parameter tables (the
// package turns keyword arguments into that text), the solvers run with
// the GIL released, and the results come back as dictionaries of numbers,
// NumPy arrays and (value, error) pairs that the package wraps.
//
// While a solver runs, its run control polls a test on the solving thread
// that takes the GIL and runs Python's signal handlers, so that Ctrl-C
// (KeyboardInterrupt) stops the run within a step; the progress callback
// takes the GIL too, and an exception it raises stops the run as well.
// The error is kept and raised again once the solver has returned.
#include "link.h"

#include <morvane/sim/column.h>
#include <morvane/sim/equilibrium.h>
#include <morvane/sim/fit.h>
#include <morvane/sim/integrator.h>
#include <morvane/sim/parameters.h>
#include <morvane/sim/problem.h>
#include <morvane/sim/run_control.h>
#include <morvane/sim/scan.h>
#include <morvane/sim/scan_settings.h>
#include <morvane/sim/optimise.h>
#include <morvane/sim/smb.h>
#include <morvane/sim/text.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace py::literals;

namespace morvane::python {

namespace {

using sim::ColumnCase;
using sim::SmbCase;

// Stands in double arrays and in figure() for a number that does not exist; figure() turns it into
// None, while the arrays built here carry it through to NumPy as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Values for Python

py::array_t<double> array(const std::vector<double>& v) {
    // The array owns fresh memory and the values are copied into it, so the result stays valid
    // after the vector is gone. An empty vector gives an array of length 0, not None.
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// Rows of equal length as one array [row, column]; shorter rows (none in a
// finished run) are padded with NaN.
template <class Rows>
py::array_t<double> matrix(const Rows& rows, std::size_t count) {
    // The row count is passed in because Rows may be a plain C array of vectors, as the
    // two-component histories of the moving bed are, which has no size(). The width is that of the
    // longest row: rows of 3 and 2 values give the shape (2, 3) with NaN in the last place. A
    // count of 0 reads no row and gives the shape (0, 0).
    std::size_t width = 0;
    for (std::size_t i = 0; i < count; ++i) width = std::max(width, rows[i].size());
    py::array_t<double> a({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(width)});
    // The array is created in NumPy's default row-major layout without gaps, which is what makes
    // the index i * width + j below correct. With another memory order the loop would have to go
    // through the strides.
    double* out = a.mutable_data();
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = 0; j < width; ++j) out[i * width + j] = j < rows[i].size() ? rows[i][j] : kNaN;
    return a;
}

// A figure and its estimated error (None where there is no estimate).
py::tuple figure(double value, double error, bool estimated) {
    // A NaN error counts as no estimate even when the run was estimated, so a caller can pass kNaN
    // for a single missing error and get None for that figure alone. An error of exactly 0 is kept
    // as 0.
    if (!estimated || std::isnan(error)) return py::make_tuple(value, py::none());
    return py::make_tuple(value, error);
}

// ---------------------------------------------------------------------------
// The cases

// The parameter table of a problem as a list of dictionaries.
template <class Case>
py::list parameterTable(const std::vector<sim::Parameter<Case>>& rows) {
    // Looked up by the numeric value of p.kind, so the words must stand in the order of the
    // enumerators. A new kind added without a word here would read past the end of the table.
    static const char* const kinds[] = {"real", "integer", "reals", "names", "choice", "switch"};
    py::list out;
    for (const auto& p : rows)
        out.append(py::dict("name"_a = p.name, "value"_a = p.value, "unit"_a = p.unit,
                            "kind"_a = kinds[static_cast<int>(p.kind)], "help"_a = p.help,
                            "changes_result"_a = p.changesResult,
                            "bounds"_a = p.bounds.bounded() ? py::object(py::str(p.bounds.text())) : py::none()));
    return out;
}

py::object statusOf(const sim::Status& s) {
    // A status that passes becomes None, which lets Python test it directly. Otherwise the result
    // is a tuple of code word, parameter and message, the same shape that runScan builds by hand
    // for its own argument errors.
    if (s.ok()) return py::none();
    // Indexed by the numeric value of the code, so the order must follow the enumerators. "ok"
    // keeps the first place filled although a passing status has already returned.
    static const char* const codes[] = {"ok", "out-of-range", "inconsistent", "unavailable"};
    return py::make_tuple(codes[static_cast<int>(s.code)], s.parameter, s.message);
}

// ---------------------------------------------------------------------------
// A run from Python

class PythonRun {
public:
    // `progress`: None or a callable (fraction, note), called at most every
    // `interval` seconds.  Built and destroyed with the GIL held, on the
    // thread that solves.
    PythonRun(py::object progress, double interval) : progress_(std::move(progress)) {
        // Without a callback nothing is registered for progress, so the solver does not take the
        // GIL for it. The lambda captures this, not a copy of the callable, and therefore relies
        // on the object staying where it was built.
        if (!progress_.is_none())
            control.onProgress(
                [this](double fraction, const std::string& note) {
                    // The solvers are called with the GIL released, so it has to be taken before
                    // any Python object is touched. Holding it also serialises access to failed_,
                    // last_ and the kept error should callbacks come from more than one thread.
                    py::gil_scoped_acquire gil;
                    // Once an error is kept, the solver may still report a few times before it
                    // stops. These reports are swallowed, so Python code is not called again after
                    // it has raised.
                    if (failed_) return;
                    // Recorded before the call, so that finished() can tell whether fraction 1 has
                    // already been reported.
                    last_ = fraction;
                    try {
                        progress_(fraction, note);
                    } catch (py::error_already_set& e) {
                        // The exception must not travel through the solver's own frames. restore()
                        // makes it Python's current error again, which is the form keepError()
                        // picks it up in.
                        e.restore();
                        keepError();
                    }
                },
                interval);
        // Registered whether or not there is a progress callback, since otherwise a run without
        // one could not be interrupted from the keyboard.
        control.cancelWhen(
            [this] {
                py::gil_scoped_acquire gil;
                // Also covers an error raised by the progress callback: the test keeps answering
                // true until the solver returns. Checking signals again at that point could set a
                // second error.
                if (failed_) return true;
                // A nonzero result means a signal handler raised and left its exception set, for
                // example KeyboardInterrupt after Ctrl-C. Python runs its handlers on the main
                // thread only; on another thread the call returns 0 and has no effect.
                if (PyErr_CheckSignals() != 0) keepError();
                return failed_;
            },
            0.05);
    }
    // Releases an error that was kept but not raised, for instance when the solver itself throws a
    // C++ exception. The reference counts need the GIL, so the object must be declared outside the
    // block that releases it, as the callers do.
    ~PythonRun() { forget(); }
    // A copy would leave the lambdas in control pointing at the first object, and both objects
    // would release the same error references.
    PythonRun(const PythonRun&) = delete;
    PythonRun& operator=(const PythonRun&) = delete;

    // Meant to be asked once the solver has returned. A true answer must be followed by raise() or
    // forget(), with interrupted() asked before either, because both clear the error.
    bool failed() const { return failed_; }
    // The end of the work, for a solver that did not report it (with the
    // GIL held): a progress callback always hears fraction 1 last.
    void finished() {
        // last_ starts at -1, so a solver that reported nothing, or stopped at 0.97, gets one
        // closing call, and one that already reported 1.0 gets none. A failed run gets none
        // either.
        if (progress_.is_none() || failed_ || last_ >= 1.0) return;
        last_ = 1.0;
        // Called directly, not through the guarded lambda: an exception raised here goes straight
        // up to the Python caller and is not kept. last_ is set first, so a second call of
        // finished() would not repeat the report.
        progress_(1.0, "done");
    }
    // Whether the error kept is a KeyboardInterrupt.
    bool interrupted() const {
        // The match also accepts subclasses of KeyboardInterrupt. The type pointer is tested first
        // because the function needs a type to compare.
        return failed_ && type_ && PyErr_GivenExceptionMatches(type_, PyExc_KeyboardInterrupt);
    }
    // Raises the error kept (with the GIL held).
    [[noreturn]] void raise() {
        // PyErr_Restore takes over the three references. The pointers are therefore set to null
        // without releasing them; otherwise the destructor, which runs as the exception leaves the
        // caller, would release them a second time.
        PyErr_Restore(type_, value_, trace_);
        type_ = value_ = trace_ = nullptr;
        failed_ = false;
        // The C++ exception picks up the Python error just restored, and pybind11 hands it back to
        // the interpreter at the binding, so the caller sees the original exception with its
        // traceback.
        throw py::error_already_set();
    }
    // Drops the error kept (with the GIL held).
    void forget() {
        // Py_XDECREF accepts null, so this may be called with nothing kept and more than once:
        // runScan calls it after an interrupt and the destructor calls it again.
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(trace_);
        type_ = value_ = trace_ = nullptr;
        failed_ = false;
    }

    // Holds the two lambdas that point back to this object, so the PythonRun has to outlive the
    // solver call that is given this control.
    sim::RunControl control;

private:
    // Takes the Python error that is set (with the GIL held) and stops the run.
    void keepError() {
        // The first error wins and a later one is discarded, so the exception Python sees is the
        // one that stopped the run. Both branches leave Python's error indicator clear, which
        // matters because the thread goes back into the solver and may call Python again.
        if (!failed_) PyErr_Fetch(&type_, &value_, &trace_);
        else PyErr_Clear();
        failed_ = true;
        // Asks the run to stop at once, without waiting for the next poll of the cancel test to
        // return true.
        control.cancel();
    }

    py::object progress_;
    double last_ = -1.0;
    bool failed_ = false;
    // Owned references to the kept error, set by keepError() and given up by raise() or forget().
    // They are touched only with the GIL held.
    PyObject *type_ = nullptr, *value_ = nullptr, *trace_ = nullptr;
};

// Called after linkLibrary() has succeeded, so linkedPath() names the file that was loaded. Each
// name brings its own leading space, so two names read "needs: first second". Python receives it
// as a RuntimeError.
[[noreturn]] void missing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += " " + n;
    throw std::runtime_error(linkedPath() + " does not export what this problem needs:" + text);
}

// ---------------------------------------------------------------------------
// Column

py::dict peakDict(const sim::PeakReport& p, const sim::PeakReport& e, bool est) {
    py::list fraction;
    // The error report may hold fewer fractions than the peak, down to none at all. A missing one
    // is passed as kNaN, which figure() turns into None, so the list keeps the length of
    // p.fraction.
    for (std::size_t j = 0; j < p.fraction.size(); ++j)
        fraction.append(figure(p.fraction[j], j < e.fraction.size() ? e.fraction[j] : kNaN, est));
    return py::dict("name"_a = p.name, "analytic_moment"_a = p.analyticMoment,
                    "moment"_a = figure(p.moment, e.moment, est), "relative_error"_a = p.relativeError,
                    "recovery"_a = figure(p.recovery, e.recovery, est),
                    "peak_time"_a = figure(p.peakTime, e.peakTime, est),
                    "peak_height"_a = figure(p.peakHeight, e.peakHeight, est),
                    "window_start"_a = figure(p.windowStart, e.windowStart, est),
                    "window_end"_a = figure(p.windowEnd, e.windowEnd, est), "fraction"_a = fraction);
}

const char* referenceName(sim::MomentReference r) {
    switch (r) {
    case sim::MomentReference::Linear: return "linear";
    case sim::MomentReference::Ideal: return "ideal";
    case sim::MomentReference::None: return "none";
    }
    // Reached only for a value outside the enumerators handled above; the switch has no default,
    // so a compiler can point out an enumerator that was added but not named.
    return "";
}

// How a run with a tolerance got there (requested False without one).
py::dict accuracyDict(const sim::AccuracyReport& a) {
    // The steps keep the order of a.steps. Each holds the numerics twice, as describeNumerics()
    // words them and as single numbers, so Python need not parse the text. A report without steps
    // gives an empty list.
    py::list steps;
    for (const sim::RefinementStep& s : a.steps)
        steps.append(py::dict("numerics"_a = sim::describeNumerics(s.numerics), "elements"_a = s.numerics.elements,
                              "cells"_a = s.numerics.cells, "points"_a = s.numerics.points,
                              "rtol"_a = s.numerics.relativeTolerance, "atol"_a = s.numerics.absoluteTolerance,
                              "sample"_a = s.sampleInterval,
                              "steady_tolerance"_a = s.steadyTolerance, "seconds"_a = s.seconds,
                              "worst"_a = s.worst, "figure"_a = s.figure, "grid"_a = s.grid, "time"_a = s.time,
                              "sampling"_a = s.sampling, "steady"_a = s.steady));
    return py::dict("requested"_a = a.requested, "tolerance"_a = a.tolerance, "met"_a = a.met,
                    "shortfall"_a = a.shortfall, "refinements"_a = a.refinements(), "steps"_a = steps,
                    "unheld"_a = a.unheld);
}

// The names come from the case and the numbers from the result, so c must be the very case that
// was solved: solveColumn passes its own copy, not the Python object's case.
py::dict columnDict(const ColumnCase& c, const sim::ColumnResult& r) {
    const bool est = r.estimated;
    py::list peaks;
    // Errors are matched to peaks by index, and the index test keeps a shorter error list from
    // being read past its end. Without an estimate an empty report is passed and est alone makes
    // every pair end in None.
    for (std::size_t k = 0; k < r.run.peaks.size(); ++k)
        peaks.append(peakDict(r.run.peaks[k], est && k < r.errors.size() ? r.errors[k] : sim::PeakReport{}, est));
    const std::size_t components = r.run.outlet.size();
    // Where an entry may be None, both sides of the conditional are wrapped in py::object, because
    // an array and None have different C++ types and the expression needs one.
    return py::dict(
        "names"_a = c.names, "times"_a = array(r.run.times), "outlet"_a = matrix(r.run.outlet, components),
        "outlet_error"_a = est ? py::object(matrix(r.outletError, r.outletError.size())) : py::object(py::none()),
        "peaks"_a = peaks, "estimated"_a = est, "phase_ratio"_a = r.phaseRatio,
        "film_coefficient"_a = r.filmCoefficient, "film_rate"_a = array(r.filmRate), "end_time"_a = r.endTime,
        "thresholds"_a = array(r.thresholds), "reference"_a = referenceName(r.reference),
        "ideal_front"_a = r.idealFront, "ideal_front_height"_a = r.idealFrontHeight,
        "ideal_tail"_a = r.idealTail, "method"_a = r.run.method, "integrator"_a = r.run.integrator,
        "numerics"_a = sim::describeNumerics(r.run.numerics), "step"_a = r.run.step,
        "seconds"_a = r.seconds, "accuracy"_a = accuracyDict(r.accuracy),
        "measured"_a = r.measured.empty() ? py::object(py::none()) : py::object(matrix(r.measured, r.measured.size())),
        "analytic_moments"_a = [&] {
            // Runs at once while the dictionary is built. It gathers the same numbers that each
            // peak's own dictionary holds, as one array in the order of the peaks.
            std::vector<double> m;
            for (const auto& p : r.run.peaks) m.push_back(p.analyticMoment);
            return array(m);
        }());
}

// The other solving functions follow this pattern: link and check the entry points, build the
// PythonRun, solve without the GIL, then look at the Python error before the solver's own. Keep
// that order when adding a step.
py::dict solveColumn(const ColumnCase& given, py::object progress, double interval) {
    // The solver's own copy: another thread may change the Python object's
    // case while this one runs without the GIL.
    const ColumnCase c = given;
    const sim::EntryPoints& entries = linkLibrary();
    // Which entry points are needed depends on the case, so the check is made for each solve and
    // not once at loading. It comes before the run, so a library that lacks one fails with its
    // names instead of part way through.
    if (auto names = sim::missingForColumn(entries, c); !names.empty()) missing(names);
    PythonRun run(std::move(progress), interval);
    sim::ColumnResult r;
    {
        // The block bounds the time without the GIL. Inside it only C++ data may be touched;
        // Python objects are reached through the callbacks, which take the GIL themselves. Its end
        // takes the GIL back, also when the solver throws, so run is destroyed with the GIL held.
        py::gil_scoped_release release;
        r = sim::solveColumn(c, sim::SimContext{entries, run.control});
    }
    // Comes before the test of r.error, since a run stopped by a Python exception may carry an
    // error text as well, and the caller should get the exception itself, such as
    // KeyboardInterrupt.
    if (run.failed()) run.raise();
    if (!r.error.empty()) throw std::runtime_error(r.error);
    // Comes after both error tests, so a failed run does not report fraction 1. The callback may
    // still raise here, and then the result is dropped.
    run.finished();
    return columnDict(c, r);
}

// ---------------------------------------------------------------------------
// Fit

py::dict readChromatogram(const std::string& path) {
    sim::MeasuredRun run;
    // The reader returns its error as text, with empty meaning success. The text becomes a
    // ValueError, as it concerns the file given and not the solver.
    if (std::string e = sim::readChromatogram(path, run); !e.empty()) throw py::value_error(e);
    return py::dict("times"_a = array(run.times), "outlet"_a = matrix(run.outlet, run.outlet.size()),
                    "names"_a = run.names);
}

// One run: (conditions, source, times, outlet[k][i]).
sim::MeasuredRun measuredRun(const py::tuple& t) {
    // Every cast makes a C++ copy, so the fit can later run without the GIL and without looking at
    // the Python objects. A value of the wrong type, or a tuple with fewer than four entries,
    // raises here.
    sim::MeasuredRun m;
    m.conditions = t[0].cast<ColumnCase>();
    m.source = t[1].cast<std::string>();
    m.times = t[2].cast<std::vector<double>>();
    m.outlet = t[3].cast<std::vector<std::vector<double>>>();
    return m;
}

py::dict fitDict(const sim::FitCase& f, const sim::FitResult& r) {
    py::list values;
    for (const sim::FittedValue& v : r.values) {
        // A component below 0 belongs to no single component and becomes None. The test has to
        // come before the conversion to size_t, where -1 would turn into a huge index.
        const int k = v.parameter.component;
        values.append(py::dict("name"_a = v.name, "kind"_a = sim::fitKindWord(v.parameter.kind),
                               "component"_a = k >= 0 ? py::object(py::str(f.model.names[static_cast<std::size_t>(k)]))
                                                      : py::object(py::none()),
                               "unit"_a = sim::fitKindUnit(v.parameter.kind), "start"_a = v.start,
                               "value"_a = v.value, "error"_a = v.error, "at_bound"_a = v.atBound));
    }
    // The iterations are turned from one record each into parallel arrays: entry i of cost,
    // gradient and step and row i of path describe the same iteration, and the columns of path are
    // the fitted values.
    std::vector<double> cost, gradient, step;
    std::vector<std::vector<double>> path;
    for (const sim::FitIteration& it : r.iterations) {
        cost.push_back(it.cost);
        gradient.push_back(it.gradient);
        step.push_back(it.step);
        path.push_back(it.values);
    }
    py::list runs;
    // Results and measured runs are paired by index, and the loop ends at the shorter list, so
    // each entry has both its data and its fitted curve.
    for (std::size_t i = 0; i < r.runs.size() && i < f.runs.size(); ++i) {
        const sim::RunFit& run = r.runs[i];
        runs.append(py::dict("source"_a = f.runs[i].source, "times"_a = array(f.runs[i].times),
                             "measured"_a = matrix(f.runs[i].outlet, f.runs[i].outlet.size()),
                             "fitted"_a = matrix(run.fitted, run.fitted.size()), "rms"_a = array(run.rms),
                             "weight"_a = array(run.weight), "numerics"_a = sim::describeNumerics(run.numerics),
                             "sample"_a = run.sampleInterval,
                             "accuracy_ratio"_a = run.accuracyChecked ? py::object(py::float_(run.accuracyRatio))
                                                                      : py::object(py::none())));
    }
    // The fitted model as the keywords of a column: what a later problem
    // takes over.
    py::dict model;
    // The model gets one of the two names for axial mixing: "peclet" when the fitted value is
    // above 0, otherwise "dispersion". Giving both would leave the later problem with two settings
    // for one effect.
    const bool peclet = r.fitted.peclet > 0.0;
    for (const char* name : {"henry", "b", "henry2", "b2", peclet ? "peclet" : "dispersion", "film-rate"}) {
        // The lookup result is used without a null test, so each name in the list must exist in
        // the column's parameter table; renaming a parameter there means changing it here too. An
        // empty text leaves the keyword out altogether.
        const std::string text = sim::columnParameter(name)->get(r.fitted);
        if (!text.empty()) model[py::str(name)] = text;
    }
    return py::dict("error"_a = r.error, "refused"_a = r.refused, "values"_a = values,
                    "correlation"_a = matrix(r.correlation, r.correlation.size()), "warnings"_a = r.warnings,
                    "start_notes"_a = r.startNotes, "cost"_a = array(cost), "gradient"_a = array(gradient),
                    "step"_a = array(step), "path"_a = matrix(path, path.size()), "runs"_a = runs,
                    "model"_a = model, "names"_a = f.model.names, "final_cost"_a = r.cost,
                    "residual_deviation"_a = r.residualDeviation, "observations"_a = r.observations,
                    "simulations"_a = r.simulations, "termination"_a = r.termination, "seconds"_a = r.seconds);
}

py::dict fitRuns(const ColumnCase& model, const py::list& runs, const std::vector<std::string>& fit,
                 bool startHenry, bool startAffinity, int64_t maxIterations, int64_t threads, py::object progress,
                 double interval) {
    sim::FitCase f;
    f.model = model;
    // The runs are converted while the GIL is held and before anything is checked, so a malformed
    // entry raises a Python error, while a well-formed but unsuitable one is left to validate().
    for (const py::handle& run : runs) f.runs.push_back(measuredRun(run.cast<py::tuple>()));
    f.fit = fit;
    f.startHenryFromData = startHenry;
    f.startAffinityFromData = startAffinity;
    f.maxIterations = maxIterations;
    f.threads = threads;
    // A case that does not validate is returned, not raised: the dictionary then has "status" as
    // its single key. A finished fit sets "status" to None, so the caller must look at it before
    // reading anything else.
    if (sim::Status s = sim::validate(f); !s.ok()) return py::dict("status"_a = statusOf(s));
    if (!sim::fitAvailable())
        throw std::runtime_error("this build has no least-squares solver: the fit needs Ceres Solver");
    const sim::EntryPoints& entries = linkLibrary();
    // The check uses the model to be fitted. It comes after the validation, so a wrong argument is
    // reported even where no library can be loaded.
    if (auto names = sim::missingForColumn(entries, f.model); !names.empty()) missing(names);
    PythonRun control(std::move(progress), interval);
    sim::FitResult r;
    {
        py::gil_scoped_release release;
        r = sim::fitColumn(f, sim::SimContext{entries, control.control});
    }
    if (control.failed()) control.raise();
    // A refused fit is passed on: its error text and the "refused" flag go into the dictionary
    // with whatever was computed. Any other error is raised.
    if (!r.error.empty() && !r.refused) throw std::runtime_error(r.error);
    control.finished();
    py::dict d = fitDict(f, r);
    d["status"] = py::none();
    return d;
}

// ---------------------------------------------------------------------------
// Simulated moving bed

py::dict regionDict(const sim::SeparationRegion& g) {
    // Indexed by the numeric value of g.basis, so the words must keep the order of the
    // enumerators.
    static const char* const bases[] = {"linear", "langmuir", "linear-limit"};
    std::vector<double> m2, m3;
    // The boundary is split into two arrays of equal length, ready for plotting: the points (1, 2)
    // and (1.5, 3) give boundary_m2 = [1, 1.5] and boundary_m3 = [2, 3].
    for (const sim::RegionPoint& p : g.boundary) {
        m2.push_back(p.m2);
        m3.push_back(p.m3);
    }
    auto point = [](const sim::RegionPoint& p) { return py::make_tuple(p.m2, p.m3); };
    return py::dict("basis"_a = bases[static_cast<int>(g.basis)], "exact"_a = g.exact,
                    "description"_a = g.description, "boundary_m2"_a = array(m2), "boundary_m3"_a = array(m3),
                    "a"_a = point(g.a), "b"_a = point(g.b), "w"_a = point(g.w), "r"_a = point(g.r),
                    "m1_min"_a = g.m1Min, "HA"_a = g.HA, "HB"_a = g.HB);
}


py::dict smbDict(const SmbCase& m, const sim::SmbResult& r) {
    const bool est = r.estimated;
    const sim::SmbRun& run = r.run;
    // The last row supplies the headline figures. back() is undefined on an empty vector, so the
    // result must hold at least one cycle; solveSmb tests this before it calls here.
    const sim::SmbCycle& s = run.cycles.back();
    // Has the type of a cycle, but each field holds the estimated error of the field of that name.
    // This is why value and error can be read below with the same member names.
    const sim::SmbCycle& e = r.summaryError;
    const sim::Production made = sim::productionOf(m, r);
    const double p = made.productivity, d = made.desorbent, pe = made.productivityError, de = made.desorbentError;

    // Builds the extract and the raffinate in the same way. The amounts and histories are taken as
    // references to arrays of two, one entry per component, so passing an array of another length
    // does not compile.
    auto product = [&](double purity, double purityError, double recovery, double recoveryError,
                       const double (&amount)[2], const double (&amountError)[2],
                       const std::vector<double> (&history)[2]) {
        return py::dict("purity"_a = figure(purity, purityError, est),
                        "recovery"_a = figure(recovery, recoveryError, est),
                        "amount"_a = py::make_tuple(figure(amount[0], amountError[0], est),
                                                    figure(amount[1], amountError[1], est)),
                        "history"_a = matrix(history, 2));
    };
    const sim::SmbFlows& f = r.flows;
    // The four-entry C arrays are copied into vectors through a pair of pointers, since a bare
    // array would lose its length. They reach Python as lists, unlike the NumPy arrays made by
    // array().
    py::dict flows("zone"_a = std::vector<double>(f.zone, f.zone + 4), "desorbent"_a = f.desorbent,
                   "extract"_a = f.extract, "feed"_a = f.feed, "raffinate"_a = f.raffinate,
                   "m"_a = std::vector<double>(f.m, f.m + 4),
                   "velocity"_a = std::vector<double>(f.velocity, f.velocity + 4));
    py::list constraints;
    for (const auto& c : r.triangle.constraints)
        constraints.append(py::dict("text"_a = c.text, "value"_a = c.value, "bound"_a = c.bound,
                                    "holds"_a = c.holds, "consequence"_a = c.consequence));
    py::dict triangle("inside"_a = r.triangle.inside, "exact"_a = r.triangle.exact,
                      "heading"_a = r.triangle.heading, "constraints"_a = constraints,
                      "region"_a = regionDict(r.triangle.region));

    // Every row (cycle, or the steady interval), the figures with their errors.
    const std::size_t rows = run.cycles.size();
    // Reads one field from each row through the callable it is given, so all columns of "cycles"
    // have the same length and row order. Integer fields are cast to double by their callables
    // because the column is a double array.
    auto values = [&](auto value) {
        std::vector<double> v(rows);
        for (std::size_t i = 0; i < rows; ++i) v[i] = value(run.cycles[i]);
        return array(v);
    };
    auto withErrors = [&](auto value) {
        // Starts with NaN throughout and overwrites the rows that have an error: with 5 rows and 3
        // errors the last two stay NaN, and without an estimate all do. A double array cannot hold
        // the None that figure() uses.
        std::vector<double> w(rows, kNaN);
        for (std::size_t i = 0; i < rows && est && i < r.errors.size(); ++i) w[i] = value(r.errors[i]);
        // The same callable reads the value from the cycle and the error from r.errors, which
        // works because both hold SmbCycle records.
        return py::make_tuple(values(value), array(w));
    };
    py::dict cycles(
        "cycle"_a = values([](const sim::SmbCycle& c) { return static_cast<double>(c.cycle); }),
        "intervals"_a = values([](const sim::SmbCycle& c) { return static_cast<double>(c.intervals); }),
        "extract_purity"_a = withErrors([](const sim::SmbCycle& c) { return c.extractPurity; }),
        "raffinate_purity"_a = withErrors([](const sim::SmbCycle& c) { return c.raffinatePurity; }),
        "extract_recovery"_a = withErrors([](const sim::SmbCycle& c) { return c.extractRecovery; }),
        "raffinate_recovery"_a = withErrors([](const sim::SmbCycle& c) { return c.raffinateRecovery; }),
        "balance_error"_a = values([](const sim::SmbCycle& c) { return c.balanceError; }),
        "product_closure"_a = values([](const sim::SmbCycle& c) { return c.productClosure; }),
        "change"_a = values([](const sim::SmbCycle& c) { return c.change; }));

    // "residual" and "balance_error" are taken from the last row, so they equal the last entries
    // of "change" and "balance_error" in "cycles". The "desorbent" here is the production figure
    // with its error, while the one inside "flows" is a flow.
    return py::dict(
        "names"_a = m.names, "estimated"_a = est,
        "extract"_a = product(s.extractPurity, e.extractPurity, s.extractRecovery, e.extractRecovery,
                              s.extractAmount, e.extractAmount, run.extractHistory),
        "raffinate"_a = product(s.raffinatePurity, e.raffinatePurity, s.raffinateRecovery, e.raffinateRecovery,
                                s.raffinateAmount, e.raffinateAmount, run.raffinateHistory),
        "productivity"_a = figure(p, pe, est), "desorbent"_a = figure(d, de, est), "flows"_a = flows,
        "triangle"_a = triangle, "steady"_a = run.steady, "not_steady"_a = run.notSteady,
        "steady_cycle"_a = run.steadyCycle,
        "steady_method"_a = m.steady == sim::SteadyMethod::Direct ? "direct" : "transient",
        "switches"_a = run.switches, "newton_steps"_a = run.newtonSteps,
        "krylov_products"_a = run.krylovProducts, "residual"_a = s.change,
        "balance_error"_a = s.balanceError, "cycles"_a = cycles, "profile_z"_a = array(run.profileZ),
        "profile"_a = matrix(run.profile, 2), "profile_column"_a = array(run.profileColumn),
        "port_place"_a = std::vector<double>(run.portPlace, run.portPlace + 4),
        "history_time"_a = array(run.historyTime), "switch_time"_a = m.switchTime,
        "numerics"_a = sim::describeNumerics(run.numerics), "seconds"_a = r.seconds,
        "accuracy"_a = accuracyDict(r.accuracy), "column_volume"_a = r.columnVolume, "film_rate"_a = array(r.filmRate));
}

py::dict solveSmb(const SmbCase& given, py::object progress, double interval) {
    const SmbCase m = given;  // as for the column
    const sim::EntryPoints& entries = linkLibrary();
    if (auto names = sim::missingForSmb(entries, m); !names.empty()) missing(names);
    PythonRun run(std::move(progress), interval);
    sim::SmbResult r;
    {
        py::gil_scoped_release release;
        r = sim::solveSmb(m, sim::SimContext{entries, run.control});
    }
    if (run.failed()) run.raise();
    if (!r.error.empty()) throw std::runtime_error(r.error);
    // smbDict reads the last cycle without a test, so an empty list has to be caught here. It is
    // also caught before finished(), so the callback does not hear of a completed run.
    if (r.run.cycles.empty()) throw std::runtime_error("the simulated moving bed gave no cycle");
    run.finished();
    return smbDict(m, r);
}

// ---------------------------------------------------------------------------
// Optimise

// The optimum of the case's operating point, as the command line's
// optimise finds it: `objective` "productivity", "desorbent" or a weight
// in [0, 1] (as text); max_flow 0 for none.
py::dict optimiseSmb(const SmbCase& given, const std::string& objective, double maxFlow, bool switchTime,
                     int maxEvaluations, py::object progress, double interval, int maxGridRefine) {
    const SmbCase m = given;
    // Tested before the arguments, so a build without an optimiser says so first, with its
    // description as the message of the RuntimeError.
    if (!sim::optimiserAvailable()) throw std::runtime_error(sim::optimiserDescription());
    sim::OptimiseSettings s;
    if (objective == "productivity") s.objective = sim::OptimiseObjective::Productivity;
    else if (objective == "desorbent") s.objective = sim::OptimiseObjective::Desorbent;
    else {
        double w = 0.0;
        // parseReal returns an error text, empty on success, and the range is looked at only after
        // a successful parse. "0.3" gives a weighted objective with weight 0.3; "1.5" and "abc"
        // raise. The range is written as a negated condition so that NaN, which fails both
        // comparisons, is refused too.
        if (!sim::parseReal(objective, w).empty() || !(w >= 0.0 && w <= 1.0))
            throw py::value_error("objective expects 'productivity', 'desorbent' or a weight in [0, 1], not '" +
                                  objective + "'");
        s.objective = sim::OptimiseObjective::Weighted;
        s.weight = w;
    }
    // The negated comparison refuses NaN as well as negative numbers, where maxFlow < 0.0 would
    // let NaN through. Zero passes.
    if (!(maxFlow >= 0.0)) throw py::value_error("max_flow must be positive");
    if (maxEvaluations < 2) throw py::value_error("max_evaluations must be at least 2");
    if (maxGridRefine < 0 || maxGridRefine > 4) throw py::value_error("max_grid_refine must lie between 0 and 4");
    s.maxGridRefine = maxGridRefine;
    s.maxFlow = maxFlow;
    s.switchTime = switchTime;
    s.maxEvaluations = maxEvaluations;
    const sim::EntryPoints& entries = linkLibrary();
    if (auto names = sim::missingForSmb(entries, m); !names.empty()) missing(names);
    PythonRun run(std::move(progress), interval);
    sim::OptimiseResult r;
    {
        py::gil_scoped_release release;
        r = sim::optimiseSmb(m, s, sim::SimContext{entries, run.control});
    }
    if (run.failed()) run.raise();
    if (!r.error.empty()) throw std::runtime_error(r.error);
    run.finished();
    const std::size_t n = r.iterations.size();
    py::dict iterations;
    // Adds one column with an entry for each iteration, so index i means the same evaluation in
    // all columns. Flags and counts are stored as doubles for the same reason as in smbDict.
    auto put = [&](const char* name, auto value) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = value(r.iterations[i]);
        iterations[name] = array(v);
    };
    using It = sim::OptimiseIterate;
    put("evaluation", [](const It& i) { return static_cast<double>(i.evaluation); });
    put("round", [](const It& i) { return static_cast<double>(i.round); });
    for (int j = 0; j < 4; ++j) {
        // j runs from 0 and the names from 1, so i.m[0] becomes "m1". The string is a local that
        // must live until put() has used its pointer as the key.
        const std::string name = "m" + std::to_string(j + 1);
        put(name.c_str(), [j](const It& i) { return i.m[j]; });
    }
    put("switch_time", [](const It& i) { return i.switchTime; });
    put("zone1_flow", [](const It& i) { return i.zoneFlow; });
    // An iteration that ended with an error keeps its place, with its settings, time and grid as
    // they are, but its computed figures are replaced by NaN. Plots then show a gap and not a
    // number left in the record.
    put("objective", [](const It& i) { return i.error.empty() ? i.objective : kNaN; });
    put("productivity", [](const It& i) { return i.error.empty() ? i.productivity : kNaN; });
    put("desorbent", [](const It& i) { return i.error.empty() ? i.desorbent : kNaN; });
    put("extract_purity", [](const It& i) { return i.error.empty() ? i.extractPurity : kNaN; });
    put("extract_purity_error", [](const It& i) { return i.error.empty() ? i.extractError : kNaN; });
    put("raffinate_purity", [](const It& i) { return i.error.empty() ? i.raffinatePurity : kNaN; });
    put("raffinate_purity_error", [](const It& i) { return i.error.empty() ? i.raffinateError : kNaN; });
    put("violation", [](const It& i) { return i.error.empty() ? i.violation : kNaN; });
    put("feasible", [](const It& i) { return i.feasible ? 1.0 : 0.0; });
    put("step", [](const It& i) { return i.step; });
    put("seconds", [](const It& i) { return i.seconds; });
    put("grid", [](const It& i) { return static_cast<double>(i.grid); });
    py::dict gradient;
    // Names and gradients are paired by index up to the shorter list. The outer key is the
    // variable that is changed, the inner keys the figures that respond to it.
    for (std::size_t k = 0; k < r.sensitivity.gradient.size() && k < r.sensitivity.names.size(); ++k) {
        const sim::SmbFigures& g = r.sensitivity.gradient[k];
        gradient[py::str(r.sensitivity.names[k])] =
            py::dict("extract_purity"_a = g.extractPurity, "raffinate_purity"_a = g.raffinatePurity,
                     "extract_recovery"_a = g.extractRecovery, "raffinate_recovery"_a = g.raffinateRecovery,
                     "productivity"_a = g.productivity, "desorbent"_a = g.desorbent);
    }
    // r.best is an index into r.iterations, so this line needs a run with at least one iteration
    // and an index that is not negative; both rest on r.error having been empty above.
    const sim::OptimiseIterate& b = r.iterations[static_cast<std::size_t>(r.best)];
    // The check is converted only if it was made. Otherwise smbDict would be given a result that
    // was not filled and would ask it for its last cycle.
    return py::dict("solver"_a = r.solver, "stopped"_a = r.stopped, "met"_a = r.met, "shortfall"_a = r.shortfall,
                    "m"_a = std::vector<double>(b.m, b.m + 4), "switch_time"_a = b.switchTime,
                    "best"_a = r.best, "active"_a = r.active, "refined"_a = r.refined, "iterations"_a = iterations,
                    "gradient"_a = gradient, "result"_a = smbDict(r.optimum, r.result),
                    "check"_a = r.checked ? py::object(smbDict(r.checkCase, r.check)) : py::object(py::none()),
                    "check_met"_a = r.checkMet, "check_refined"_a = r.checkRefined, "start"_a = std::vector<double>(r.startM, r.startM + 4),
                    "seconds"_a = r.seconds);
}

// ---------------------------------------------------------------------------
// Scan

const char* statusText(sim::PointStatus s) { return sim::statusName(s); }

py::dict scanDict(const sim::ScanPlan& plan, const sim::ScanOutcome& outcome, bool interrupted) {
    const std::vector<sim::ScanRow>& rows = outcome.rows;
    const std::size_t n = rows.size();
    py::dict columns;
    // All columns are filled from the rows in their stored order, so entry i belongs to the same
    // scan point in each of them, and also in the status, message and meets_target lists below.
    auto put = [&](const char* name, auto value) {
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = value(rows[i]);
        columns[name] = array(v);
    };
    put("index", [](const sim::ScanRow& r) { return static_cast<double>(r.index); });
    put("ix", [](const sim::ScanRow& r) { return static_cast<double>(r.ix); });
    put("iy", [](const sim::ScanRow& r) { return static_cast<double>(r.iy); });
    put("x", [](const sim::ScanRow& r) { return r.x; });
    put("y", [](const sim::ScanRow& r) { return r.y; });
    put("m1", [](const sim::ScanRow& r) { return r.m[0]; });
    put("m2", [](const sim::ScanRow& r) { return r.m[1]; });
    put("m3", [](const sim::ScanRow& r) { return r.m[2]; });
    put("m4", [](const sim::ScanRow& r) { return r.m[3]; });
    put("extract_purity", [](const sim::ScanRow& r) { return r.extractPurity; });
    put("extract_purity_error", [](const sim::ScanRow& r) { return r.extractPurityError; });
    put("raffinate_purity", [](const sim::ScanRow& r) { return r.raffinatePurity; });
    put("raffinate_purity_error", [](const sim::ScanRow& r) { return r.raffinatePurityError; });
    put("extract_recovery", [](const sim::ScanRow& r) { return r.extractRecovery; });
    put("extract_recovery_error", [](const sim::ScanRow& r) { return r.extractRecoveryError; });
    put("raffinate_recovery", [](const sim::ScanRow& r) { return r.raffinateRecovery; });
    put("raffinate_recovery_error", [](const sim::ScanRow& r) { return r.raffinateRecoveryError; });
    put("productivity", [](const sim::ScanRow& r) { return r.productivity; });
    put("productivity_error", [](const sim::ScanRow& r) { return r.productivityError; });
    put("desorbent", [](const sim::ScanRow& r) { return r.desorbent; });
    put("desorbent_error", [](const sim::ScanRow& r) { return r.desorbentError; });
    put("feed_flow", [](const sim::ScanRow& r) { return r.feedFlow; });
    put("desorbent_flow", [](const sim::ScanRow& r) { return r.desorbentFlow; });
    put("inside", [](const sim::ScanRow& r) { return r.inside; });
    put("steady_residual", [](const sim::ScanRow& r) { return r.steadyResidual; });
    put("purity", [](const sim::ScanRow& r) { return r.purity(); });
    std::vector<std::string> status, message;
    std::vector<bool> meets;
    // The target comes from the plan's base case and serves both meets_target and bestPoint, so
    // the two judge the points by the same limit.
    const double target = plan.base().purityTarget;
    for (const sim::ScanRow& r : rows) {
        status.emplace_back(statusText(r.status));
        message.push_back(r.message);
        // solved() is asked first, so a point without a solution counts as not meeting the target,
        // whatever its figures hold.
        meets.push_back(r.solved() && sim::meetsTarget(r, target));
    }
    columns["status"] = status;
    columns["message"] = message;
    columns["meets_target"] = meets;
    // A signed index into the rows, negative when no point qualifies. It becomes None, because
    // Python would read -1 as the last row.
    const std::ptrdiff_t best = sim::bestPoint(rows, target);
    std::vector<double> xs, ys;
    // The axis values are produced from the plan by index, not gathered from the rows, so both
    // axes are complete even when the scan stopped early.
    for (int64_t i = 0; i < plan.x().count; ++i) xs.push_back(plan.x().value(i));
    for (int64_t i = 0; i < plan.y().count; ++i) ys.push_back(plan.y().value(i));
    // "cancelled" is true if either the outcome or the keyboard interrupt says so. The region is
    // worked out only where the plan reports a region plane, and "m2_first" tells the package that
    // m2 lies on the x axis.
    return py::dict("columns"_a = columns, "x_name"_a = plan.x().name, "y_name"_a = plan.y().name,
                    "x_label"_a = sim::scanParameterLabel(plan.x().name),
                    "y_label"_a = sim::scanParameterLabel(plan.y().name), "x_values"_a = array(xs),
                    "y_values"_a = array(ys), "best"_a = best >= 0 ? py::object(py::int_(best)) : py::object(py::none()),
                    "cancelled"_a = outcome.cancelled || interrupted, "computed"_a = outcome.computed,
                    "target"_a = target, "fingerprint"_a = plan.fingerprint(),
                    "region"_a = plan.regionPlane() ? py::object(regionDict(sim::regionOf(plan.base())))
                                                    : py::object(py::none()),
                    "m2_first"_a = plan.x().name == "m2");
}

// Runs the scan; a KeyboardInterrupt stops it and comes back as the
// dictionary's "interrupted" (the rows done so far are kept), any other
// error from the progress callback is raised.
py::dict runScan(const SmbCase& base, const std::string& x, const std::string& y, py::object m1, py::object m4,
                 int64_t threads, const std::vector<std::string>& given, py::object progress, double interval) {
    sim::ScanSettings settings;
    // What is wrong with the axes goes back to the package, which raises it
    // with the parameter's name.
    for (auto [text, axis, which] : {std::tuple{&x, &settings.x, "x"}, std::tuple{&y, &settings.y, "y"}}) {
        // An empty text leaves the axis as ScanSettings sets it up by default. The tuple holds
        // pointers, so the parser writes into settings itself and not into a copy made by the
        // loop.
        if (text->empty()) continue;
        if (std::string e = sim::parseScanAxis(*text, *axis); !e.empty())
            return py::dict("error"_a = py::make_tuple("bad-value", which, e));
    }
    if (!m1.is_none()) {
        // The flag records that the value was given, so even a value equal to the default counts
        // as the caller's choice. None leaves both fields untouched.
        settings.m1 = m1.cast<double>();
        settings.m1Given = true;
    }
    if (!m4.is_none()) {
        settings.m4 = m4.cast<double>();
        settings.m4Given = true;
    }
    // Besides limiting the load, this makes the later conversion to unsigned exact: without it, -1
    // would become a huge thread count.
    if (threads < 0 || threads > 4096)
        return py::dict("error"_a = py::make_tuple("out-of-range", "threads",
                                                   "must lie between 1 and 4096 (got " + std::to_string(threads) + ")"));
    settings.threads = threads;
    sim::ScanPlan plan;
    // The plan is made before the library is needed, so errors in the settings come back as a
    // dictionary whose single key is "error", in the same three-part form as the axis errors.
    if (const sim::Status s = sim::ScanPlan::make(base, settings, given, plan); !s.ok())
        return py::dict("error"_a = statusOf(s));
    const sim::EntryPoints& entries = linkLibrary();
    if (auto names = sim::missingForSmb(entries, base); !names.empty()) missing(names);
    PythonRun run(std::move(progress), interval);
    sim::ScanOutcome outcome;
    {
        py::gil_scoped_release release;
        outcome = sim::runScan(plan, entries, run.control, static_cast<unsigned>(threads));
    }
    bool interrupted = false;
    // Three ways lead on: an interrupt keeps the rows and returns normally, another Python error
    // is raised and the rows are lost, and a run without an error closes its progress report.
    if (run.failed()) {
        if (!run.interrupted()) run.raise();
        // Comes after interrupted(), which needs the kept type. From here the interrupt lives on
        // as a flag alone, and no Python exception is raised for it.
        run.forget();
        interrupted = true;
    } else {
        run.finished();
    }
    py::dict d = scanDict(plan, outcome, interrupted);
    // Added after scanDict has built the rest, so that a complete result carries "error" as None.
    // A caller can test that one key first, whichever way this function returned.
    d["interrupted"] = interrupted;
    d["error"] = py::none();
    return d;
}

}  // namespace

}  // namespace morvane::python

// Runs once at import. None of the registrations loads the library; that happens at the first
// load() or solve. A std::runtime_error thrown by the bound functions reaches Python as
// RuntimeError.
PYBIND11_MODULE(_morvane, m) {
    using namespace morvane;
    using namespace morvane::python;
    m.doc() = "The solver layer of morvane-sim (use the package morvane)";
    m.attr("__version__") = MORVANE_VERSION;
    // Read once at import and then a plain attribute, like has_fit below; neither follows a change
    // made later in the process.
    m.attr("has_bdf") = sim::implicitIntegratorAvailable();

    // The object holds the C++ case itself, and set() changes it in place. solve() works on a
    // copy, so one object can be changed or solved again while an earlier run is still going.
    py::class_<ColumnCase>(m, "ColumnCase")
        .def(py::init<>())
        .def("set", [](ColumnCase& c, const std::string& name, const std::string& value) {
            return sim::setParameter(c, name, value);
        })
        .def("get", [](const ColumnCase& c, const std::string& name) {
            // The lookup returns a null pointer for an unknown name, which becomes a KeyError with
            // that name. The value comes back as text, matching what set() takes.
            const sim::Parameter<ColumnCase>* p = sim::columnParameter(name);
            if (!p) throw py::key_error(name);
            return p->get(c);
        })
        .def("complete", &sim::completeColumnCase, "names_given"_a, "feed_given"_a)
        .def("validate", [](const ColumnCase& c) { return statusOf(sim::validate(c)); })
        .def("solve", &solveColumn, "progress"_a = py::none(), "interval"_a = 0.1)
        .def_property_readonly("names", [](const ColumnCase& c) { return c.names; });

    py::class_<SmbCase>(m, "SmbCase")
        .def(py::init<>())
        .def("set", [](SmbCase& s, const std::string& name, const std::string& value) {
            return sim::setParameter(s, name, value);
        })
        .def("get", [](const SmbCase& s, const std::string& name) {
            const sim::Parameter<SmbCase>* p = sim::smbParameter(name);
            if (!p) throw py::key_error(name);
            return p->get(s);
        })
        .def("validate", [](const SmbCase& s) { return statusOf(sim::validate(s)); })
        .def("solve", &solveSmb, "progress"_a = py::none(), "interval"_a = 0.1)
        .def("scan", &runScan, "x"_a, "y"_a, "m1"_a, "m4"_a, "threads"_a, "given"_a, "progress"_a = py::none(),
             "interval"_a = 0.1)
        .def("optimise", &optimiseSmb, "objective"_a, "max_flow"_a, "vary_switch_time"_a, "max_evaluations"_a,
             "progress"_a = py::none(), "interval"_a = 0.1, "max_grid_refine"_a = 2)
        .def("region", [](const SmbCase& s) { return regionDict(sim::regionOf(s)); })
        .def("flows", [](const SmbCase& s) {
            // Works from the case alone and needs no entry points, so flows can be asked for
            // before a library is loaded. region above does the same.
            const sim::SmbFlows f = sim::smbFlows(s);
            return py::dict("zone"_a = std::vector<double>(f.zone, f.zone + 4), "m"_a = std::vector<double>(f.m, f.m + 4));
        })
        .def_property_readonly("names", [](const SmbCase& s) { return s.names; });

    m.def("with_error", &sim::withError, "value"_a, "error"_a, "max_decimals"_a = 12,
          "A value with its estimated error as the command line prints it: the error rounded up to one "
          "significant digit, the value to the same decimal place.");
    m.def("read_chromatogram", &readChromatogram, "path"_a,
          "A measured outlet from a CSV file: times, outlet [component, time] and the components' names.");
    m.def("fit", &fitRuns, "model"_a, "runs"_a, "fit"_a, "start_henry"_a, "start_b"_a, "max_iterations"_a,
          "threads"_a, "progress"_a = py::none(), "interval"_a = 0.1);
    m.attr("has_fit") = sim::fitAvailable();
    m.def("column_parameters", [] { return parameterTable(sim::columnParameters()); });
    m.def("smb_parameters", [] { return parameterTable(sim::smbParameters()); });
    m.def("column_case_names", &sim::columnCaseNames);
    m.def("smb_case_names", &sim::smbCaseNames);
    m.def("optimiser", &sim::optimiserDescription);
    m.def("optimiser_available", &sim::optimiserAvailable);
    m.def("load", [](const std::string& path) {
        // Returns the path in use, which with an empty argument tells the caller where the search
        // ended. If a library is already loaded, an empty path keeps it.
        linkLibrary(path);
        return linkedPath();
    }, "path"_a = "");
    m.def("library_path", &linkedPath);
    m.def("search_path", &searchPath, "path"_a = "");
    m.def("messages", [] {
        // Builds a new list of (code, lines) tuples at each call. Reading does not consume the
        // messages, so a later call starts again with the earliest one.
        py::list out;
        for (const Message& message : messages()) out.append(py::make_tuple(message.code, message.lines));
        return out;
    });
}
