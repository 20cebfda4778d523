# SPDX-License-Identifier: Apache-2.0
# Runs morvane-sim scan as a user does, on a small grid of a cheap
# discretisation (4 x 4 points, three of them below the diagonal): one
# thread, four threads and, where MPI is built, three MPI ranks of two
# threads give the same files; a scan stopped after five points, and one
# killed part-way with a torn last line, resume to the same files; a file
# with an edited row, with checksums or of the release before without them,
# drops the row, reruns its point and resumes to the same files; a second
# scan on a folder another one runs on is refused, and a lock file left
# behind does not block; the output of another scan is refused; bad axes are
# refused.
cmake_policy(SET CMP0007 NEW)  # lists keep their empty elements (empty fields)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(_failures "")
# Collocation with the explicit scheme: in every build, SUNDIALS or not.
set(GRID --x m2:0.26:0.38:4 --y m3:0.30:0.60:4 --method collocation --elements 2 --points 5
    --integrator rk3 --cfl 0.1 --steady direct --no-progress)

# scan(<exit status> <text expected in the output> <folder> [options...])
function(scan expected_rc expected_text folder)
    execute_process(COMMAND ${EMULATOR} ${SIM} scan ${GRID} --out ${folder} ${ARGN}
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT "${rc}" STREQUAL "${expected_rc}")
        set(_failures "${_failures}\n  scan --out ${folder} ${ARGN}: exit '${rc}', expected ${expected_rc}\n${out}${err}" PARENT_SCOPE)
    elseif(NOT "${out}${err}" MATCHES "${expected_text}")
        set(_failures "${_failures}\n  scan --out ${folder} ${ARGN}: no '${expected_text}' in\n${out}${err}" PARENT_SCOPE)
    endif()
endfunction()

# same(<folder>): its scan.csv and scan-map.svg are those of the first run.
function(same folder)
    foreach(_file scan.csv scan-map.svg)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
            ${WORK_DIR}/one/${_file} ${WORK_DIR}/${folder}/${_file} RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            set(_failures "${_failures}\n  ${folder}/${_file} differs from one/${_file}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

function(count_rows folder status var)
    file(STRINGS ${WORK_DIR}/${folder}/scan.csv _rows REGEX ",${status},")
    list(LENGTH _rows _n)
    set(${var} ${_n} PARENT_SCOPE)
endfunction()

# One thread: every file, every point, a best point.
scan(0 "best         point" one --threads 1)
foreach(_file scan.csv scan-map.svg scan-summary.txt scan-settings.txt)
    if(NOT EXISTS ${WORK_DIR}/one/${_file})
        set(_failures "${_failures}\n  the scan did not write one/${_file}")
    endif()
endforeach()
file(STRINGS ${WORK_DIR}/one/scan.csv _lines)
list(LENGTH _lines _n)
if(NOT _n EQUAL 18)
    set(_failures "${_failures}\n  one/scan.csv has ${_n} lines, not a first line, a header and 16 points")
endif()
list(GET _lines 0 _banner)
if(NOT _banner MATCHES "^# morvane-sim scan; settings [0-9a-f]+; 4 x 4 points of m2 and m3$")
    set(_failures "${_failures}\n  one/scan.csv starts with '${_banner}'")
endif()
count_rows(one ok _ok)
count_rows(one infeasible _infeasible)
if(NOT _ok EQUAL 13 OR NOT _infeasible EQUAL 3)
    set(_failures "${_failures}\n  one/scan.csv: ${_ok} points ok and ${_infeasible} infeasible, not 13 and 3")
endif()
file(READ ${WORK_DIR}/one/scan-map.svg _svg)
if(NOT _svg MATCHES "^<svg " OR NOT _svg MATCHES "equilibrium theory" OR NOT _svg MATCHES "<polygon ")
    set(_failures "${_failures}\n  scan-map.svg has no map with the region of equilibrium theory")
endif()

# Four threads.
scan(0 "4 threads in one process" four --threads 4)
same(four)

# Three MPI ranks of two threads, or the word that MPI is not built in.
if(MPIEXEC)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
            ${MPIEXEC} -n 3 --oversubscribe ${SIM} scan ${GRID} --out mpi --threads 2
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "3 MPI ranks")
        set(_failures "${_failures}\n  mpirun -n 3 morvane-sim scan: exit '${rc}'\n${out}${err}")
    endif()
    same(mpi)
else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env OMPI_COMM_WORLD_SIZE=3 ${EMULATOR} ${SIM} scan ${GRID} --out mpi
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "MPI is not compiled in")
        set(_failures "${_failures}\n  a scan started by a launcher without MPI built in: exit '${rc}'\n${out}${err}")
    endif()
endif()

# Stopped after five points: the rest marked, then resumed.
scan(3 "incomplete   11 points not run" stopped --threads 2 --stop-after 5)
count_rows(stopped interrupted _interrupted)
if(NOT _interrupted EQUAL 11)
    set(_failures "${_failures}\n  stopped/scan.csv marks ${_interrupted} points interrupted, not 11")
endif()
scan(0 "5 from an earlier run, 11 run now" stopped --threads 3)
same(stopped)

# Killed part-way, its last line torn, then resumed.
if(KILL_SCRIPT)
    execute_process(COMMAND bash ${KILL_SCRIPT} ${SIM} ${WORK_DIR}/killed ${GRID} --threads 1
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "killed after ([0-9]+) points")
        set(_failures "${_failures}\n  scan_kill.sh: exit '${rc}'\n${out}${err}")
    elseif(CMAKE_MATCH_1 GREATER_EQUAL 16)
        set(_failures "${_failures}\n  the kill came after the scan had finished")
    else()
        scan(0 "run now" killed --threads 2)
        same(killed)
    endif()
endif()

# An edited row: copies of one/ whose scan.csv has point 5's row changed,
# in the file as this release writes it (the checksum finds the edit) or as
# the release before wrote it, without the checksum column (its content
# checks find it).  The row is dropped, counted by why, its point run
# again, and the file written at the end is one/scan.csv to the byte.
file(READ ${WORK_DIR}/one/scan.csv _clean)
string(REPEAT "[0-9a-f]" 16 _hex)
# tampered(<folder> <checksums: ON or OFF> <field> <value>): one/ with field
# <field> of point 5's row (fields from 0: index, ix, iy, x, y, m1..m4,
# status, the figures, message, checksum) set to <value>.
function(tampered folder checksums field value)
    set(_text "${_clean}")
    if(NOT checksums)
        string(REGEX REPLACE ",${_hex}\n" "\n" _text "${_text}")
        string(REPLACE ",message,checksum\n" ",message\n" _text "${_text}")
    endif()
    string(REGEX MATCH "\n5,1,1,[^\n]*" _row "${_text}")
    string(SUBSTRING "${_row}" 1 -1 _row)
    string(REPLACE "," ";" _fields "${_row}")
    list(REMOVE_AT _fields ${field})
    list(INSERT _fields ${field} "${value}")
    list(JOIN _fields "," _edited)
    string(REPLACE "\n${_row}\n" "\n${_edited}\n" _text "${_text}")
    file(REMOVE_RECURSE ${WORK_DIR}/${folder})
    file(COPY ${WORK_DIR}/one/ DESTINATION ${WORK_DIR}/${folder})
    file(WRITE ${WORK_DIR}/${folder}/scan.csv "${_text}")
endfunction()
set(_n 0)
foreach(_case "ON|6|0.31|checksum"                    # m2 changed
              "ON|27|0123456789abcdef|checksum"       # the checksum wrong
              "ON|0|16|checksum"                      # an index out of the grid
              "OFF|6|0.31|another point's values"
              "OFF|10|-0.05|out of range"             # purity -5 %
              "OFF|10||out of range"                  # no purity for an ok point
              "OFF|18|nan|unreadable"                 # productivity NaN where a number belongs
              "OFF|9|done|unreadable"                 # a status word unknown
              "OFF|0|16|not in the grid")
    string(REPLACE "|" ";" _case "${_case}")
    list(GET _case 0 _checksums)
    list(GET _case 1 _field)
    list(LENGTH _case _parts)
    if(_parts EQUAL 4)
        list(GET _case 2 _value)
        list(GET _case 3 _why)
    else()
        set(_value "")
        list(GET _case 2 _why)
    endif()
    math(EXPR _n "${_n} + 1")
    tampered(tampered${_n} ${_checksums} ${_field} "${_value}")
    scan(0 "15 from an earlier run, 1 run now.*resumed      15 rows taken, 1 dropped [(]${_why} 1[)], 0 interrupted"
        tampered${_n} --threads 2)
    same(tampered${_n})
endforeach()
# A file of the release before, untouched: taken whole, with a word that it
# has no checksums.
tampered(unchecked OFF 0 5)
scan(0 "16 rows taken, none dropped, 0 interrupted; no checksums" unchecked)
same(unchecked)

# A lock file left by a run that was killed does not block, and a scan that
# ends removes its own.
file(COPY ${WORK_DIR}/one/ DESTINATION ${WORK_DIR}/stale)
file(WRITE ${WORK_DIR}/stale/scan.lock "morvane-sim scan\npid 999999\nhost gone\nsettings 0123456789abcdef\n")
scan(0 "16 from an earlier run, 0 run now" stale)
if(EXISTS ${WORK_DIR}/stale/scan.lock OR EXISTS ${WORK_DIR}/one/scan.lock)
    set(_failures "${_failures}\n  a finished scan left its scan.lock")
endif()

# Two scans on one folder (where a shell can hold one): the second is
# refused at once, naming the first, --restart and other options too; the
# first finishes untouched, and a scan after it is allowed.
if(KILL_SCRIPT)
    get_filename_component(_scripts ${KILL_SCRIPT} DIRECTORY)
    file(MAKE_DIRECTORY ${WORK_DIR}/locked)
    execute_process(COMMAND bash ${_scripts}/scan_lock.sh ${SIM} ${WORK_DIR}/locked ${GRID} --threads 1
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCH "holder: ([0-9]+)" _holder "${out}")
    set(_holder ${CMAKE_MATCH_1})
    foreach(_expected "same options: exit 1\n[^\n]*another scan [(]process ${_holder} on [^,]+, these settings[)] is running on"
                      "other options with --restart: exit 1\n[^\n]*another scan [(]process ${_holder} on [^,]+, settings [0-9a-f]+, not these[)]"
                      "first: exit 0" "no lock file" "after: exit 0" "16 from an earlier run, 0 run now")
        if(NOT out MATCHES "${_expected}")
            set(_failures "${_failures}\n  scan_lock.sh: no '${_expected}' in\n${out}${err}")
        endif()
    endforeach()
    same(locked)
endif()

# The output of another scan is refused, and taken over with --restart;
# another target only redraws.
scan(2 "a scan with other settings" one --cells 10)
file(COPY ${WORK_DIR}/four/ DESTINATION ${WORK_DIR}/again)
scan(0 "0 from an earlier run, 16 run now" again --cells 10 --restart --threads 4)
scan(0 "16 from an earlier run, 0 run now" four --purity 0.95)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/one/scan.csv ${WORK_DIR}/four/scan.csv
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    set(_failures "${_failures}\n  another purity target changed scan.csv")
endif()

# A nonlinear case: competitive Langmuir isotherms, whose region is bounded
# by the lines w-b, w-r and the curve r-a, and whose m4 bound follows the
# point; the files again the same on one thread and on three.
set(NONLINEAR --case binaphthol --x m2:2.5:3.2:3 --y m3:2.9:3.6:3 --method fv --cells 8 --integrator rk3
    --no-progress)
foreach(_threads 1 3)
    execute_process(COMMAND ${EMULATOR} ${SIM} scan ${NONLINEAR} --threads ${_threads} --out langmuir${_threads}
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "m4 < 2.454 at w [(]the bound follows m2 and m3[)]")
        set(_failures "${_failures}\n  scan ${NONLINEAR}: exit '${rc}'\n${out}${err}")
    endif()
endforeach()
foreach(_file scan.csv scan-map.svg)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
        ${WORK_DIR}/langmuir1/${_file} ${WORK_DIR}/langmuir3/${_file} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        set(_failures "${_failures}\n  the nonlinear scan's ${_file} differs between one and three threads")
    endif()
endforeach()
count_rows(langmuir1 ok _ok)
count_rows(langmuir1 infeasible _infeasible)
if(NOT _ok EQUAL 8 OR NOT _infeasible EQUAL 1)
    set(_failures "${_failures}\n  langmuir1/scan.csv: ${_ok} points ok and ${_infeasible} infeasible, not 8 and 1")
endif()
# Inside the region: (2.85, 2.9) below the line w-r and (3.2, 3.25) below
# the curve r-a; (2.85, 3.25) lies inside the linear triangle but above the
# line w-r.
file(STRINGS ${WORK_DIR}/langmuir1/scan.csv _inside REGEX ",ok,.*,1,[^,]*,,[0-9a-f]+$")
string(REGEX REPLACE "([0-9]+),[0-9]+,[0-9]+,[^;]*" "\\1" _inside "${_inside}")
if(NOT "${_inside}" STREQUAL "1;5")
    set(_failures "${_failures}\n  langmuir1/scan.csv: the points inside the region are '${_inside}', not 1 and 5")
endif()
file(READ ${WORK_DIR}/langmuir1/scan-map.svg _svg)
string(REGEX MATCH "<polygon [^>]*points=\"([^\"]*)\"" _polygon "${_svg}")
string(REGEX MATCHALL "[0-9.]+,[0-9.]+" _vertices "${CMAKE_MATCH_1}")
list(LENGTH _vertices _n)
if(_n LESS 20)
    set(_failures "${_failures}\n  the nonlinear region is drawn with ${_n} vertices, not with its curve r-a")
endif()

# A tolerance the points cannot meet within their budget: each says so in
# its own status, never as a success, and none is the best point.
scan(0 "[1-9][0-9]* above the tolerance 1e-09" tight --tol 1e-9 --max-refine 0 --threads 2)
file(READ ${WORK_DIR}/tight/scan.csv _rows)
if(NOT _rows MATCHES ",above-tolerance,[^\n]*times its tolerance after 0 refinements" OR _rows MATCHES ",ok,")
    set(_failures "${_failures}\n  the points above their tolerance are not marked so in scan.csv")
endif()

foreach(_case "cannot scan .m9.|--x;m9:0:1:3" "needs FROM < TO|--y;m3:0.5:0.4:3" "--y is needed|--x;feed:1000:2000:3"
        "no point of the grid can be run|--x;porosity:1.1:1.5:3;--y;m3:0.4:0.5:2")
    string(REPLACE "|" ";" _case "${_case}")
    list(POP_FRONT _case _text)
    execute_process(COMMAND ${EMULATOR} ${SIM} scan ${_case} --out bad
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 2 OR NOT err MATCHES "${_text}")
        set(_failures "${_failures}\n  scan ${_case}: exit '${rc}', expected 2 and '${_text}'\n${out}${err}")
    endif()
endforeach()

if(_failures)
    message(FATAL_ERROR "morvane-sim scan:${_failures}")
endif()
