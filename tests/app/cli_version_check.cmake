# Runs the built command-line program, the real executable and not the
# in-process parser, with --version: it must print its name and the file
# version of its own record, then a newline, print nothing else and exit 0.
# (execute_process reads CR LF as LF, so the newline of the Windows program's
# text-mode output compares the same.)
#
#   cmake -DEXPECTED=a.b.c.d -P cli_version_check.cmake -- [EMULATOR...] PROGRAM

set(command "")
set(seen_dashes OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_dashes ON)
  endif()
endforeach()
if(NOT command OR NOT DEFINED EXPECTED)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=a.b.c.d -P cli_version_check.cmake -- [EMULATOR...] PROGRAM")
endif()

set(expected_out "korvella-datatool-cli ${EXPECTED}\n")

execute_process(COMMAND ${command} --version
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\n" "\\n" shown_out "${out}")
list(JOIN command " " shown_command)
message("ran: ${shown_command} --version")
message("exit code ${code}, standard output \"${shown_out}\", standard error \"${err}\"")
if(NOT code STREQUAL "0" OR NOT out STREQUAL expected_out OR NOT err STREQUAL "")
  string(REPLACE "\n" "\\n" shown_expected "${expected_out}")
  message(FATAL_ERROR "expected exit code 0, standard output \"${shown_expected}\" and nothing on standard error")
endif()
