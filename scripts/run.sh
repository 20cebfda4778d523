#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: builds the library and morvane-sim (preset linux),
# installs both into build/prefix, and runs the installed morvane-sim with
# its defaults: the column problem, then the simulated moving bed.  Each
# prints its summary; the CSV files and SVG plots land in build/morvane-out.
# MORVANE_JOBS caps the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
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
configure linux build/linux
cmake --build --preset linux -j"$jobs" --target morvane morvane-sim
cmake --install build/linux --prefix build/prefix >/dev/null
sim="$PWD/build/prefix/bin/morvane-sim"
# The installed program finds the installed library beside it (../lib), by
# path, as a modelling host does.
cd build
echo
"$sim"
echo
"$sim" smb
