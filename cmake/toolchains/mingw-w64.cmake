# SPDX-License-Identifier: Apache-2.0
# Cross-build for 64-bit Windows with the MinGW-w64 compilers of a Debian
# host:
#
#   cmake -S . -B build/windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
#
# The -posix variants of the compilers are used: their libstdc++ has
# std::thread and std::mutex (GoogleTest needs them), which the -win32
# variants lack.  Test executables run under Wine through CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${MORVANE_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${MORVANE_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${MORVANE_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${MORVANE_MINGW_TRIPLE}-objdump REQUIRED)

# Headers and libraries of the target come from the MinGW-w64 sysroot only;
# programs (the emulator, the binutils) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable links the compiler's runtime (libgcc, libstdc++,
# winpthread) statically, so that it starts with nothing but Windows system
# DLLs beside it: under Wine the MinGW runtime DLLs are on no search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Executables built for the target run under Wine (the wrapper script picks
# the 64-bit loader).  The tests set WINEPREFIX and WINEDEBUG themselves and
# start and stop the session with wineserver.
find_program(MORVANE_WINE NAMES wine wine64 PATHS /usr/lib/wine)
find_program(MORVANE_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine)
if(MORVANE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_WINE})
endif()
