# SPDX-License-Identifier: Apache-2.0
# Reads the names of the defined entry points (the MORVANE_ENTRY lines) from
# the one list of entry points into <out_var>.  Used by the build (export
# lists) and by the export-table checks, in script mode as well.
function(morvane_read_entry_points out_var list_file)
    file(STRINGS ${list_file} _lines REGEX "^MORVANE_ENTRY\\(")
    set(_names "")
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^MORVANE_ENTRY\\(([A-Za-z0-9_]+),.*$" "\\1" _name "${_line}")
        list(APPEND _names ${_name})
    endforeach()
    set(${out_var} ${_names} PARENT_SCOPE)
endfunction()
