# The fixture programs of version_text_test, built beside it: the same small
# program with version records of its own, written by the same helpers as the
# window program's record (a VERSIONINFO resource on Windows, the record's
# section on Linux). The test finds each by the file name given in
# <definition>.

include(${PROJECT_SOURCE_DIR}/cmake/version_section.cmake)

# kv_version_fixture(<name> <definition> [NO_RECORD] [FILE_VERSION ...] [PRODUCT_VERSION ...]
#                    [FILE_DESCRIPTION ...])
function(kv_version_fixture name definition)
  cmake_parse_arguments(F "NO_RECORD" "" "" ${ARGN})
  add_executable(${name} ui/version_fixture.cpp)
  if(NOT F_NO_RECORD)
    kv_add_version_record(${name} ${F_UNPARSED_ARGUMENTS})
  endif()
  add_dependencies(version_text_test ${name})
  target_compile_definitions(version_text_test PRIVATE ${definition}="$<TARGET_FILE_NAME:${name}>")
endfunction()

kv_version_fixture(version_fixture_1234 KV_FIXTURE_1234 FILE_VERSION 1.2.3.4 PRODUCT_VERSION 5.6.7.8)
kv_version_fixture(version_fixture_65535 KV_FIXTURE_65535 FILE_VERSION 65535.0.0.0)
# A record of almost 64 KiB.
string(REPEAT "Korvella " 3300 kv_long_description)
kv_version_fixture(version_fixture_large KV_FIXTURE_LARGE FILE_VERSION 0.65535.1.65535
                   FILE_DESCRIPTION "${kv_long_description}x")
kv_version_fixture(version_fixture_none KV_FIXTURE_NONE NO_RECORD)

# The window program itself, by its path from here.
if(TARGET korvella-datatool)
  add_dependencies(version_text_test korvella-datatool)
  target_compile_definitions(version_text_test PRIVATE
    KV_PROGRAM="$<PATH:RELATIVE_PATH,$<TARGET_FILE:korvella-datatool>,$<TARGET_FILE_DIR:version_text_test>>")
endif()
