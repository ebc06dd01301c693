# The built command-line program run as a user runs it (under Wine in the
# Windows build), for what the in-process tests cannot see: the version
# record the executable itself carries, what an interrupt leaves behind, and
# what it leaves behind in the console it ran in. (cli_program_test, with
# the other tests, runs it for its jobs.)

add_test(NAME cli_version
         COMMAND ${CMAKE_COMMAND} -DEXPECTED=${KV_FILE_VERSION}
                 -P ${CMAKE_CURRENT_LIST_DIR}/cli_version_check.cmake
                 -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:korvella-datatool-cli>)

# Interrupted in the middle of a long backup: SIGINT and SIGTERM on Linux;
# under Wine a SIGINT, which reaches the program as CTRL_C_EVENT.
if(WIN32)
  add_test(NAME cli_interrupt
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_interrupt_test.sh --wine ${CMAKE_CROSSCOMPILING_EMULATOR}
                   $<TARGET_FILE:korvella-datatool-cli>)
else()
  add_test(NAME cli_interrupt
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_interrupt_test.sh $<TARGET_FILE:korvella-datatool-cli>)
endif()

if(WIN32)
  add_test(NAME cli_console_code_pages
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/console_code_pages_test.sh
                   $<TARGET_FILE:korvella-datatool-cli>)
  set_tests_properties(cli_console_code_pages PROPERTIES SKIP_RETURN_CODE 77)
endif()

# A long job's live count on a terminal (a pseudo-terminal made by
# script(1)), and nothing of it in a pipe.
if(WIN32)
  add_test(NAME cli_live_progress
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_live_progress_test.sh --wine
                   ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:korvella-datatool-cli>)
else()
  add_test(NAME cli_live_progress
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_live_progress_test.sh
                   $<TARGET_FILE:korvella-datatool-cli>)
endif()
set_tests_properties(cli_live_progress PROPERTIES SKIP_RETURN_CODE 77)

# The bash completion made from the command line's table, sourced in bash.
if(NOT WIN32)
  add_test(NAME cli_bash_completion
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_completion_test.sh
                   ${PROJECT_BINARY_DIR}/completion/korvella-datatool-cli)
endif()

# --keep from the outside: two runs at once, and runs killed while they
# remove an old backup (Linux: the kill is SIGKILL at a moment chosen by the
# files left).
if(NOT WIN32)
  add_test(NAME cli_retention
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_retention_test.sh
                   $<TARGET_FILE:korvella-datatool-cli> 10 10)
endif()
