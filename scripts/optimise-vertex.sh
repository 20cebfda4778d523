#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The optimum of morvane-sim optimise as the bed becomes ideal: the
# glucose/fructose case (linear, equilibrium-dispersive) at 99 % purity
# with its axial dispersion divided by 1, 3, 10 and 30 (the collocation
# refined with it: 8, 16, 16 and 32 elements), each optimum's (m2, m3) set
# beside equilibrium theory's vertex w, the optimum of the ideal bed.  The
# distance shrinks as the dispersion does, to what separates the moving
# bed's region from the true moving bed's at the target's impurity.  Not
# part of the test command: the finest case takes several minutes.
#
#   bash scripts/optimise-vertex.sh          the table (build/optimise-vertex/optimise-vertex.md)
#   MORVANE_VERTEX_STEPS="1:8 10:16" bash scripts/optimise-vertex.sh   some steps only (divisor:elements)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
optimiser_sim
out=build/optimise-vertex
mkdir -p "$out"
steps=${MORVANE_VERTEX_STEPS:-"1:8 3:16 10:16 30:32"}
dispersion=3.81e-6  # the glucose/fructose case's own, m2/s (Pe = u L / D about 100 in zone II)

table=$out/optimise-vertex.md
{
    echo "| dispersion [m2/s] | elements | optimise [s] | m2, m3 | vertex w | distance to w | productivity [mol/(m3 s)] | check |"
    echo "|---|---|---|---|---|---|---|---|"
} >"$table"
for step in $steps; do
    divisor=${step%%:*} elements=${step#*:}
    d=$(awk -v d="$dispersion" -v k="$divisor" 'BEGIN { printf "%.3g", d / k }')
    folder=$out/d$divisor
    optimise_run "$folder" --case glucose-fructose --purity 0.99 --dispersion "$d" --elements "$elements"
    w=$(sed -nE 's/.*vertex w = \(([^,]*), ([^)]*)\).*/\1 \2/p' "$folder.log" | head -1)
    read -r w2 w3 <<<"$w"
    IFS=', ' read -r _ m2 m3 _ <<<"$point"
    distance=$(awk -v a="$m2" -v b="$m3" -v c="$w2" -v e="$w3" \
        'BEGIN { printf "%.4f", sqrt((a - c) ^ 2 + (b - e) ^ 2) }')
    echo "| $d | $elements | $seconds | $m2, $m3 | $w2, $w3 | $distance | $productivity | $check |" >>"$table"
    echo "dispersion $d on $elements elements: (m2, m3) = ($m2, $m3), w = ($w2, $w3), distance $distance, $seconds s" >&2
done
cat "$table"
