#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The implicit integrator of the Windows morvane-sim.exe: SUNDIALS (IDA,
# the serial vector, the sparse matrix, the KLU linear solver) and the
# parts of SuiteSparse that KLU needs (SuiteSparse_config, AMD, COLAMD,
# BTF, KLU), cross-built with MinGW-w64 from the Debian source packages of
# this Debian release into build/windows-deps/prefix:
#
#   lib/libsundials_{ida,nvecserial,sunmatrixsparse,sunlinsolklu}.a
#                             SUNDIALS, static (BSD-3-Clause)
#   bin/libklu.dll            KLU with BTF, AMD, COLAMD and
#   lib/libklu.dll.a          SuiteSparse_config inside, and its import
#                             library: a DLL, so that a user can replace
#                             the LGPL parts (KLU, BTF) beside the program
#   include/                  the headers of both
#   share/licenses/           the licence texts shipped in the zip
#
# The versions are the ones of this release's binary packages
# (libsundials-dev, libsuitesparse-dev), pinned below; the sources come
# through apt from the same suites as the binary packages, so apt checks
# them against its signed index.  A stamp file records the versions and
# the build: when it matches, the script does nothing.
#
#   bash scripts/windows-deps.sh          builds the prefix when needed
#   bash scripts/windows-deps.sh --force  builds it again
#
# Needs root for apt-get (deb-src entries, dpkg-dev, the cross compilers).
# MORVANE_JOBS caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
source scripts/common.sh

sundials_version=6.4.1+dfsg1-3
suitesparse_version=1:5.12.0+dfsg-2
# Raised when what the script builds changes, so that an older prefix is
# built again.
recipe=1

deps=$root/build/windows-deps
prefix=$deps/prefix
cache=$deps/sources
work=$deps/work
stamp=$prefix/morvane-windows-deps.stamp
stamp_text="sundials $sundials_version suitesparse $suitesparse_version recipe $recipe"

if [ "${1:-}" != "--force" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$stamp_text" ]; then
    exit 0
fi
echo "windows-deps: building SUNDIALS $sundials_version and SuiteSparse $suitesparse_version for MinGW-w64 in $prefix"
start=$(date +%s)

scripts/deps.sh dpkg-dev cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# ---------------------------------------------------------------------------
# The sources, through apt

# Whether apt knows the source package $1 at version $2.
source_known() {
    apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: ${2#*:}" ||
        apt-cache showsrc "$1" 2>/dev/null | grep -qx "Version: $2"
}

# deb-src entries for the suites of the binary entries: each deb822 stanza
# of /etc/apt/sources.list.d/*.sources whose types hold "deb" (its URIs,
# suites, components and key), and each "deb" line of the one-line lists.
add_deb_src() {
    local list=/etc/apt/sources.list.d/morvane-deb-src.sources file
    local tmp
    tmp=$(mktemp)
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && [ "$file" != "$list" ] || continue
        awk '
            function flush() {
                if (stanza != "" && deb) printf "%s\n", stanza
                stanza = ""; deb = 0
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ {
                for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1
                stanza = stanza "Types: deb-src\n"
                next
            }
            { stanza = stanza $0 "\n" }
            END { flush() }
        ' "$file" >>"$tmp"
    done
    if [ -s "$tmp" ]; then
        {
            echo "# SPDX-License-Identifier: Apache-2.0"
            echo "# Added by Morvane's scripts/windows-deps.sh: the sources of the binary"
            echo "# suites, for the cross-build of SUNDIALS and SuiteSparse."
            cat "$tmp"
        } | $SUDO tee "$list" >/dev/null
    fi
    # One-line lists: the same lines as deb-src, in a list of their own.
    local lines
    lines=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's/^[ \t]*deb\([ \t]\)/deb-src\1/p' || true)
    if [ -n "$lines" ]; then
        printf '%s\n' "# Added by Morvane's scripts/windows-deps.sh." "$lines" |
            $SUDO tee /etc/apt/sources.list.d/morvane-deb-src.list >/dev/null
    fi
    rm -f "$tmp"
    $SUDO apt-get update -qq
}

if ! source_known sundials "$sundials_version" || ! source_known suitesparse "$suitesparse_version"; then
    add_deb_src
fi
for pkg in "sundials $sundials_version" "suitesparse $suitesparse_version"; do
    set -- $pkg
    source_known "$1" "$2" || {
        echo "windows-deps: apt has no source package $1 $2 (see apt-cache showsrc $1)" >&2
        exit 1
    }
done

mkdir -p "$cache"
# apt-get downloads as its unprivileged user "_apt" into a folder that user
# may write (else as root, with a notice): the download folder is its.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$cache"
fi
(cd "$cache" && apt-get source -qq --download-only "sundials=$sundials_version" "suitesparse=$suitesparse_version")

rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/include" "$prefix/lib" "$prefix/bin" "$prefix/share/licenses"
dsc() { ls "$cache/$1"_"${2#*:}".dsc; }
# dpkg-source checks the files against the checksums of the .dsc, whose
# own checksums apt checked against the signed index of the archive; the
# .dsc's signature itself it cannot check without Debian's keyring of
# developers (not installed), which it reports: its output goes to a log.
unpack() {
    dpkg-source -x "$(dsc "$1" "$2")" "$work/$1" >"$work/unpack-$1.log" 2>&1 ||
        { cat "$work/unpack-$1.log" >&2; exit 1; }
}
unpack sundials "$sundials_version"
unpack suitesparse "$suitesparse_version"

cc=x86_64-w64-mingw32-gcc-posix
flags=(-O3 -fexceptions -DNDEBUG)

# ---------------------------------------------------------------------------
# SuiteSparse: libklu.dll
#
# KLU and the parts it calls, compiled as their own makefiles do (each
# source once per integer type, KLU's numerical ones once per value type
# too: klu_* and klu_l_*, klu_z_* and klu_zl_*), and linked into one DLL
# that exports every function (none is marked for export, so the linker
# exports them all), with its import library libklu.dll.a.
#
# SuiteSparse_long, the integer of the klu_l_* functions, is __int64 where
# _WIN64 is defined, which MinGW-w64's compilers define for this target:
# 64 bits, as sunindextype with SUNDIALS_INDEX_SIZE=64.  The build stops if
# that ever changes.
ss=$work/suitesparse
grep -q '^#define SuiteSparse_long __int64' "$ss/SuiteSparse_config/SuiteSparse_config.h" || {
    echo "windows-deps: SuiteSparse_config.h no longer defines SuiteSparse_long as __int64 on Win64" >&2
    exit 1
}
include=(-I"$ss/SuiteSparse_config" -I"$ss/AMD/Include" -I"$ss/COLAMD/Include"
    -I"$ss/BTF/Include" -I"$ss/KLU/Include")
objects=$work/klu-objects
mkdir -p "$objects"
# One line per object: its name, its source, its definitions.
{
    echo "suitesparse_config SuiteSparse_config/SuiteSparse_config.c"
    for name in aat 1 2 dump postorder defaults post_tree order control info valid preprocess; do
        echo "amd_i_$name AMD/Source/amd_$name.c -DDINT"
        echo "amd_l_$name AMD/Source/amd_$name.c -DDLONG"
    done
    echo "colamd COLAMD/Source/colamd.c"
    echo "colamd_l COLAMD/Source/colamd.c -DDLONG"
    for name in order maxtrans strongcomp; do
        echo "btf_$name BTF/Source/btf_$name.c"
        echo "btf_l_$name BTF/Source/btf_$name.c -DDLONG"
    done
    for name in free_symbolic defaults analyze_given analyze memory; do
        echo "klu_$name KLU/Source/klu_$name.c"
        echo "klu_l_$name KLU/Source/klu_$name.c -DDLONG"
    done
    for name in "" _kernel _dump _factor _free_numeric _solve _scale _refactor _tsolve \
        _diagnostics _sort _extract; do
        echo "klu_d$name KLU/Source/klu$name.c"
        echo "klu_z$name KLU/Source/klu$name.c -DCOMPLEX"
        echo "klu_l$name KLU/Source/klu$name.c -DDLONG"
        echo "klu_zl$name KLU/Source/klu$name.c -DCOMPLEX -DDLONG"
    done
} >"$work/klu-objects.txt"
export cc ss objects
export flags_line="${flags[*]} ${include[*]}"
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 sh -c '$cc $flags_line $3 $4 -c "$ss/$2" -o "$objects/$1.o"' sh \
    <"$work/klu-objects.txt"
$cc -shared -static-libgcc -o "$prefix/bin/libklu.dll" "$objects"/*.o \
    -Wl,--out-implib,"$prefix/lib/libklu.dll.a"
cp "$ss/SuiteSparse_config/SuiteSparse_config.h" "$ss/AMD/Include/amd.h" \
    "$ss/COLAMD/Include/colamd.h" "$ss/BTF/Include/btf.h" "$ss/KLU/Include/klu.h" \
    "$prefix/include/"

# ---------------------------------------------------------------------------
# SUNDIALS: IDA, static
#
# Two places of SUNDIALS take "long" for a 64-bit integer, which it is on
# Linux but not on 64-bit Windows (32 bits there), each with a warning:
#
# - the KLU interface casts the sparse matrix's index arrays (sunindextype,
#   int64_t with SUNDIALS_INDEX_SIZE=64) to "long int *" for the klu_l_*
#   functions, which take SuiteSparse_long * (__int64 *).  Only the pointer
#   type is wrong (the arrays are passed on untouched, and the functions
#   read them as the 64-bit integers they are), but it is the interface
#   the direct solver rests on: the cast is made to SuiteSparse_long, the
#   functions' own type, so that the compiler checks it.
# - the string hash of its hash map (the profiler's timers, the logger's
#   files: neither is enabled in this build) is a 64-bit FNV-1a held in
#   "unsigned long", whose constants are cut to 32 bits: a weaker hash,
#   still a correct map.  Held in "unsigned long long", it is the hash it
#   says it is on every platform.
su=$work/sundials
sed -i 's/^#define KLU_INDEXTYPE long int$/#define KLU_INDEXTYPE SuiteSparse_long/' \
    "$su/src/sunlinsol/klu/sunlinsol_klu.c"
grep -q '^#define KLU_INDEXTYPE SuiteSparse_long$' "$su/src/sunlinsol/klu/sunlinsol_klu.c" || {
    echo "windows-deps: the KLU interface of SUNDIALS no longer has the expected index type" >&2
    exit 1
}
sed -i 's/\bunsigned long\b/unsigned long long/g' "$su/src/sundials/sundials_hashmap.h"
grep -q 'static unsigned long long fnv1a_hash' "$su/src/sundials/sundials_hashmap.h" || {
    echo "windows-deps: the hash map of SUNDIALS is not as expected" >&2
    exit 1
}

generator=${CMAKE_GENERATOR:-Unix Makefiles}
cmake -S "$su" -B "$work/sundials-build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_STATIC_LIBS=ON -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_IDA=ON -DBUILD_ARKODE=OFF -DBUILD_CVODE=OFF -DBUILD_CVODES=OFF \
    -DBUILD_IDAS=OFF -DBUILD_KINSOL=OFF -DBUILD_FORTRAN_MODULE_INTERFACE=OFF \
    -DBUILD_NVECTOR_MANYVECTOR=OFF \
    -DEXAMPLES_ENABLE_C=OFF -DEXAMPLES_ENABLE_CXX=OFF -DEXAMPLES_INSTALL=OFF \
    -DBUILD_TESTING=OFF -DSUNDIALS_TEST_DEVTESTS=OFF -DBUILD_BENCHMARKS=OFF \
    -DSUNDIALS_INDEX_SIZE=64 -DSUNDIALS_PRECISION=double \
    -DENABLE_KLU=ON -DKLU_INCLUDE_DIR="$prefix/include" -DKLU_LIBRARY_DIR="$prefix/lib" \
    -DKLU_LIBRARY="$prefix/lib/libklu.dll.a" -DAMD_LIBRARY="$prefix/lib/libklu.dll.a" \
    -DCOLAMD_LIBRARY="$prefix/lib/libklu.dll.a" -DBTF_LIBRARY="$prefix/lib/libklu.dll.a" \
    -DSUITESPARSECONFIG_LIBRARY="$prefix/lib/libklu.dll.a" \
    >"$work/sundials-configure.log" 2>&1 ||
    { cat "$work/sundials-configure.log" >&2; exit 1; }
cmake --build "$work/sundials-build" -j"$jobs" >"$work/sundials-build.log" 2>&1 ||
    { cat "$work/sundials-build.log" >&2; exit 1; }
cmake --install "$work/sundials-build" >"$work/sundials-install.log" 2>&1 ||
    { cat "$work/sundials-install.log" >&2; exit 1; }
# What the build warned of (the two places above no longer do).
grep -i 'warning:' "$work/sundials-build.log" | sort -u | sed 's/^/windows-deps: sundials: /' || true

# ---------------------------------------------------------------------------
# The licence texts, shipped beside the programs that carry the code
licenses=$prefix/share/licenses
cp "$su/LICENSE" "$licenses/SUNDIALS-LICENSE.txt"
cp "$su/NOTICE" "$licenses/SUNDIALS-NOTICE.txt"
cp "$ss/KLU/Doc/License.txt" "$licenses/KLU-License.txt"
cp "$ss/BTF/Doc/License.txt" "$licenses/BTF-License.txt"
cp "$ss/AMD/Doc/License.txt" "$licenses/AMD-License.txt"
cp "$ss/COLAMD/Doc/License.txt" "$licenses/COLAMD-License.txt"
cp "$ss/KLU/Doc/lesser.txt" "$licenses/LGPL-2.1.txt"
cp "$ss/SuiteSparse_config/README.txt" "$licenses/SuiteSparse_config-README.txt"
cat >"$licenses/README.txt" <<EOF
The implicit integrator of morvane-sim.exe uses two libraries of others:

- SUNDIALS ${sundials_version%%+*} (IDA, the serial vector, the sparse matrix, the
  KLU linear solver), linked into morvane-sim.exe: BSD-3-Clause,
  SUNDIALS-LICENSE.txt and SUNDIALS-NOTICE.txt.
- SuiteSparse ${suitesparse_version#*:} (its parts KLU, BTF, AMD, COLAMD and
  SuiteSparse_config), in bin/libklu.dll: KLU and BTF under the GNU
  Lesser General Public License 2.1 or later (KLU-License.txt,
  BTF-License.txt, LGPL-2.1.txt), AMD and COLAMD under BSD-3-Clause
  (AMD-License.txt, COLAMD-License.txt), SuiteSparse_config without
  restrictions (SuiteSparse_config-README.txt).

Both were built from the source packages of Debian 12 ("bookworm"),
sundials $sundials_version and suitesparse $suitesparse_version, which
Debian's archive keeps (apt-get source sundials=$sundials_version
suitesparse=$suitesparse_version), by scripts/windows-deps.sh of
Morvane's sources, with MinGW-w64.  libklu.dll may be replaced by another
build of KLU with the same functions (klu_l_*, 64-bit integers): put it
beside morvane-sim.exe in its place.
EOF

echo "$stamp_text" >"$stamp"
echo "windows-deps: done in $(($(date +%s) - start)) s"
