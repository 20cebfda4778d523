#!/usr/bin/env bash
# The main job: builds the library and morvane-sim, installs both into
# build/prefix, and runs the installed morvane-sim with its defaults: the
# column problem, then the simulated moving bed.  Each prints its summary;
# the CSV files and SVG plots land in build/morvane-out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libgtest-dev binutils
# The implicit integrator of morvane-sim: SUNDIALS (IDA) and its sparse
# direct solver KLU.
scripts/deps.sh libsundials-dev libsuitesparse-dev
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux -j"$(nproc)"
cmake --install build/linux --prefix build/prefix >/dev/null
sim="$PWD/build/prefix/bin/morvane-sim"
# The installed program finds the installed library beside it (../lib), by
# path, as a modelling host does.
cd build
echo
"$sim"
echo
"$sim" smb
