# SPDX-License-Identifier: Apache-2.0
# Compiler warnings, carried by interface targets rather than global flags,
# so that a parent project's own targets keep the parent's warnings.
#
#   morvane_warnings         -Wall -Wextra -Wpedantic: every target of the
#                            project (tests, reference host, benchmarks, fuzz
#                            targets)
#   morvane_strict_warnings  the above, and every implicit conversion that
#                            can change a value or its sign, shadowed names,
#                            C-style casts and silent float-to-double
#                            promotion: the library's own sources
#
# MORVANE_WARNINGS_AS_ERRORS adds -Werror to both (the CI presets set it; a
# user's build, or a parent project's, warns and goes on).
add_library(morvane_warnings INTERFACE)
target_compile_options(morvane_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Wpedantic>
    $<$<AND:$<COMPILE_LANGUAGE:CXX,C>,$<BOOL:${MORVANE_WARNINGS_AS_ERRORS}>>:-Werror>)

add_library(morvane_strict_warnings INTERFACE)
target_link_libraries(morvane_strict_warnings INTERFACE morvane_warnings)
target_compile_options(morvane_strict_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX,C>:-Wconversion -Wsign-conversion -Wshadow -Wdouble-promotion>
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
