# SPDX-License-Identifier: Apache-2.0
"""Several Python threads solving at once: each solve releases the GIL,
the solver layer keeps nothing shared, and every result has the bits of
the same solve run alone."""

import threading

import numpy as np

import morvane
from conftest import FAST_COLUMN, FAST_SMB


def fingerprint(result):
    if isinstance(result, morvane.SMBResult):
        return [result.profile, result.extract.history, result.raffinate.history,
                np.array([result.extract.purity.value, result.extract.purity.error,
                          result.raffinate.recovery.value, result.productivity.value])]
    return [result.times, result.outlet, result.outlet_error,
            np.array([p.moment.value for p in result.peaks])]


def same(a, b):
    return all(np.array_equal(x, y) for x, y in zip(fingerprint(a), fingerprint(b)))


def test_threads_solving_at_once_give_the_bits_of_one():
    problems = [morvane.SMB(**FAST_SMB), morvane.Column(**FAST_COLUMN),
                morvane.SMB(**FAST_SMB, switch_time=1500.0), morvane.Column(**FAST_COLUMN, henry=[0.4, 0.9]),
                morvane.SMB(**FAST_SMB), morvane.Column(**FAST_COLUMN)]
    alone = [p.solve(progress=False) for p in problems]

    results = [None] * len(problems)
    errors = []
    start = threading.Barrier(len(problems))

    def work(i):
        try:
            start.wait()
            for _ in range(3):
                r = problems[i].solve(progress=lambda f, n: None, interval=0.0)
                if results[i] is not None and not same(results[i], r):
                    errors.append(f"problem {i} changed between runs")
                results[i] = r
        except BaseException as error:  # reported below, in the main thread
            errors.append(repr(error))
    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for i, (a, b) in enumerate(zip(alone, results)):
        assert same(a, b), f"problem {i}"


def test_scans_in_two_threads():
    args = dict(x="m2:0.26:0.34:3", y="m3:0.46:0.54:3", progress=False, **FAST_SMB)
    alone = morvane.scan(threads=1, **args)
    out = {}

    def work(key, threads):
        out[key] = morvane.scan(threads=threads, **args)
    threads = [threading.Thread(target=work, args=(k, n)) for k, n in (("one", 1), ("two", 2))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in out.values():
        for column in ("purity", "productivity", "extract_purity_error", "m1", "m4"):
            assert np.array_equal(alone[column], r[column], equal_nan=True)
        assert r["status"] == alone["status"]
        assert (r.best is None) == (alone.best is None) and (r.best is None or r.best.index == alone.best.index)
