#!/usr/bin/env bash
# Builds the library and the benchmark program in Release and prints the
# table: procedure, size, nanoseconds per call, ratio to its baseline, and
# whether the performance targets hold.  Extra arguments go to the benchmark
# program (for example --benchmark_filter=FLX or --console).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libbenchmark-dev

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
    -DMORVANE_BUILD_BENCH=ON -DMORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j"${MORVANE_JOBS:-$(nproc)}" --target morvane morvane_bench >/dev/null

# Nine repetitions of every case in random order, the median of each kept:
# a case and its baseline then meet the same disturbances of a shared
# machine.
exec build/bench/bin/morvane_bench \
    --benchmark_min_time=0.05 \
    --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    "$@"
