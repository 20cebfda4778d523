# SPDX-License-Identifier: Apache-2.0
# Runs morvane-sim as a user does: help, bad arguments (a message on the
# standard error and exit status 2, never a crash), a missing library (exit
# status 1), the default column run (summary with error estimates, CSV and
# SVG, exit 0), a short run of the simulated moving bed, and careless or
# hostile input: files that are no regular files, nested input files,
# unwritable output folders, values out of reach.
include(${CMAKE_CURRENT_LIST_DIR}/run_sim.cmake)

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

# A tolerance out of reach within the budget: the figures as far as they
# got, what is still over, and exit status 1.
run_sim(1 "NOT within the tolerance 1e-06: .* times its tolerance after 0 refinements \\(max-refine 0\\)"
    column --tol 1e-6 --max-refine 0 --out tight --no-progress)
run_sim(2 "--tol needs the error estimate" column --tol 1e-4 --no-estimate)
# An overloaded pulse on too coarse a grid: its outlet below zero is a
# defect the summary names.
run_sim(0 "defect       the outlet of A falls to -[0-9.]+ mol/m3" column --length 0.25 --porosity 0.6
    --peclet 2000 --henry 2,3 --isotherm langmuir --b 0.1,0.15 --feed 5,5 --pulse 100 --elements 16
    --out coarse --no-progress)

# The default run, into a folder of its own: it meets the default tolerance.
run_sim(0 "accuracy     every figure within the tolerance 0.0001.*within 0.5 %" --out out --no-progress)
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

# Careless and hostile input.  Fixtures live in the work folder; a FIFO and
# a link to /dev/zero exist only on Linux (not under Wine).
set(_posix OFF)
if(CMAKE_HOST_UNIX AND "${EMULATOR}" STREQUAL "")
    set(_posix ON)
endif()
file(MAKE_DIRECTORY ${WORK_DIR}/input-dir)
file(WRITE ${WORK_DIR}/length.txt "length 0.3\n")
file(WRITE ${WORK_DIR}/bad-length.txt "length -1\n")
foreach(_level RANGE 1 9)
    math(EXPR _next "${_level} + 1")
    file(WRITE ${WORK_DIR}/level${_level}.txt "input level${_next}.txt\n")
endforeach()
file(WRITE ${WORK_DIR}/level10.txt "length 0.3\n")
file(WRITE ${WORK_DIR}/ping.txt "input pong.txt\n")
file(WRITE ${WORK_DIR}/pong.txt "input ping.txt\n")
string(REPEAT "#" 1048577 _big)
file(WRITE ${WORK_DIR}/big.txt "${_big}")
file(WRITE ${WORK_DIR}/plain-file "")
set(_side_by_side "")
foreach(_i RANGE 1 9)
    list(APPEND _side_by_side --input length.txt)
endforeach()
# The output folders of the file cases: a directory where a file goes.
foreach(_folder column-taken/column-peaks.csv smb-taken/smb-profile.svg scan-dir/scan.csv)
    file(MAKE_DIRECTORY ${WORK_DIR}/${_folder})
endforeach()
set(_small_smb smb --method fv --cells 6 --integrator rk3 --no-estimate --cycles 1 --no-progress)
set(_small_scan scan --x m2:0.25:0.35:2 --y m3:0.45:0.55:2 --method fv --cells 6 --integrator rk3
    --no-estimate --threads 1 --no-progress)

# status, a fragment of the message, the arguments.
run_sim(2 "--layout: every zone needs at least one column \\(got 0-2-2-2\\)" smb --layout 0-2-2-2)
run_sim(2 "--m: gives quantities out of the range a run can compute" smb --m 1e308,0.3,0.5,0.2)
run_sim(2 "--switch-time: gives quantities out of the range" smb --switch-time 1e308)
run_sim(2 "--diameter: gives quantities out of the range" smb --diameter 1e160)
run_sim(2 "--porosity must lie strictly between 0 and 1 \\(got 1e\\+308\\)" column --porosity 1e308)
run_sim(2 "--scheme expects a scheme code 0\\.\\.[0-9]+ or one of its names" scan --scheme nope)
run_sim(2 "--threads must lie between 1 and 4096 \\(got 0\\)" scan --threads 0)
run_sim(2 "--names expects names without control characters" column "--names=A\nB")
run_sim(2 "--names expects names without double quotes" smb "--names=A,B\"C")
run_sim(2 "--length must be positive \\(got -1\\)" ${_side_by_side} --input bad-length.txt)
run_sim(2 "--input files include each other too deeply" --input level1.txt)
run_sim(2 "--input ping.txt includes itself" --input ping.txt)
run_sim(2 "--input input-dir is a directory, not a regular file" --input input-dir)
run_sim(2 "--input big.txt is 1048577 bytes, more than the 1048576 allowed" --input big.txt)
run_sim(2 "cannot read the input file 'no-such-input.txt'" --input no-such-input.txt)
if(_posix)
    execute_process(COMMAND mkfifo ${WORK_DIR}/fifo)
    file(CREATE_LINK /dev/zero ${WORK_DIR}/zero SYMBOLIC)
    run_sim(2 "--input fifo is a FIFO \\(named pipe\\), not a regular file" --input fifo)
    run_sim(2 "--input zero is a character device, not a regular file" --input zero)
    run_sim(2 "--input /dev/zero is a character device" --input /dev/zero)
endif()
# The output folder is made sure of before anything is solved: exit 1 with
# the file and what it is, the summary not begun.
run_sim(1 "column-taken.column-peaks.csv is a directory, not a regular file" --out column-taken --no-progress)
run_sim(1 "smb-taken.smb-profile.svg is a directory, not a regular file" ${_small_smb} --out smb-taken)
if("${last_out}" MATCHES "numerics")
    set(_failures "${_failures}\n  smb solved before it found its output file taken:\n${last_out}")
endif()
run_sim(1 "cannot create the output folder 'plain-file.sub'" ${_small_smb} --out plain-file/sub)
run_sim(1 "scan-dir.scan.csv is a directory, not a regular file" ${_small_scan} --out scan-dir)
# scan.csv as a FIFO or a link to /dev/zero: read unchecked it would hang or
# fill the memory, so these run only once a directory there was refused.
if(_posix AND "${last_err}" MATCHES "scan.csv is a directory, not a regular file")
    file(MAKE_DIRECTORY ${WORK_DIR}/scan-fifo ${WORK_DIR}/scan-zero)
    execute_process(COMMAND mkfifo ${WORK_DIR}/scan-fifo/scan.csv)
    file(CREATE_LINK /dev/zero ${WORK_DIR}/scan-zero/scan.csv SYMBOLIC)
    run_sim(1 "scan-fifo.scan.csv is a FIFO \\(named pipe\\), not a regular file" ${_small_scan} --out scan-fifo)
    run_sim(1 "scan-zero.scan.csv is a character device, not a regular file" ${_small_scan} --out scan-zero)
endif()

# A Peclet number or a dispersion, not both.
run_sim(2 "--peclet and --dispersion both set the dispersion" smb --peclet 2000 --dispersion 1e-7)

# A steady state only where the products carry the feed: a bed still
# filling (switch times too short, a component held too strongly) is not
# steady, exit 1 with the reason; --cycles N runs its cycles either way.
run_sim(1 "the bed is still filling" smb --switch-time 0.01 --no-progress --out filling)
run_sim(1 "the products carry 0 % of the fructose fed" smb --henry 1e6,0.28 --no-estimate --no-progress --out held)
run_sim(1 "not at the cyclic steady state: the column profiles still changed" smb --steady transient --max-cycles 3
    --no-progress --out early)
run_sim(0 "ran the 3 cycles asked for; not yet at cyclic steady state" smb --steady transient --cycles 3
    --no-progress --out short)

# The fit: measured runs made by the host itself (its outlet with noise),
# fitted back; bad data and bad names refused with exit status 2.  Without
# a least-squares solver in the build, fit says so.
set(_fit_model --pulse 20 --length 0.1 --porosity 0.6 --elements 8 --points 6 --sample 1)
if(FIT)
    foreach(_feed 1 4)
        run_sim(0 "files" column ${_fit_model} --henry 2 --feed ${_feed} --noise 0.01 --seed ${_feed}
            --no-estimate --no-progress --out pulse-${_feed})
    endforeach()
    file(STRINGS ${WORK_DIR}/pulse-1/column-measured.csv _header LIMIT_COUNT 1)
    if(NOT _header STREQUAL "time_s,A_mol_m3")
        set(_failures "${_failures}\n  column-measured.csv header: '${_header}'")
    endif()
    # The second run's conditions from an input file.
    file(WRITE ${WORK_DIR}/run-4.txt "feed 4\n")
    set(_runs --data pulse-1/column-measured.csv --feed 1 --data pulse-4/column-measured.csv --input run-4.txt)
    run_sim(0 "henry of A +[0-9.]+ +2\\.000[0-9]* ± 0\\.000[0-9]" fit ${_fit_model} --fit henry ${_runs}
        --no-progress --out fitted)
    foreach(_file fit-parameters.csv fit-correlation.csv fit-iterations.csv fit-run-1.csv fit-run-2.svg)
        if(NOT EXISTS ${WORK_DIR}/fitted/${_file})
            set(_failures "${_failures}\n  the fit did not write fitted/${_file}")
        endif()
    endforeach()
    file(WRITE ${WORK_DIR}/gap.csv "time,A\n0,0\n1,\n2,0.1\n3,0\n4,0\n")
    file(WRITE ${WORK_DIR}/word.csv "time,A\n0,0\n1,abc\n2,0.1\n3,0\n4,0\n")
    file(WRITE ${WORK_DIR}/back.csv "time,A\n0,0\n2,0.1\n1,0.2\n3,0\n4,0\n")
    # (the messages wrap at the terminal's width: the texts are short.)
    file(WRITE ${WORK_DIR}/twice.csv "time,A\n0,0\n1,0.1\n1,0.2\n3,0\n4,0\n")
    file(WRITE ${WORK_DIR}/two.csv "time,A,B\n0,0,0\n1,0.1,0\n2,0.2,0\n3,0,0\n4,0,0\n")
    run_sim(2 "gap.csv., line 3: the value of A is missing" fit ${_fit_model} --fit henry --data gap.csv --feed 1)
    run_sim(2 "word.csv., line 3: the value 'abc' of A is not" fit ${_fit_model} --fit henry --data word.csv --feed 1)
    run_sim(2 "back.csv., line 4: the times must increase" fit ${_fit_model} --fit henry --data back.csv --feed 1)
    run_sim(2 "twice.csv., line 4: the times must increase" fit ${_fit_model} --fit henry --data twice.csv --feed 1)
    run_sim(2 "two.csv has 2 components where the model has 1" fit ${_fit_model} --henry 2 --fit henry --data two.csv --feed 1)
    run_sim(2 "--fit names henry of A twice" fit ${_fit_model} --fit henry,henry:A ${_runs})
    run_sim(2 "--fit names 'length', which is not a parameter" fit ${_fit_model} --fit length ${_runs})
    run_sim(2 "--fit names b, which the linear isotherm does not have" fit ${_fit_model} --fit b ${_runs})
    run_sim(2 "--henry belongs to the model shared by every run" fit ${_fit_model} --fit henry
        --data pulse-1/column-measured.csv --henry 3)
    run_sim(2 "needs its feed concentrations" fit --pulse 20 --fit henry --data pulse-1/column-measured.csv)
else()
    run_sim(1 "built without a least-squares solver" fit --fit henry --data nothing.csv)
endif()

if(_failures)
    message(FATAL_ERROR "morvane-sim:${_failures}")
endif()
