#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The default scan of morvane-sim (30 x 30 operating points of m2 and m3,
# glucose/fructose) timed on 1, 2, 4, 8 and 15 threads of one process, with
# the speed-up and the parallel efficiency T1 / (n Tn); and, where MPI is
# built, on three ranks of five threads.  Every run must write the same
# scan.csv as the one on one thread.  Not part of the test command: it
# takes about ten minutes on this machine, most of it the run on one thread.
#
#   bash scripts/scan-bench.sh                   the table (build/scan-bench/scan-bench.md)
#   MORVANE_SCAN_THREADS="1 15" bash scripts/scan-bench.sh   other thread counts
#   MORVANE_SCAN_ROUNDS=3 bash scripts/scan-bench.sh          every run three times, the fastest kept
#   bash scripts/scan-bench.sh --x m2:0.25:0.57:10 ...       extra options for every run
#   MORVANE_SCAN_THREADS=8 bash scripts/scan-bench.sh --case binaphthol   the nonlinear scan
#   MORVANE_SCAN_SIM=/elsewhere/morvane-sim bash scripts/scan-bench.sh    another build (the
#                                                   one before a change, on the same machine)
#
# Times are wall-clock times of the whole program (start, library, every
# point, the files), with its processor time (user and system, all threads)
# beside them: on a machine that other work shares, the processor time
# moves less with the load than the wall clock does.  The load average of the machine is recorded before
# and after each run: other work on the machine takes processors from the
# runs on many threads first, so a table taken under load understates the
# efficiency (rerun it when the machine is quiet).  On a shared machine the
# speed of one processor changes by a fifth from minute to minute as well:
# rounds (MORVANE_SCAN_ROUNDS, default 1) run the thread counts one after
# the other again, and the fastest run of each is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh cmake make ninja-build g++ libgtest-dev libbenchmark-dev binutils libsundials-dev libsuitesparse-dev \
    libopenmpi-dev openmpi-bin time
configure linux build/linux
cmake --build --preset linux -j"$jobs" --target morvane morvane-sim >/dev/null
sim=${MORVANE_SCAN_SIM:-$PWD/build/linux/bin/morvane-sim}
out=build/scan-bench
mkdir -p "$out"
threads=${MORVANE_SCAN_THREADS:-"1 2 4 8 15"}
load() { cut -d' ' -f1 /proc/loadavg; }

# seconds <folder> <command...>: runs it afresh into the folder, prints the
# wall-clock seconds (the processor seconds into <folder>.cpu).
seconds() {
    local folder=$1 start stop
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o "$out/$folder.time" "$@" --out "$out/$folder" --restart --no-progress >"$out/$folder.log"
    stop=$(date +%s%N)
    awk '{ printf "%.0f", $1 + $2 }' "$out/$folder.time" >"$out/$folder.cpu"
    awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'
}

declare -A time cpu before after
reference=""
rounds=${MORVANE_SCAN_ROUNDS:-1}
for ((round = 1; round <= rounds; ++round)); do
    for n in $threads; do
        b=$(load)
        t=$(seconds "t$n" "$sim" scan --threads "$n" "$@")
        a=$(load)
        if [ -z "${time[$n]:-}" ] || awk -v t="$t" -v best="${time[$n]}" 'BEGIN { exit !(t < best) }'; then
            time[$n]=$t before[$n]=$b after[$n]=$a cpu[$n]=$(cat "$out/t$n.cpu")
        fi
        [ -n "$reference" ] || reference=t$n
        cmp -s "$out/$reference/scan.csv" "$out/t$n/scan.csv" || { echo "t$n/scan.csv differs from $reference/scan.csv" >&2; exit 1; }
        echo "round $round, $n threads: $t s, $(cat "$out/t$n.cpu") s of processor time (load average $b before, $a after)" >&2
    done
done
mpi=""
if [ -n "$(sed -n 's/^MORVANE_SIM_MPIEXEC:INTERNAL=//p' build/linux/CMakeCache.txt)" ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    mpi_before=$(load)
    mpi=$(seconds mpi mpirun -n 3 --oversubscribe "$sim" scan --threads 5 "$@")
    mpi_after=$(load)
    cmp -s "$out/$reference/scan.csv" "$out/mpi/scan.csv" || { echo "mpi/scan.csv differs from $reference/scan.csv" >&2; exit 1; }
fi

first=${threads%% *}
points=$(grep -c ',ok,\|,above-tolerance,\|,not-steady,\|,failed,' "$out/$reference/scan.csv" || true)
{
    echo "| threads | time [s] | speed-up | efficiency | processor time [s] | load average before / after |"
    echo "|---|---|---|---|---|---|"
    for n in $threads; do
        awk -v n="$n" -v t="${time[$n]}" -v t1="${time[$first]}" -v n1="$first" -v b="${before[$n]}" -v a="${after[$n]}" \
            -v c="${cpu[$n]}" 'BEGIN {
            s = t1 / t; printf "| %d | %.1f | %.2f | %.0f %% | %s | %s / %s |\n", n, t, s, 100 * s * n1 / n, c, b, a }'
    done
    if [ -n "$mpi" ]; then
        awk -v t="$mpi" -v t1="${time[$first]}" -v n1="$first" -v b="$mpi_before" -v a="$mpi_after" -v c="$(cat "$out/mpi.cpu")" 'BEGIN {
            s = t1 / t; printf "| 3 MPI ranks x 5 | %.1f | %.2f | %.0f %% | %s | %s / %s |\n", t, s, 100 * s * n1 / 15, c, b, a }'
    fi
    echo
    echo "$(grep -c ',not-steady,' "$out/$reference/scan.csv" || true) points not steady;" \
         "$(grep -c ',above-tolerance,' "$out/$reference/scan.csv" || true) above their tolerance"
    echo "$points points solved of $(($(grep -c '' "$out/$reference/scan.csv") - 2)) ($(grep -c ',infeasible,' "$out/$reference/scan.csv" || true) infeasible);" \
         "every run wrote the same scan.csv; $(nproc) processors; the fastest of $rounds round(s)"
    grep '^best\|^target' "$out/$reference/scan-summary.txt" | sed 's/^/    /'
} | tee "$out/scan-bench.md"
