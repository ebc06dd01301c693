# The user guide as the Windows zip carries it: guide-zh_CN.txt, made from
# docs/使用说明.md at build time (cmake/packaging.cmake runs this script).
#   cmake -DGUIDE_IN=<the .md> -DGUIDE_OUT=<the .txt> -P guide_text.cmake
# Notepad and the other editors of an older Chinese Windows read a text file
# as GBK unless it starts with a UTF-8 byte order mark, so the text gets one,
# and Windows' line ends. The name is ASCII because Explorer garbles the
# non-ASCII names of a zip made without the UTF-8 flag.
#
# The text is the Markdown, which reads well as it is, less the marks that
# only get in the way in Notepad: the bold marks and the back quotes around
# names go, so do the "> " of a block quote, a code block loses its fence
# lines and is indented by four spaces instead, and a picture goes with the
# empty line after it (the zip holds none; the guide says what the window
# shows in words). Headings and lists stay as written; the guide has no
# tables, which Notepad would show as rows of "|".
# The guide is written so that nothing is left doubled where a mark goes:
# no full stop after a quoted text that ends in one, no space after "。".

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED GUIDE_IN OR NOT DEFINED GUIDE_OUT)
  message(FATAL_ERROR "guide_text.cmake needs -DGUIDE_IN=... and -DGUIDE_OUT=...")
endif()
file(READ "${GUIDE_IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")

function(plain_prose var)
  set(prose "${${var}}")
  string(REGEX REPLACE "!\\[[^]]*\\]\\([^)]*\\)\n\n?" "" prose "${prose}")
  string(REPLACE "\n>\n" "\n\n" prose "${prose}")
  string(REPLACE "\n> " "\n" prose "${prose}")
  string(REPLACE "**" "" prose "${prose}")
  string(REPLACE "`" "" prose "${prose}")
  set(${var} "${prose}" PARENT_SCOPE)
endfunction()

# Fenced code blocks ("```sh" ... "```"), each on lines of its own. Positions
# are in bytes, as string(FIND) and string(SUBSTRING) count them.
set(out "")
while(TRUE)
  string(FIND "${text}" "```" open)
  if(open EQUAL -1)
    break()
  endif()
  string(SUBSTRING "${text}" 0 ${open} prose)
  plain_prose(prose)
  string(APPEND out "${prose}")
  string(SUBSTRING "${text}" ${open} -1 text)
  string(FIND "${text}" "\n" end_of_fence)  # after the info string ("sh", "ini", ...)
  if(end_of_fence EQUAL -1)
    message(FATAL_ERROR "${GUIDE_IN}: a code block opens at the end of the file")
  endif()
  math(EXPR body_start "${end_of_fence} + 1")
  string(SUBSTRING "${text}" ${body_start} -1 text)
  string(FIND "${text}" "```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${GUIDE_IN}: a code block is not closed")
  endif()
  string(SUBSTRING "${text}" 0 ${close} body)
  math(EXPR after_close "${close} + 3")
  string(SUBSTRING "${text}" ${after_close} -1 text)
  # The body ends in the line end before the closing fence; the one after
  # the fence follows in the text.
  string(REGEX REPLACE "\n$" "" body "${body}")
  string(REPLACE "\n" "\n    " body "${body}")
  string(REPLACE "\n    \n" "\n\n" body "${body}")  # no spaces on an empty line
  string(APPEND out "    ${body}")
endwhile()
plain_prose(text)
string(APPEND out "${text}")

string(REPLACE "\n" "\r\n" out "${out}")
string(ASCII 239 187 191 bom)
file(WRITE "${GUIDE_OUT}.part" "${bom}${out}")
file(RENAME "${GUIDE_OUT}.part" "${GUIDE_OUT}")
