#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""How well the fit's standard errors hold: the worked example's three
pulses of a competitive Langmuir pair, solved once on a fine grid, given 1 %
normal noise from each of twenty seeds and fitted back on the numerics that
accuracy on request chooses (tolerance 1e-3); the spread of the fitted
values over the seeds against their mean standard error, and how many lie
within two standard errors of the truth.

    PYTHONPATH=build/linux/python /usr/bin/python3 scripts/fit-seeds.py [SEEDS] [OUT.md]

Takes a few minutes (each fit some seconds on every processor).
"""

import sys
import time

import numpy as np

import morvane

TRUTH = {"henry of A": 3.73, "henry of B": 2.69, "b of A": 0.01334, "b of B": 0.00962}
COLUMN = dict(length=0.105, porosity=0.4, dispersion=1e-7, pulse=20.0)
FEEDS = (1.0, 10.0, 40.0)
NOISE = 0.01


def main(seeds, out):
    fine = dict(elements=128, points=12, sample=1.0, rtol=1e-9, atol=1e-10, no_estimate=True, end_time=900.0)
    clean = []
    for feed in FEEDS:
        r = morvane.Column(isotherm="langmuir", henry=[3.73, 2.69], b=[0.01334, 0.00962], feed=feed,
                           **COLUMN, **fine).solve(progress=False)
        clean.append((feed, r.times, r.outlet))
    values = {name: [] for name in TRUTH}
    errors = {name: [] for name in TRUTH}
    seconds = []
    for seed in range(1, seeds + 1):
        rng = np.random.default_rng(seed)
        runs = []
        for feed, times, outlet in clean:
            noisy = outlet + NOISE * outlet.max(axis=1, keepdims=True) * rng.standard_normal(outlet.shape)
            runs.append(morvane.Run(times=times, outlet=noisy, feed=feed, source=f"feed {feed:g}"))
        start = time.perf_counter()
        f = morvane.fit(runs, ["henry", "b"], isotherm="langmuir", tol=1e-3, progress=False, **COLUMN)
        seconds.append(time.perf_counter() - start)
        for name in TRUTH:
            values[name].append(f.parameters[name].value)
            errors[name].append(f.parameters[name].error)
        print(f"seed {seed:2d}: " + ", ".join(f"{n} {f.parameters[n]}" for n in TRUTH), flush=True)
    lines = [f"{seeds} seeds, 1 % noise, pulses of {', '.join(f'{x:g}' for x in FEEDS)} mol/m3; "
             f"each fit {np.mean(seconds):.1f} s on average", "",
             "| parameter | truth | mean fitted | spread over the seeds | mean standard error | spread / error "
             "| within 2 standard errors |",
             "|---|---|---|---|---|---|---|"]
    for name, truth in TRUTH.items():
        v, e = np.array(values[name]), np.array(errors[name])
        spread = v.std(ddof=1)
        within = int(np.sum(np.abs(v - truth) <= 2 * e))
        lines.append(f"| {name} | {truth:g} | {v.mean():.6g} | {spread:.3g} | {e.mean():.3g} | "
                     f"{spread / e.mean():.2f} | {within} of {seeds} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if out:
        with open(out, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20, sys.argv[2] if len(sys.argv) > 2 else None)
