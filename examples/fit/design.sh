#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# From three measured pulses to the design of a simulated moving bed, with
# morvane-sim alone:
#
#   bash examples/fit/design.sh [MORVANE-SIM] [FOLDER]
#
# 1. three pulses of the bi-naphthol enantiomers (a competitive Langmuir
#    pair) on one column of the bed, made by the host with 1 % noise and a
#    fixed seed (--make-data writes them over pulse-*.csv beside this
#    script; without it the files there are used);
# 2. the fit of the Henry coefficients and Langmuir b from them;
# 3. the separation region of the fitted isotherm and the bed at its
#    operating point;
# 4. a map of (m2, m3) around the region;
# 5. with --optimise, the optimum of the operating point on that map
#    (optimise-map.svg; some minutes on one core, and on this Langmuir bed
#    not yet as productive as the map's best point).
# Everything lands in FOLDER (default: design-out).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
make_data=false
optimise=false
while [ "${1:-}" = "--make-data" ] || [ "${1:-}" = "--optimise" ]; do
    [ "$1" = "--make-data" ] && make_data=true
    [ "$1" = "--optimise" ] && optimise=true
    shift
done
sim="${1:-morvane-sim}"
out="${2:-design-out}"
mkdir -p "$out"
cd "$out"

# The column: L = 0.105 m, eps = 0.4, D = 1e-7 m2/s, u = 1 mm/s; pulses of
# 20 s.  The true isotherm, which the fit does not see:
# q = H c / (1 + b c), H = 3.73, 2.69, b = 0.01334, 0.00962 m3/mol.
column=(--length 0.105 --porosity 0.4 --dispersion 1e-7 --pulse 20)
feeds=(1 10 40)
if $make_data; then
    seed=1
    for feed in "${feeds[@]}"; do
        "$sim" column "${column[@]}" --isotherm langmuir --henry 3.73,2.69 --b 0.01334,0.00962 \
            --names R,S --feed "$feed" --elements 128 --points 12 --rtol 1e-9 --atol 1e-10 --sample 1 \
            --end-time 900 --no-estimate --noise 0.01 --seed "$seed" --no-progress --out "made-$feed" >/dev/null
        cp "made-$feed/column-measured.csv" "$here/pulse-$feed.csv"
        seed=$((seed + 1))
    done
fi

# 2. The fit: H and b of both, the start from the data.
runs=()
for feed in "${feeds[@]}"; do runs+=(--data "$here/pulse-$feed.csv" --feed "$feed"); done
"$sim" fit "${column[@]}" --isotherm langmuir --fit henry,b "${runs[@]}" --no-progress --out fitted
value() {  # the fitted value of a parameter and component from fit-parameters.csv
    awk -F, -v p="$1" -v c="$2" '$1 == p && $2 == c { print $5 }' fitted/fit-parameters.csv
}
henry="$(value henry R),$(value henry S)"
b="$(value b R),$(value b S)"
echo
echo "fitted: henry $henry, b $b"

# 3. The bed of the bi-naphthol case with the fitted isotherm: the region of
# complete separation, its vertex w, and the steady state at the case's
# operating point.
echo
"$sim" smb --case binaphthol --henry "$henry" --b "$b" --no-progress --out smb

# 4. A coarse map around the region, each point solved once on the case's
# numerics with its estimate (--tol 0: a quarter of the time of the
# default tolerance; the default 30 x 30 grid takes some minutes on every
# processor).
echo
"$sim" scan --case binaphthol --henry "$henry" --b "$b" --x m2:2.4:3.2:10 --y m3:2.7:3.9:10 --tol 0 \
    --no-progress --out map

# 5. The optimum, marked on the map of step 4.
if $optimise; then
    echo
    "$sim" optimise --case binaphthol --henry "$henry" --b "$b" --max-evaluations 20 --no-progress --out map
fi
