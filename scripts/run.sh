#!/usr/bin/env bash
# The main job: builds the library, installs it into build/prefix and shows
# the entry points it exports.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libgtest-dev binutils
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/linux -j"$(nproc)"
cmake --install build/linux --prefix build/prefix >/dev/null
lib=$(ls build/prefix/lib*/libmorvane.so | head -n 1)
echo "installed $lib"
echo "exported entry points:"
nm -D --defined-only "$lib" | awk '$2 != "A" {print "  " $3}' | sed 's/@.*//'
