#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A tour of the Python module: one column, one simulated moving bed and a
small scan of operating points, each with its figure.

    python3 tour.py [FOLDER]

The figures go to FOLDER, else to $MORVANE_TOUR_OUTPUT, else to the current
folder.  Coarse numerics keep the whole tour to a few seconds.
"""

import os
import sys

import morvane


def main(folder):
    os.makedirs(folder, exist_ok=True)

    # A pulse of two components through one column, by collocation on
    # finite elements; every figure comes with its estimated error.
    column = morvane.Column(henry=[0.5, 0.8], pulse=20.0, elements=20).solve()
    for peak in column.peaks:
        print(f"column  {peak.name}: first moment {peak.moment} s (analytic {peak.analytic_moment:.3f} s), "
              f"peak {peak.peak_height} mol/m3 at {peak.peak_time} s")
    column.plot(os.path.join(folder, "column.png"))

    # The four-zone simulated moving bed of the glucose-fructose case at
    # its cyclic steady state.  Purities are fractions; percent() prints
    # them as the command line does.
    smb = morvane.SMB(case="glucose-fructose", elements=10, points=5).solve()
    print(f"smb     m1..m4 = {', '.join(f'{m:.4f}' for m in smb.m)}, inside the triangle: {smb.inside}")
    print(f"smb     extract purity {smb.extract.purity.percent()}, raffinate purity "
          f"{smb.raffinate.purity.percent()}, productivity {smb.productivity} mol/(m3 s)")
    smb.plot(os.path.join(folder, "smb-profile.png"))

    # A small map of (m2, m3) around the triangle of the linear isotherms.
    grid = morvane.scan(x="m2:0.25:0.35:6", y="m3:0.45:0.55:6", elements=2, points=5)
    best = grid.best
    print(f"scan    {grid.rows_done} points; best: m2 = {best.x:.4f}, m3 = {best.y:.4f}, purity "
          f"{best.purity:.4f}, productivity {best.productivity}" if best else "scan    no point meets the target")
    grid.plot(os.path.join(folder, "scan-map.png"))
    print(f"figures in {os.path.abspath(folder)}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("MORVANE_TOUR_OUTPUT", "."))
