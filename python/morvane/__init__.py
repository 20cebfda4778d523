# SPDX-License-Identifier: Apache-2.0
"""Chromatography with the Morvane library, from Python.

The problems of morvane-sim, the reference host, on its solver layer:

>>> import morvane
>>> r = morvane.Column(henry=[0.5, 0.8], elements=20).solve()
>>> r.peaks[0].moment                      # first moment [s] ± its estimated error
>>> s = morvane.SMB(switch_time=1552.0).solve()
>>> s.extract.purity                       # a fraction, 0..1
>>> m = morvane.scan(x="m2:0.25:0.35:4", y="m3:0.45:0.55:4", elements=2, points=5)
>>> m.best, m.plot("map.png")
>>> runs = [morvane.Run("pulse-1.csv", feed=0.5, pulse=20), morvane.Run("pulse-2.csv", feed=5, pulse=20)]
>>> f = morvane.fit(runs, fit=["henry", "b"], isotherm="langmuir", length=0.15, porosity=0.6)
>>> f.parameters["b of A"]                 # the fitted value ± its standard error
>>> o = morvane.optimise(elements=4, points=5, purity=0.98)
>>> o.m, o.productivity, o.active          # the optimum, its figures, what holds it

Keyword arguments are the command line's options with '_' for '-'
(``switch_time`` for ``--switch-time``); :func:`parameters` lists them
with their units and help.  Every solve releases the GIL, so several
threads may solve at once, and stops on Ctrl-C (KeyboardInterrupt; a scan
returns the points done so far instead).

The module loads the library (libmorvane.so.0) at its first solve from:
the path given to :func:`load`, else ``$MORVANE_LIBRARY``, the module's own
folder, ``../../bin`` beside the package (a build tree), the library folder
of the installed tree (``<prefix>/lib``), and last the system's search by
soname.
"""

import warnings

from . import _morvane
from ._cases import ParameterError, build, command_line, parameter_error, python_name, solver_name
from ._cases import COLUMN_PARAMETERS, SMB_PARAMETERS
from ._progress import INTERVAL, reporter
from .results import (Accuracy, ColumnResult, Figure, FitResult, OptimiseResult, Peak, Product, Region,
                      ScanResult, ScanRow, SMBResult)

__version__ = _morvane.__version__
__all__ = ["Column", "SMB", "scan", "optimise", "fit", "Run", "FitResult", "FitRefused", "load", "library_path",
           "messages", "parameters", "Figure",
           "ParameterError", "ColumnResult", "SMBResult", "ScanResult", "ScanRow", "Peak", "Product",
           "Region", "Accuracy", "ToleranceWarning", "OptimiseResult", "TargetWarning", "__version__"]


def load(path=None):
    """Loads the library from ``path`` (or the search path when None) and
    links it to the module; returns where it was loaded from.  Only
    needed to choose the library: every solve loads it when it is not yet.
    A process links one library: after the first, another path is refused."""
    return _morvane.load(path or "")


def library_path():
    """Where the library was loaded from ("" before the first solve)."""
    return _morvane.library_path()


def messages():
    """The messages the library sent so far: (code, lines) each."""
    return _morvane.messages()


def parameters(problem="smb"):
    """The keyword arguments of a problem ("column" or "smb"): a dict from
    the keyword to its unit, kind ("real", "integer", "reals", "names",
    "choice", "switch"), bounds ("(0, 1)", "[4, 10000]"; None when it has
    none) and help."""
    table = {"column": COLUMN_PARAMETERS, "smb": SMB_PARAMETERS}[problem]
    return {python_name(n): {"unit": r["unit"], "kind": r["kind"], "bounds": r.get("bounds"), "help": r["help"]}
            for n, r in table.items()}


class ToleranceWarning(UserWarning):
    """A result whose figures do not all meet the tolerance asked for."""


class TargetWarning(UserWarning):
    """An optimisation whose purity target is not met (or whose check run
    misses it)."""


def _checked(result):
    # A tolerance not met is no success: the result stands as far as the
    # refinement got, and says so.
    a = result.accuracy
    if a.requested and not a.met:
        warnings.warn(f"the figures do not meet the tolerance {a.tolerance:g}: {a.shortfall}",
                      ToleranceWarning, stacklevel=3)
    return result


class _Problem:
    _kind = ""

    def __init__(self, **parameters):
        self._case, self._given = build(self._kind, parameters, type(self).__name__)
        self.parameters = dict(parameters)

    def command_line(self):
        """The options of ``morvane-sim`` that set the same case."""
        return command_line(self._given)

    def __getitem__(self, name):
        """A parameter's value as the solver layer holds it, as text."""
        return self._case.get(solver_name(name))

    def __repr__(self):
        shown = ", ".join(f"{k}={v!r}" for k, v in self.parameters.items())
        return f"{type(self).__name__}({shown})"


class Column(_Problem):
    """A rectangular pulse through one packed column.

    ``Column(**parameters).solve()`` gives a :class:`ColumnResult`.  See
    ``morvane.parameters("column")`` for the keywords (henry, feed, length,
    velocity, porosity, dispersion, pulse, isotherm, model, method,
    elements, points, cells, no_estimate, ...).
    """

    _kind = "column"

    @property
    def names(self):
        return list(self._case.names)

    def solve(self, progress=None, interval=INTERVAL):
        """Solves the column (with the GIL released).  ``progress``: a
        callable (fraction, note), True for a bar, False for none, None for
        a bar on a terminal.  Ctrl-C raises KeyboardInterrupt."""
        with reporter(progress, "column") as report:
            d = self._case.solve(report, interval)
        return _checked(ColumnResult(d, self.parameters))


class SMB(_Problem):
    """A four-zone simulated moving bed for a binary feed.

    ``SMB(**parameters).solve()`` gives an :class:`SMBResult`.  See
    ``morvane.parameters("smb")`` for the keywords (case, switch_time, q1,
    qfeed, m, henry, isotherm, steady, elements, points, ...).
    """

    _kind = "smb"

    @property
    def names(self):
        return list(self._case.names)

    def region(self):
        """The region of complete separation of equilibrium theory for the
        case's isotherm and feed."""
        return Region(self._case.region())

    @property
    def m(self):
        """The flow-rate ratios m1..m4 of the operating point."""
        return tuple(self._case.flows()["m"])

    def optimise(self, objective="productivity", max_flow=None, vary_switch_time=False, max_evaluations=60,
                 progress=None, interval=INTERVAL, max_grid_refine=2):
        """The operating point of this case's bed that maximises the
        productivity (``objective="productivity"``), minimises the desorbent
        spent per product ("desorbent"), or maximises w P / P0 - (1 - w) D /
        D0 (a weight w in [0, 1]), with both purities at the target
        (``purity``) less their errors, zone I's flow at most ``max_flow``
        [m3/s] and, with ``vary_switch_time``, the switch time free too; as
        ``morvane-sim optimise``.  Where the purities' estimates take more
        than half the impurity allowed, the grid is doubled, at most
        ``max_grid_refine`` times.  Gives an :class:`OptimiseResult`; a
        target out of reach warns (:class:`TargetWarning`) and leaves
        ``met`` False.  ``progress`` as for :meth:`solve`."""
        objective = objective if isinstance(objective, str) else repr(float(objective))
        with reporter(progress, "optimise") as report:
            d = self._case.optimise(objective, 0.0 if max_flow is None else float(max_flow), bool(vary_switch_time),
                                    int(max_evaluations), report, interval, int(max_grid_refine))
        result = OptimiseResult(d, self.parameters)
        if not result.met:
            warnings.warn(result.shortfall, TargetWarning, stacklevel=2)
        elif result.check is not None and not result.check.steady:
            warnings.warn("the check run of the optimum with tighter numerics did not reach its steady state: " +
                          result.check.not_steady, TargetWarning, stacklevel=2)
        elif not result.check_met:
            warnings.warn("the check run of the optimum with tighter numerics does not meet the purity target",
                          TargetWarning, stacklevel=2)
        return result

    def solve(self, progress=None, interval=INTERVAL):
        """Solves for the cyclic steady state (with the GIL released).
        ``progress`` as for :meth:`Column.solve`; Ctrl-C raises
        KeyboardInterrupt."""
        with reporter(progress, "smb") as report:
            d = self._case.solve(report, interval)
        return _checked(SMBResult(d, self.parameters))


def _axis_text(axis, which):
    if axis is None:
        return ""
    if isinstance(axis, str):
        return axis
    try:
        name, start, stop, count = axis
    except (TypeError, ValueError):
        raise ParameterError(which, f"{which} expects 'NAME:FROM:TO:N' or (name, from, to, n), "
                                    f"not {axis!r}") from None
    return f"{name}:{float(start)!r}:{float(stop)!r}:{int(count)}"


def scan(x=None, y=None, threads=None, m1=None, m4=None, progress=None, interval=INTERVAL, **parameters):
    """Runs a grid of operating points of the simulated moving bed, each to
    its cyclic steady state, on ``threads`` threads (None: every processor
    the process may use).

    ``x`` and ``y`` are the axes, "NAME:FROM:TO:N" or (name, from, to, n)
    (default: m2 and m3 over the region of complete separation); ``m1`` and
    ``m4`` fix the flow-rate ratios of zones I and IV where the axes are
    flow-rate ratios; the other keywords set the case as for :class:`SMB`.
    Ctrl-C stops the scan: the result then holds the points done, the rest
    "interrupted", ``cancelled`` is True and a warning says so.
    """
    case, given = build("smb", parameters, "scan")
    xs, ys = _axis_text(x, "x"), _axis_text(y, "y")
    options = [g for g, (_, _, row) in zip(command_line(given), given) if row["changes_result"]]
    for name, text in (("x", xs), ("y", ys)):
        if text:
            options.append(f"--{name}={text}")
    for name, value in (("m1", m1), ("m4", m4)):
        if value is not None:
            options.append(f"--{name}={float(value)!r}")
    with reporter(progress, "scan") as report:
        d = case.scan(xs, ys, None if m1 is None else float(m1), None if m4 is None else float(m4),
                      0 if threads is None else int(threads), options, report, interval)
    if d["error"] is not None:
        raise parameter_error(d["error"])
    result = ScanResult(d, dict(parameters, x=xs, y=ys))
    if d["interrupted"]:
        warnings.warn(f"scan interrupted: {result.rows_done} of {len(result)} points done; the result "
                      f"holds those", RuntimeWarning, stacklevel=2)
    return result


class Run:
    """One measured run for :func:`fit`: its outlet, from a CSV file (the
    host's ``column-outlet.csv`` or ``column-measured.csv``, or a
    ``time,c1,c2,...`` table with a header) or from arrays (``times`` [s]
    and ``outlet[k, i]`` [mol/m3]), and the conditions it was made at as
    keywords of :class:`Column` (feed, pulse, length, velocity, porosity,
    ...), which those of the model given to :func:`fit` complete."""

    def __init__(self, data=None, times=None, outlet=None, **conditions):
        import numpy as np
        if (data is None) == (times is None):
            raise TypeError("Run() takes a data file or times and outlet, one of them")
        if data is not None:
            d = _morvane.read_chromatogram(str(data))
            self.source, self.times, self.outlet, self.names = str(data), d["times"], d["outlet"], list(d["names"])
        else:
            self.times = np.asarray(times, dtype=float)
            outlet = np.asarray(outlet, dtype=float)
            self.outlet = outlet.reshape(1, -1) if outlet.ndim == 1 else outlet
            self.source = conditions.pop("source", "run")
            self.names = [chr(ord("A") + k) for k in range(self.outlet.shape[0])]
        self.conditions = conditions

    def __repr__(self):
        return f"Run({self.source!r}, {len(self.times)} times, {self.conditions})"


class FitRefused(RuntimeError):
    """A fit whose data do not determine every parameter asked for (two
    standard errors reach zero, or their effects are not independent);
    ``result`` holds the fit as far as it went."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


def fit(runs, fit, threads=None, max_iterations=50, progress=None, interval=INTERVAL, **model):
    """Fits the parameters named in ``fit`` ("henry", "b", "henry2", "b2",
    "dispersion", "peclet", "film_rate"; "henry:A" for one component) to
    the measured :class:`Run` s, by weighted least squares (Ceres Solver):
    every residual over its run's highest measured value of its component.
    ``model`` holds the keywords of :class:`Column` shared by every run
    (isotherm, model, the held parameters, numerics, tol); Henry
    coefficients and b not given start from the data (first moments of the
    smallest pulse, the rear of the largest).  Returns a :class:`FitResult`;
    raises :class:`FitRefused` where the data do not determine the
    parameters, ParameterError for bad input."""
    runs = list(runs)
    if not runs:
        raise ParameterError("runs", "fit needs at least one measured run", "inconsistent")
    model = dict(model)
    components = runs[0].outlet.shape[0]
    # The components as the first run has them, where the model does not
    # name them otherwise.
    if "names" not in model and ("henry" not in model or len(list(model["henry"])) == components):
        model["names"] = runs[0].names
    start_henry = "henry" not in model
    start_b = "b" not in model
    if start_henry:
        model["henry"] = [1.0] * components
    if start_b and model.get("isotherm", "linear") != "linear":
        model["b"] = [0.0] * components
    case, _ = build("column", model, "fit")
    fitted = [str(name).replace("_", "-") for name in ([fit] if isinstance(fit, str) else fit)]
    prepared = []
    for r in runs:
        conditions, _ = build("column", {**model, **r.conditions}, "Run")
        prepared.append((conditions, r.source, [float(t) for t in r.times],
                         [[float(v) for v in row] for row in r.outlet]))
    with reporter(progress, "fit") as report:
        d = _morvane.fit(case, prepared, fitted, start_henry, start_b, int(max_iterations),
                         0 if threads is None else int(threads), report, interval)
    if d["status"] is not None:
        raise parameter_error(d["status"])
    result = FitResult(d, model)
    if d["refused"]:
        raise FitRefused(d["error"], result)
    for w in result.warnings:
        warnings.warn(w, RuntimeWarning, stacklevel=2)
    return result

def optimise(objective="productivity", max_flow=None, vary_switch_time=False, max_evaluations=60, progress=None,
             interval=INTERVAL, max_grid_refine=2, **parameters):
    """The optimal operating point of the simulated moving bed the keywords
    set (as for :class:`SMB`): ``SMB(**parameters).optimise(...)``."""
    return SMB(**parameters).optimise(objective, max_flow, vary_switch_time, max_evaluations, progress, interval,
                                      max_grid_refine)
