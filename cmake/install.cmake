# SPDX-License-Identifier: Apache-2.0
# Installation: the library, its header, a CMake package and, on Linux, a
# pkg-config file, so that a host project can find_package(Morvane) and link
# Morvane::morvane (or take Morvane::headers alone), or ask pkg-config.  A
# top-level build with morvane-sim adds the solver layer to the package:
# Morvane::sim, the static library libmorvane_sim.a and its headers
# morvane/sim/*.h (their rules in host/CMakeLists.txt).
#
# Every rule names its component, which the packages are cut along:
#   Runtime      what a host needs to run: libmorvane.so.<version> with its
#                soname link, or morvane.dll
#   Development  what a host needs to be built: the header, the link-time
#                name libmorvane.so or the import library morvane.lib and
#                morvane.def, the CMake package, morvane.pc, the solver
#                layer
# A parent project that adds the library with add_subdirectory installs
# both with its own install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS morvane morvane_headers EXPORT MorvaneTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
        NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvane
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)

set(MORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morvane)
install(EXPORT MorvaneTargets
    NAMESPACE Morvane::
    DESTINATION ${MORVANE_CMAKE_DIR}
    COMPONENT Development)
# What the package's configuration is told of the solver layer: whether the
# package has it (then it finds the threads library it links), and whether
# MinGW-w64 built it (a static library of C++ links with the same
# compilers only), and whether it links KLU as the DLL bin/libklu.dll.
if(NOT MORVANE_SIM_EXPORTED)
    set(MORVANE_SIM_EXPORTED OFF)
endif()
if(NOT MORVANE_SIM_KLU_DLL)
    set(MORVANE_SIM_KLU_DLL OFF)
endif()
set(MORVANE_SIM_MINGW OFF)
if(MINGW)
    set(MORVANE_SIM_MINGW ON)
endif()
configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/MorvaneConfig.cmake.in
    ${PROJECT_BINARY_DIR}/MorvaneConfig.cmake
    INSTALL_DESTINATION ${MORVANE_CMAKE_DIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/MorvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/MorvaneConfig.cmake
    ${PROJECT_BINARY_DIR}/MorvaneConfigVersion.cmake
    DESTINATION ${MORVANE_CMAKE_DIR}
    COMPONENT Development)

# morvane.pc names its folders relative to its own place (pcfiledir), so the
# same file serves an installation under /usr, an unpacked archive and a
# package unpacked into a scratch root.  Folders given as absolute paths
# stay absolute.
if(NOT WIN32)
    set(_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    foreach(_kind INCLUDEDIR LIBDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${_kind}}")
            set(MORVANE_PC_${_kind} "${CMAKE_INSTALL_${_kind}}")
        else()
            set(MORVANE_PC_${_kind} "\${prefix}/${CMAKE_INSTALL_${_kind}}")
        endif()
    endforeach()
    if(IS_ABSOLUTE "${_pc_dir}")
        set(MORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    else()
        file(RELATIVE_PATH _up /prefix/${_pc_dir} /prefix)
        string(REGEX REPLACE "/$" "" _up "${_up}")
        set(MORVANE_PC_PREFIX "\${pcfiledir}/${_up}")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/cmake/morvane.pc.in
        ${PROJECT_BINARY_DIR}/morvane.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/morvane.pc
        DESTINATION ${_pc_dir} COMPONENT Development)
endif()
