# SPDX-License-Identifier: Apache-2.0
# What the scripts that run morvane-sim as a user does share: a fresh
# working folder, and run_sim(RC TEXT ARGS...), which runs the program with
# ARGS there and adds to _failures when it exits other than RC or prints
# nothing that matches TEXT.  last_out and last_err keep what it printed.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(_failures "")

function(run_sim expected_rc expected_text)
    # A run that hangs (a FIFO opened for reading) fails instead of
    # holding the test up.
    execute_process(COMMAND ${EMULATOR} ${SIM} ${ARGN}
        WORKING_DIRECTORY ${WORK_DIR} TIMEOUT 600
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT "${rc}" STREQUAL "${expected_rc}")
        set(_failures "${_failures}\n  morvane-sim ${ARGN}: exit '${rc}', expected ${expected_rc}\n${out}${err}" PARENT_SCOPE)
    elseif(NOT "${out}${err}" MATCHES "${expected_text}")
        set(_failures "${_failures}\n  morvane-sim ${ARGN}: no '${expected_text}' in\n${out}${err}" PARENT_SCOPE)
    endif()
    set(last_out "${out}" PARENT_SCOPE)
    set(last_err "${err}" PARENT_SCOPE)
endfunction()
