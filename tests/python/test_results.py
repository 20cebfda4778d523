# SPDX-License-Identifier: Apache-2.0
"""What the results hold: figures with their errors, arrays of the right
shape and meaning, the progress reports and the plots."""

import math

import numpy as np
import pytest

import morvane
from conftest import FAST_COLUMN, FAST_SMB, smb_fast


@pytest.mark.parametrize("value, error, text", [
    (0.9927764, 3e-7, "0.9927764 ± 0.0000003"),
    (99.27764123, 0.0000312, "99.27764 ± 0.00004"),  # the error rounded up, never understated
    (447.49999, 0.0264, "447.50 ± 0.03"),
    (12.5, 3.0, "12 ± 3"),     # rounded to the error's first digit
    (1234.5, 250.0, "1234 ± 300"),
    (0.5, None, "0.5"),
    (0.5, float("nan"), "0.5"),
])
def test_figure_text(value, error, text):
    f = morvane.Figure(value, error)
    assert str(f) == text
    assert f.error is None if error is None or math.isnan(error) else f.error == error


def test_figure_is_its_value_as_a_number():
    f = morvane.Figure(0.99, 0.001)
    assert f > 0.98 and f < 1 and f == 0.99 and float(f) == 0.99
    assert 2 * f == 1.98 and f + 1 == 1.99 and 1 - f == pytest.approx(0.01)
    assert math.isclose(np.float64(f), 0.99) and f"{f:.1f}" == "1.0"
    assert morvane.Figure(0.9927764, 3e-7).percent() == "99.27764 ± 0.00003 %"
    assert eval(repr(f), {"Figure": morvane.Figure}).value == f.value


def test_column_result():
    r = morvane.Column(**FAST_COLUMN).solve(progress=False)
    assert r.names == ["A", "B"]
    assert r.outlet.shape == (2, r.times.size) == r.outlet_error.shape
    assert np.all(np.diff(r.times) > 0)
    for k, peak in enumerate(r.peaks):
        # The peak lies between the samples beside the largest one, no lower
        # than it, and the first moment within the analytic check's half a
        # percent.
        i = int(np.argmax(r.outlet[k]))
        assert peak.peak_height.value >= r.outlet[k, i]
        assert r.times[i - 1] <= peak.peak_time.value <= r.times[i + 1]
        assert abs(peak.relative_error) < 5e-3
        assert peak.window_start < peak.moment < peak.window_end
        assert peak.recovery == pytest.approx(1.0, abs=1e-3)
        assert peak.moment.error > 0
        assert sum(f.value for f in peak.fraction.values()) == pytest.approx(1.0)
    # The more strongly retained component leaves later.
    assert r.peak("B").moment > r.peak("A").moment
    bare = morvane.Column(no_estimate=True, **FAST_COLUMN).solve(progress=False)
    assert bare.outlet_error is None and bare.peaks[0].moment.error is None


def test_smb_result():
    problem = smb_fast()
    r = problem.solve(progress=False)
    assert 0.9 < r.extract.purity < 1 and 0.9 < r.raffinate.purity < 1
    assert 0.9 < r.extract.recovery < 1 and r.extract.purity.error > 0
    assert r.steady and r.steady_method == "direct" and r.inside
    assert r.m == pytest.approx(problem.m)
    m1, m2, m3, m4 = r.m
    assert m1 > m2 < m3 > m4 and m2 < m3
    # The triangle of linear isotherms: KB < m2 < m3 < KA.
    assert r.region.basis == "linear" and r.region.b[0] < m2 < m3 < r.region.a[1]
    assert r.profile.shape == (2, r.profile_z.size)
    assert list(r.port_place) == sorted(r.port_place) and r.port_place[-1] < r.profile_z[-1]
    assert r.productivity > 0 and r.desorbent > 0
    # The balance of the flows at the ports.
    f = r.flows
    assert f["desorbent"] + f["feed"] == pytest.approx(f["extract"] + f["raffinate"])
    assert f["zone"][0] - f["zone"][1] == pytest.approx(f["extract"])
    # Extract and raffinate carry what was fed of their component.
    assert r.extract.amount[0] / (r.extract.amount[0] + r.raffinate.amount[0]) == pytest.approx(
        r.extract.recovery.value, rel=1e-5)


def test_smb_outside_the_triangle_loses_purity():
    inside = smb_fast(m=[0.7, 0.31, 0.48, 0.2]).solve(progress=False)
    outside = smb_fast(m=[0.7, 0.2, 0.48, 0.2]).solve(progress=False)  # m2 < KB: B goes to the extract
    assert inside.inside and not outside.inside
    assert outside.extract.purity < inside.extract.purity
    assert not all(c["holds"] for c in outside.constraints)


def test_a_filling_bed_is_not_steady_and_says_why():
    # A switch time of a hundredth of a second: nothing leaves the bed.
    r = morvane.SMB(switch_time=0.01, **FAST_SMB).solve(progress=False)
    assert not r.steady
    assert "the bed is still filling" in r.not_steady
    assert morvane.SMB(**FAST_SMB).solve(progress=False).not_steady == ""


def test_scan_result():
    r = morvane.scan(x=("m2", 0.26, 0.34, 4), y="m3:0.46:0.54:3", progress=False, **FAST_SMB)
    assert (r.x_name, r.y_name) == ("m2", "m3") and len(r) == 12 == r.rows_done and not r.cancelled
    assert r.grid("purity").shape == (3, 4)
    assert np.array_equal(r.x_values, np.linspace(0.26, 0.34, 4)) or np.allclose(r.x_values, [0.26, 0.2866666, 0.3133333, 0.34])
    assert [row.index for row in r.rows] == list(range(12))
    assert all(row.m[1] == row.x and row.m[2] == row.y for row in r.rows)
    assert r.region is not None and r.region.basis == "linear"
    assert r.best is not None and r.best.meets_target and r.best.inside
    assert r.best.productivity == max(row.productivity.value for row in r.rows if row.meets_target)
    # A point of the scan is the SMB at that operating point.
    one = smb_fast(m=list(r.best.m)).solve(progress=False)
    assert one.extract.purity.value == r.best.extract_purity.value
    assert one.productivity.value == r.best.productivity.value
    other = morvane.scan(x="switch-time:1500:1600:2", y="m3:0.46:0.5:2", progress=False, **FAST_SMB)
    assert other.region is None and len(other) == 4


@pytest.mark.parametrize("run", [
    lambda p: smb_fast().solve(progress=p, interval=0.0),
    lambda p: morvane.Column(**FAST_COLUMN).solve(progress=p, interval=0.0),
    lambda p: morvane.scan(x="m2:0.26:0.34:2", y="m3:0.46:0.54:2", progress=p, interval=0.0, **FAST_SMB),
], ids=["smb", "column", "scan"])
def test_progress_reports(run):
    seen = []
    run(lambda fraction, note: seen.append((fraction, note)))
    fractions = [f for f, _ in seen]
    assert fractions[-1] == 1.0 and all(0.0 <= f <= 1.0 for f in fractions)
    assert fractions == sorted(fractions)
    assert all(isinstance(note, str) for _, note in seen)


def test_progress_bar_and_its_refusals(capsys):
    pytest.importorskip("tqdm")
    smb_fast().solve(progress=True)
    assert "smb" in capsys.readouterr().err
    with pytest.raises(TypeError, match="progress must be"):
        smb_fast().solve(progress="yes")


def is_png(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_plots_written_to_files(tmp_path):
    pytest.importorskip("matplotlib")
    column = morvane.Column(**FAST_COLUMN).solve(progress=False)
    smb = smb_fast().solve(progress=False)
    grid = morvane.scan(x="m2:0.26:0.34:4", y="m3:0.46:0.54:4", progress=False, **FAST_SMB)
    for name, result in (("column", column), ("smb", smb), ("scan", grid)):
        png = tmp_path / f"{name}.png"
        figure = result.plot(png)
        assert is_png(png) and png.stat().st_size > 10_000
        svg = tmp_path / f"{name}.svg"
        result.plot(str(svg))
        assert "<svg" in svg.read_text()[:1000]
        assert figure.axes[0].get_xlabel()
    # On axes of the caller's figure.
    from matplotlib.figure import Figure
    figure = Figure()
    left, right = figure.subplots(1, 2)
    assert column.plot(ax=left) is figure and smb.plot(ax=right) is figure
    assert len(left.lines) >= 2 and len(right.lines) >= 2 + 4  # profiles and port markers


def test_a_tolerance_refines_and_one_out_of_reach_warns():
    # With a tolerance the numerics given are where refinement starts.
    r = morvane.Column(tol=1e-4, elements=8).solve(progress=False)
    assert r.accuracy.requested and r.accuracy.met and r.accuracy.refinements >= 1
    assert r.accuracy.steps[-1]["worst"] <= 1.0 < r.accuracy.steps[0]["worst"]
    assert not morvane.Column(**FAST_COLUMN).solve(progress=False).accuracy.requested
    # Out of reach within the budget: the result as far as it got, and a
    # warning that names the figure still over.
    with pytest.warns(morvane.ToleranceWarning, match="times its tolerance after 0 refinements"):
        tight = morvane.Column(tol=1e-6, max_refine=0, **FAST_COLUMN).solve(progress=False)
    assert not tight.accuracy.met and tight.peaks[0].moment.error > 0


def test_the_progress_of_a_refinement_never_goes_back():
    seen = []
    morvane.Column(tol=1e-4, elements=8).solve(progress=lambda f, note: seen.append(f), interval=0.0)
    assert seen[-1] == 1.0 and all(b >= a for a, b in zip(seen, seen[1:]))
