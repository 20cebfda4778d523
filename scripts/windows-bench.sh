#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvane-sim.exe under Wine against the Linux morvane-sim, both the
# Release builds of the release packages (scripts/package.sh): the time of
# each command and whether every figure with its error is the same.  Not
# part of the test command (about a minute once the packages are built).
#
#   bash scripts/windows-bench.sh
#
# Each command runs MORVANE_BENCH_ROUNDS times (default 3) on each side in
# turn, the median wall clock of the whole program kept; Wine's server is
# kept running across the runs, as a Windows machine keeps its system
# running.  The time of --version alone says what starting a process costs.
# The figures are the summary's lines that carry a "±" (but the line of the
# estimate's method, which gives the observed ratio of the differences),
# compared as text.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
source scripts/common.sh

linux=$root/build/package-linux/bin/morvane-sim
windows=$root/build/package-windows/bin/morvane-sim.exe
if [ ! -x "$linux" ] || [ ! -f "$windows" ]; then
    bash scripts/package.sh
fi
work=$root/build/windows-bench
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH=
# The prefix made, then a server of its own that stays (a persistent one
# runs in the foreground: in the background here, ended at the exit).
wineboot -i >/dev/null 2>&1 || true
wineserver -w
(wineserver -p >/dev/null 2>&1 &)
sleep 1
trap 'wineserver -k 2>/dev/null || true' EXIT
rounds=${MORVANE_BENCH_ROUNDS:-3}

# Seconds of one run (its summary into $work/<side>.txt).
run_time() {
    local side=$1 start stop
    shift
    start=$(date +%s%N)
    "$@" >"$work/$side.txt" 2>/dev/null || true
    stop=$(date +%s%N)
    awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '| command | Linux [s] | Wine [s] | Wine / Linux | same figures |\n|---|---|---|---|---|\n'
while IFS= read -r command; do
    linuxTimes=() windowsTimes=()
    for ((r = 0; r < rounds; ++r)); do
        # shellcheck disable=SC2086
        linuxTimes+=("$(run_time linux "$linux" $command --no-progress --out "$work/linux-out")")
        # shellcheck disable=SC2086
        windowsTimes+=("$(run_time windows wine "$windows" $command --no-progress --out "$work/windows-out")")
    done
    l=$(median "${linuxTimes[@]}")
    w=$(median "${windowsTimes[@]}")
    same=yes
    if [ "$command" != "--version" ]; then
        grep '±' "$work/linux.txt" | grep -v '^estimate' >"$work/linux-figures.txt" || true
        grep '±' "$work/windows.txt" | tr -d '\r' | grep -v '^estimate' >"$work/windows-figures.txt" || true
        cmp -s "$work/linux-figures.txt" "$work/windows-figures.txt" || same=no
        [ -s "$work/linux-figures.txt" ] || same="no figures"
    else
        same=""
    fi
    ratio=$(awk -v a="$l" -v b="$w" 'BEGIN { printf "%.2f", b / a }')
    printf '| `%s` | %s | %s | %s | %s |\n' "${command:-column}" "$l" "$w" "$ratio" "$same"
done <<'COMMANDS'
column
smb
smb --case binaphthol
smb --model ldf
--version
COMMANDS
