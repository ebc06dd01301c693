# README.md as the packages install it, in share/doc/korvella-datatool/
# (cmake/packaging.cmake runs this script):
#   cmake -DREADME_IN=<README.md> -DREADME_OUT=<the installed copy> -P installed_readme.cmake
# The documents that README links to under docs/ lie beside it there, the
# guide under its ASCII name, so each link is made to point beside it. Only
# the links change; tests/packaging/check_packages.sh follows every link of
# the installed copy to a file the package holds.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED README_IN OR NOT DEFINED README_OUT)
  message(FATAL_ERROR "installed_readme.cmake needs -DREADME_IN=... and -DREADME_OUT=...")
endif()
file(READ "${README_IN}" text)
# A link that shows its path ("[docs/backup-record.md](docs/backup-record.md)")
# shows the new one.
string(REPLACE "[docs/使用说明.md](docs/使用说明.md)" "[guide-zh_CN.md](guide-zh_CN.md)" text "${text}")
string(REPLACE "](docs/使用说明.md)" "](guide-zh_CN.md)" text "${text}")
string(REPLACE "[docs/" "[" text "${text}")
string(REPLACE "](docs/" "](" text "${text}")
file(WRITE "${README_OUT}.part" "${text}")
file(RENAME "${README_OUT}.part" "${README_OUT}")
