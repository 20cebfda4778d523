#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and the benchmark program in Release (preset bench)
# and prints the table: procedure, size, nanoseconds per call, ratio to its
# baseline, and whether the performance targets hold.  Extra arguments go to
# the benchmark program (for example --benchmark_filter=FLX or --console).
# MORVANE_JOBS caps the parallel jobs of the build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh cmake make ninja-build g++ libbenchmark-dev

configure bench build/bench
cmake --build --preset bench -j"$jobs" >/dev/null

# Nine repetitions of every case in random order, the median of each kept:
# a case and its baseline then meet the same disturbances of a shared
# machine.
exec build/bench/bin/morvane_bench \
    --benchmark_min_time=0.05 \
    --benchmark_repetitions=9 \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    "$@"
