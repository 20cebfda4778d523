#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvane-sim optimise timed on glucose/fructose and bi-naphthol at 99 %
# and 99.9 % purity, each optimum set beside the best point of a fine scan
# around it (21 x 21 points of m2 and m3 over +-2 % of the optimum's, m1
# and m4 the optimum's, the same numerics on the optimum's grid, which the
# iterations may have refined) that meets the same target.
# optimise runs on one thread (it is sequential); the scans on every
# processor.  Not part of the test command: the nonlinear cases take
# minutes each.
#
#   bash scripts/optimise-bench.sh                the table (build/optimise-bench/optimise-bench.md)
#   MORVANE_OPTIMISE_CASES="glucose-fructose:0.99" bash scripts/optimise-bench.sh   some cases only
#   MORVANE_OPTIMISE_SCAN=0 bash scripts/optimise-bench.sh                         no scans
#
# Extra options for a case's runs: MORVANE_OPTIMISE_OPTIONS_<case> with the
# case's name in capitals and '_' for '-' (for example
# MORVANE_OPTIMISE_OPTIONS_BINAPHTHOL="--elements 16").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
optimiser_sim
out=build/optimise-bench
mkdir -p "$out"
cases=${MORVANE_OPTIMISE_CASES:-"glucose-fructose:0.99 glucose-fructose:0.999 binaphthol:0.99 binaphthol:0.999"}
scan=${MORVANE_OPTIMISE_SCAN:-1}

table=$out/optimise-bench.md
{
    echo "| case | target | optimise [s] | steady states | m1, m2, m3, m4 | productivity [mol/(m3 s)] | check | scan best [mol/(m3 s)] | optimum / scan best |"
    echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"
for item in $cases; do
    name=${item%%:*} target=${item#*:}
    var=MORVANE_OPTIMISE_OPTIONS_$(tr 'a-z-' 'A-Z_' <<<"$name")
    read -r -a extra <<<"${!var:-}"
    folder=$out/$name-$target
    optimise_run "$folder" --case "$name" --purity "$target" "${extra[@]}"
    best="-" ratio="-"
    if [ "$scan" != 0 ] && [ "$status" = 0 ]; then
        IFS=', ' read -r m1 m2 m3 m4 <<<"$point"
        range() { awk -v v="$1" 'BEGIN { printf "%.6f:%.6f", 0.98 * v, 1.02 * v }'; }
        read -r -a numerics <<<"$grid"
        "$sim" scan --case "$name" --purity "$target" "${extra[@]}" "${numerics[@]}" --m1 "$m1" --m4 "$m4" \
            --x "m2:$(range "$m2"):21" --y "m3:$(range "$m3"):21" --no-progress --out "$folder-scan" --restart \
            >"$folder-scan.log" 2>&1 || true
        best=$(awk '/^best/ { found = 1 } found && /^ +productivity / { print $2; exit }' "$folder-scan.log")
        optimum=${productivity%% *}
        [ -n "$best" ] && ratio=$(awk -v a="$optimum" -v b="$best" 'BEGIN { printf "%.5f", a / b }') || best="none meets it"
    fi
    echo "| $name ${extra[*]} | $target | $seconds | $evaluations | $point | $productivity | $check | $best | $ratio |" >>"$table"
    echo "$name at $target: $seconds s, $evaluations steady states, P = $productivity, check: $check, scan best $best" >&2
done
cat "$table"
