#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# morvane-sim's accuracy and time at its defaults against its earlier
# defaults, on both default problems, and (with --tables) the convergence
# tables of every method, and the time of accuracy on request (--tol).
# Not part of the test command: it takes about two minutes, five with
# --tables.
#
#   bash scripts/sim-bench.sh            timing ratio and errors of the defaults
#   bash scripts/sim-bench.sh --tables   also the convergence tables (build/sim-bench/convergence.md)
#
# Times are wall-clock times of the whole program, started as a user starts
# it (loading the library, solving, writing its files), each command run
# MORVANE_SIM_ROUNDS times (default 11) with the earlier and the present
# default alternating, the median kept.  Errors are against converged
# references of morvane-sim's own (morvane-sim-convergence).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh cmake make ninja-build g++ libgtest-dev libbenchmark-dev binutils libsundials-dev libsuitesparse-dev
configure linux build/linux
cmake --build --preset linux -j"$jobs" --target morvane morvane-sim morvane-sim-convergence >/dev/null
sim=build/linux/bin/morvane-sim
out=build/sim-bench
mkdir -p "$out"
rounds=${MORVANE_SIM_ROUNDS:-11}

# Microseconds of one run of the command (output into $out/files).
run_time() {
    local start stop
    start=$(date +%s%N)
    "$@" --no-progress --out "$out/files" >/dev/null || true
    stop=$(date +%s%N)
    echo $(( (stop - start) / 1000 ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Earlier defaults, selected by options: finite volumes with the explicit
# scheme and no estimate; the loop run out cycle after cycle.
column_before=(column --method fv --integrator rk3 --cells 400 --no-estimate)
column_now=(column)
smb_before=(smb --method fv --integrator rk3 --cells 40 --steady transient --no-estimate)
smb_now=(smb)

declare -A samples
for problem in column smb; do
    for ((r = 0; r < rounds; ++r)); do
        before_name="${problem}_before[@]"
        now_name="${problem}_now[@]"
        # Alternate which goes first, so that both meet the same disturbances.
        if (( r % 2 )); then
            samples[$problem.now]+="$(run_time "$sim" "${!now_name}") "
            samples[$problem.before]+="$(run_time "$sim" "${!before_name}") "
        else
            samples[$problem.before]+="$(run_time "$sim" "${!before_name}") "
            samples[$problem.now]+="$(run_time "$sim" "${!now_name}") "
        fi
    done
done

build/linux/bin/morvane-sim-convergence defaults > "$out/defaults.txt"
read -r _ _ _ c_before _ c_now _ c_est _ < <(grep '^error column' "$out/defaults.txt")
read -r _ _ _ s_before_p s_before_r _ s_now_p s_now_r _ s_est_p s_est_r _ < <(grep '^error smb' "$out/defaults.txt")

{
    echo "| problem | run | median time [s] | error | estimate |"
    echo "|---|---|---|---|---|"
    for problem in column smb; do
        for which in before now; do
            t=$(tr ' ' '\n' <<<"${samples[$problem.$which]}" | grep . | median)
            secs=$(awk -v t="$t" 'BEGIN { printf "%.3f", t / 1e6 }')
            declare "time_${problem}_${which}=$t"
            if [ "$problem" = column ]; then
                if [ "$which" = before ]; then err="$c_before of the peak height"; est="-"
                else err="$c_now of the peak height"; est="$c_est"; fi
            else
                if [ "$which" = before ]; then err="$s_before_p / $s_before_r pp"; est="-"
                else err="$s_now_p / $s_now_r pp"; est="$s_est_p / $s_est_r pp"; fi
            fi
            label=$([ "$which" = before ] && echo "earlier default" || echo "present default")
            echo "| $problem | $label | $secs | $err | $est |"
        done
    done
    echo
    for problem in column smb; do
        b="time_${problem}_before"
        n="time_${problem}_now"
        awk -v b="${!b}" -v n="${!n}" -v p="$problem" 'BEGIN {
            printf "%s: present / earlier default time = %.2f (target <= 1.0)\n", p, n / b }'
    done
    echo "column: largest outlet difference of the present default $c_now of the peak height (target < 1e-4)"
    echo "smb: extract purity and raffinate recovery errors of the present default $s_now_p, $s_now_r pp (target < 1e-4)"
    echo "($rounds rounds of each command, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg))"
} | tee "$out/defaults.md"

# Accuracy on request: the overloaded two-component Langmuir pulse as a
# user had to run it by hand (64 elements x 12 points, its estimate from
# 32 and 16) against the default tolerance, and --tol 1e-6 against the
# default on the column, the moving bed and the pulse.  Each command runs
# MORVANE_SIM_TOL_ROUNDS times (default 3), the median kept.
pulse=(column --length 0.25 --porosity 0.6 --velocity 1e-3 --peclet 2000 --henry 2,3 --isotherm langmuir
       --b 0.1,0.15 --feed 5,5 --pulse 100)
tol_rounds=${MORVANE_SIM_TOL_ROUNDS:-3}
median_time() {
    local r samples=""
    for ((r = 0; r < tol_rounds; ++r)); do samples+="$(run_time "$@") "; done
    tr ' ' '\n' <<<"$samples" | grep . | median
}
# The figure closest to (or over) the tolerance, from the summary.
verdict() { { "$@" --no-progress --out "$out/files" 2>&1 || true; } | { grep '^accuracy' || true; } | sed 's/^accuracy *//'; }
{
    echo "| command | median time [s] | accuracy |"
    echo "|---|---|---|"
    for label in "pulse by hand (64 x 12)|${pulse[*]} --elements 64" "pulse, default tolerance|${pulse[*]}" \
                 "pulse, --tol 1e-6|${pulse[*]} --tol 1e-6" "column, default tolerance|column" \
                 "column, --tol 1e-6|column --tol 1e-6" "smb, default tolerance|smb" "smb, --tol 1e-6|smb --tol 1e-6"; do
        name=${label%%|*}
        read -r -a command <<<"${label#*|}"
        t=$(median_time "$sim" "${command[@]}")
        v=$(verdict "$sim" "${command[@]}")
        awk -v n="$name" -v t="$t" -v v="${v:-numerics as given, estimate only}" \
            'BEGIN { printf "| %s | %.3f | %s |\n", n, t / 1e6, v }'
    done
    echo "($tol_rounds rounds of each command, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg))"
} | tee "$out/tolerance.md"

if [ "${1:-}" = "--tables" ]; then
    build/linux/bin/morvane-sim-convergence all | tee "$out/convergence.md"
fi
