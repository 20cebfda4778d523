#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The robustness checks: the library and its whole test suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of every fuzz
# target from its committed seed corpus, and the test suite (with the
# concurrency test) under ThreadSanitizer.
#
#   bash scripts/robustness.sh                 the three stages below, in order
#   bash scripts/robustness.sh sanitize        ASan + UBSan build, whole suite
#   bash scripts/robustness.sh fuzz            every fuzz target, a fixed number of runs
#   bash scripts/robustness.sh tsan            TSan build, whole suite
#   bash scripts/robustness.sh valgrind        plain build, every test executable under memcheck
#   bash scripts/robustness.sh fuzz-long [S]   every fuzz target for S seconds (default 3600),
#                                              in parallel, with a report of runs and results
#   bash scripts/robustness.sh fuzz-coverage   line coverage of src/ by the fuzz corpora
#
# MORVANE_FUZZ_RUNS sets the runs per target of the short fuzz stage
# (default 50000); MORVANE_JOBS the parallel jobs (default: the number of
# processors, at most 8).  Every build is configured through its preset
# (CMakePresets.json): the three stages of the test command through ci-asan,
# ci-fuzz and ci-tsan, in which warnings are errors; Valgrind and coverage
# through valgrind and coverage.  Build folders: build/asan, build/fuzz,
# build/tsan, build/valgrind, build/fuzzcov.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/common.sh
if [ -z "${MORVANE_JOBS:-}" ] && [ "$jobs" -gt 8 ]; then jobs=8; fi

# The one test that cannot run instrumented: it asks for a working storage
# of petabytes and expects std::bad_alloc, but under the sanitizers and
# Valgrind an allocation that fails aborts the process instead of throwing.
# The test presets of the instrumented builds leave it out (GTEST_FILTER);
# the Valgrind stage below does so itself.
uninstrumentable="ColMat.AFailedAllocationWritesNothing"
# The test preset of the thread sanitizer also leaves out the optimiser's
# and the steady state's derivatives' tests (OptimiseTest, SensitivityTest):
# they run on one thread, so it has nothing to check in them, and
# instrumented they take some five minutes; the address sanitizer's suite
# and the plain one run them.

# The sanitizers' reports abort the process that made them, so every report
# fails its test or fuzz run.  The test presets asan and tsan set the same
# options for the instrumented suites.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The suite instrumented.  It holds the sanitizer canary (tests/canary),
# which proves that the build stops at each kind of fault instead of
# reporting it and going on.
stage_sanitize() {
    echo "== sanitizer build (address, undefined) and tests"
    scripts/deps.sh cmake make ninja-build g++ libgtest-dev binutils
    configure ci-asan build/asan
    cmake --build --preset ci-asan -j"$jobs"
    ctest --preset ci-asan -j"$jobs"
}

build_fuzz() {
    scripts/deps.sh cmake make ninja-build clang-14 libclang-rt-14-dev
    configure ci-fuzz build/fuzz
    cmake --build --preset ci-fuzz -j"$jobs"
}

stage_fuzz() {
    echo "== fuzz targets: short runs from the seed corpus"
    build_fuzz
    local runs=${MORVANE_FUZZ_RUNS:-50000} failed=0 target
    rm -rf build/fuzz/smoke
    for target in $(cat build/fuzz/targets.txt); do
        local family=${target#fuzz_}
        mkdir -p "build/fuzz/smoke/$family"
        local args=(-runs="$runs" -seed=1 -max_len=1024 -timeout=20 -rss_limit_mb=2048
                    -artifact_prefix="build/fuzz/smoke/$family-" -print_final_stats=1)
        [ -f "fuzz/$family.dict" ] && args+=(-dict="fuzz/$family.dict")
        local start=$SECONDS
        # New inputs go to the scratch folder; the committed corpus is read only.
        if "build/fuzz/$target" "${args[@]}" "build/fuzz/smoke/$family" "fuzz/corpus/$family" \
            >"build/fuzz/smoke/$family.log" 2>&1; then
            echo "$target: $runs runs, no fault ($((SECONDS - start)) s)"
        else
            echo "$target: FAULT (log and input in build/fuzz/smoke/)" >&2
            tail -n 40 "build/fuzz/smoke/$family.log" >&2
            failed=1
        fi
    done
    return $failed
}

stage_tsan() {
    echo "== ThreadSanitizer build and tests (concurrency test included)"
    scripts/deps.sh cmake make ninja-build g++ libgtest-dev binutils
    configure ci-tsan build/tsan
    cmake --build --preset ci-tsan -j"$jobs"
    ctest --preset ci-tsan -j"$jobs"
}

stage_valgrind() {
    echo "== Valgrind memcheck over the test executables"
    scripts/deps.sh cmake make ninja-build g++ libgtest-dev binutils valgrind
    configure valgrind build/valgrind
    cmake --build --preset valgrind -j"$jobs"
    local failed=0 exe
    rm -rf build/valgrind/memcheck
    mkdir -p build/valgrind/memcheck
    # Every test executable, and the C host (a host program in C).
    for exe in build/valgrind/bin/test_* build/valgrind/bin/chost; do
        [ -f "$exe" ] && [ -x "$exe" ] || continue
        local log args=()
        log="build/valgrind/memcheck/$(basename "$exe").log"
        [[ $(basename "$exe") == test_* ]] && args=(--gtest_filter="-$uninstrumentable")
        if valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
            --track-origins=yes "$exe" "${args[@]}" >"$log" 2>&1; then
            echo "$(basename "$exe"): clean"
        else
            echo "$(basename "$exe"): FAILED (see $log)" >&2
            tail -n 40 "$log" >&2
            failed=1
        fi
    done
    return $failed
}

# A long campaign: every target at once for the given seconds, starting from
# the committed corpus; new inputs collect in build/fuzz/campaign/<family>.
stage_fuzz_long() {
    local seconds=${1:-3600}
    build_fuzz
    echo "== fuzz campaign: every target for $seconds s"
    local target pids=() failed=0
    for target in $(cat build/fuzz/targets.txt); do
        local family=${target#fuzz_}
        mkdir -p "build/fuzz/campaign/$family"
        local args=(-max_total_time="$seconds" -max_len=1024 -timeout=20 -rss_limit_mb=2048
                    -artifact_prefix="build/fuzz/campaign/$family-" -print_final_stats=1)
        [ -f "fuzz/$family.dict" ] && args+=(-dict="fuzz/$family.dict")
        "build/fuzz/$target" "${args[@]}" "build/fuzz/campaign/$family" "fuzz/corpus/$family" \
            >"build/fuzz/campaign/$family.log" 2>&1 &
        pids+=("$!:$family")
    done
    local entry
    for entry in "${pids[@]}"; do
        local pid=${entry%%:*} family=${entry#*:} result="no fault"
        wait "$pid" || { result="FAULT"; failed=1; }
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/campaign/$family.log")
        echo "fuzz_$family: ${runs:-?} runs in $seconds s: $result"
    done
    return $failed
}

# Line coverage of the library by the fuzz targets: every input of the
# committed corpus and of the last campaign replayed through targets built
# with clang's source-based coverage.
stage_fuzz_coverage() {
    scripts/deps.sh cmake make ninja-build clang-14 libclang-rt-14-dev llvm-14
    configure coverage build/fuzzcov
    cmake --build --preset coverage -j"$jobs"
    rm -f build/fuzzcov/*.profraw
    local target objects=()
    for target in $(cat build/fuzzcov/targets.txt); do
        local family=${target#fuzz_}
        local dirs=("fuzz/corpus/$family")
        [ -d "build/fuzz/campaign/$family" ] && dirs+=("build/fuzz/campaign/$family")
        LLVM_PROFILE_FILE="build/fuzzcov/$family.profraw" "build/fuzzcov/$target" -runs=0 \
            "${dirs[@]}" >/dev/null 2>&1
        objects+=(-object "build/fuzzcov/$target")
    done
    llvm-profdata-14 merge -o build/fuzzcov/all.profdata build/fuzzcov/*.profraw
    llvm-cov-14 report "${objects[@]:1}" -instr-profile=build/fuzzcov/all.profdata "$root/src" |
        sed "s|$root/src/||"
}

if [ $# -eq 0 ]; then
    stage_sanitize
    stage_fuzz
    stage_tsan
    echo "robustness: sanitizer suite, fuzz runs and concurrency test passed"
    exit 0
fi
case "$1" in
    sanitize) stage_sanitize ;;
    fuzz) stage_fuzz ;;
    tsan) stage_tsan ;;
    valgrind) stage_valgrind ;;
    fuzz-long) stage_fuzz_long "${2:-3600}" ;;
    fuzz-coverage) stage_fuzz_coverage ;;
    *) echo "usage: $0 [sanitize|fuzz|tsan|valgrind|fuzz-long [seconds]|fuzz-coverage]" >&2
       exit 2 ;;
esac
