# Installs the built library into a scratch prefix, builds the consumer
# project against it and runs it.  For a cross build, TOOLCHAIN_FILE is the
# toolchain the library was built with and EMULATOR runs the consumer.
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}")
    endif()
endfunction()
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
set(_configure -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN_FILE)
    # A cross toolchain confines package searches to the target's root, so
    # the package is named by its folder.
    file(GLOB _config ${WORK_DIR}/prefix/lib*/cmake/Morvane/MorvaneConfig.cmake)
    get_filename_component(_config_dir "${_config}" DIRECTORY)
    list(APPEND _configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DMorvane_DIR=${_config_dir})
endif()
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build ${_configure})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${EMULATOR} ${WORK_DIR}/build/consumer${EXE_SUFFIX})
