# SPDX-License-Identifier: Apache-2.0
# Starts and stops the Wine session in which the Windows tests run.
#
# Wine keeps a server process and a few system processes (services,
# device manager) for as long as a prefix is in use.  Started by a test,
# they would inherit that test's output pipes, and CTest would wait for them
# to go away (seconds per test) before it counts the test as finished.  So
# the setup starts them once with their standard streams on files, and
# every test then attaches to the running session; the cleanup ends it.
#
# Variables: MODE (setup or cleanup), WINE, WINESERVER, PREFIX; the
# environment carries WINEPREFIX and WINEDEBUG.
cmake_minimum_required(VERSION 3.20)

if(MODE STREQUAL "setup")
    file(MAKE_DIRECTORY ${PREFIX})
    # The server stays up for 30 s after its last client, long enough to
    # bridge the gaps between tests, short enough not to outlive an
    # interrupted run for long.  When a server of this prefix is already
    # running it keeps serving and this start fails harmlessly.
    execute_process(COMMAND ${WINESERVER} -p30
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
    # Creates the prefix on first use (a few seconds) and starts the
    # system processes; their streams go to the log.
    set(_log ${PREFIX}.log)
    execute_process(COMMAND ${WINE} wineboot --init
        INPUT_FILE /dev/null OUTPUT_FILE ${_log} ERROR_FILE ${_log}
        RESULT_VARIABLE _rc)
    file(READ ${_log} _text)
    message(STATUS "wineboot: ${_text}")
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "wineboot --init failed (${_rc}) in ${PREFIX}")
    endif()
elseif(MODE STREQUAL "cleanup")
    execute_process(COMMAND ${WINESERVER} -k
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
else()
    message(FATAL_ERROR "MODE must be setup or cleanup")
endif()
