# The user guide as the Windows zip carries it: guide-zh_CN.txt, made from
# docs/使用说明.md at build time (cmake/packaging.cmake runs this script).
#   cmake -DGUIDE_IN=<the .md> -DGUIDE_OUT=<the .txt> -P guide_text.cmake
# Notepad and the other editors of an older Chinese Windows read a text file
# as GBK unless it starts with a UTF-8 byte order mark, so the text gets one,
# and Windows' line ends. The pictures are not in the zip: each picture line
# becomes its caption, "[图：caption]". The name is ASCII because Explorer
# garbles the non-ASCII names of a zip made without the UTF-8 flag.

if(NOT DEFINED GUIDE_IN OR NOT DEFINED GUIDE_OUT)
  message(FATAL_ERROR "guide_text.cmake needs -DGUIDE_IN=... and -DGUIDE_OUT=...")
endif()
file(READ "${GUIDE_IN}" text)
string(REGEX REPLACE "!\\[([^]]*)\\]\\([^)]*\\)" "[图：\\1]" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE "${GUIDE_OUT}.part" "${bom}${text}")
file(RENAME "${GUIDE_OUT}.part" "${GUIDE_OUT}")
