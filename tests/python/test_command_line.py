# SPDX-License-Identifier: Apache-2.0
"""The module and morvane-sim solve the same case to the same numbers.

Both run the same solver layer; the module writes the parameters as text
the way the command line reads them, so every figure the command line
writes (with ten significant digits, %.10g) must read the same from the
module.
"""

import csv
import subprocess

import numpy as np
import pytest

import morvane


def g10(x):
    """A number as the command line's CSV files write it."""
    return "%.10g" % x


def g3(x):
    return "%.3g" % x


def run_sim(sim, command, options, folder):
    args = [sim, command, *options, "--out", str(folder), "--no-progress"]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr + done.stdout
    return folder


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def same_column(expected, actual):
    assert [g10(v) for v in actual] == list(expected)


SMB_CASES = [
    dict(elements=2, points=5),
    dict(elements=3, points=4, switch_time=1500.5, q1=1.4e-7),
    dict(elements=2, points=5, isotherm="langmuir", b=[1e-5, 5e-6], steady="transient"),
    dict(elements=2, points=5, method="fv", cells=20, integrator="rk3", cycles=3),
]


@pytest.mark.parametrize("parameters", SMB_CASES, ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()))
def test_smb_matches_command_line(sim, tmp_path, parameters):
    problem = morvane.SMB(**parameters)
    folder = run_sim(sim, "smb", problem.command_line(), tmp_path)
    r = problem.solve(progress=False)

    rows = read_csv(folder / "smb-cycles.csv")
    assert len(rows) == len(r.cycles["cycle"])
    for name in ("extract_purity", "raffinate_purity", "extract_recovery", "raffinate_recovery"):
        values, errors = r.cycles[name]
        same_column([row[name] for row in rows], values)
        same_column([row[name + "_error"] for row in rows], np.nan_to_num(errors))
    for name in ("mass_balance_error", "product_closure", "css_change"):
        key = {"mass_balance_error": "balance_error", "css_change": "change"}.get(name, name)
        same_column([row[name] for row in rows], r.cycles[key])
    # The summary figures are the last row's.
    last = rows[-1]
    assert g10(r.extract.purity.value) == last["extract_purity"]
    assert g10(r.raffinate.recovery.value) == last["raffinate_recovery"]

    profile = read_csv(folder / "smb-profile.csv")
    same_column([p["position_m"] for p in profile], r.profile_z)
    for k, name in enumerate(r.names):
        same_column([p[f"{name}_mol_m3"] for p in profile], r.profile[k])

    products = read_csv(folder / "smb-products.csv")
    same_column([p["time_s"] for p in products], r.history_time)
    A, B = r.names
    same_column([p[f"extract_{A}_mol_m3"] for p in products], r.extract.history[0])
    same_column([p[f"raffinate_{B}_mol_m3"] for p in products], r.raffinate.history[1])


COLUMN_CASES = [
    dict(elements=10),
    dict(elements=8, points=5, henry=[0.3, 0.6, 0.9], pulse=15.25),
    dict(method="fv", cells=60, velocity=1.2e-3, no_estimate=True),
    dict(case="langmuir-shock", elements=12),
    dict(model="ldf", elements=10, particle_radius=3.0e-5),
]


@pytest.mark.parametrize("parameters", COLUMN_CASES, ids=lambda p: ",".join(f"{k}={v}" for k, v in p.items()))
def test_column_matches_command_line(sim, tmp_path, parameters):
    problem = morvane.Column(**parameters)
    folder = run_sim(sim, "column", problem.command_line(), tmp_path)
    r = problem.solve(progress=False)

    peaks = read_csv(folder / "column-peaks.csv")
    assert [p["component"] for p in peaks] == r.names
    for row, peak in zip(peaks, r.peaks):
        assert row["analytic_moment_s"] == g10(peak.analytic_moment)
        assert row["moment_s"] == g10(peak.moment.value)
        assert row["peak_time_s"] == g10(peak.peak_time.value)
        assert row["peak_height_mol_m3"] == g10(peak.peak_height.value)
        assert row["window_start_s"] == g10(peak.window_start.value)
        assert row["window_end_s"] == g10(peak.window_end.value)
        assert row["recovery"] == g10(peak.recovery.value)
        assert row["relative_error"] == "%.6e" % peak.relative_error
        for name, fraction in peak.fraction.items():
            assert row[f"fraction_{name}"] == g10(fraction.value)
        if r.estimated:
            assert row["moment_error_s"] == g3(peak.moment.error)
            assert row["recovery_error"] == g3(peak.recovery.error)
        else:
            assert peak.moment.error is None and float(row["moment_error_s"]) == 0.0

    outlet = read_csv(folder / "column-outlet.csv")
    same_column([o["time_s"] for o in outlet], r.times)
    for k, name in enumerate(r.names):
        same_column([o[f"{name}_mol_m3"] for o in outlet], r.outlet[k])
        if r.estimated:
            same_column([o[f"{name}_error_mol_m3"] for o in outlet], r.outlet_error[k])
    assert (r.outlet_error is None) == (not r.estimated)


def test_command_line_refuses_what_the_module_refuses(sim, tmp_path):
    # The same check decides on both sides, and names the same parameter.
    with pytest.raises(morvane.ParameterError) as refused:
        morvane.SMB(switch_time=-1.0)
    done = subprocess.run([sim, "smb", "--switch-time=-1.0", "--out", str(tmp_path), "--no-progress"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode != 0
    assert "--switch-time" in done.stderr
    assert refused.value.parameter == "switch_time"
    assert str(refused.value).replace("switch_time", "switch-time") in done.stderr
