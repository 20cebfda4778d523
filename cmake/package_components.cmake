# SPDX-License-Identifier: Apache-2.0
# Read by cpack once for each generator, with CPACK_GENERATOR naming the one
# at work.  The Debian packages are the library and its development files;
# the archives take every component, morvane-sim among them.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_COMPONENTS_ALL Runtime Development)
endif()
