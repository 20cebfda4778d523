# SPDX-License-Identifier: Apache-2.0
# Instrumented builds for the robustness checks.
#
#   MORVANE_SANITIZE=address   AddressSanitizer and UndefinedBehaviorSanitizer
#   MORVANE_SANITIZE=thread    ThreadSanitizer
#   MORVANE_SANITIZE=fuzzer    the address and undefined-behaviour checks plus
#                              libFuzzer's coverage instrumentation (clang only;
#                              the fuzz targets in fuzz/ link the fuzzer itself;
#                              the shared library is left out, see src/)
#
# The flags are set for the project's whole directory tree, so that the
# library objects, the shared library, the internal static library, the test
# host and every test executable are built and linked alike: a sanitizer
# runtime that is linked into one piece and missing from another
# reports nothing, or fails to load.
#
# Undefined behaviour is never recovered from: the first undefined conversion
# (a NaN or huge double to a 64-bit integer), signed overflow, misaligned or
# punned read or out-of-bounds index aborts the process, so it fails the test
# that caused it.

set(MORVANE_SANITIZE "" CACHE STRING
    "Instrumented build: empty (none), address, thread or fuzzer")
set_property(CACHE MORVANE_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(MORVANE_SANITIZE STREQUAL "")
    return()
endif()

# UndefinedBehaviorSanitizer's group plus the check of double-to-integer
# conversions, which gcc leaves out of the group.  Signed overflow, shifts,
# misaligned loads and stores, out-of-bounds array indices, pointer overflow
# and invalid bool and enum values are in the group.  Division of doubles by
# zero is not undefined for IEEE doubles and stays unchecked: the procedures
# let infinities and NaN pass through.
#
# The dynamic-type check (vptr) is left out: the library calls the host's
# message sink and options handler through their function tables, and a host
# written in C (or built by another compiler) lays those objects out by hand
# as the public header describes.  They are not C++ objects of the library's
# class types, by design of the interface, so the check would report every
# call into such a host.  The library has no other polymorphic types.
set(_morvane_ubsan undefined,float-cast-overflow)
set(_morvane_no_ubsan -fno-sanitize=vptr)

if(MORVANE_SANITIZE STREQUAL "address")
    set(_morvane_san_compile -fsanitize=address,${_morvane_ubsan} ${_morvane_no_ubsan})
    set(_morvane_san_link -fsanitize=address,${_morvane_ubsan} ${_morvane_no_ubsan})
elseif(MORVANE_SANITIZE STREQUAL "thread")
    set(_morvane_san_compile -fsanitize=thread)
    set(_morvane_san_link -fsanitize=thread)
elseif(MORVANE_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "MORVANE_SANITIZE=fuzzer needs clang (libFuzzer)")
    endif()
    set(_morvane_san_compile -fsanitize=fuzzer-no-link,address,${_morvane_ubsan}
        ${_morvane_no_ubsan})
    set(_morvane_san_link -fsanitize=address,${_morvane_ubsan} ${_morvane_no_ubsan})
else()
    message(FATAL_ERROR "MORVANE_SANITIZE must be empty, address, thread or fuzzer, not "
        "'${MORVANE_SANITIZE}'")
endif()

add_compile_options(${_morvane_san_compile} -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
add_link_options(${_morvane_san_link} -fno-sanitize-recover=all)
message(STATUS "Morvane: instrumented build (${MORVANE_SANITIZE})")
