# SPDX-License-Identifier: Apache-2.0
"""The fit from Python: runs made by the column itself with noise, given
as arrays and as files, fitted back; the refusal where the data do not
determine a parameter; bad data refused with the file's own message."""

import numpy as np
import pytest

import morvane

pytestmark = pytest.mark.skipif(not morvane._morvane.has_fit, reason="built without the least-squares solver")

# A short column on a small grid: the same numerics make and fit the data.
COLUMN = dict(length=0.1, porosity=0.6, peclet=500, pulse=20, elements=12, points=6, sample=1.0, end_time=500,
              no_estimate=True)


def measured(feed, seed, **truth):
    r = morvane.Column(feed=feed, noise=0.01, seed=seed, **COLUMN, **truth).solve(progress=False)
    assert r.measured is not None and r.measured.shape == r.outlet.shape
    return morvane.Run(times=r.times, outlet=r.measured, feed=feed, source=f"feed {feed}")


def test_recovers_a_langmuir_pair_and_hands_on_its_model():
    truth = dict(henry=[2.0, 3.0], isotherm="langmuir", b=[0.1, 0.15])
    runs = [measured(f, 20 + i, **truth) for i, f in enumerate((0.5, 2.0, 8.0))]
    result = morvane.fit(runs, ["henry", "b"], isotherm="langmuir", progress=False, **COLUMN)
    exact = {"henry of A": 2.0, "henry of B": 3.0, "b of A": 0.1, "b of B": 0.15}
    assert set(result.parameters) == set(exact)
    for name, value in exact.items():
        p = result.parameters[name]
        assert abs(p.value - value) <= 3 * p.error, name
    assert result.correlation.shape == (4, 4)
    assert np.allclose(np.diag(result.correlation), 1.0)
    assert len(result.runs) == 3 and result.runs[0].fitted.shape == result.runs[0].measured.shape
    # The fitted model solves as a column again.
    assert result.model["henry"] == pytest.approx([2.0, 3.0], rel=1e-2)
    again = morvane.Column(isotherm="langmuir", feed=8.0, **{**COLUMN, **result.model}).solve(progress=False)
    assert np.max(np.abs(again.outlet - result.runs[2].fitted)) < 1e-2 * np.max(again.outlet)


def test_refuses_b_from_pulses_in_the_linear_range(tmp_path):
    truth = dict(henry=[2.0], isotherm="langmuir", b=[0.1])
    runs = [measured(f, 30 + i, **truth) for i, f in enumerate((0.002, 0.005))]
    with pytest.raises(morvane.FitRefused, match="do not determine b of A") as refused:
        morvane.fit(runs, "henry,b".split(","), isotherm="langmuir", progress=False, **COLUMN)
    assert refused.value.result.parameters["henry of A"] == pytest.approx(2.0, rel=1e-2)


def test_reads_files_and_refuses_bad_ones(tmp_path):
    good = tmp_path / "good.csv"
    good.write_text("time,c1\n0,0\n1,0.5\n2,1\n3,0\n")
    run = morvane.Run(good, feed=1)
    assert run.names == ["c1"] and list(run.times) == [0, 1, 2, 3]
    bad = tmp_path / "bad.csv"
    bad.write_text("time,c1\n0,0\n2,0.5\n1,1\n3,0\n")
    with pytest.raises(ValueError, match="line 4: the times must increase"):
        morvane.Run(bad, feed=1)
    with pytest.raises(morvane.ParameterError, match="names henry of c1 twice"):
        morvane.fit([run], ["henry", "henry:c1"], pulse=1, progress=False)
