# Checks that no built Windows program registers a destructor of a
# thread-local object (__cxa_thread_atexit, which the compiler calls for a
# thread_local whose type has a destructor).
#
# This build emulates thread-local storage, and when a thread ends, the
# emulation frees each thread's storage before those destructors run: they
# then work on freed memory, which a thread of the copy pool still running
# may already have been given. The result is a crash in the heap that only
# comes under load (a read of a wild pointer in the system's free), never
# the same twice, so it is ruled out here, where it can be seen every time.
#
#   cmake -DNM=x86_64-w64-mingw32-nm -P thread_exit_destructors_check.cmake -- PROGRAM...

set(programs "")
set(seen_dashes OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(seen_dashes)
    list(APPEND programs "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_dashes ON)
  endif()
endforeach()
if(NOT programs OR NOT DEFINED NM)
  message(FATAL_ERROR "usage: cmake -DNM=nm -P thread_exit_destructors_check.cmake -- PROGRAM...")
endif()

set(failed OFF)
foreach(program IN LISTS programs)
  execute_process(COMMAND ${NM} ${program} RESULT_VARIABLE code OUTPUT_VARIABLE symbols
                  ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(SEND_ERROR "cannot read the symbols of \"${program}\": ${err}")
    set(failed ON)
    continue()
  endif()
  # A program whose symbols were stripped would pass unseen.
  if(NOT symbols MATCHES "[ \t]mainCRTStartup\n")
    message(SEND_ERROR "\"${program}\" has no symbol table to check")
    set(failed ON)
    continue()
  endif()
  if(symbols MATCHES "[ \t]__cxa_thread_atexit\n")
    message(SEND_ERROR
            "\"${program}\" registers a destructor of a thread-local object "
            "(__cxa_thread_atexit): a thread_local of ours has a type with a destructor; "
            "give it a trivially destructible type, or keep the object elsewhere")
    set(failed ON)
  else()
    message("\"${program}\": no destructor of a thread-local object")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "thread-exit destructors found")
endif()
