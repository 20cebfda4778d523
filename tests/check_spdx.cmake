# SPDX-License-Identifier: Apache-2.0
# Every source file of the project starts with its licence identifier, the
# line "SPDX-License-Identifier: <IDENTIFIER>" in the comment syntax of the
# file: as its first line, or as its second after a "#!" line.
#
# The source files are the files under SOURCE_DIR that are named
# CMakeLists.txt, end in .c, .cpp, .h, .cmake, .in, .def, .sh or .list, or
# start with "#!" (scripts without an extension), leaving out the build
# folders at the top (build*), the git metadata, the fuzz corpora
# (fuzz/corpus: inputs, not sources) and the folders listed in EXCLUDE
# (relative to SOURCE_DIR).
#
# Variables: SOURCE_DIR, IDENTIFIER, EXCLUDE.
cmake_minimum_required(VERSION 3.20)

# Walk the top entries one by one, so that the build folders, with their
# Wine prefixes, are never walked.
file(GLOB _top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/* ${SOURCE_DIR}/.*)
set(_files "")
foreach(_entry IN LISTS _top)
    if(_entry MATCHES "^(build.*|\\.git|\\.|\\.\\.)$")
        continue()
    endif()
    if(IS_DIRECTORY ${SOURCE_DIR}/${_entry})
        file(GLOB_RECURSE _below RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${_entry}/*)
        list(APPEND _files ${_below})
    else()
        list(APPEND _files ${_entry})
    endif()
endforeach()

set(_checked 0)
set(_missing "")
foreach(_file IN LISTS _files)
    if(_file MATCHES "^fuzz/corpus/")
        continue()
    endif()
    set(_skip FALSE)
    foreach(_folder IN LISTS EXCLUDE)
        string(FIND "${_file}" "${_folder}/" _at)
        if(_at EQUAL 0)
            set(_skip TRUE)
        endif()
    endforeach()
    if(_skip)
        continue()
    endif()
    file(READ ${SOURCE_DIR}/${_file} _head LIMIT 512)
    get_filename_component(_name ${_file} NAME)
    if(NOT _name MATCHES "^CMakeLists\\.txt$|\\.(c|cpp|h|cmake|in|def|sh|list)$"
            AND NOT _head MATCHES "^#!")
        continue()
    endif()
    math(EXPR _checked "${_checked} + 1")
    if(NOT _head MATCHES "^(#![^\n]*\n)?[^\n]*SPDX-License-Identifier: ${IDENTIFIER}[^\n]*(\n|$)")
        list(APPEND _missing ${_file})
    endif()
endforeach()

if(_checked EQUAL 0)
    message(FATAL_ERROR "no source files found under ${SOURCE_DIR}")
endif()
if(_missing)
    list(LENGTH _missing _count)
    list(JOIN _missing "\n  " _list)
    message(FATAL_ERROR "${_count} of ${_checked} source files do not start with "
        "\"SPDX-License-Identifier: ${IDENTIFIER}\":\n  ${_list}")
endif()
message(STATUS "${_checked} source files carry SPDX-License-Identifier: ${IDENTIFIER}")
