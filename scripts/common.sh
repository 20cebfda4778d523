# SPDX-License-Identifier: Apache-2.0
# Sourced by the project's scripts, from the top of the source tree.
#
# jobs: the parallel jobs of builds and test runs, MORVANE_JOBS or the
# number of processors.
jobs=${MORVANE_JOBS:-$(nproc)}

# configure <preset> <build folder>
#
# Configures a build through its preset (CMakePresets.json).  The generator
# is the one CMAKE_GENERATOR names (Unix Makefiles when it is unset).  A
# build folder that was made with another generator, or from another source
# folder (build/fuzz once had a project of its own in fuzz/), is configured
# afresh: its cache goes, the rest of the folder (a Wine prefix, a fuzz
# campaign) stays, since CMake refuses to switch either in place.
configure() {
    local preset=$1 dir=$2 want=${CMAKE_GENERATOR:-Unix Makefiles} have source
    if [ -f "$dir/CMakeCache.txt" ]; then
        have=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
        source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
        if [ "$have" != "$want" ] || [ "$source" != "$(pwd -P)" ]; then
            echo "$dir was made with $have from $source: configuring it afresh"
            rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
        fi
    fi
    cmake --preset "$preset" >/dev/null
}

# optimiser_sim
#
# Installs what morvane-sim optimise needs, builds the Linux morvane-sim
# with it, and sets `sim` to the program: for the optimiser's benchmarks.
optimiser_sim() {
    scripts/deps.sh cmake make ninja-build g++ libgtest-dev libbenchmark-dev binutils libsundials-dev \
        libsuitesparse-dev coinor-libipopt-dev
    configure linux build/linux
    cmake --build --preset linux -j"$jobs" --target morvane morvane-sim >/dev/null
    sim=$PWD/build/linux/bin/morvane-sim
}

# optimise_run <folder> <options...>
#
# Runs `$sim optimise <options> --no-progress --out <folder>`, its summary in
# <folder>.log, and reads it: `status` (the exit status), `seconds` (the
# wall clock), `evaluations` (steady states), `point` ("m1, m2, m3, m4" of
# the optimum or the closest point), `productivity` (with its error),
# `check` (what the check run said) and `grid` (the optimum's elements or
# cells as options, "--elements 16": the iterations may refine the grid).
optimise_run() {
    local folder=$1 start stop
    shift
    rm -rf "$folder"
    start=$(date +%s%N)
    status=0
    "$sim" optimise "$@" --no-progress --out "$folder" >"$folder.log" 2>&1 || status=$?
    stop=$(date +%s%N)
    seconds=$(awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
    evaluations=$(grep -o '^iterations *[0-9]*' "$folder.log" | grep -o '[0-9]*$' || echo "?")
    point=$(grep -E '^(optimum|closest) ' "$folder.log" | sed -E 's/.*m1..m4 = ([^,]*, [^,]*, [^,]*, [^,]*),.*/\1/' || true)
    productivity=$(grep -m1 'production   productivity' "$folder.log" | sed -E 's/.*productivity ([^ ]*( ± [^ ]*)?) mol.*/\1/' || true)
    check=$(grep -m1 '^check' "$folder.log" | grep -o 'meets the target\|MISSES the target' || echo "none (exit $status)")
    grid=$(grep -m1 '^numerics' "$folder.log" | grep -oE '[0-9]+ (elements|cells)' |
        sed -E 's/([0-9]+) (elements|cells)/--\2 \1/' || true)
}
