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
