#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The estimated errors of morvane-sim's figures against their true errors.

    scripts/estimate-table.py [--build DIR] [--threads N] [--tol DEFAULT,TIGHT] OUTPUT

Solves a set of columns and simulated moving beds, each at two numerics
("default": the numerics the case has when none are given; "tight": twice
the elements or cells, tolerances 64 times smaller) and once more as the
reference (four times the default's elements or cells, tolerances 100
times smaller), and writes to OUTPUT (Markdown) every figure's value, its
estimated error, its true error (its distance from the reference's value)
and the ratio of the two, with the reference's own estimate beside them.
Progress goes to stderr.

The module is the one of the build tree DIR (DIR/python), else the one on
PYTHONPATH, else the one of build/linux.  Under a minute on 8 threads.

With --tol DEFAULT,TIGHT the two rows of each case are instead runs with
a tolerance (tol=DEFAULT and tol=TIGHT, from the case's own numerics), and
the reference has four times the resolution and a hundred times tighter
tolerances than the numerics the TIGHT run refined to (its sampling too).
"""

import argparse
import concurrent.futures
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The ratio estimate / true error a good estimate keeps to: at least 1 (it
# covers the error) and at most this (it does not cry wolf).
HIGHEST_RATIO = 30.0

# "tight": the resolution times 2, the tolerances divided by 64; the
# reference: the default's resolution times 4, its tolerances divided by 100.
TIGHT = (2, 64.0)
REFERENCE = (4, 100.0)

LANGMUIR = dict(length=0.25, porosity=0.6, velocity=1e-3, peclet=2000, henry=[2, 3], isotherm="langmuir",
                b=[0.1, 0.15], feed=[5, 5], pulse=100)
BILANGMUIR = dict(isotherm="bilangmuir", henry=[1, 1.5], henry2=[0.2, 0.3], b=[0.05, 0.08], b2=[0.5, 0.8],
                  feed=[2, 2])

# (number, label, problem, parameters, default numerics other than the
# case's own).
CASES = [
    (1, "linear", "column", {}, {}),
    (2, "linear, LDF", "column", dict(model="ldf"), {}),
    (3, "Langmuir, overloaded", "column", LANGMUIR, dict(elements=64)),
    (4, "bi-Langmuir", "column", BILANGMUIR, {}),
    (5, "Langmuir, LDF", "column", dict(LANGMUIR, feed=[1, 1], model="ldf"), {}),
    (6, "glucose-fructose", "smb", dict(case="glucose-fructose"), {}),
    (7, "glucose-fructose, LDF", "smb", dict(case="glucose-fructose", model="ldf"), {}),
    (8, "binaphthol", "smb", dict(case="binaphthol"), {}),
    (9, "binaphthol-bilangmuir", "smb", dict(case="binaphthol-bilangmuir"), {}),
    (10, "binaphthol-bilangmuir, LDF", "smb", dict(case="binaphthol-bilangmuir", model="ldf"), {}),
]

GROUPS = [("column", "Column"), ("smb", "Simulated moving bed")]


def import_module(build):
    if build:
        sys.path.insert(0, os.path.join(os.path.abspath(build), "python"))
    try:
        import morvane
    except ImportError:
        if build:
            raise
        sys.path.insert(0, os.path.join(ROOT, "build", "linux", "python"))
        import morvane
    return morvane


class Runner:
    def __init__(self, morvane):
        self.morvane = morvane
        self.classes = {"column": morvane.Column, "smb": morvane.SMB}
        self.tol = {p: "tol" in morvane.parameters(p) for p in self.classes}

    def make(self, problem, parameters):
        given = dict(parameters)
        if self.tol[problem]:
            given.setdefault("tol", 0)   # the numerics as given, no refinement
        return self.classes[problem](**given)

    def refined_reference(self, problem, parameters, result):
        """The reference of a run with a tolerance: four times the
        resolution it refined to, its tolerances a hundred times tighter."""
        step = result.accuracy.steps[-1]
        probe = self.make(problem, dict(parameters, tol=0))
        resolution = "cells" if probe["method"] == "fv" else "elements"
        # Four times the resolution, within what a column may have.
        most = {"elements": 2000, "cells": 100000 if problem == "column" else 10000}[resolution]
        d = {resolution: min(most, REFERENCE[0] * int(step[resolution])), "tol": 0}
        if probe["integrator"] == "bdf":
            d["rtol"] = max(1e-14, step["rtol"] / REFERENCE[1])
            d["atol"] = max(1e-16, step["atol"] / REFERENCE[1])
        if problem == "column":
            d["sample"] = step["sample"]
        else:
            steady = "newton_tol" if probe["steady"] == "direct" else "css_tol"
            d[steady] = step["steady_tolerance"] / REFERENCE[1]
        return d

    def numerics(self, problem, parameters, own):
        """The default, tight and reference numerics of a case: keyword
        dictionaries, read from the case as the solver layer sets it up."""
        probe = self.make(problem, dict(parameters, **own))
        resolution = "cells" if probe["method"] == "fv" else "elements"
        n = int(probe[resolution])
        tolerances = []
        if probe["integrator"] == "bdf":
            tolerances += ["rtol", "atol"]
        if problem == "smb":
            tolerances.append("newton-tol" if probe["steady"] == "direct" else "css-tol")
        base = {t: float(probe[t]) for t in tolerances}

        def scaled(times, divided):
            d = {resolution: n * times}
            d.update({t.replace("-", "_"): v / divided for t, v in base.items()})
            return d

        return {"default": scaled(1, 1.0), "tight": scaled(*TIGHT), "reference": scaled(*REFERENCE)}

    def solve(self, problem, parameters):
        start = time.monotonic()
        result = self.make(problem, parameters).solve(progress=False)
        return result, time.monotonic() - start


def figures(problem, result):
    """(name, value, estimate) of every figure with an estimate."""
    out = []
    if problem == "column":
        for p in result.peaks:
            for attribute, label in (("moment", "first moment [s]"), ("peak_height", "peak height [mol/m³]"),
                                     ("peak_time", "peak time [s]"), ("window_start", "window start [s]"),
                                     ("window_end", "window end [s]"), ("recovery", "recovery")):
                f = getattr(p, attribute)
                out.append((f"{p.name} {label}", f.value, f.error))
            for other, f in p.fraction.items():
                out.append((f"{p.name} window: share of {other}", f.value, f.error))
    else:
        for side in ("extract", "raffinate"):
            product = getattr(result, side)
            for attribute in ("purity", "recovery"):
                f = getattr(product, attribute)
                out.append((f"{side} {attribute}", f.value, f.error))
    return out


def describe(numerics):
    parts = []
    for k, v in numerics.items():
        parts.append(f"{k.replace('_', '-')} {v:d}" if isinstance(v, int) else f"{k.replace('_', '-')} {v:.3g}")
    return ", ".join(parts)


def keywords(parameters):
    return ", ".join(f"{k}={v!r}" for k, v in parameters.items()) or "(none: the defaults)"


def number(x):
    return "—" if x is None else f"{x:.12g}"


def small(x):
    return "—" if x is None else f"{x:.2e}"


def compare(rows, reference):
    """The rows of one solution against the reference: (name, value,
    estimate, true error, ratio or None, reference's estimate, verdict)
    with verdict "ok", "low", "high", "unmeasurable" or "no estimate"."""
    ref = {name: (value, error) for name, value, error in reference}
    out = []
    for name, value, estimate in rows:
        ref_value, ref_estimate = ref[name]
        true = abs(value - ref_value)
        ratio, verdict = None, "ok"
        if estimate is None:
            verdict = "no estimate"
        elif ref_estimate is None or not true > ref_estimate:
            verdict = "unmeasurable"
        else:
            ratio = estimate / true
            verdict = "low" if ratio < 1 else "high" if ratio > HIGHEST_RATIO else "ok"
        out.append((name, value, estimate, true, ratio, ref_estimate, verdict))
    return out


def ratio_text(ratio, verdict):
    if ratio is None:
        return "—"
    text = f"{ratio:.3g}"
    if verdict == "low":
        return f"**{text} < 1**"
    if verdict == "high":
        return f"**{text} > {HIGHEST_RATIO:g}**"
    return text


def summary(label, compared):
    """One line: the smallest and largest ratio per numerics, the figures
    outside [1, HIGHEST_RATIO] and those not measurable."""
    parts, outside, unmeasurable = [], [], []
    for which, rows in compared:
        ratios = [r[4] for r in rows if r[4] is not None]
        if len(ratios) == 1:
            parts.append(f"{which} {ratios[0]:.3g} (one figure)")
        elif ratios:
            parts.append(f"{which} {min(ratios):.3g} to {max(ratios):.3g} ({len(ratios)} figures)")
        else:
            parts.append(f"{which}: none measurable")
        for name, _, _, true, ratio, ref_estimate, verdict in rows:
            if verdict in ("low", "high"):
                outside.append(f"{name} ({which}, {ratio:.3g})")
            elif verdict == "unmeasurable":
                unmeasurable.append(f"{name} ({which})")
            elif verdict == "no estimate":
                outside.append(f"{name} ({which}, no estimate)")
    line = f"- **{label}**: ratios {'; '.join(parts)}."
    line += f" Outside [1, {HIGHEST_RATIO:g}]: {', '.join(outside)}." if outside else \
        f" All within [1, {HIGHEST_RATIO:g}]."
    if unmeasurable:
        line += f" Not measurable (true error not above the reference's estimate): {', '.join(unmeasurable)}."
    return line


def allowed(problem, result, name, value, tol):
    """What the tolerance allows a figure's error (docs/morvane-sim.md,
    "Accuracy on request"); None for the peak times, whose tolerance
    follows the shape of the peak."""
    if problem == "smb":
        return tol / 100           # purities and recoveries: TOL percentage points
    if "peak time" in name:
        return None
    if "peak height" in name:
        return tol * max(p.peak_height.value for p in result.peaks)
    if "recovery" in name or "share" in name:
        return tol / 100
    return tol * abs(value)        # first moments and window ends


def within(label, which, tol, problem, result, rows):
    """Whether every figure's true error is within what the tolerance
    allows it: the promise of a run with a tolerance."""
    worst, over = 0.0, []
    for name, value, estimate, true, ratio, ref_estimate, verdict in rows:
        limit = allowed(problem, result, name, value, tol)
        if limit is None or limit <= 0:
            continue
        worst = max(worst, true / limit)
        if true > limit:
            over.append(f"{name} ({true / limit:.3g})")
    text = f"  - {which} (tol {tol:g}): the largest true error is {worst:.3g} of what the tolerance allows"
    return text + (f"; OVER it: {', '.join(over)}." if over else ".")


def notes(result, problem):
    """Anything about a solution that makes its figures doubtful."""
    out = []
    if not result.estimated:
        out.append("no estimate")
    if problem == "smb" and not result.steady:
        out.append(f"not steady: {result.not_steady}")
    if result.accuracy.requested:
        out.append("tolerance met" if result.accuracy.met else f"tolerance NOT met: {result.accuracy.shortfall}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", help="the Markdown file to write")
    parser.add_argument("--build", help="build tree whose python/ folder holds the module")
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1),
                        help="solutions at once (default: the processors, at most 8)")
    parser.add_argument("--tol", help="DEFAULT,TIGHT: runs with these tolerances instead of fixed numerics")
    args = parser.parse_args()
    morvane = import_module(args.build)
    runner = Runner(morvane)
    started = time.monotonic()
    tolerances = [float(t) for t in args.tol.split(",")] if args.tol else None

    cases = {c[0]: c for c in CASES}
    if tolerances:
        numerics = {n: {"default": dict(own, tol=tolerances[0]), "tight": dict(own, tol=tolerances[1])}
                    for n, _, _, _, own in CASES}
        phases = [("default", "tight"), ("reference",)]
    else:
        numerics = {number_: runner.numerics(problem, parameters, own)
                    for number_, _, problem, parameters, own in CASES}
        phases = [("reference", "default", "tight")]
    results = {}
    print(f"estimate-table: {len(CASES) * 3} solutions on {args.threads} threads, module {morvane.__version__}",
          file=sys.stderr, flush=True)
    done = 0
    for phase in phases:
        jobs = [(n, which) for n, *_ in CASES for which in phase]
        # The moving bed's references first: they take longest.
        jobs.sort(key=lambda job: (job[1] != "reference", cases[job[0]][2] != "smb"))
        with concurrent.futures.ThreadPoolExecutor(args.threads) as pool:
            futures = {}
            for n, which in jobs:
                _, label, problem, parameters, _ = cases[n]
                if which == "reference" and tolerances:
                    numerics[n]["reference"] = runner.refined_reference(problem, parameters,
                                                                        results[n, "tight"][0])
                futures[pool.submit(runner.solve, problem, dict(parameters, **numerics[n][which]))] = (n, which)
            for future in concurrent.futures.as_completed(futures):
                n, which = futures[future]
                result, seconds = future.result()
                results[n, which] = (result, seconds)
                done += 1
                print(f"  [{done:2d}/{len(CASES) * 3}] {n:2d} {cases[n][1]}, {which}: {seconds:.1f} s",
                      file=sys.stderr, flush=True)
    elapsed = time.monotonic() - started

    lines = introduction(elapsed, args.threads, morvane.__version__, tolerances)
    for group, title in GROUPS:
        members = [c for c in CASES if c[2] == group]
        lines += [f"## {title}", ""]
        for n, label, problem, parameters, own in members:
            lines.append(f"{n}. **{label}**: {keywords(parameters)}.")
            for which in ("default", "tight", "reference"):
                result, seconds = results[n, which]
                extra = notes(result, problem)
                given = describe(numerics[n][which])
                if tolerances and which != "reference":
                    given += f", refined to {result.numerics}"
                lines.append(f"    - {which}: {given} ({seconds:.1f} s"
                             f"{'; ' + '; '.join(extra) if extra else ''}).")
        lines += ["", "| case | numerics | figure | value | estimate | true error | ratio | reference's estimate |",
                  "|---|---|---|---|---|---|---|---|"]
        summaries = []
        for n, label, problem, parameters, own in members:
            reference = figures(problem, results[n, "reference"][0])
            compared = []
            for which in ("default", "tight"):
                rows = compare(figures(problem, results[n, which][0]), reference)
                compared.append((which, rows))
                for name, value, estimate, true, ratio, ref_estimate, verdict in rows:
                    lines.append(f"| {n} {label} | {which} | {name} | {number(value)} | {small(estimate)} | "
                                 f"{small(true)} | {ratio_text(ratio, verdict)} | {small(ref_estimate)} |")
            summaries.append(summary(f"{n} {label}", compared))
            if tolerances:
                for (which, rows), tol in zip(compared, tolerances):
                    summaries.append(within(f"{n} {label}", which, tol, problem, results[n, which][0], rows))
        lines += ["", "Ratios (estimate / true error) per case:", ""] + summaries + [""]
    lines += exact_values(results)

    with open(args.output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines).rstrip("\n") + "\n")
    print(f"estimate-table: wrote {args.output} in {elapsed:.0f} s", file=sys.stderr, flush=True)


def exact_values(results):
    """The column's figures whose values the model fixes: every recovery is
    1 (the run ends when every peak has left), and a linear column's first
    moment is its analytic one.  Against them the reference's error shows
    as well."""
    lines = ["## The column against exact values", "",
             "Two of the column's figures are known exactly: every recovery is 1 (the whole pulse leaves the "
             "column before the run ends), and the first moment of a linear column (cases 1 and 2) is "
             "L/u (1 + F H) + t_p/2.  Their errors from these values measure the reference too.", "",
             "| case | numerics | figure | value | estimate | error from exact | ratio |",
             "|---|---|---|---|---|---|---|"]
    for n, label, problem, _, _ in CASES:
        if problem != "column":
            continue
        for which in ("default", "tight", "reference"):
            result = results[n, which][0]
            for p in result.peaks:
                checks = [("recovery", p.recovery, 1.0)]
                if result.reference == "linear":
                    checks.insert(0, ("first moment [s]", p.moment, p.analytic_moment))
                for name, f, exact in checks:
                    error = abs(f.value - exact)
                    ratio = f.error / error if f.error is not None and error > 0 else None
                    verdict = "ok" if ratio is None or 1 <= ratio <= HIGHEST_RATIO else \
                        "low" if ratio < 1 else "high"
                    lines.append(f"| {n} {label} | {which} | {p.name} {name} | {number(f.value)} | "
                                 f"{small(f.error)} | {small(error)} | {ratio_text(ratio, verdict)} |")
    return lines + [""]


def introduction(elapsed, threads, version, tolerances):
    if tolerances:
        return introduction_tolerances(elapsed, threads, version, tolerances)
    return [
        "# Estimated errors against true errors",
        "",
        "Every figure morvane-sim prints carries an estimated error (\"±\"), made from two coarser "
        "solutions of the same problem (docs/morvane-sim.md, \"Error estimates\").  This table compares, "
        "case by case, that estimate with the figure's true error, |value − reference value|: a good "
        f"estimate is at or above the true error (ratio ≥ 1) and within a factor of {HIGHEST_RATIO:g} of it.",
        "",
        "Each case is solved at two numerics: \"default\", the numerics it has when none are given (case 3 "
        "on 64 elements, 16 being far too coarse for its shocks), and \"tight\", twice the elements and "
        "rtol and atol 64 times smaller (for the simulated moving bed newton-tol too).  The reference is "
        "the same problem on four times the default's elements (cells for finite volumes) with rtol, "
        "atol and newton-tol a hundred times smaller; its own estimate is in the last column, and a "
        "figure whose true error is not above it cannot be measured against this reference (ratio \"—\"). "
        "The reference is only twice the tight numerics' resolution, so it measures the tight rows less "
        "well than the default ones.  Every solution runs its numerics as given (tol=0), with its "
        "estimate.  Purities, recoveries and shares are fractions (0..1); times in s, concentrations in "
        "mol/m³.",
        "",
        "A column figure's estimate also carries what its sampling costs it (the figure read off every "
        "sample against every other sample).  That part does not shrink with the numerics, and the "
        "reference, sampled alike, carries it too, so a figure it dominates (peak times, peak heights at a "
        "shock, some window ends and shares) shows as not measurable.  A recovery's estimate also "
        "carries the defect of the column's mass balance at the end of the run.  The last section checks the "
        "column's recoveries and the linear columns' first moments against their exact values, the "
        "reference's among them.",
        "",
        "Regenerate it (under a minute on 8 threads; the module of build/linux, built with "
        "MORVANE_BUILD_PYTHON=ON):",
        "",
        "```",
        "scripts/estimate-table.py docs/estimate-table.md",
        "```",
        "",
        f"(`--build DIR` takes the module of another build tree, `--threads N` sets how many solutions run "
        f"at once.)  This run: module {version}, {elapsed:.0f} s on {threads} threads.",
        "",
    ]


def introduction_tolerances(elapsed, threads, version, tolerances):
    return [
        "# Estimated errors against true errors, with a tolerance",
        "",
        "Every figure morvane-sim prints carries an estimated error (\"±\"); with a tolerance (`--tol`, "
        "`tol=`) the host refines until every estimate is within it (docs/morvane-sim.md, \"Accuracy on "
        "request\").  This table compares, case by case, the estimate with the figure's true error, "
        "|value − reference value|: a good estimate is at or above the true error (ratio ≥ 1) and within "
        f"a factor of {HIGHEST_RATIO:g} of it.",
        "",
        f"Each case is solved twice with a tolerance, \"default\" tol={tolerances[0]:g} and \"tight\" "
        f"tol={tolerances[1]:g}, each refined from the case's own numerics (case 3 from 64 elements).  The "
        "reference is the same problem on four times the elements (cells) the tight run refined to, with "
        "its rtol, atol and steady-state tolerance a hundred times smaller and the column's outlet sampled "
        "as the tight run's; its own estimate is in the last column, and a figure whose true error is not "
        "above it cannot be measured against this reference (ratio \"—\").  Purities, recoveries and "
        "shares are fractions (0..1); times in s, concentrations in mol/m³.",
        "",
        "Regenerate it (the module of build/linux, built with MORVANE_BUILD_PYTHON=ON):",
        "",
        "```",
        f"scripts/estimate-table.py --tol {tolerances[0]:g},{tolerances[1]:g} docs/estimate-table-tol.md",
        "```",
        "",
        f"This run: module {version}, {elapsed:.0f} s on {threads} threads.",
        "",
    ]


if __name__ == "__main__":
    main()
