#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The time of morvane-sim fit on one core: the worked example's three
# pulses of a competitive Langmuir pair (examples/fit/pulse-*.csv), the
# Henry coefficients and Langmuir b of both components (four parameters),
# started from the data, at the fit's default tolerance.  Not part of the
# test command: MORVANE_FIT_ROUNDS runs (default 5), the median kept, about
# a minute and a half.
#
#   bash scripts/fit-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh cmake make ninja-build g++ libgtest-dev libbenchmark-dev binutils libsundials-dev libsuitesparse-dev \
    libceres-dev
configure linux build/linux
cmake --build --preset linux -j"$jobs" --target morvane morvane-sim >/dev/null
sim=$PWD/build/linux/bin/morvane-sim
out=build/fit-bench
mkdir -p "$out"
rounds=${MORVANE_FIT_ROUNDS:-5}
data=$PWD/examples/fit
fit=(fit --length 0.105 --porosity 0.4 --dispersion 1e-7 --pulse 20 --isotherm langmuir --fit henry,b
     --data "$data/pulse-1.csv" --feed 1 --data "$data/pulse-10.csv" --feed 10 --data "$data/pulse-40.csv" --feed 40
     --threads 1 --no-progress --out "$out/files")
times=()
for ((i = 0; i < rounds; ++i)); do
    start=$(date +%s%N)
    "$sim" "${fit[@]}" >"$out/summary.txt"
    stop=$(date +%s%N)
    times+=($(( (stop - start) / 1000000 )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
grep -E "^solver|±" "$out/summary.txt"
echo "fit of 4 parameters from 3 runs on one thread: median $(awk -v m="$median" 'BEGIN { printf "%.1f", m / 1000 }') s" \
     "over $rounds runs (${times[*]} ms)"
