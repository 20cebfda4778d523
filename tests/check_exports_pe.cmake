# SPDX-License-Identifier: Apache-2.0
# Reads the PE headers of morvane.dll on the build machine and checks what
# a Windows host relies on:
#  - the export table holds exactly the defined entry points, each by its
#    plain, undecorated name (no ordinal-only exports, no extra names);
#  - every imported DLL is a Windows system DLL, so the DLL needs nothing
#    beside it (no MinGW runtime DLL), and nothing is delay-loaded;
#  - the version resource names the product, the project version and the
#    licence.
#
# Variables: LIBRARY, ENTRY_LIST, OBJDUMP, WINDRES, VERSION, LICENSE_NAME,
# LICENSE_SPDX.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
    OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" _lines "${_dump}")

set(_problems "")
set(_exported "")
set(_imports "")
set(_address_count "")
set(_name_count "")
set(_export_dll "")
set(_in_names FALSE)
foreach(_line IN LISTS _lines)
    if(_line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
        set(_in_names TRUE)
    elseif(_in_names AND _line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
        list(APPEND _exported "${CMAKE_MATCH_1}")
    elseif(_in_names)
        set(_in_names FALSE)
    endif()
    if(_line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
        set(_export_dll "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^\tExport Address Table[ \t]+([0-9a-fA-F]+)$" AND _address_count STREQUAL "")
        set(_address_count "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^\t\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)$")
        set(_name_count "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^[ \t]*DLL Name: (.+)$")
        list(APPEND _imports "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^Entry d [0-9a-fA-F]+ ([0-9a-fA-F]+) Delay Import Directory")
        if(NOT CMAKE_MATCH_1 MATCHES "^0+$")
            list(APPEND _problems "the DLL has a delay-import directory")
        endif()
    endif()
endforeach()

# Exports: exactly the listed names.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/entry_points.cmake)
morvane_read_entry_points(_expected ${ENTRY_LIST})

foreach(_name IN LISTS _exported)
    # x64 has one calling convention; a decorated name (_name, name@16, a
    # C++ mangling) means an entry lost its extern "C" or its declaration.
    if(NOT _name MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
        list(APPEND _problems "decorated or unexpected export name: ${_name}")
    endif()
endforeach()
list(SORT _exported)
list(SORT _expected)
if(NOT _exported STREQUAL _expected)
    list(JOIN _exported " " _have)
    list(JOIN _expected " " _want)
    list(APPEND _problems
        "export table differs from the entry list\n  exported: ${_have}\n  expected: ${_want}")
endif()
# The tables count in hexadecimal; equal counts mean every exported
# address has a name (nothing is exported by ordinal only).
if(NOT _address_count STREQUAL _name_count)
    list(APPEND _problems "export address table has ${_address_count} entries (hex), "
        "name table ${_name_count}")
endif()
if(_expected AND NOT _export_dll STREQUAL "morvane.dll")
    list(APPEND _problems "export directory names '${_export_dll}', not morvane.dll")
endif()

# Imports: Windows system DLLs only.  The C runtime of MinGW-w64 is the
# system's msvcrt.dll (or the universal CRT); the compiler's own runtime
# (libgcc_s_seh-1.dll, libstdc++-6.dll, libwinpthread-1.dll) must be linked
# into the DLL instead.
set(_system_dlls
    kernel32.dll ntdll.dll msvcrt.dll ucrtbase.dll advapi32.dll user32.dll
    shell32.dll ole32.dll oleaut32.dll ws2_32.dll bcrypt.dll)
if(NOT _imports)
    list(APPEND _problems "no import table found in the objdump output")
endif()
foreach(_dll IN LISTS _imports)
    string(TOLOWER "${_dll}" _lower)
    if(NOT _lower IN_LIST _system_dlls AND NOT _lower MATCHES "^api-ms-win-(crt|core)-[a-z0-9-]+\\.dll$")
        list(APPEND _problems "imports ${_dll}, which is no Windows system DLL")
    endif()
endforeach()

# Version resource, read back from the binary.
execute_process(COMMAND ${WINDRES} -i ${LIBRARY} -O rc
    OUTPUT_VARIABLE _rc_text RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    list(APPEND _problems "${WINDRES} could not read the resources of ${LIBRARY}")
else()
    # The numeric form has four parts; missing ones are 0.
    string(REPLACE "." ";" _parts "${VERSION}")
    list(LENGTH _parts _count)
    while(_count LESS 4)
        list(APPEND _parts 0)
        math(EXPR _count "${_count} + 1")
    endwhile()
    list(JOIN _parts ", " _numeric)
    foreach(_want
            "VALUE \"ProductName\", \"Morvane\""
            "VALUE \"ProductVersion\", \"${VERSION}\""
            "VALUE \"FileVersion\", \"${VERSION}\""
            "Licensed under the ${LICENSE_NAME} (SPDX ${LICENSE_SPDX})"
            "FILEVERSION ${_numeric}\n"
            "PRODUCTVERSION ${_numeric}\n")
        string(FIND "${_rc_text}" "${_want}" _at)
        if(_at LESS 0)
            list(APPEND _problems "version resource lacks: ${_want}")
        endif()
    endforeach()
endif()

if(_problems)
    string(REPLACE ";" "\n" _report "${_problems}")
    message(FATAL_ERROR "${LIBRARY}:\n${_report}")
endif()
list(LENGTH _expected _n)
list(JOIN _imports ", " _import_text)
message(STATUS "export table: ${_n} entry points, as listed; imports: ${_import_text}; "
    "version ${VERSION}")
