#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release packages, and their check.
#
#   bash scripts/package.sh          builds the library and morvane-sim for
#                                    Linux and for Windows (presets
#                                    package-linux and package-windows, in
#                                    build/package-linux and
#                                    build/package-windows) and makes the
#                                    packages with cpack in build/packages/
#   bash scripts/package.sh check    checks the packages in build/packages/
#                                    the way host authors use them
#
# build/packages/ then holds, each with its .sha256 file:
#   morvane-<version>-win64.zip             the Windows release
#   morvane-<version>-linux-x86_64.tar.gz   the Linux release in one archive
#   libmorvane<major>_<version>_amd64.deb   the shared library
#   libmorvane-dev_<version>_amd64.deb      header, CMake package, morvane.pc,
#                                           the solver layer (Morvane::sim),
#                                           documentation and examples
#   python3-morvane_<version>_amd64.deb     the Python module morvane
#
# MORVANE_PACKAGE_PRESETS names the Linux and the Windows configure preset to
# package from (default "package-linux package-windows"); the test command
# packages the ci-linux and ci-windows builds that it has just tested.
# MORVANE_JOBS caps the parallel jobs; CMAKE_GENERATOR picks the generator.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
source scripts/common.sh

packages=$root/build/packages
read -r linux_preset windows_preset <<<"${MORVANE_PACKAGE_PRESETS:-package-linux package-windows}"

# The build folder of a preset of CMakePresets.json.
preset_folder() {
    case $1 in
        ci-*) echo "build/${1#ci-}" ;;
        *) echo "build/$1" ;;
    esac
}

# The project's version and licence, from the one place each is set.
project_version() {
    sed -n '/^project(Morvane/,/)/s/^ *VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}
project_setting() {
    sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" CMakeLists.txt
}

make_packages() {
    # dpkg-dev and file for the Debian packages: their runtime dependencies
    # (dpkg-shlibdeps) and the shared objects among the files.
    scripts/deps.sh cmake make ninja-build g++ binutils dpkg-dev file g++-mingw-w64-x86-64
    # The Python module of python3-morvane: pybind11 on Debian's Python and
    # NumPy.
    scripts/deps.sh pybind11-dev python3-dev python3-numpy
    rm -rf "$packages"
    mkdir -p "$packages"
    local preset dir
    # SUNDIALS and KLU of the Windows morvane-sim.exe, cross-built from
    # Debian's sources (scripts/windows-deps.sh; nothing to do when built).
    bash scripts/windows-deps.sh
    for preset in "$linux_preset" "$windows_preset"; do
        dir=$(preset_folder "$preset")
        echo "== packages from $dir (preset $preset)"
        configure "$preset" "$dir"
        local targets=(morvane morvane-sim)
        # The Python module, where the build has it (python3-morvane).
        if grep -q 'package_components_python.cmake' "$dir/CPackConfig.cmake"; then
            targets+=(morvane_python)
        fi
        cmake --build --preset "$preset" -j"$jobs" --target "${targets[@]}"
        cpack --config "$dir/CPackConfig.cmake" -B "$packages" >/dev/null
    done
    rm -rf "$packages/_CPack_Packages"
    (cd "$packages" && ls -l --time-style=+ | sed 1d | awk '{ printf "%10d  %s\n", $5, $NF }')
}

# ---------------------------------------------------------------------------
# The check

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

# expect_lines <what> <expected file> <actual file>: the same lines.
expect_lines() {
    if ! diff -u "$2" "$3" >"$work/diff.txt"; then
        fail "$1: not as expected:"
        sed 's/^/    /' "$work/diff.txt" >&2
    fi
}

# expect_output <what> <text> <command...>: runs the command, which must
# succeed and print a line holding the text.
expect_output() {
    local what=$1 text=$2 out
    shift 2
    if ! out=$("$@" 2>&1); then
        fail "$what: the program failed:"
        printf '%s\n' "$out" | sed 's/^/    /' >&2
    elif ! grep -qF -- "$text" <<<"$out"; then
        fail "$what: no line with '$text' in:"
        printf '%s\n' "$out" | sed 's/^/    /' >&2
    else
        printf '  %-34s %s\n' "$what" "$(grep -F -- "$text" <<<"$out" | head -1)"
    fi
}

# The files of an unpacked tree, one per line; links are marked "->".
tree_listing() {
    (cd "$1" && find . -mindepth 1 \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) | LC_ALL=C sort)
}

example_files() {
    (cd examples && find . -type f -printf "$1%P\n" | LC_ALL=C sort)
}

# The solver layer below a prefix: its static library and its headers.
sim_files() {
    printf '%s\n' "$1lib/libmorvane_sim.a"
    (cd host/sim/include/morvane/sim && find . -type f -name '*.h' -printf "$1include/morvane/sim/%P\n")
}

warnings="-Wall -Wextra -Wpedantic -Werror"

# The Python module's files below a prefix (the tarball's top, usr of the
# Debian package), when it was packaged: the python3-morvane package is there.
python_files() {
    local site=$1lib/python3/dist-packages/morvane suffix
    [ -f "$packages/python3-morvane_${version}_$(dpkg --print-architecture).deb" ] || return 0
    suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
    printf '%s\n' "$site/__init__.py" "$site/_cases.py" "$site/_progress.py" "$site/plotting.py" \
        "$site/results.py" "$site/_morvane$suffix" "$1share/doc/python3-morvane/copyright"
}

# import_morvane <what> <site folder> <library folder>: the module from the
# site folder alone (nothing of the build tree, no MORVANE_LIBRARY) solves
# the default simulated moving bed with the library of the library folder.
import_morvane() {
    local what=$1 site=$2 lib=$3 out
    local code="import morvane; print('purity', morvane.SMB().solve(progress=False).extract.purity); \
print('module', morvane.__file__); print('library', morvane.library_path())"
    if ! out=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" PYTHONDONTWRITEBYTECODE=1 \
        PYTHONPATH="$site" LD_LIBRARY_PATH="$lib" /usr/bin/python3 -c "$code" 2>&1); then
        fail "$what:"
        printf '%s\n' "$out" | sed 's/^/    /' >&2
    elif grep -qE '^purity 0\.[0-9]+ ± [0-9.]+$' <<<"$out" &&
        grep -qxF "module $site/morvane/__init__.py" <<<"$out" &&
        grep -qxF "library $lib/libmorvane.so.$major" <<<"$out"; then
        printf '  %-34s %s\n' "$what" "$(grep '^purity' <<<"$out")"
    else
        fail "$what printed:"
        printf '%s\n' "$out" | sed 's/^/    /' >&2
    fi
}

wine_run() {
    WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH= wine "$@"
}

check_zip() {
    local zip=$packages/morvane-$version-win64.zip top build
    echo "== $(basename "$zip")"
    [ -f "$zip" ] || { fail "no $zip"; return; }
    mkdir "$work/zip"
    (cd "$work/zip" && cmake -E tar xf "$zip")
    top=$work/zip/morvane-$version-win64
    [ -d "$top" ] || { fail "the zip holds $(ls "$work/zip"), not $(basename "$top")"; return; }
    {
        printf '%s\n' CHANGELOG.md LICENSE README.md bin/morvane-sim.exe bin/morvane.dll \
            docs/procedures.md include/morvane/morvane.h \
            lib/cmake/Morvane/MorvaneConfig.cmake lib/cmake/Morvane/MorvaneConfigVersion.cmake \
            lib/cmake/Morvane/MorvaneTargets-release.cmake lib/cmake/Morvane/MorvaneTargets.cmake \
            lib/morvane.def lib/morvane.lib
        # The implicit integrator of morvane-sim.exe and of the solver
        # layer: KLU as a DLL, SUNDIALS static (scripts/windows-deps.sh),
        # and their licences.
        printf '%s\n' bin/libklu.dll lib/libklu.dll.a lib/libsundials_ida.a \
            lib/libsundials_nvecserial.a lib/libsundials_sunlinsolklu.a \
            lib/libsundials_sunmatrixsparse.a
        printf 'licenses/%s\n' AMD-License.txt BTF-License.txt COLAMD-License.txt KLU-License.txt \
            LGPL-2.1.txt README.txt SUNDIALS-LICENSE.txt SUNDIALS-NOTICE.txt \
            SuiteSparse_config-README.txt
        sim_files ""
        example_files examples/
    } | LC_ALL=C sort >"$work/zip.expected"
    tree_listing "$top" >"$work/zip.actual"
    expect_lines "the zip's files" "$work/zip.expected" "$work/zip.actual"

    # The DLL itself: exactly the entry points by plain name, system DLLs
    # only, and the project's version and licence in its version resource.
    if ! cmake -DLIBRARY="$top/bin/morvane.dll" -DENTRY_LIST="$root/src/frame/entry_points.def" \
        -DOBJDUMP=x86_64-w64-mingw32-objdump -DWINDRES=x86_64-w64-mingw32-windres \
        -DVERSION="$version" "-DLICENSE_NAME=$licence_name" "-DLICENSE_SPDX=$licence_spdx" \
        -P "$root/tests/check_exports_pe.cmake" >"$work/dll.txt" 2>&1; then
        fail "morvane.dll:"
        sed 's/^/    /' "$work/dll.txt" >&2
    else
        printf '  %-34s %s\n' "morvane.dll" "$(sed -n 's/^-- //p' "$work/dll.txt")"
    fi

    # morvane-sim.exe needs nothing but Windows and libklu.dll beside it;
    # libklu.dll, the part a user may replace, nothing but Windows.
    local program want have
    for program in "bin/morvane-sim.exe KERNEL32.dll libklu.dll msvcrt.dll" \
        "bin/libklu.dll KERNEL32.dll msvcrt.dll"; do
        set -- $program
        want="${*:2}"
        have=$(x86_64-w64-mingw32-objdump -p "$top/$1" | sed -n 's/^\tDLL Name: //p' | LC_ALL=C sort | xargs)
        if [ "$have" = "$want" ]; then
            printf '  %-34s %s\n' "$1 imports" "$have"
        else
            fail "$1 imports '$have', not '$want'"
        fi
    done

    # The examples of the zip, built with MinGW-w64 against the zip alone,
    # and run under Wine in a prefix of their own.
    build=$work/zip-examples
    cmake -S "$top/examples" -B "$build" -G "$generator" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
        -DMorvane_DIR="$top/lib/cmake/Morvane" -DCMAKE_BUILD_TYPE=Release \
        "-DCMAKE_C_FLAGS=$warnings" "-DCMAKE_CXX_FLAGS=$warnings" >"$work/zip-configure.txt" ||
        { cat "$work/zip-configure.txt"; fail "the zip's examples do not configure"; return; }
    cmake --build "$build" -j"$jobs" >"$work/zip-build.txt" ||
        { cat "$work/zip-build.txt"; fail "the zip's examples do not build"; return; }

    # The same C++ host for the MSVC ABI: clang's Microsoft target and
    # lld-link, no runtime library, the zip's import library, kernel32 from
    # MinGW-w64's import libraries and MinGW-w64's headers for the Windows
    # declarations (with __GNUC__ defined, which those headers expect).
    local msvc=$work/msvc
    mkdir "$msvc"
    if clang++-14 --target=x86_64-pc-windows-msvc -fgnuc-version=4.2.1 -ffreestanding \
        -fno-exceptions -fno-rtti -O2 -std=c++17 $warnings -DMORVANE_EXAMPLE_NO_CRT \
        -isystem /usr/share/mingw-w64/include -I"$top/include" \
        -c "$top/examples/objects.cpp" -o "$msvc/objects.obj" &&
        lld-link-14 /nologo /entry:exampleStart /subsystem:console /nodefaultlib \
            /out:"$msvc/objects.exe" "$msvc/objects.obj" "$top/lib/morvane.lib" \
            /usr/x86_64-w64-mingw32/lib/libkernel32.a; then
        cp "$top/bin/morvane.dll" "$msvc/"
        # Microsoft's decoration of the two classes' function tables.
        local table
        for table in '??_7RunOptions@' '??_7MessageLog@'; do
            x86_64-w64-mingw32-nm "$msvc/objects.obj" | grep -qF -- "$table" ||
                fail "objects.obj has no MSVC-ABI function table $table"
        done
    else
        fail "objects.cpp does not build for the MSVC ABI"
    fi

    cmake -DMODE=setup -DWINE="$(command -v wine)" -DWINESERVER="$(command -v wineserver)" \
        -DPREFIX="$work/wineprefix" -P "$root/tests/wine_session.cmake" >/dev/null
    trap 'WINEPREFIX=$work/wineprefix wineserver -k 2>/dev/null || true' EXIT
    local dll
    dll="Z:$(sed 's|/|\\|g' <<<"$top/bin/morvane.dll")"
    expect_output "linked.exe (MinGW-w64)" "linked: library $version.0" wine_run "$build/linked.exe"
    expect_output "loaded.exe (MinGW-w64)" "through the library loaded by path" \
        wine_run "$build/loaded.exe" "$dll"
    expect_output "hostlink.exe (MinGW-w64)" "laid out in C" wine_run "$build/hostlink.exe"
    expect_output "objects.exe (MinGW-w64)" "as C++ objects" wine_run "$build/objects.exe"
    # The solver layer finds morvane.dll beside the program.
    expect_output "solver.exe (MinGW-w64)" "both products meet" wine_run "$build/solver.exe"
    if [ -f "$msvc/objects.exe" ]; then
        expect_output "objects.exe (MSVC ABI)" "as C++ objects" wine_run "$msvc/objects.exe"
    fi
    expect_output "morvane-sim.exe --version" "morvane-sim $version" \
        wine_run "$top/bin/morvane-sim.exe" --version
    # The simulated moving bed from the zip alone, integrated by the BDF
    # (SUNDIALS in the program, libklu.dll beside it) to its cyclic steady
    # state.
    local out smb
    out="Z:$(sed 's|/|\\|g' <<<"$work/zip-smb")"
    if ! smb=$(wine_run "$top/bin/morvane-sim.exe" smb --no-progress --out "$out" 2>&1); then
        fail "morvane-sim.exe smb failed:"
        printf '%s\n' "$smb" | sed 's/^/    /' >&2
    elif ! grep -q '^numerics .*BDF (SUNDIALS IDA, KLU)' <<<"$smb" ||
        ! grep -q '^steady state solved for directly' <<<"$smb"; then
        fail "morvane-sim.exe smb did not solve with the BDF to the steady state:"
        printf '%s\n' "$smb" | sed 's/^/    /' >&2
    else
        printf '  %-34s %s\n' "morvane-sim.exe smb" "$(grep -o 'BDF (SUNDIALS IDA, KLU)' <<<"$smb" | head -1), \
$(grep '^  extract ' <<<"$smb" | sed 's/^ *//; s/  */ /g')"
    fi
    WINEPREFIX=$work/wineprefix wineserver -k 2>/dev/null || true
    trap - EXIT
}

check_tarball() {
    local tarball=$packages/morvane-$version-linux-$(uname -m).tar.gz top
    echo "== $(basename "$tarball")"
    [ -f "$tarball" ] || { fail "no $tarball"; return; }
    mkdir "$work/tarball"
    tar -xzf "$tarball" -C "$work/tarball"
    top=$work/tarball/morvane-$version-linux-$(uname -m)
    [ -d "$top" ] || { fail "the tarball holds $(ls "$work/tarball"), not $(basename "$top")"; return; }
    {
        printf '%s\n' bin/morvane-sim include/morvane/morvane.h \
            lib/cmake/Morvane/MorvaneConfig.cmake lib/cmake/Morvane/MorvaneConfigVersion.cmake \
            lib/cmake/Morvane/MorvaneTargets-release.cmake lib/cmake/Morvane/MorvaneTargets.cmake \
            "lib/libmorvane.so -> libmorvane.so.$major" \
            "lib/libmorvane.so.$major -> libmorvane.so.$version" "lib/libmorvane.so.$version" \
            lib/pkgconfig/morvane.pc "share/doc/$runtime/copyright" \
            share/doc/libmorvane-dev/CHANGELOG.md share/doc/libmorvane-dev/README.md \
            share/doc/libmorvane-dev/copyright share/doc/libmorvane-dev/procedures.md
        example_files share/doc/libmorvane-dev/examples/
        sim_files ""
        python_files ""
    } | LC_ALL=C sort >"$work/tarball.expected"
    tree_listing "$top" >"$work/tarball.actual"
    expect_lines "the tarball's files" "$work/tarball.expected" "$work/tarball.actual"
    # morvane-sim finds the library in ../lib from where it was unpacked.
    expect_output "morvane-sim --version" "morvane-sim $version" "$top/bin/morvane-sim" --version
    # So does the Python module, three folders up from its own.
    if [ -d "$top/lib/python3/dist-packages/morvane" ]; then
        import_morvane "import morvane (tarball)" "$top/lib/python3/dist-packages" "$top/lib"
    fi
}

check_debs() {
    local arch deb runtime_deb dev_deb deb_root=$work/root docs field
    arch=$(dpkg --print-architecture)
    runtime_deb=$packages/${runtime}_${version}_$arch.deb
    dev_deb=$packages/libmorvane-dev_${version}_$arch.deb
    echo "== $(basename "$runtime_deb") and $(basename "$dev_deb")"
    for deb in "$runtime_deb" "$dev_deb"; do
        [ -f "$deb" ] || { fail "no $deb"; return; }
    done

    # The metadata: names, version, the development files tied to the
    # library of the same version, the soname in the shlibs file.
    for field in "$runtime_deb Package $runtime" "$runtime_deb Version $version" \
        "$runtime_deb Section libs" "$dev_deb Package libmorvane-dev" \
        "$dev_deb Version $version" "$dev_deb Depends $runtime (= $version)" \
        "$dev_deb Section libdevel"; do
        set -- $field
        local name=$2 want=${field#"$1 $2 "}
        deb=$1
        [ "$(dpkg-deb -f "$deb" "$name")" = "$want" ] ||
            fail "$(basename "$deb"): $name is '$(dpkg-deb -f "$deb" "$name")', not '$want'"
    done
    dpkg-deb -f "$runtime_deb" Depends | grep -q 'libstdc++6' ||
        fail "$(basename "$runtime_deb") does not depend on the C++ runtime"
    [ "$(dpkg-deb -I "$runtime_deb" shlibs)" = "libmorvane $major $runtime (>= $version)" ] ||
        fail "$(basename "$runtime_deb"): shlibs is '$(dpkg-deb -I "$runtime_deb" shlibs)'"
    for deb in "$runtime_deb" "$dev_deb"; do
        dpkg-deb -f "$deb" Description | grep -qF "$licence_name" ||
            fail "$(basename "$deb"): the description does not name the $licence_name"
    done

    # Each package's files, then both unpacked into one scratch root.
    mkdir "$work/runtime" "$work/dev" "$deb_root"
    dpkg -x "$runtime_deb" "$work/runtime"
    dpkg -x "$dev_deb" "$work/dev"
    printf '%s\n' "usr/lib/libmorvane.so.$major -> libmorvane.so.$version" \
        "usr/lib/libmorvane.so.$version" "usr/share/doc/$runtime/copyright" \
        | LC_ALL=C sort >"$work/runtime.expected"
    tree_listing "$work/runtime" >"$work/runtime.actual"
    expect_lines "$(basename "$runtime_deb")" "$work/runtime.expected" "$work/runtime.actual"
    {
        printf '%s\n' usr/include/morvane/morvane.h \
            usr/lib/cmake/Morvane/MorvaneConfig.cmake usr/lib/cmake/Morvane/MorvaneConfigVersion.cmake \
            usr/lib/cmake/Morvane/MorvaneTargets-release.cmake usr/lib/cmake/Morvane/MorvaneTargets.cmake \
            "usr/lib/libmorvane.so -> libmorvane.so.$major" usr/lib/pkgconfig/morvane.pc \
            usr/share/doc/libmorvane-dev/CHANGELOG.md usr/share/doc/libmorvane-dev/README.md \
            usr/share/doc/libmorvane-dev/copyright usr/share/doc/libmorvane-dev/procedures.md
        example_files usr/share/doc/libmorvane-dev/examples/
        sim_files usr/
    } | LC_ALL=C sort >"$work/dev.expected"
    tree_listing "$work/dev" >"$work/dev.actual"
    expect_lines "$(basename "$dev_deb")" "$work/dev.expected" "$work/dev.actual"
    dpkg -x "$runtime_deb" "$deb_root"
    dpkg -x "$dev_deb" "$deb_root"

    # The solver layer built with SUNDIALS links its libraries by path: the
    # development package recommends the package that has them.
    if grep -q MORVANE_SIM_SUNDIALS "$deb_root/usr/lib/cmake/Morvane/MorvaneTargets.cmake"; then
        dpkg-deb -f "$dev_deb" Recommends | grep -qw libsundials-dev ||
            fail "$(basename "$dev_deb"): Recommends does not name libsundials-dev"
    fi

    local lib=$deb_root/usr/lib soname
    soname=$(readelf -d "$lib/libmorvane.so.$version" 2>&1 | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' || true)
    [ "$soname" = "libmorvane.so.$major" ] || fail "the library's soname is '$soname'"
    grep -qF "License: $licence_spdx" "$deb_root/usr/share/doc/$runtime/copyright" ||
        fail "the copyright file does not name $licence_spdx"

    docs=$deb_root/usr/share/doc/libmorvane-dev/examples

    # pkg-config, with nothing but the scratch root on its path.
    local pc=$work/pkg-config
    mkdir "$pc"
    export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH=
    local modversion cflags libs
    modversion=$(pkg-config --modversion morvane || true)
    [ "$modversion" = "$version" ] || fail "pkg-config gives version '$modversion'"
    cflags=$(pkg-config --cflags morvane || true)
    libs=$(pkg-config --libs morvane || true)
    printf '  %-34s %s\n' "pkg-config morvane" "$modversion: $cflags $libs"
    if cc -std=c11 $warnings $cflags "$docs/linked.c" $libs -lm -o "$pc/linked" &&
        cc -std=c11 $warnings $cflags "$docs/loaded.c" -ldl -lm -o "$pc/loaded" &&
        cc -std=c11 $warnings $cflags "$docs/hostlink.c" $libs -o "$pc/hostlink" &&
        c++ -std=c++17 $warnings $cflags "$docs/objects.cpp" $libs -o "$pc/objects"; then
        expect_output "linked (pkg-config)" "linked: library $version" \
            env LD_LIBRARY_PATH="$lib" "$pc/linked"
        expect_output "loaded (pkg-config)" "through the library loaded by path" \
            "$pc/loaded" "$lib/libmorvane.so.$major"
        expect_output "hostlink (pkg-config)" "laid out in C" env LD_LIBRARY_PATH="$lib" "$pc/hostlink"
        expect_output "objects (pkg-config)" "as C++ objects" env LD_LIBRARY_PATH="$lib" "$pc/objects"
    else
        fail "the examples do not build with pkg-config"
    fi
    unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH

    # find_package, from the scratch root alone.
    local build=$work/deb-examples found
    if cmake -S "$docs" -B "$build" -G "$generator" -DCMAKE_PREFIX_PATH="$deb_root/usr" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
        -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=$warnings" "-DCMAKE_CXX_FLAGS=$warnings" \
        >"$work/deb-configure.txt" && cmake --build "$build" -j"$jobs" >"$work/deb-build.txt"; then
        found=$(sed -n 's/^Morvane_DIR:PATH=//p' "$build/CMakeCache.txt")
        [ "$found" = "$lib/cmake/Morvane" ] || fail "find_package found the package in '$found'"
        expect_output "linked (find_package)" "linked: library $version" "$build/linked"
        expect_output "loaded (find_package)" "through the library loaded by path" \
            "$build/loaded" "$lib/libmorvane.so.$major"
        expect_output "hostlink (find_package)" "laid out in C" "$build/hostlink"
        expect_output "objects (find_package)" "as C++ objects" "$build/objects"
        # The solver layer: the library by its file name, found on the
        # loader's path as it is under /usr/lib.
        expect_output "solver (find_package)" "both products meet" \
            env LD_LIBRARY_PATH="$lib" "$build/solver"
    else
        cat "$work/deb-configure.txt" "$work/deb-build.txt" 2>/dev/null
        fail "the examples do not build with find_package"
    fi
}

check_python_deb() {
    local arch deb runtime_deb py_root=$work/python-root depends field want
    arch=$(dpkg --print-architecture)
    deb=$packages/python3-morvane_${version}_$arch.deb
    runtime_deb=$packages/${runtime}_${version}_$arch.deb
    echo "== $(basename "$deb")"
    [ -f "$deb" ] || { fail "no $deb"; return; }

    # The metadata: tied to the library of the same version, to the Python
    # the extension was built for and to NumPy.
    for field in "Package python3-morvane" "Version $version" "Section python"; do
        set -- $field
        want=${field#"$1 "}
        [ "$(dpkg-deb -f "$deb" "$1")" = "$want" ] ||
            fail "$(basename "$deb"): $1 is '$(dpkg-deb -f "$deb" "$1")', not '$want'"
    done
    depends=$(dpkg-deb -f "$deb" Depends)
    printf '  %-34s %s\n' "Depends" "$depends"
    local python_version
    python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    for want in "$runtime (= $version)" "python3-numpy" "python3 (>= $python_version~)" "libstdc++6"; do
        grep -qF -- "$want" <<<"$depends" || fail "$(basename "$deb"): Depends does not name '$want'"
    done
    dpkg-deb -f "$deb" Recommends | grep -qF python3-matplotlib ||
        fail "$(basename "$deb"): Recommends does not name python3-matplotlib"
    dpkg-deb -f "$deb" Description | grep -qF "$licence_name" ||
        fail "$(basename "$deb"): the description does not name the $licence_name"

    # Its files: the package in Debian's folder for every Python 3.
    mkdir "$work/python"
    dpkg -x "$deb" "$work/python"
    python_files usr/ | LC_ALL=C sort >"$work/python.expected"
    tree_listing "$work/python" >"$work/python.actual"
    expect_lines "$(basename "$deb")" "$work/python.expected" "$work/python.actual"

    # The module from the library's package and its own, unpacked into a
    # scratch root.
    mkdir "$py_root"
    dpkg -x "$runtime_deb" "$py_root"
    dpkg -x "$deb" "$py_root"
    import_morvane "import morvane (scratch root)" "$py_root/usr/lib/python3/dist-packages" "$py_root/usr/lib"
}

check_packages() {
    scripts/deps.sh cmake make ninja-build gcc g++ binutils dpkg g++-mingw-w64-x86-64 \
        wine64 wine pkg-config clang-14 lld-14
    # The Python module's check: Debian's Python and NumPy.
    scripts/deps.sh python3 python3-numpy
    version=$(project_version)
    major=${version%%.*}
    runtime=libmorvane$major
    licence_name=$(project_setting MORVANE_LICENSE_NAME)
    licence_spdx=$(project_setting MORVANE_LICENSE_SPDX)
    generator=${CMAKE_GENERATOR:-Unix Makefiles}
    work=$root/build/package-check
    rm -rf "$work"
    mkdir -p "$work"
    echo "== checking the packages of Morvane $version in build/packages"
    check_zip
    check_tarball
    check_debs
    check_python_deb
    if [ "$failures" -gt 0 ]; then
        echo "package check: $failures failure(s)" >&2
        exit 1
    fi
    echo "package check: every package as expected"
}

case ${1:-make} in
    make) make_packages ;;
    check) check_packages ;;
    *)
        echo "usage: bash scripts/package.sh [check]" >&2
        exit 2
        ;;
esac
