#!/usr/bin/env bash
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
# (default 50000); MORVANE_JOBS caps the parallel jobs (default: the number
# of processors, at most 8).  Build folders: build/asan, build/fuzz, build/tsan,
# build/valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${MORVANE_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8

# The one test that cannot run instrumented: it asks for a working storage
# of petabytes and expects std::bad_alloc, but under the sanitizers and
# Valgrind an allocation that fails aborts the process instead of throwing.
uninstrumentable="ColMat.AFailedAllocationWritesNothing"

# The sanitizers' reports abort the process that made them, so every report
# fails its test.  The consumer test links a host program that is not
# instrumented against the instrumented library, so the runtime cannot come
# first in its library list.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

stage_sanitize() {
    echo "== sanitizer build (address, undefined) and tests"
    scripts/deps.sh cmake make g++ libgtest-dev binutils
    cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=address >/dev/null
    cmake --build build/asan -j"$jobs"
    canary build/asan
    GTEST_FILTER="-$uninstrumentable" ctest --test-dir build/asan --output-on-failure -j"$jobs"
}

# Proof that the instrumented build stops at each kind of fault instead of
# reporting it and going on: a small program compiled with the compile flags
# of the library objects commits one fault per run, and each run must fail.
canary() {
    local dir=$1 flags sanitize fault
    flags=$(sed -n 's/^CXX_FLAGS = //p' "$dir/src/CMakeFiles/morvane_objects.dir/flags.make")
    sanitize=$(grep -o -- '-fsanitize=[^ ]*' "$dir/src/CMakeFiles/morvane_objects.dir/flags.make" | head -n 1)
    cat > "$dir/canary.cpp" <<'CANARY'
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>
// Each fault takes its operands from volatile objects, so that the compiler
// cannot fold it away.
int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const int fault = std::atoi(argv[1]);
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    volatile int64_t big = std::numeric_limits<int64_t>::max();
    volatile int one = 1;
    std::vector<int64_t> cells(4);
    alignas(8) unsigned char bytes[16] = {};
    int64_t a[4] = {};
    int64_t result = 0;
    switch (fault) {
    case 1: result = static_cast<int64_t>(nan); break;                 // undefined conversion
    case 2: result = big + one; break;                                 // signed overflow
    case 3: result = *reinterpret_cast<int64_t*>(bytes + one); break;  // misaligned read
    case 4: result = a[3 + one]; break;                                // index out of bounds
    case 5: result = cells.data()[3 + one]; break;                     // heap overflow
    }
    std::memcpy(bytes, &result, sizeof result);
    return bytes[0] == 0x5a ? 1 : 0;
}
CANARY
    # shellcheck disable=SC2086
    g++ $flags "$sanitize" "$dir/canary.cpp" -o "$dir/canary"
    "$dir/canary" || { echo "the canary fails without a fault" >&2; return 1; }
    for fault in 1 2 3 4 5; do
        # The run must fail, and with a sanitizer's report.
        if ASAN_OPTIONS=abort_on_error=0 UBSAN_OPTIONS=abort_on_error=0 \
            "$dir/canary" "$fault" >"$dir/canary.log" 2>&1 ||
            ! grep -qE 'runtime error|ERROR: AddressSanitizer' "$dir/canary.log"; then
            echo "the instrumented build does not stop at fault $fault of the canary" >&2
            return 1
        fi
    done
    echo "canary: an undefined conversion, signed overflow, misaligned read, index out of bounds and heap overflow each stop the program"
}

stage_fuzz() {
    echo "== fuzz targets: short runs from the seed corpus"
    scripts/deps.sh cmake make clang-14 libclang-rt-14-dev
    cmake -S fuzz -B build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/fuzz -j"$jobs"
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
    scripts/deps.sh cmake make g++ libgtest-dev binutils
    cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=thread >/dev/null
    cmake --build build/tsan -j"$jobs"
    GTEST_FILTER="-$uninstrumentable" ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
        -E '^consumer$'
}

stage_valgrind() {
    echo "== Valgrind memcheck over the test executables"
    scripts/deps.sh cmake make g++ libgtest-dev binutils valgrind
    cmake -S . -B build/valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/valgrind -j"$jobs"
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
    scripts/deps.sh cmake make clang-14 libclang-rt-14-dev
    cmake -S fuzz -B build/fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build/fuzz -j"$jobs"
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
    scripts/deps.sh cmake make clang-14 libclang-rt-14-dev llvm-14
    cmake -S fuzz -B build/fuzzcov -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
    cmake --build build/fuzzcov -j"$jobs"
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
