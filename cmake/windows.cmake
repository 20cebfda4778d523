# SPDX-License-Identifier: Apache-2.0
# The Windows face of the library: morvane.dll with its import library and
# a version resource, exporting exactly the listed entry points by plain
# name and importing nothing but Windows system DLLs.
#
# Included from src/CMakeLists.txt when the target is Windows, after the
# morvane target and MORVANE_DEFINED_ENTRIES are defined.

enable_language(RC)

# morvane.dll (not libmorvane.dll) and the import library morvane.lib, the
# names a Windows host expects.  The import library is written by the GNU
# linker; MinGW-w64 links it as it stands.
set_target_properties(morvane PROPERTIES
    OUTPUT_NAME morvane
    PREFIX ""
    IMPORT_PREFIX ""
    IMPORT_SUFFIX ".lib")

# The export list, written from the one list of entry points as on Linux.
# The entries carry __declspec(dllexport) as well; the module-definition
# file makes the list explicit, and the export-table test catches any name
# that is exported without being listed.
set(_def "LIBRARY morvane.dll\nEXPORTS\n")
foreach(_name IN LISTS MORVANE_DEFINED_ENTRIES)
    string(APPEND _def "    ${_name}\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/morvane.def CONTENT "${_def}")
# Installed beside the import library: with it, hosts built by other
# toolchains can make an import library of their own.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/morvane.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Development)

# The numeric versions have four parts; the project version may give fewer.
set(_numeric "")
foreach(_part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${_part}}" STREQUAL "")
        list(APPEND _numeric 0)
    else()
        list(APPEND _numeric ${PROJECT_VERSION_${_part}})
    endif()
endforeach()
list(JOIN _numeric "," MORVANE_RC_VERSION_NUMBERS)
set(MORVANE_RC_DESCRIPTION "${PROJECT_DESCRIPTION}")
set(MORVANE_RC_FILENAME "morvane.dll")
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvane.rc.in
    ${CMAKE_CURRENT_BINARY_DIR}/morvane.rc @ONLY)

target_sources(morvane PRIVATE
    ${CMAKE_CURRENT_BINARY_DIR}/morvane.def
    ${CMAKE_CURRENT_BINARY_DIR}/morvane.rc)

if(MINGW)
    # libgcc, libstdc++ and winpthread go into the DLL, so that a host needs
    # no MinGW runtime DLL beside it.
    target_link_options(morvane PRIVATE -static -static-libgcc -static-libstdc++)
    # The C runtime (msvcrt.dll) and kernel32.dll remain: system DLLs.
endif()
