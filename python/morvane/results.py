# SPDX-License-Identifier: Apache-2.0
"""The results of the column, the simulated moving bed and the scan.

Every figure is a :class:`Figure`, its value with the error the coarser
solutions estimate (``None`` without the estimate).  Purities, recoveries
and fractions are fractions (0..1), as the solver layer computes them; the
command line prints them in percent.  Units are SI: seconds, metres,
mol/m3, m3/s.
"""

import math
import numbers
import operator

import numpy as np

from . import _morvane


class Figure(numbers.Real):
    """A number with its estimated error: ``value ± error``.

    It takes part in arithmetic and comparisons as its value (a ``float``),
    so ``result.extract.purity > 0.99`` reads as it should.
    """

    __slots__ = ("value", "error")

    def __init__(self, value, error=None):
        self.value = float(value)
        self.error = None if error is None or (isinstance(error, float) and math.isnan(error)) else float(error)

    @classmethod
    def of(cls, pair):
        return cls(*pair)

    def __str__(self):
        # The command line's own rule: the error rounded up to one
        # significant digit, the value to the same place.
        if self.error is None:
            return f"{self.value:.6g}"
        return _morvane.with_error(self.value, self.error)

    def percent(self):
        """The figure in percent, as the command line prints purities:
        ``99.27764 ± 0.00003 %``."""
        return f"{Figure(100 * self.value, None if self.error is None else 100 * self.error)} %"

    def __repr__(self):
        return f"Figure({self.value!r}, {self.error!r})"

    def __format__(self, how):
        # A format of its own formats the value; none gives "value ± error".
        return format(self.value, how) if how else str(self)

    # As a number: its value.  Anything that is not a real number is left
    # to the other operand (pytest.approx, NumPy arrays).
    def __float__(self): return self.value
    def __hash__(self): return hash(self.value)
    def __abs__(self): return abs(self.value)
    def __neg__(self): return -self.value
    def __pos__(self): return self.value
    def __trunc__(self): return math.trunc(self.value)
    def __floor__(self): return math.floor(self.value)
    def __ceil__(self): return math.ceil(self.value)
    def __round__(self, n=None): return round(self.value, n)


def _binary(operation, reflected=False):
    def method(self, other):
        if not isinstance(other, numbers.Real):
            return NotImplemented
        return operation(float(other), self.value) if reflected else operation(self.value, float(other))
    return method


for _name, _operation in (("eq", operator.eq), ("ne", operator.ne), ("lt", operator.lt), ("le", operator.le),
                          ("gt", operator.gt), ("ge", operator.ge), ("add", operator.add),
                          ("sub", operator.sub), ("mul", operator.mul), ("truediv", operator.truediv),
                          ("floordiv", operator.floordiv), ("mod", operator.mod), ("pow", operator.pow)):
    setattr(Figure, f"__{_name}__", _binary(_operation))
    if _name in ("add", "sub", "mul", "truediv", "floordiv", "mod", "pow"):
        setattr(Figure, f"__r{_name}__", _binary(_operation, reflected=True))
Figure.__abstractmethods__ = frozenset()


class _Record:
    """Attributes from a dictionary, shown by name."""

    _shown = ()

    def __repr__(self):
        parts = ", ".join(f"{name}={getattr(self, name)}" for name in self._shown)
        return f"{type(self).__name__}({parts})"


class Peak(_Record):
    """One component's peak at the outlet of the column."""

    _shown = ("name", "moment", "peak_time", "peak_height", "recovery")

    def __init__(self, d, names):
        self.name = d["name"]
        self.analytic_moment = d["analytic_moment"]   # s, linear column or ideal column
        self.moment = Figure.of(d["moment"])          # first moment, s
        self.relative_error = d["relative_error"]     # (moment - analytic) / analytic
        self.recovery = Figure.of(d["recovery"])      # eluted / injected
        self.peak_time = Figure.of(d["peak_time"])
        self.peak_height = Figure.of(d["peak_height"])
        self.window_start = Figure.of(d["window_start"])
        self.window_end = Figure.of(d["window_end"])
        # Composition of the fraction cut in the peak's window, per component.
        self.fraction = {n: Figure.of(f) for n, f in zip(names, d["fraction"])}


class Accuracy(_Record):
    """How a run with a tolerance (``tol``) got there: whether every
    figure met it (``met``), and if not which figure is still over and what
    ended the refinement (``shortfall``); the solutions refined through
    (``steps``: numerics, worst ratio of an error to its tolerance, the
    figure with it).  ``requested`` is False without a tolerance."""

    _shown = ("requested", "tolerance", "met", "refinements")

    def __init__(self, d):
        self.requested = d["requested"]
        self.tolerance = d["tolerance"]
        self.met = d["met"]
        self.shortfall = d["shortfall"]
        self.refinements = d["refinements"]
        self.steps = [dict(s) for s in d["steps"]]


class ColumnResult(_Record):
    """The outlet of the column and its peaks.

    ``outlet[k, i]`` is component k's concentration [mol/m3] at ``times[i]``
    [s]; ``outlet_error`` the estimated error of each sample (None without
    the estimate).
    """

    _shown = ("names", "peaks")

    def __init__(self, d, parameters):
        self.parameters = dict(parameters)
        self.names = list(d["names"])
        self.times = d["times"]
        self.outlet = d["outlet"]
        self.outlet_error = d["outlet_error"]
        # With noise: the outlet as measured (a fit's data), else None.
        self.measured = d.get("measured")
        self.peaks = [Peak(p, self.names) for p in d["peaks"]]
        self.estimated = d["estimated"]
        self.phase_ratio = d["phase_ratio"]
        self.film_coefficient = d["film_coefficient"]
        self.film_rate = d["film_rate"]
        self.end_time = d["end_time"]
        self.thresholds = d["thresholds"]
        self.reference = d["reference"]   # what the moments are checked against
        self.ideal_front = d["ideal_front"]
        self.ideal_front_height = d["ideal_front_height"]
        self.ideal_tail = d["ideal_tail"]
        self.method = d["method"]
        self.integrator = d["integrator"]
        self.numerics = d["numerics"]
        self.seconds = d["seconds"]
        self.accuracy = Accuracy(d["accuracy"])

    def peak(self, name):
        for p in self.peaks:
            if p.name == name:
                return p
        raise KeyError(name)

    def plot(self, path=None, ax=None):
        from .plotting import plot_column
        return plot_column(self, path, ax)


class Product(_Record):
    """The extract or the raffinate at the cyclic steady state."""

    _shown = ("purity", "recovery")

    def __init__(self, d):
        self.purity = Figure.of(d["purity"])
        self.recovery = Figure.of(d["recovery"])
        # Amounts of A and B withdrawn over the steady interval(s) [mol].
        self.amount = tuple(Figure.of(a) for a in d["amount"])
        # Concentrations of A and B in the product over the run [mol/m3].
        self.history = d["history"]


class Region(_Record):
    """The region of complete separation of equilibrium theory in the
    (m2, m3) plane: its outline (closed), vertices and the bound on m1."""

    _shown = ("basis", "exact")

    def __init__(self, d):
        self.basis = d["basis"]
        self.exact = d["exact"]
        self.description = d["description"]
        self.m2 = d["boundary_m2"]
        self.m3 = d["boundary_m3"]
        self.a, self.b, self.w, self.r = d["a"], d["b"], d["w"], d["r"]
        self.m1_min = d["m1_min"]


class SMBResult(_Record):
    """The simulated moving bed at its cyclic steady state."""

    _shown = ("extract", "raffinate", "steady")

    def __init__(self, d, parameters):
        self.parameters = dict(parameters)
        self.names = list(d["names"])
        self.estimated = d["estimated"]
        self.extract = Product(d["extract"])
        self.raffinate = Product(d["raffinate"])
        self.productivity = Figure.of(d["productivity"])  # mol/(m3 s) of solid
        self.desorbent = Figure.of(d["desorbent"])        # m3 of desorbent per mol of product
        f = d["flows"]
        self.flows = {"zone": tuple(f["zone"]), "desorbent": f["desorbent"], "extract": f["extract"],
                      "feed": f["feed"], "raffinate": f["raffinate"], "velocity": tuple(f["velocity"])}
        self.m = tuple(f["m"])
        t = d["triangle"]
        self.inside = t["inside"]          # the operating point inside the region
        self.region_exact = t["exact"]
        self.constraints = t["constraints"]
        self.region = Region(t["region"])
        self.steady = d["steady"]
        # Why the state reached is not the cyclic steady state ("" when it is).
        self.not_steady = d["not_steady"]
        self.steady_cycle = d["steady_cycle"]
        self.steady_method = d["steady_method"]
        self.residual = d["residual"]
        self.balance_error = d["balance_error"]
        self.switches = d["switches"]
        self.newton_steps = d["newton_steps"]
        self.krylov_products = d["krylov_products"]
        self.cycles = {k: (tuple(v) if isinstance(v, tuple) else v) for k, v in d["cycles"].items()}
        self.profile_z = d["profile_z"]           # m along the loop from the desorbent inlet
        self.profile = d["profile"]               # [component, point], mol/m3
        self.profile_column = d["profile_column"]
        self.port_place = tuple(d["port_place"])  # desorbent, extract, feed, raffinate [m]
        self.history_time = d["history_time"]
        self.switch_time = d["switch_time"]
        self.numerics = d["numerics"]
        self.seconds = d["seconds"]
        self.accuracy = Accuracy(d["accuracy"])
        self.column_volume = d["column_volume"]
        self.film_rate = d["film_rate"]

    def plot(self, path=None, ax=None):
        from .plotting import plot_smb
        return plot_smb(self, path, ax)


class ScanRow(_Record):
    """One operating point of a scan."""

    _shown = ("index", "x", "y", "status", "purity")

    def __init__(self, result, i):
        c = result.columns
        self.index = int(c["index"][i])
        self.ix, self.iy = int(c["ix"][i]), int(c["iy"][i])
        self.x, self.y = float(c["x"][i]), float(c["y"][i])
        self.m = tuple(float(c[f"m{k}"][i]) for k in range(1, 5))
        self.status = c["status"][i]
        self.message = c["message"][i]
        for name in ("extract_purity", "raffinate_purity", "extract_recovery", "raffinate_recovery",
                     "productivity", "desorbent"):
            setattr(self, name, Figure(c[name][i], c[name + "_error"][i]))
        self.purity = float(c["purity"][i])
        self.inside = bool(c["inside"][i] == 1.0)
        self.meets_target = bool(c["meets_target"][i])


class ScanResult(_Record):
    """A grid of operating points, each run to its cyclic steady state.

    ``columns`` holds one NumPy array per column of the command line's
    scan.csv (figures NaN where a point has none), ``status`` and
    ``message`` lists; ``rows`` the points as :class:`ScanRow`.  Points a
    cancelled scan did not get to have the status "interrupted".
    """

    _shown = ("x_name", "y_name", "rows_done", "cancelled", "best")

    def __init__(self, d, parameters):
        self.parameters = dict(parameters)
        self.columns = {k: (v if isinstance(v, np.ndarray) else list(v)) for k, v in d["columns"].items()}
        self.x_name, self.y_name = d["x_name"], d["y_name"]
        self.x_label, self.y_label = d["x_label"], d["y_label"]
        self.x_values, self.y_values = d["x_values"], d["y_values"]
        self.cancelled = d["cancelled"]
        self.rows_done = d["computed"]
        self.target = d["target"]
        self.fingerprint = d["fingerprint"]
        self.region = Region(d["region"]) if d["region"] is not None else None
        self.rows = [ScanRow(self, i) for i in range(len(self.columns["index"]))]
        self.best = self.rows[d["best"]] if d["best"] is not None else None

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, name):
        return self.columns[name]

    def grid(self, name):
        """A column as an array [iy, ix] over the grid."""
        return np.asarray(self.columns[name], dtype=float).reshape(len(self.y_values), len(self.x_values))

    def plot(self, path=None, ax=None):
        from .plotting import plot_scan
        return plot_scan(self, path, ax)


class FitRun(_Record):
    """One measured run with the outlet fitted to it: ``measured[k, i]`` and
    ``fitted[k, i]`` [mol/m3] at ``times[i]`` [s], the root-mean-square
    residual of each component (``rms``) and the weights of its residuals."""

    _shown = ("source", "rms")

    def __init__(self, d):
        self.source = d["source"]
        self.times = d["times"]
        self.measured = d["measured"]
        self.fitted = d["fitted"]
        self.rms = d["rms"]
        self.weight = d["weight"]
        self.numerics = d["numerics"]
        self.sample = d["sample"]
        self.accuracy_ratio = d["accuracy_ratio"]

    @property
    def residual(self):
        return self.fitted - self.measured


class FitResult(_Record):
    """A fit of measured runs: ``parameters`` maps each fitted parameter's
    name ("henry of A", "dispersion") to its value ± standard error;
    ``correlation`` is their correlation matrix in that order; ``model``
    the fitted values as keywords of :class:`morvane.Column` (and of
    :class:`morvane.SMB`, for the same isotherm); ``runs`` the runs with
    their fitted outlets; ``warnings`` strong correlations and parameters
    at their bounds."""

    _shown = ("parameters",)

    def __init__(self, d, model):
        self.model_given = dict(model)
        self.values = list(d["values"])
        self.parameters = {v["name"]: Figure(v["value"], v["error"]) for v in self.values}
        self.names = [v["name"] for v in self.values]
        self.correlation = d["correlation"]
        self.warnings = list(d["warnings"])
        self.start_notes = list(d["start_notes"])
        self.cost = d["cost"]                 # per iteration, 1/2 sum of weighted squares
        self.path = d["path"]                 # the parameters after each iteration
        self.runs = [FitRun(r) for r in d["runs"]]
        self.residual_deviation = d["residual_deviation"]
        self.observations = d["observations"]
        self.simulations = d["simulations"]
        self.termination = d["termination"]
        self.seconds = d["seconds"]
        self.refused = d["refused"]
        self.error = d["error"]
        self.model = {}
        for name, text in d["model"].items():
            values = [float(v) for v in text.split(",")]
            self.model[name.replace("-", "_")] = values if name not in ("dispersion", "peclet") else values[0]

    def plot(self, path=None, run=0):
        from .plotting import plot_fit
        return plot_fit(self.runs[run], path)

class OptimiseResult(_Record):
    """The optimal operating point of a simulated moving bed.

    ``m`` and ``switch_time`` are the optimum's (or, where ``met`` is
    False, the closest point's, and ``shortfall`` says which purity fell
    short and what it reached); ``result`` its steady state as an
    :class:`SMBResult`; ``check`` the check run on a finer grid with ten
    times tighter tolerances (None where none ran) and ``check_met``
    whether it meets the target (``check_refined``: why the check was
    solved once more on a grid twice as fine, "" where it was not);
    ``active`` the constraints that hold the
    optimum; ``refined`` the grid's refinements in words ("" where the
    grid stood as given); ``gradient`` the derivatives of its figures by parameter name
    ("m1".."m4", "switch-time"); ``iterations`` one NumPy array per column
    of the command line's optimise-iterations.csv.
    """

    _shown = ("m", "met", "check_met", "active")

    def __init__(self, d, parameters):
        self.parameters = dict(parameters)
        self.solver = d["solver"]
        self.stopped = d["stopped"]
        self.met = d["met"]
        self.shortfall = d["shortfall"]
        self.m = tuple(d["m"])
        self.switch_time = d["switch_time"]
        self.start = tuple(d["start"])
        self.best = d["best"]
        self.active = list(d["active"])
        self.refined = d["refined"]
        self.iterations = dict(d["iterations"])
        self.gradient = {k: dict(v) for k, v in d["gradient"].items()}
        self.result = SMBResult(d["result"], parameters)
        self.check = SMBResult(d["check"], parameters) if d["check"] is not None else None
        self.check_met = d["check_met"]
        self.check_refined = d["check_refined"]
        self.productivity = self.result.productivity
        self.desorbent = self.result.desorbent
        self.seconds = d["seconds"]
