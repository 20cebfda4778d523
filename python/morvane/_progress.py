# SPDX-License-Identifier: Apache-2.0
"""What a solve reports while it runs.

``progress`` of every solve is a callable ``(fraction, note)``, called with
the GIL held at most every ``interval`` seconds and once at the end
(fraction 1); ``True`` for a bar of tqdm on the standard error stream;
``False`` for nothing; ``None`` (the default) for the bar where the
standard error stream is a terminal and tqdm is installed.
"""

import contextlib
import sys

INTERVAL = 0.1


def _terminal():
    try:
        return sys.stderr.isatty()
    except (AttributeError, ValueError):
        return False


class _Bar:
    """A tqdm bar in percent of the work, the solver's note beside it."""

    def __init__(self, label):
        from tqdm import tqdm
        self._bar = tqdm(total=100, desc=label, unit="%", leave=False,
                         bar_format="{desc}: {percentage:3.0f}%|{bar}| {postfix}")

    def __call__(self, fraction, note):
        self._bar.n = round(100 * min(max(fraction, 0.0), 1.0), 1)
        self._bar.set_postfix_str(note, refresh=False)
        self._bar.refresh()

    def close(self):
        self._bar.close()


@contextlib.contextmanager
def reporter(progress, label):
    """The callable (or None) that the solver hears of its progress through."""
    if progress is None:
        progress = _terminal()
    if progress is False:
        yield None
        return
    if progress is True:
        try:
            bar = _Bar(label)
        except ImportError:
            yield None
            return
        try:
            yield bar
        finally:
            bar.close()
        return
    if not callable(progress):
        raise TypeError(f"progress must be a callable (fraction, note), True, False or None, not {progress!r}")
    yield progress
