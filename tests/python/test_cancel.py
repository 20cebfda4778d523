# SPDX-License-Identifier: Apache-2.0
"""Ctrl-C during a solve: Column and SMB raise KeyboardInterrupt and the
interpreter goes on; a scan returns the points done so far.  Ctrl-C is
made in the process as a signal arriving in the main thread
(_thread.interrupt_main), from a timer thread or from the progress
callback once the run is under way, and in a child process with SIGINT."""

import _thread
import signal
import textwrap
import threading

import numpy as np
import pytest

import morvane
from conftest import FAST_SMB, run_python, smb_fast

# Runs of several seconds, stopped long before their end.
LONG_SMB = dict(steady="transient", cycles=200, no_estimate=True)
LONG_COLUMN = dict(elements=400, no_estimate=True)


def interrupting(after):
    """A progress callback that records the fractions and makes Ctrl-C once
    the run has reported `after` of its work."""
    seen, sent = [], []

    def progress(fraction, note):
        seen.append(fraction)
        if fraction >= after and not sent:
            sent.append(fraction)
            _thread.interrupt_main()
    return progress, seen


@pytest.mark.parametrize("problem, parameters", [(morvane.SMB, LONG_SMB), (morvane.Column, LONG_COLUMN)])
def test_ctrl_c_stops_a_solve_and_the_next_one_works(problem, parameters):
    progress, seen = interrupting(0.02)
    with pytest.raises(KeyboardInterrupt):
        problem(**parameters).solve(progress=progress, interval=0.0)
    assert seen and max(seen) < 1.0  # stopped before its end
    # The interpreter and the module go on, and a new solve is not touched.
    first = smb_fast().solve(progress=False)
    second = smb_fast().solve(progress=False)
    assert np.array_equal(first.profile, second.profile)


def test_ctrl_c_from_another_thread():
    timer = threading.Timer(0.3, _thread.interrupt_main)
    seen = []
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            morvane.SMB(**LONG_SMB).solve(progress=lambda f, n: seen.append(f), interval=0.0)
    finally:
        timer.cancel()
        timer.join()
    assert max(seen, default=0.0) < 1.0


def test_an_error_in_the_progress_callback_stops_the_solve():
    calls = []

    def progress(fraction, note):
        calls.append(fraction)
        raise RuntimeError("stop here")
    with pytest.raises(RuntimeError, match="stop here"):
        morvane.SMB(**LONG_SMB).solve(progress=progress, interval=0.0)
    assert len(calls) == 1


def test_ctrl_c_in_a_scan_keeps_the_points_done():
    progress, seen = interrupting(0.1)
    with pytest.warns(RuntimeWarning, match="scan interrupted"):
        r = morvane.scan(x="m2:0.25:0.35:12", y="m3:0.45:0.55:12", threads=2, progress=progress,
                         interval=0.0, **FAST_SMB)
    assert r.cancelled
    status = np.array(r["status"])
    done = status != "interrupted"
    assert 0 < r.rows_done == done.sum() < len(r)
    assert np.isfinite(r["purity"][done & (status == "ok")]).all()
    assert np.isnan(r["purity"][~done]).all()
    # The points it did are those a whole scan gives.
    whole = morvane.scan(x="m2:0.25:0.35:12", y="m3:0.45:0.55:12", threads=None, progress=False, **FAST_SMB)
    assert not whole.cancelled and whole.rows_done == len(whole)
    assert np.array_equal(r["purity"][done], whole["purity"][done], equal_nan=True)


def test_sigint_in_a_child_process():
    # A real SIGINT, sent by the process to itself once the scan runs: the
    # scan returns what it has, and the program goes on to its end.
    code = textwrap.dedent(f"""
        import os, signal, warnings, morvane
        sent = []
        def progress(fraction, note):
            if fraction > 0.05 and not sent:
                sent.append(1)
                os.kill(os.getpid(), signal.SIGINT)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            r = morvane.scan(x="m2:0.25:0.35:12", y="m3:0.45:0.55:12", threads=2, progress=progress,
                             interval=0.0, elements=2, points=5)
        print("cancelled", r.cancelled, r.rows_done, len(r), len(caught))
        try:
            morvane.SMB(steady="transient", cycles=200, no_estimate=True).solve(
                progress=lambda f, n: f > 0.02 and os.kill(os.getpid(), signal.SIGINT), interval=0.0)
        except KeyboardInterrupt:
            print("smb interrupted")
        print("purity", morvane.SMB(elements=2, points=5).solve(progress=False).extract.purity.value)
    """)
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    words = done.stdout.split()
    assert words[:2] == ["cancelled", "True"]
    assert 0 < int(words[2]) < int(words[3]) and words[4] == "1"
    assert "smb interrupted" in done.stdout
    assert 0.9 < float(done.stdout.split("purity")[1]) < 1.0
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
