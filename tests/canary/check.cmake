# SPDX-License-Identifier: Apache-2.0
# Runs the sanitizer canary CANARY: without a fault it must succeed; each
# fault must end it with a failure and a sanitizer's report.
execute_process(COMMAND ${CANARY} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the canary fails without a fault (${_rc}):\n${_out}")
endif()

set(_faults
    1 "an undefined conversion (NaN to a 64-bit integer)"
    2 "a signed overflow"
    3 "a misaligned read"
    4 "an index out of bounds"
    5 "a heap overflow")
set(_missed "")
while(_faults)
    list(POP_FRONT _faults _fault _what)
    execute_process(COMMAND ${CANARY} ${_fault}
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(_rc EQUAL 0 OR NOT _out MATCHES "runtime error|ERROR: AddressSanitizer")
        string(APPEND _missed "\n  ${_what} (fault ${_fault}): exit ${_rc}\n${_out}")
    endif()
endwhile()
if(_missed)
    message(FATAL_ERROR "the instrumented build does not stop at:${_missed}")
endif()
message(STATUS "canary: an undefined conversion, signed overflow, misaligned read, "
    "index out of bounds and heap overflow each stop the program")
