#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the library and runs every test suite: first libmorvane.so and its
# tests on Linux (preset ci-linux, build/linux), then morvane.dll
# cross-built with MinGW-w64 and its tests under Wine (ci-windows,
# build/windows; morvane-sim.exe with SUNDIALS and KLU, which
# scripts/windows-deps.sh cross-builds from Debian's source packages into
# build/windows-deps/prefix), then the release packages, made by
# scripts/package.sh and checked as host authors use them
# (scripts/package.sh check), then the
# robustness stages (the suite under AddressSanitizer/UBSan and
# ThreadSanitizer, short fuzz runs).  Every test build is configured
# through its ci-* preset, in which warnings are errors; the packages come
# from the package-* presets, as a release does.
# Installs the packages it needs when missing.
# MORVANE_JOBS caps the parallel jobs (default: the number of processors);
# CMAKE_GENERATOR picks the generator (Unix Makefiles when unset, or Ninja).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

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
scripts/deps.sh cmake make ninja-build g++ libgtest-dev libbenchmark-dev binutils
# The implicit integrator of morvane-sim: SUNDIALS (IDA) and its sparse
# direct solver KLU.
scripts/deps.sh libsundials-dev libsuitesparse-dev
# The scan of morvane-sim across processes: Open MPI, its headers and its
# launcher.
scripts/deps.sh libopenmpi-dev openmpi-bin
# The optimiser of the operating point (IPOPT) and the least-squares
# solver of the isotherm fit (Ceres).
scripts/deps.sh coinor-libipopt-dev libceres-dev
# The cross compilers (the -posix variants come with them), the Wine loader
# and its wrapper scripts; dpkg-dev unpacks the source packages of SUNDIALS
# and SuiteSparse for the cross-build (scripts/windows-deps.sh).
scripts/deps.sh g++-mingw-w64-x86-64 wine64 wine dpkg-dev
# The Python module (pybind11 on Debian's Python and NumPy), its plots,
# progress bar and tests, and the execution of its example notebook.
scripts/deps.sh pybind11-dev python3-dev python3-numpy python3-matplotlib python3-pytest python3-tqdm jupyter-nbconvert python3-nbconvert python3-ipykernel python3-nbformat
end "packages"

begin "Linux build"
configure ci-linux build/linux
cmake --build --preset ci-linux -j"$jobs"
end "Linux build"

begin "Linux tests"
ctest --preset ci-linux -j"$jobs"
end "Linux tests"

begin "Windows build (MinGW-w64)"
# SUNDIALS and KLU for morvane-sim.exe, cross-built from Debian's sources
# into build/windows-deps/prefix (nothing to do when it is there).
bash scripts/windows-deps.sh
configure ci-windows build/windows
cmake --build --preset ci-windows -j"$jobs"
end "Windows build"

begin "Windows tests (Wine)"
ctest --preset ci-windows -j"$jobs"
end "Windows tests"

begin "Release packages (cpack, examples)"
bash scripts/package.sh
bash scripts/package.sh check
end "Release packages"

begin "Robustness (sanitizers, fuzz, threads)"
bash scripts/robustness.sh
end "Robustness"

echo "== Time per stage"
printf '%s\n' "${timings[@]}"
