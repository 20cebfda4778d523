# SPDX-License-Identifier: Apache-2.0
"""Shared pieces of the module's tests.

Run with PYTHONPATH naming the build's python folder; MORVANE_SIM names the
built morvane-sim for the comparisons with the command line, and
MORVANE_LIBRARY the built library (ctest sets all three).
"""

import os
import subprocess
import sys

import pytest

import morvane

# Coarse numerics that keep every solve in the tests short.
FAST_SMB = dict(elements=2, points=5)
FAST_COLUMN = dict(elements=10)


@pytest.fixture(scope="session")
def sim():
    path = os.environ.get("MORVANE_SIM")
    if not path or not os.path.exists(path):
        pytest.skip("MORVANE_SIM does not name the built morvane-sim")
    return path


def run_python(code, timeout=60, **popen):
    """Runs code in a fresh interpreter with this one's environment."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ), **popen)


def smb_fast(**extra):
    return morvane.SMB(**dict(FAST_SMB, **extra))
