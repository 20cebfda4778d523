# SPDX-License-Identifier: Apache-2.0
# The host program, the same whichever way the project took the library:
# linked to Morvane::morvane, and on Windows given the DLL beside it, where
# Windows looks for the DLLs an executable imports.
add_executable(consumer ${CMAKE_CURRENT_LIST_DIR}/main.c)
target_link_libraries(consumer PRIVATE Morvane::morvane)
if(WIN32)
    add_custom_command(TARGET consumer POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_RUNTIME_DLLS:consumer> $<TARGET_FILE_DIR:consumer>
        COMMAND_EXPAND_LISTS)
endif()
