# SPDX-License-Identifier: Apache-2.0
# Compares the dynamic symbol table of the shared library with the list of
# defined entry points: the same names, nothing more, nothing less.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" _lines "${_nm}")
set(_exported "")
foreach(_line IN LISTS _lines)
    # "address type name"; the version-script node is an absolute symbol.
    if(_line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ @]+)")
        if(NOT CMAKE_MATCH_1 STREQUAL "A")
            list(APPEND _exported ${CMAKE_MATCH_2})
        endif()
    endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/entry_points.cmake)
morvane_read_entry_points(_expected ${ENTRY_LIST})

list(SORT _exported)
list(SORT _expected)
if(NOT _exported STREQUAL _expected)
    message(FATAL_ERROR "export table differs from the entry list\n"
        "exported: ${_exported}\nexpected: ${_expected}")
endif()
list(LENGTH _expected _n)
message(STATUS "export table: ${_n} entry points, as listed")
