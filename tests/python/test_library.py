# SPDX-License-Identifier: Apache-2.0
"""Where the module finds the library, and what it says when it cannot.
Each case runs in a fresh interpreter: a process links one library."""

import os
import subprocess
import sys
import textwrap

import pytest


def python(code, **environment):
    env = dict(os.environ, **environment)
    env = {k: v for k, v in env.items() if v is not None}
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=60, env=env)


def test_search_path_order():
    done = python("""
        import os, morvane
        from morvane import _morvane
        places = _morvane.search_path()
        here = os.path.dirname(morvane._morvane.__file__)
        print("\\n".join(places))
        assert places[0] == "/somewhere/libmorvane.so.0", places
        assert places[1] == os.path.join(here, "libmorvane.so.0"), places
        assert places[2] == os.path.normpath(os.path.join(here, "../../bin/libmorvane.so.0")), places
        assert places[3] == os.path.normpath(os.path.join(here, "../../../libmorvane.so.0")), places
        assert places[-1] == "libmorvane.so.0"
        assert _morvane.search_path("/x/y.so") == ["/x/y.so"]
    """, MORVANE_LIBRARY="/somewhere/libmorvane.so.0")
    assert done.returncode == 0, done.stderr


def test_without_the_environment_the_build_tree_is_found():
    # In a build tree the library sits in bin/ beside python/.
    done = python("""
        import morvane
        assert morvane.library_path() == ""
        morvane.SMB(elements=2, points=5).solve(progress=False)
        print(morvane.library_path())
    """, MORVANE_LIBRARY=None)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith("libmorvane.so.0")


def test_a_missing_library_is_reported_with_what_was_tried():
    done = python("""
        import morvane
        try:
            morvane.load("/nowhere/libmorvane.so.0")
        except RuntimeError as error:
            print(error)
    """)
    assert done.returncode == 0, done.stderr
    assert "cannot load the Morvane library" in done.stdout and "/nowhere/libmorvane.so.0" in done.stdout


def test_one_library_per_process():
    library = os.environ.get("MORVANE_LIBRARY")
    if not library:
        pytest.skip("MORVANE_LIBRARY does not name the built library")
    done = python(f"""
        import morvane
        assert morvane.load({library!r}) == {library!r}
        assert morvane.load() == {library!r}
        try:
            morvane.load("/elsewhere/libmorvane.so.0")
        except RuntimeError as error:
            print("refused:", error)
        print(morvane.SMB(elements=2, points=5).solve(progress=False).extract.purity.value)
        print(morvane.messages())
    """)
    assert done.returncode == 0, done.stderr
    assert "refused: the Morvane library is already loaded from" in done.stdout
    assert 0.9 < float(done.stdout.splitlines()[1]) < 1.0
    assert done.stdout.splitlines()[2] == "[]"
