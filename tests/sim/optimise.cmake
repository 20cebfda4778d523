# SPDX-License-Identifier: Apache-2.0
# Runs morvane-sim optimise as a user does: its options in the help and
# refused when wrong (exit 2); with IPOPT a small optimum of the linear
# case (its summary, the check run, optimise-iterations.csv, the optimum
# marked on the map of a scan of the same case beside it) and a target out
# of reach (exit 1, naming the purity reached); without IPOPT, exit 1 and
# what is missing.
include(${CMAKE_CURRENT_LIST_DIR}/run_sim.cmake)

run_sim(0 "optimise +the smb case.s operating point.*options of optimise.*--max-flow Q.*optimiser in this build: " --help)
run_sim(2 "--objective expects productivity, desorbent or a weight" optimise --objective soon)
run_sim(2 "--max-flow must be positive" optimise --max-flow -1e-7)
run_sim(2 "--max-evaluations must lie between 2 and 10000" optimise --max-evaluations 1)
run_sim(2 "--max-grid-refine must lie between 0 and 4" optimise --max-grid-refine 5)
run_sim(2 "unknown option '--threads' for optimise \\(it belongs to scan\\)" optimise --threads 2)

# A small grid and a loose target: seconds, not minutes.
set(_small --elements 4 --points 5 --purity 0.98 --max-evaluations 40 --no-progress)
if(OPTIMISER)
    # A scan of the same case first (its own coarse grid), whose map the
    # optimum is drawn on.
    run_sim(0 "best +point" scan --x m2:0.26:0.34:4 --y m3:0.46:0.56:4 --elements 2 --points 5 --threads 2
        --no-progress --out linear)
    run_sim(0 "optimum +m1..m4 = .*active +[a-z]+ purity at the target less its error.*check .*: meets the target.*optimise-iterations.csv.*optimise-map.svg"
        optimise ${_small} --out linear)
    file(READ ${WORK_DIR}/linear/optimise-iterations.csv _csv)
    if(NOT _csv MATCHES "^evaluation,round,m1,m2,m3,m4,switch_time_s,zone1_flow_m3_s,objective,")
        set(_failures "${_failures}\n  optimise-iterations.csv: not the header expected")
    endif()
    file(READ ${WORK_DIR}/linear/optimise-map.svg _map)
    if(NOT _map MATCHES ">optimum</text>")
        set(_failures "${_failures}\n  optimise-map.svg: no optimum marked")
    endif()
    # Fronts too wide for the target: exit 1, the purity it reached named.
    run_sim(1 "the purity target 99.99 % cannot be met: .*purity reached [0-9.]+"
        optimise --elements 2 --points 5 --dispersion 4e-5 --purity 0.9999 --max-evaluations 12 --max-grid-refine 0
        --no-progress --out unreachable)
else()
    run_sim(1 "built without IPOPT" optimise ${_small} --out linear)
endif()

if(_failures)
    message(FATAL_ERROR "morvane-sim optimise:${_failures}")
endif()
