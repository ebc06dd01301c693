# What `cmake --install` puts where, and the packages CPack makes of it
# (scripts/package.sh runs both builds and CPack).
#
# Linux, under the prefix (/usr in the .deb):
#   bin/korvella-datatool, bin/korvella-datatool-cli
#   share/applications/korvella-datatool.desktop
#   share/icons/hicolor/<N>x<N>/apps/korvella-datatool.png, N = 16 24 32 48 64 128 256
#   share/metainfo/<id>.metainfo.xml
#   share/man/man1/korvella-datatool.1.gz, korvella-datatool-cli.1.gz
#   share/bash-completion/completions/korvella-datatool-cli
#   share/doc/korvella-datatool/guide-zh_CN.md (the user guide, docs/使用说明.md)
#     with the two screenshots it shows, README.md (its links pointing beside
#     it), backup-record.md, LICENSE
# and CPack makes korvella-datatool_<version>_amd64.deb and a .tar.gz of the
# same tree; the .deb adds copyright and changelog.gz to the documentation
# folder, as Debian requires (cmake/deb_policy_files.cmake). Windows: the two
# .exe, the user guide as guide-zh_CN.txt (app/guide_text.cpp) and LICENSE
# side by side, zipped without a folder around them: a user unpacks them
# anywhere and runs them. The developer's README stays out of the zip.
#
# The packages carry the file version, KV_FILE_VERSION: it is the version the
# programs show (the window's title, --version), so the package manager, the
# archive's name and the program itself name one version. The product version
# names the product as a whole and stays in the version record.

include(GNUInstallDirs)

# The project has no public address: the packages name none (no Homepage,
# no AppStream <url>, no screenshots to fetch), and the guide tells users
# what to write down for whoever supports them. The Maintainer field, which
# Debian requires, and the AppStream id are placeholders in the reserved
# .example domain, to be replaced before packages are published.
set(KV_PACKAGE_MAINTAINER "Korvella Data Tool authors <maintainers@datatool.korvella.example>")
set(KV_APPSTREAM_ID "example.korvella.datatool")

set(KV_PACKAGE_SUMMARY "back up and clean the user data of the Korvella trading client")
# Paragraphs separated by an empty line; lines of at most 80 characters.
set(KV_PACKAGE_DESCRIPTION
"The Korvella stock-trading client keeps everything a user set up (colour
schemes, drawings, watch lists, layouts, formulas, the user configuration) in
one folder, T0002. The Korvella Data Tool backs up the kinds of data the user
ticks into a new time-stamped folder, and cleans the kinds ticked, so that the
client falls back to its defaults for them.

The package holds the window program, korvella-datatool, and the command-line
program, korvella-datatool-cli, which does the same jobs for scripts and
scheduled backups.")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# ---- what is installed -------------------------------------------------------------

set(kv_programs korvella-datatool-cli)
if(TARGET korvella-datatool)
  list(PREPEND kv_programs korvella-datatool)
endif()

set(kv_guide ${PROJECT_SOURCE_DIR}/docs/使用说明.md)

if(WIN32)
  install(TARGETS ${kv_programs} RUNTIME DESTINATION .)
  # The guide as plain text (app/guide_text.cpp), by a program compiled for
  # the machine that builds: this build's compiler makes Windows programs.
  find_program(KV_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  set(kv_guide_tool_source ${PROJECT_SOURCE_DIR}/app/guide_text.cpp)
  set(kv_guide_tool ${PROJECT_BINARY_DIR}/host/kv_guide_text)
  add_custom_command(OUTPUT ${kv_guide_tool}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/host
                     COMMAND ${KV_HOST_CXX} -std=c++20 -O2 -Wall -Wextra -o ${kv_guide_tool}
                             ${kv_guide_tool_source}
                     DEPENDS ${kv_guide_tool_source}
                     COMMENT "Compiling the guide's text writer for the build machine")
  set(kv_guide_text ${PROJECT_BINARY_DIR}/guide-zh_CN.txt)
  add_custom_command(OUTPUT ${kv_guide_text}
                     COMMAND ${kv_guide_tool} ${kv_guide} ${kv_guide_text}
                     DEPENDS ${kv_guide_tool} ${kv_guide}
                     COMMENT "Writing the user guide as a text file for Windows")
  add_custom_target(korvella-datatool-guide ALL DEPENDS ${kv_guide_text})
  install(FILES ${kv_guide_text} ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(TARGETS ${kv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  if(TARGET korvella-datatool)
    set(kv_resources ${PROJECT_SOURCE_DIR}/app/resources)
    install(FILES ${kv_resources}/korvella-datatool.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The sizes the program's icon holds (app/resources/korvella.ico), taken
    # out of it once as PNG files; the .desktop file names them by "Icon=".
    foreach(size 16 24 32 48 64 128 256)
      install(FILES ${kv_resources}/icons/korvella-datatool-${size}.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
              RENAME korvella-datatool.png)
    endforeach()
    configure_file(${kv_resources}/korvella-datatool.metainfo.xml.in
                   ${PROJECT_BINARY_DIR}/${KV_APPSTREAM_ID}.metainfo.xml @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${KV_APPSTREAM_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()

  # The manual page, with the version filled in and the synopsis made from
  # the command line's table, compressed as Debian wants it (gzip -9n: no
  # name or time stamp in the file).
  find_program(KV_GZIP gzip REQUIRED)
  set(kv_man ${PROJECT_BINARY_DIR}/man/korvella-datatool-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/korvella-datatool-cli.1.in ${kv_man}.in @ONLY)
  add_custom_command(OUTPUT ${kv_man}
                     COMMAND kv_cli_docs manual ${kv_man}.in ${kv_man}
                     DEPENDS kv_cli_docs ${kv_man}.in
                     COMMENT "Writing the manual page")
  add_custom_command(OUTPUT ${kv_man}.gz
                     COMMAND ${KV_GZIP} -9nkf ${kv_man}
                     DEPENDS ${kv_man}
                     COMMENT "Compressing the manual page")
  add_custom_target(korvella-datatool-cli-manpage ALL DEPENDS ${kv_man}.gz)
  install(FILES ${kv_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The window program's manual page, made the same way.
  set(kv_window_man ${PROJECT_BINARY_DIR}/man/korvella-datatool.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/korvella-datatool.1.in ${kv_window_man} @ONLY)
  add_custom_command(OUTPUT ${kv_window_man}.gz
                     COMMAND ${KV_GZIP} -9nkf ${kv_window_man}
                     DEPENDS ${kv_window_man}
                     COMMENT "Compressing the window program's manual page")
  add_custom_target(korvella-datatool-manpage ALL DEPENDS ${kv_window_man}.gz)
  install(FILES ${kv_window_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The bash completion, made from the same table; bash-completion loads it
  # by the program's name.
  set(kv_completion ${PROJECT_BINARY_DIR}/completion/korvella-datatool-cli)
  add_custom_command(OUTPUT ${kv_completion}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion
                     COMMAND kv_cli_docs bash ${kv_completion}
                     DEPENDS kv_cli_docs
                     COMMENT "Writing the bash completion")
  add_custom_target(korvella-datatool-cli-completion ALL DEPENDS ${kv_completion})
  install(FILES ${kv_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  # The user guide under an ASCII name (as in the zip), beside the pictures
  # it shows by their plain names; README.md with the record's description
  # that it links to, its links made to reach them there
  # (cmake/installed_readme.cmake).
  set(kv_readme ${PROJECT_BINARY_DIR}/doc/README.md)
  add_custom_command(OUTPUT ${kv_readme}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
                     COMMAND ${CMAKE_COMMAND} -DREADME_IN=${PROJECT_SOURCE_DIR}/README.md
                             -DREADME_OUT=${kv_readme} -P ${PROJECT_SOURCE_DIR}/cmake/installed_readme.cmake
                     DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/installed_readme.cmake
                     COMMENT "Writing README.md with the links of the installed documents")
  add_custom_target(korvella-datatool-readme ALL DEPENDS ${kv_readme})
  install(FILES ${kv_guide} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME guide-zh_CN.md)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/screenshot-linux.png
                ${PROJECT_SOURCE_DIR}/docs/screenshot-windows.png
                ${PROJECT_SOURCE_DIR}/docs/backup-record.md
                ${kv_readme} ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- the packages -------------------------------------------------------------------

set(CPACK_PACKAGE_NAME korvella-datatool)
set(CPACK_PACKAGE_VENDOR "The Korvella Data Tool authors")
set(CPACK_PACKAGE_VERSION ${KV_FILE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KV_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${KV_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${KV_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# Only what the install rules put there; no source package.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvella-datatool-${KV_FILE_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB TGZ)
  # The archive unpacks into one folder holding bin/ and share/.
  set(CPACK_PACKAGE_FILE_NAME korvella-datatool-${KV_FILE_VERSION}-linux-x86_64)

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # korvella-datatool_<version>_<arch>.deb
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KV_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: found by dpkg-shlibdeps from the libraries the programs link,
  # and Qt's translations: the window is Chinese throughout, so it loads
  # Qt's Chinese texts (the standard buttons 确定 and 取消) whatever the
  # locale; without them those stay English.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  # copyright and changelog.gz, in the .deb only.
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_policy_files.cmake)
  set(CPACK_KV_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_KV_GZIP ${KV_GZIP})
endif()

include(CPack)
