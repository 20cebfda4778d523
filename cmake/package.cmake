# SPDX-License-Identifier: Apache-2.0
# The release packages, made by cpack from the install rules (run
# scripts/package.sh):
#
#   Windows  morvane-<version>-win64.zip: bin/morvane.dll, bin/morvane-sim.exe,
#            include/morvane/morvane.h, lib/morvane.lib, lib/morvane.def,
#            lib/cmake/Morvane/, the solver layer built by MinGW-w64
#            (lib/libmorvane_sim.a, include/morvane/sim/), README.md,
#            LICENSE, CHANGELOG.md, docs/procedures.md, examples/
#   Linux    morvane-<version>-linux-<processor>.tar.gz: everything installed
#            (the Python module in lib/python3/dist-packages/morvane);
#            libmorvane<major>_<version>_<arch>.deb: the Runtime component;
#            libmorvane-dev_<version>_<arch>.deb: the Development component
#            (with the solver layer Morvane::sim);
#            python3-morvane_<version>_<arch>.deb: the Python component (the
#            module morvane), where it is built
#
# Included by the top-level project only: a parent project that adds the
# library keeps its own packaging.
include(GNUInstallDirs)

set(MORVANE_PACKAGE_CONTACT "The Morvane authors" CACHE STRING
    "Maintainer of the packages (the Debian packages' Maintainer field)")

set(_runtime_package libmorvane${PROJECT_VERSION_MAJOR})
set(_development_package libmorvane-dev)

# What a host author reads beside the library: the README, the licence, the
# changes, the procedures' reference and the example hosts.  A Windows tree
# has them at its top; a Linux tree in the documentation folders of the two
# Debian packages, each with its copyright file (the licence in full, in the
# machine-readable form Debian uses).
set(_examples ${PROJECT_SOURCE_DIR}/examples)
if(WIN32)
    install(FILES
        ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/LICENSE
        ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION . COMPONENT Development)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/procedures.md
        DESTINATION docs COMPONENT Development)
    install(DIRECTORY ${_examples} DESTINATION . COMPONENT Development)
else()
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE _licence)
    # One leading blank per line, a lone "." for an empty line.
    string(REGEX REPLACE "\n+$" "" _licence "${_licence}")
    string(REGEX REPLACE "^\n+" "" _licence "${_licence}")
    string(REPLACE "\n" "\n " _licence " ${_licence}")
    string(REGEX REPLACE "\n +\n" "\n .\n" _licence "${_licence}")
    string(REGEX REPLACE "\n +\n" "\n .\n" _licence "${_licence}")
    string(CONFIGURE [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Morvane

Files: *
Copyright: the Morvane authors
License: @MORVANE_LICENSE_SPDX@

License: @MORVANE_LICENSE_SPDX@
@_licence@
]=] _copyright @ONLY)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT "${_copyright}")

    set(_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc)
    install(FILES ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${_docdir}/${_runtime_package} COMPONENT Runtime)
    install(FILES
        ${PROJECT_BINARY_DIR}/copyright
        ${PROJECT_SOURCE_DIR}/README.md
        ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        ${PROJECT_SOURCE_DIR}/docs/procedures.md
        DESTINATION ${_docdir}/${_development_package} COMPONENT Development)
    install(DIRECTORY ${_examples}
        DESTINATION ${_docdir}/${_development_package} COMPONENT Development)
endif()

# The Python module: its package's copyright file, beside the module in
# Debian's folder for every Python 3 (python/CMakeLists.txt).
set(_python_package python3-morvane)
if(MORVANE_PYTHON_BUILT AND NOT WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/copyright
        DESTINATION ${_docdir}/${_python_package} COMPONENT Python)
endif()

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "the Morvane authors")
set(CPACK_PACKAGE_CONTACT "${MORVANE_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Which components each generator takes (cmake/package_components.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_components.cmake)
if(MORVANE_PYTHON_BUILT AND NOT WIN32)
    # With the module built, the Debian packages take its component too (the
    # archive takes every component anyway).
    string(CONFIGURE [=[
# SPDX-License-Identifier: Apache-2.0
# Made by cmake/package.cmake: the components of each generator, with the
# Python module built.
include("@PROJECT_SOURCE_DIR@/cmake/package_components.cmake")
if(CPACK_GENERATOR STREQUAL "DEB")
    list(APPEND CPACK_COMPONENTS_ALL Python)
endif()
]=] _components @ONLY)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package_components_python.cmake CONTENT "${_components}")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package_components_python.cmake)
endif()

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME morvane-${PROJECT_VERSION}-win64)
else()
    set(CPACK_GENERATOR TGZ DEB)
    set(CPACK_PACKAGE_FILE_NAME
        morvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

    # One Debian package per component: the library under its soname, and
    # what building against it takes, which depends on the library of the
    # same version.
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_runtime_package})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
    # The C and C++ runtimes the library needs, from the ELF file.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
    # A shlibs file, so that packages built against the library depend on
    # this version or later of the package that holds its soname.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${_development_package})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    # The solver layer, libmorvane_sim.a: a static archive, which
    # dpkg-shlibdeps does not read, so what it links is named here.  Built
    # with SUNDIALS, its CMake target links SUNDIALS' IDA and KLU by the
    # paths of their link-time names, which libsundials-dev installs (with
    # libsuitesparse-dev).  Recommended rather than required: the rest of
    # the package (the header, libmorvane.so, Morvane::morvane,
    # morvane.pc) needs none of it, and the package's CMake configuration
    # finds the component sim only where those files are.
    if(MORVANE_SIM_EXPORTED)
        get_target_property(_sim_definitions morvane_sim INTERFACE_COMPILE_DEFINITIONS)
        set(_sim_recommends "")
        if("MORVANE_SIM_SUNDIALS" IN_LIST _sim_definitions)
            list(APPEND _sim_recommends libsundials-dev)
        endif()
        # With the optimiser, IPOPT's library by its path too.
        if(MORVANE_SIM_OPTIMISER)
            list(APPEND _sim_recommends coinor-libipopt-dev)
        endif()
        if(_sim_recommends)
            list(JOIN _sim_recommends ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS)
        endif()
    endif()

    # The Python module: the library of the same version (loaded by the
    # module at run time, so named here: no ELF file links it), the Python
    # it was built for (its extension's ABI), NumPy, and from the extension
    # itself the C++ runtime and SUNDIALS' libraries; the plots and the bar
    # where they are installed.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${_python_package})
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS ON)
    if(MORVANE_PYTHON_VERSION)
        string(REPLACE "." ";" _python_parts "${MORVANE_PYTHON_VERSION}")
        list(GET _python_parts 0 _python_major)
        list(GET _python_parts 1 _python_minor)
        math(EXPR _python_next "${_python_minor} + 1")
        set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
            "python3 (>= ${MORVANE_PYTHON_VERSION}~), python3 (<< ${_python_major}.${_python_next}), python3-numpy")
    endif()
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-matplotlib, python3-tqdm")
endif()

include(CPack)

# The descriptions are the Debian packages' extended descriptions too, so
# their lines stay within 72 columns.
cpack_add_component(Runtime
    DISPLAY_NAME "Morvane library"
    DESCRIPTION "The shared library libmorvane.so.${PROJECT_VERSION_MAJOR}, which modelling hosts load\n\
to compute collocation matrices, limited convective fluxes, port switching\n\
and zones of simulated moving beds, chromatogram peaks and windows,\n\
fractions, film mass-transfer coefficients and tear variables.\n\
Licensed under the ${MORVANE_LICENSE_NAME}.")
cpack_add_component(Development
    DISPLAY_NAME "Morvane development files"
    DESCRIPTION "What building a host against Morvane takes: the public header, which\n\
is also the host author's manual, the link-time name libmorvane.so, the\n\
CMake package (Morvane::morvane, Morvane::headers), morvane.pc, the\n\
reference of the procedures, example hosts in C and C++, and the C++\n\
solver layer of morvane-sim (Morvane::sim, a static library and its\n\
headers), which solves column and simulated moving bed problems with\n\
the library loaded at run time.\n\
Licensed under the ${MORVANE_LICENSE_NAME}."
    DEPENDS Runtime)
if(MORVANE_PYTHON_BUILT AND NOT WIN32)
    cpack_add_component(Python
        DISPLAY_NAME "Morvane for Python"
        DESCRIPTION "The Python module morvane: the column and simulated moving bed\n\
problems of morvane-sim and its scans of operating points, solved with\n\
the library from Python, with NumPy arrays, estimated errors and plots.\n\
Licensed under the ${MORVANE_LICENSE_NAME}."
        DEPENDS Runtime)
endif()
cpack_add_component(Sim
    DISPLAY_NAME "morvane-sim"
    DESCRIPTION "The reference host: column and simulated moving bed problems solved\n\
with the library."
    DEPENDS Runtime)
