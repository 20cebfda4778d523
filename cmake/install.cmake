# SPDX-License-Identifier: Apache-2.0
# Installation: the library, its header and a CMake package, so that a host
# project can find_package(Morvane) and link Morvane::morvane.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS morvane EXPORT MorvaneTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/morvane
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(MORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morvane)
install(EXPORT MorvaneTargets
    NAMESPACE Morvane::
    DESTINATION ${MORVANE_CMAKE_DIR})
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
    DESTINATION ${MORVANE_CMAKE_DIR})
