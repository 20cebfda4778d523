#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Two scan.csv files of the same grid, point by point: every figure of a
point solved in both (purities, recoveries, productivity, desorbent spent)
must agree within the errors estimated for it,

    |new - old| <= old error + new error

(each estimate bounds its own solution's distance from the exact one), and
the points whose status changed are listed.  Where one file is a scan
still running (its first rows), the points both have are compared.  Exit status 1 when a figure
moved by more than that.

    scripts/scan-compare.py OLD/scan.csv NEW/scan.csv
"""
import csv
import sys

FIGURES = [
    ("extract_purity", "extract_purity_error"),
    ("raffinate_purity", "raffinate_purity_error"),
    ("extract_recovery", "extract_recovery_error"),
    ("raffinate_recovery", "raffinate_recovery_error"),
    ("productivity_mol_m3s", "productivity_error_mol_m3s"),
    ("desorbent_m3_mol", "desorbent_error_m3_mol"),
]
SOLVED = {"ok", "above-tolerance"}


def rows(path):
    with open(path, newline="") as f:
        lines = [line for line in f if not line.startswith("#")]
    return {int(r["index"]): r for r in csv.DictReader(lines)}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    old, new = rows(sys.argv[1]), rows(sys.argv[2])
    common = sorted(set(old) & set(new))
    if len(common) != len(old) or len(common) != len(new):
        # A scan still running (or stopped) has written its first rows.
        print(f"the points both files have: {len(common)} (of {len(old)} and {len(new)})")
    changed, compared, outside = {}, 0, []
    worst = (0.0, None, None)
    for i in common:
        a, b = old[i], new[i]
        if a["status"] != b["status"]:
            changed.setdefault((a["status"], b["status"]), []).append(i)
        if a["status"] not in SOLVED or b["status"] not in SOLVED:
            continue
        compared += 1
        for value, error in FIGURES:
            d = abs(float(b[value]) - float(a[value]))
            allowed = float(a[error]) + float(b[error])
            ratio = d / allowed if allowed > 0 else (0.0 if d == 0 else float("inf"))
            if ratio > worst[0]:
                worst = (ratio, i, value)
            if ratio > 1.0:
                outside.append((i, value, float(a[value]), float(b[value]), allowed))
    print(f"{compared} points solved in both; {len(outside)} figures moved by more than their errors")
    if worst[1] is not None:
        print(f"largest |new - old| / (old error + new error): {worst[0]:.3g} (point {worst[1]}, {worst[2]})")
    for (s, t), points in sorted(changed.items()):
        print(f"{s} -> {t}: {len(points)} points ({', '.join(map(str, points[:12]))}{', ...' if len(points) > 12 else ''})")
    for i, value, a, b, allowed in outside[:40]:
        print(f"  point {i} {value}: {a:.10g} -> {b:.10g}, allowed {allowed:.3g}")
    return 1 if outside else 0


if __name__ == "__main__":
    sys.exit(main())
