# SPDX-License-Identifier: Apache-2.0
# Builds a host project that takes the library as a host author would, and
# runs it (under the emulator when cross-built):
#
#   MODE=package    installs the built library into a scratch prefix and
#                   builds tests/consumer/package against it (find_package)
#   MODE=embedded   builds tests/consumer/embedded, which adds the library's
#                   source folder MORVANE_SOURCE_DIR with add_subdirectory,
#                   then installs that project and checks what it installed
#
# GENERATOR is the generator of the library's own build; TOOLCHAIN_FILE the
# toolchain it was built with, EMULATOR what runs the target's programs;
# JOBS the parallel jobs of the build.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()
if(NOT JOBS)
    set(JOBS 1)
endif()

set(_configure -G ${GENERATOR})
if(TOOLCHAIN_FILE)
    list(APPEND _configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()

if(MODE STREQUAL "package")
    step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/library)
    list(APPEND _configure -DCMAKE_PREFIX_PATH=${WORK_DIR}/library -DCMAKE_BUILD_TYPE=Release)
    if(TOOLCHAIN_FILE)
        # A cross toolchain confines package searches to the target's root,
        # so the package is named by its folder.
        file(GLOB _config ${WORK_DIR}/library/lib*/cmake/Morvane/MorvaneConfig.cmake)
        get_filename_component(_config_dir "${_config}" DIRECTORY)
        list(APPEND _configure -DMorvane_DIR=${_config_dir})
    endif()
elseif(MODE STREQUAL "embedded")
    # No build type: the host's choice (none) must survive the library.
    list(APPEND _configure -DMORVANE_SOURCE_DIR=${MORVANE_SOURCE_DIR})
else()
    message(FATAL_ERROR "MODE must be package or embedded, not '${MODE}'")
endif()

step(${CMAKE_COMMAND} -S ${SOURCE_DIR}/${MODE} -B ${WORK_DIR}/build ${_configure})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel ${JOBS})
step(${EMULATOR} ${WORK_DIR}/build/consumer${EXE_SUFFIX})

if(MODE STREQUAL "embedded")
    # The host's installation carries the library, its header and package,
    # and nothing of the library's own programs.
    step(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/installed)
    file(GLOB_RECURSE _installed RELATIVE ${WORK_DIR}/installed ${WORK_DIR}/installed/*)
    foreach(_expected "(libmorvane[.]so|morvane[.]dll)" "include/morvane/morvane[.]h"
            "cmake/Morvane/MorvaneConfig[.]cmake")
        if(NOT _installed MATCHES "${_expected}")
            message(FATAL_ERROR "the host's installation lacks ${_expected}: ${_installed}")
        endif()
    endforeach()
    if(_installed MATCHES "morvane-sim")
        message(FATAL_ERROR "the host's installation holds morvane-sim: ${_installed}")
    endif()
endif()
