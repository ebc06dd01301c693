# The built command-line program run as a user runs it (under Wine in the
# Windows build), for what the in-process tests cannot see: the version
# record the executable itself carries.

add_test(NAME cli_version
         COMMAND ${CMAKE_COMMAND} -DEXPECTED=${KV_FILE_VERSION}
                 -P ${CMAKE_CURRENT_LIST_DIR}/cli_version_check.cmake
                 -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:korvella-datatool-cli>)
