#!/usr/bin/env bash
# Builds the library and runs every test suite: first libmorvane.so and its
# tests on Linux, then morvane.dll cross-built with MinGW-w64 and its tests
# under Wine (build/windows), then the robustness stages (the suite under
# AddressSanitizer/UBSan and ThreadSanitizer, short fuzz runs).  Installs
# the packages it needs when missing.
# MORVANE_JOBS caps the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MORVANE_JOBS:-$(nproc)}

timings=()
stage_start=0
begin() {
    echo "== $1"
    stage_start=$(date +%s.%N)
}
end() {
    local took
    took=$(awk -v a="$stage_start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    timings+=("$(printf '%-28s %6s s' "$1" "$took")")
}

begin "Packages"
scripts/deps.sh cmake make g++ libgtest-dev binutils
# The implicit integrator of morvane-sim: SUNDIALS (IDA) and its sparse
# direct solver KLU.
scripts/deps.sh libsundials-dev libsuitesparse-dev
# The cross compilers (the -posix variants come with them), the Wine loader
# and its wrapper scripts.
scripts/deps.sh g++-mingw-w64-x86-64 wine64 wine
end "packages"

begin "Linux build"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux -j"$jobs"
end "Linux build"

begin "Linux tests"
ctest --test-dir build/linux --output-on-failure -j"$jobs"
end "Linux tests"

begin "Windows build (MinGW-w64)"
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64.cmake" >/dev/null
cmake --build build/windows -j"$jobs"
end "Windows build"

begin "Windows tests (Wine)"
ctest --test-dir build/windows --output-on-failure -j"$jobs"
end "Windows tests"

begin "Robustness (sanitizers, fuzz, threads)"
bash scripts/robustness.sh
end "Robustness"

echo "== Time per stage"
printf '%s\n' "${timings[@]}"
