# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of each package.
# The .deb gets the two files Debian Policy requires in the package's
# documentation folder, which the plain install and the archives do without:
#   copyright      the licence, verbatim (Policy 12.5)
#   changelog.gz   packaging/debian/changelog, compressed with gzip -9n (Policy 12.7)
# The changelog's latest entry must be for the version being packaged.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(changelog "${CPACK_KV_SOURCE_DIR}/packaging/debian/changelog")
file(STRINGS "${changelog}" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog}: the first line is not a Debian changelog entry of ${CPACK_PACKAGE_NAME}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${changelog}: the latest entry is for version ${CMAKE_MATCH_1}, not for "
                      "${CPACK_PACKAGE_VERSION}, the version being packaged; add an entry for it at the top")
endif()

set(doc "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_KV_SOURCE_DIR}/LICENSE" "${doc}/copyright")
execute_process(COMMAND "${CPACK_KV_GZIP}" -9nc "${changelog}" OUTPUT_FILE "${doc}/changelog.gz"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Unable to compress \"${changelog}\": ${failed}")
endif()
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
