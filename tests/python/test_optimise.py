# SPDX-License-Identifier: Apache-2.0
"""The optimum of the operating point from the module: the same as the
command line's, on the purity target, and a target out of reach warned."""

import csv
import os
import subprocess
import warnings

import pytest

import morvane

SMALL = dict(elements=4, points=5, purity=0.98)

needs_optimiser = pytest.mark.skipif(not morvane._morvane.optimiser_available(),
                                     reason="built without IPOPT")


@needs_optimiser
def test_optimum_is_the_command_lines_and_lies_on_the_target(sim, tmp_path):
    o = morvane.optimise(max_evaluations=40, **SMALL)
    assert o.met and o.check_met, o.shortfall
    assert o.active and all("purity" in a or "bound" in a for a in o.active)
    lowest = min(o.result.extract.purity.value - o.result.extract.purity.error,
                 o.result.raffinate.purity.value - o.result.raffinate.purity.error)
    assert 0.98 <= lowest < 0.98 + 1e-4
    assert o.productivity.value > o.iterations["productivity"][0]
    assert set(o.gradient) == {"m1", "m2", "m3", "m4"}
    assert o.refined == "" and set(o.iterations["grid"]) == {4}  # estimates well within the 2 % allowed
    # The command line, given the same case, finds the same point to the bit.
    out = tmp_path / "o"
    done = subprocess.run([sim, "optimise", "--elements=4", "--points=5", "--purity=0.98", "--max-evaluations=40",
                           "--no-progress", f"--out={out}"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    with open(out / "optimise-iterations.csv") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == len(o.iterations["evaluation"])
    assert {row["grid"] for row in rows} == {"4"}
    best = rows[o.best]
    assert tuple(float(best[f"m{k}"]) for k in range(1, 5)) == pytest.approx(o.m, rel=1e-9)


@needs_optimiser
def test_a_target_out_of_reach_warns_and_names_the_purity_reached():
    with pytest.warns(morvane.TargetWarning, match=r"cannot be met: .*purity reached"):
        o = morvane.optimise(max_evaluations=12, max_grid_refine=0, elements=2, points=5, dispersion=4e-5,
                             purity=0.9999)
    assert not o.met and o.check is None


def test_bad_objective_is_refused():
    if not morvane._morvane.optimiser_available():
        with pytest.raises(RuntimeError, match="without IPOPT"):
            morvane.optimise(**SMALL)
        return
    with pytest.raises(ValueError, match="objective expects"):
        morvane.optimise(objective="speed", **SMALL)
