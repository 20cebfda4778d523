# SPDX-License-Identifier: Apache-2.0
# Runs morvane-sim as a user does: help, bad arguments (a message on the
# standard error and exit status 2, never a crash), a missing library (exit
# status 1), the default column run (summary with error estimates, CSV and
# SVG, exit 0) and a short run of the simulated moving bed.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(_failures "")

function(run_sim expected_rc expected_text)
    execute_process(COMMAND ${EMULATOR} ${SIM} ${ARGN}
        WORKING_DIRECTORY ${WORK_DIR}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT "${rc}" STREQUAL "${expected_rc}")
        set(_failures "${_failures}\n  morvane-sim ${ARGN}: exit '${rc}', expected ${expected_rc}\n${out}${err}" PARENT_SCOPE)
    elseif(NOT "${out}${err}" MATCHES "${expected_text}")
        set(_failures "${_failures}\n  morvane-sim ${ARGN}: no '${expected_text}' in\n${out}${err}" PARENT_SCOPE)
    endif()
    set(last_out "${out}" PARENT_SCOPE)
    set(last_err "${err}" PARENT_SCOPE)
endfunction()

run_sim(0 "usage: morvane-sim" --help)
run_sim(0 "integrators in this build" help)
run_sim(2 "unknown option '--bogus'" --bogus)
run_sim(2 "--length must be positive" column --length -0.1)
run_sim(2 "--porosity must lie strictly between 0 and 1" column --porosity 1.5)
run_sim(2 "--switch-time must be positive" smb --switch-time 0)
run_sim(2 "expects a number" smb --length twelve)
run_sim(2 "expects bdf or rk3" --integrator euler)
run_sim(2 "expects direct or transient" smb --steady soon)
run_sim(2 "--rtol must lie between" --rtol 1)
run_sim(1 "cannot load the Morvane library" --library ${WORK_DIR}/no-such-library)
run_sim(2 "--b is needed by the Langmuir isotherm" --isotherm langmuir)
run_sim(2 "expects one of glucose-fructose" smb --case nowhere)

# Nonlinear isotherms: the ideal column checks a Langmuir column, and the
# region of equilibrium theory the binaphthol case's operating point.
run_sim(0 "against the ideal column of equilibrium theory" column --case langmuir-shock
    --method fv --cells 50 --integrator rk3 --no-estimate --out langmuir --no-progress)
run_sim(0 "w = \\(2.4620, 3.1142\\).*the point lies inside the complete-separation region"
    smb --case binaphthol --method fv --cells 6 --integrator rk3 --no-estimate --cycles 1
    --out binaphthol --no-progress)

# The default run, into a folder of its own.
run_sim(0 "within 0.5 %" --out out --no-progress)
if(NOT "${last_err}" STREQUAL "")
    set(_failures "${_failures}\n  the default run wrote to the standard error (no terminal): ${last_err}")
endif()
foreach(_file column-outlet.csv column-peaks.csv column-chromatogram.svg)
    if(NOT EXISTS ${WORK_DIR}/out/${_file})
        set(_failures "${_failures}\n  the default run did not write out/${_file}")
    endif()
endforeach()
file(READ ${WORK_DIR}/out/column-chromatogram.svg _svg LIMIT 200)
if(NOT _svg MATCHES "^<svg ")
    set(_failures "${_failures}\n  column-chromatogram.svg is not an SVG document")
endif()
file(STRINGS ${WORK_DIR}/out/column-outlet.csv _header LIMIT_COUNT 1)
if(NOT _header STREQUAL "time_s,A_mol_m3,A_error_mol_m3,B_mol_m3,B_error_mol_m3")
    set(_failures "${_failures}\n  column-outlet.csv header: '${_header}'")
endif()
# Every figure of the summary carries its estimate.
if(NOT "${last_out}" MATCHES "first moment +[0-9.]+ [^ 0-9]+ [0-9.]+ s")
    set(_failures "${_failures}\n  the default run printed no first moment with its estimate")
endif()

# The earlier method on the simulated moving bed, two cycles from an empty
# bed, with the estimates in the cycle table.
run_sim(0 "ran the 2 cycles asked for" smb --method fv --integrator rk3 --cells 10 --cycles 2
    --out smb --no-progress)
file(STRINGS ${WORK_DIR}/smb/smb-cycles.csv _header LIMIT_COUNT 1)
if(NOT _header MATCHES "^cycle,intervals,extract_purity,extract_purity_error,")
    set(_failures "${_failures}\n  smb-cycles.csv header: '${_header}'")
endif()

if(_failures)
    message(FATAL_ERROR "morvane-sim:${_failures}")
endif()
