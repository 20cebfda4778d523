# SPDX-License-Identifier: Apache-2.0
# The release number is the project version (project() in the top-level
# CMakeLists.txt).  The shared library's file name and soname, the DLL's
# version resource, the CMake package's version file, morvane.pc, the
# packages and morvane-sim --version all take it from there.  The public
# header states it as well, for hosts compiled against it, in
# MORVANE_VERSION_MAJOR, _MINOR, _PATCH and MORVANE_VERSION_STRING; the
# installed header stays one file that needs nothing generated, so it
# carries the numbers as text, and a header that says another version than
# the project stops the configuration here.
set(_morvane_header ${PROJECT_SOURCE_DIR}/include/morvane/morvane.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_morvane_header})
file(STRINGS ${_morvane_header} _morvane_version_lines
    REGEX "^#define MORVANE_VERSION_(MAJOR|MINOR|PATCH|STRING) ")

set(_morvane_expected
    "MAJOR=${PROJECT_VERSION_MAJOR}"
    "MINOR=${PROJECT_VERSION_MINOR}"
    "PATCH=${PROJECT_VERSION_PATCH}"
    "STRING=\"${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}\"")
set(_morvane_found "")
foreach(_line IN LISTS _morvane_version_lines)
    string(REGEX REPLACE "^#define MORVANE_VERSION_([A-Z]+) +(.*[^ ]) *$" "\\1=\\2" _entry "${_line}")
    list(APPEND _morvane_found "${_entry}")
endforeach()
if(NOT _morvane_found STREQUAL _morvane_expected)
    list(JOIN _morvane_found ", " _have)
    list(JOIN _morvane_expected ", " _want)
    message(FATAL_ERROR "include/morvane/morvane.h states the version as\n  ${_have}\n"
        "but the project version is ${PROJECT_VERSION}:\n  ${_want}\n"
        "Change both together.")
endif()
