# The executable's version record, made from the one place that sets the
# version (KV_FILE_VERSION and KV_PRODUCT_VERSION in the top CMakeLists.txt).
#
#   kv_add_version_section(<target> [FILE_VERSION a.b.c.d] [PRODUCT_VERSION a.b.c.d]
#                          [FILE_DESCRIPTION text])
#     Linux: writes the record as a VS_VERSIONINFO block into the section
#     ".kv_version" of the ELF executable <target>, where the POSIX back end of
#     platform/version.h reads it.
#
#   kv_configure_version_rc(<target> <output.rc> [FILE_VERSION a.b.c.d]
#                           [PRODUCT_VERSION a.b.c.d] [FILE_DESCRIPTION text])
#     Windows: configures app/resources/version.rc.in into <output.rc>, the
#     VERSIONINFO resource of executable <target> that windres compiles into
#     the same record. <target> may be defined after the call.
#
#   kv_add_version_record(<target> [FILE_VERSION a.b.c.d] [PRODUCT_VERSION a.b.c.d]
#                         [FILE_DESCRIPTION text])
#     Either of the two, as the platform needs: gives executable <target> its
#     version record.
#
# All default to the program's versions and texts; the options exist for the
# test programs that carry records of their own. The two records are the same
# bytes as windres lays them out: the fixed file-information block followed by
# StringFileInfo (one U.S. English, Unicode string table) and VarFileInfo.
# Only OriginalFilename differs (".exe" on Windows), and dwFileOS, which is
# VOS_NT_WINDOWS32 on Windows and VOS_UNKNOWN for an ELF executable. Texts are
# printable ASCII without '"', '\' and ';'.

# Splits a.b.c.d into its four numbers (each 0 to 65535) in <prefix>_1 .. _4,
# without leading zeros.
function(_kv_version_parts prefix version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "Version \"${version}\" is not four numbers a.b.c.d")
  endif()
  set(i 0)
  foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
    math(EXPR i "${i} + 1")
    string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER 65535)
      message(FATAL_ERROR "Version \"${version}\": ${part} does not fit in 16 bits")
    endif()
    set(${prefix}_${i} ${part} PARENT_SCOPE)
  endforeach()
endfunction()

# A text of the record, checked.
function(_kv_version_text_check what text)
  if(NOT text MATCHES "^[ -~]+$" OR text MATCHES "[\"\\\\;]")
    message(FATAL_ERROR "Version record ${what} \"${text}\" must be printable ASCII without '\"', '\\' and ';'")
  endif()
endfunction()

# The texts and versions of the record of executable <target>, from the
# options and their defaults, as kvv_<NAME>.
macro(_kv_version_options target)
  cmake_parse_arguments(kvv "" "FILE_VERSION;PRODUCT_VERSION;FILE_DESCRIPTION" "" ${ARGN})
  if(kvv_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "Unknown arguments: ${kvv_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED kvv_FILE_VERSION)
    set(kvv_FILE_VERSION ${KV_FILE_VERSION})
  endif()
  if(NOT DEFINED kvv_PRODUCT_VERSION)
    set(kvv_PRODUCT_VERSION ${KV_PRODUCT_VERSION})
  endif()
  if(NOT DEFINED kvv_FILE_DESCRIPTION)
    set(kvv_FILE_DESCRIPTION "Korvella Data Tool")
  endif()
  set(kvv_COMPANY_NAME "Korvella Data Tool developers")
  set(kvv_PRODUCT_NAME "Korvella Data Tool")
  set(kvv_INTERNAL_NAME "${target}")
  set(kvv_ORIGINAL_FILENAME "${target}${CMAKE_EXECUTABLE_SUFFIX}")
  _kv_version_parts(kvv_file "${kvv_FILE_VERSION}")
  _kv_version_parts(kvv_product "${kvv_PRODUCT_VERSION}")
  set(kvv_FILE_VERSION "${kvv_file_1}.${kvv_file_2}.${kvv_file_3}.${kvv_file_4}")
  set(kvv_PRODUCT_VERSION "${kvv_product_1}.${kvv_product_2}.${kvv_product_3}.${kvv_product_4}")
  foreach(kvv_text COMPANY_NAME FILE_DESCRIPTION INTERNAL_NAME ORIGINAL_FILENAME PRODUCT_NAME)
    _kv_version_text_check(${kvv_text} "${kvv_${kvv_text}}")
  endforeach()
endmacro()

# ---- the record as bytes (hex text, two digits a byte) ------------------------

# <value> as <bytes> bytes, little endian.
function(_kv_le out value bytes)
  set(hex "")
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE ${last})
    math(EXPR byte "((${value}) >> (8 * ${i})) & 255" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${byte}" 2 -1 byte)
    if(byte MATCHES "^.$")
      set(byte "0${byte}")
    endif()
    string(APPEND hex "${byte}")
  endforeach()
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# UTF-16LE of an ASCII text with its terminating zero.
function(_kv_utf16z out text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}0000" PARENT_SCOPE)
endfunction()

# Zero bytes up to the next multiple of four bytes.
function(_kv_pad4 var)
  string(LENGTH "${${var}}" digits)
  math(EXPR rest "(${digits} / 2) % 4")
  if(rest)
    math(EXPR count "4 - ${rest}")
    string(REPEAT "00" ${count} pad)
    string(APPEND ${var} "${pad}")
  endif()
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()

# One block: WORD wLength, WORD wValueLength, WORD wType, the key, padding to
# 32 bits, the value, then the children, each starting on 32 bits. wLength
# counts everything but padding after the last byte.
function(_kv_block out key type value value_length)
  _kv_utf16z(body "${key}")
  set(body "000000000000${body}")  # the header, filled in below
  if(NOT value STREQUAL "" OR ARGC GREATER 5)
    _kv_pad4(body)
  endif()
  string(APPEND body "${value}")
  foreach(child IN LISTS ARGN)
    _kv_pad4(body)
    string(APPEND body "${child}")
  endforeach()
  string(LENGTH "${body}" digits)
  math(EXPR length "${digits} / 2")
  if(length GREATER 65535)
    message(FATAL_ERROR "Version record block \"${key}\" is ${length} bytes; the most is 65535")
  endif()
  _kv_le(wLength ${length} 2)
  _kv_le(wValueLength ${value_length} 2)
  _kv_le(wType ${type} 2)
  string(SUBSTRING "${body}" 12 -1 body)
  set(${out} "${wLength}${wValueLength}${wType}${body}" PARENT_SCOPE)
endfunction()

# A string of the string table: the text (with its zero) is the value, its
# length counted in characters.
function(_kv_string_block out key text)
  _kv_utf16z(value "${text}")
  string(LENGTH "${text}" chars)
  math(EXPR chars "${chars} + 1")
  _kv_block(block "${key}" 1 "${value}" ${chars})
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# The whole VS_VERSIONINFO record. Uses the kvv_ variables of _kv_version_options.
function(_kv_version_record out file_os)
  # VS_FIXEDFILEINFO
  set(fixed "")
  foreach(word
      0xFEEF04BD                                    # dwSignature
      0x00010000                                    # dwStrucVersion
      "(${kvv_file_1} << 16) | ${kvv_file_2}"       # dwFileVersionMS
      "(${kvv_file_3} << 16) | ${kvv_file_4}"       # dwFileVersionLS
      "(${kvv_product_1} << 16) | ${kvv_product_2}" # dwProductVersionMS
      "(${kvv_product_3} << 16) | ${kvv_product_4}" # dwProductVersionLS
      0x3F                                          # dwFileFlagsMask: VS_FFI_FILEFLAGSMASK
      0                                             # dwFileFlags
      ${file_os}                                    # dwFileOS
      1                                             # dwFileType: VFT_APP
      0                                             # dwFileSubtype: VFT2_UNKNOWN
      0 0)                                          # dwFileDateMS, dwFileDateLS
    _kv_le(bytes "${word}" 4)
    string(APPEND fixed "${bytes}")
  endforeach()

  set(strings "")
  foreach(pair
      "CompanyName|${kvv_COMPANY_NAME}"
      "FileDescription|${kvv_FILE_DESCRIPTION}"
      "FileVersion|${kvv_FILE_VERSION}"
      "InternalName|${kvv_INTERNAL_NAME}"
      "OriginalFilename|${kvv_ORIGINAL_FILENAME}"
      "ProductName|${kvv_PRODUCT_NAME}"
      "ProductVersion|${kvv_PRODUCT_VERSION}")
    string(FIND "${pair}" "|" bar)
    string(SUBSTRING "${pair}" 0 ${bar} key)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${pair}" ${bar} -1 text)
    _kv_string_block(block "${key}" "${text}")
    list(APPEND strings "${block}")
  endforeach()
  _kv_block(table "040904B0" 1 "" 0 ${strings})  # U.S. English, Unicode
  _kv_block(string_file_info "StringFileInfo" 1 "" 0 "${table}")

  _kv_le(language 0x0409 2)
  _kv_le(codepage 1200 2)
  _kv_block(translation "Translation" 0 "${language}${codepage}" 4)
  _kv_block(var_file_info "VarFileInfo" 1 "" 0 "${translation}")

  _kv_block(record "VS_VERSION_INFO" 0 "${fixed}" 52 "${string_file_info}" "${var_file_info}")
  set(${out} "${record}" PARENT_SCOPE)
endfunction()

# ---- Linux: the record in a section of the executable ---------------------------

function(kv_add_version_section target)
  _kv_version_options(${target} ${ARGN})
  get_target_property(done ${target} KV_VERSION_SECTION)
  if(done)
    message(FATAL_ERROR "${target} has a version section already")
  endif()
  set_target_properties(${target} PROPERTIES KV_VERSION_SECTION ON)
  _kv_version_record(record 0)  # dwFileOS: VOS_UNKNOWN

  string(REGEX REPLACE "(..)" "0x\\1," bytes "${record}")
  # Sixteen bytes a line.
  string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_section.cpp")
  file(CONFIGURE OUTPUT "${source}" @ONLY CONTENT
"// Generated by kv_add_version_section (cmake/version_section.cmake) from the
// program's version; changes here are lost.
//
// The version record of ${target}, file version ${kvv_FILE_VERSION}, product version
// ${kvv_PRODUCT_VERSION}: a VS_VERSIONINFO block in the section \".kv_version\",
// which the version reader finds in the executable file.

#if defined(__has_attribute)
#if __has_attribute(retain)
#define KV_VERSION_RETAIN __attribute__((retain))
#endif
#endif
#ifndef KV_VERSION_RETAIN
#define KV_VERSION_RETAIN
#endif

namespace {

__attribute__((section(\".kv_version\"), used, aligned(4))) KV_VERSION_RETAIN
const unsigned char kVersionRecord[] = {
  ${bytes}
};

}  // namespace
")
  target_sources(${target} PRIVATE "${source}")
endfunction()

# ---- Windows: the VERSIONINFO resource ------------------------------------------

function(kv_configure_version_rc target output)
  _kv_version_options(${target} ${ARGN})
  # What version.rc.in uses.
  set(KV_FILE_VERSION "${kvv_FILE_VERSION}")
  set(KV_PRODUCT_VERSION "${kvv_PRODUCT_VERSION}")
  set(KV_RC_FILE_VERSION "${kvv_file_1},${kvv_file_2},${kvv_file_3},${kvv_file_4}")
  set(KV_RC_PRODUCT_VERSION "${kvv_product_1},${kvv_product_2},${kvv_product_3},${kvv_product_4}")
  foreach(text COMPANY_NAME FILE_DESCRIPTION INTERNAL_NAME ORIGINAL_FILENAME PRODUCT_NAME)
    set(KV_RC_${text} "${kvv_${text}}")
  endforeach()
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/resources/version.rc.in" "${output}" @ONLY)
endfunction()

# ---- either -----------------------------------------------------------------------

function(kv_add_version_record target)
  if(WIN32)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
    kv_configure_version_rc(${target} "${rc}" ${ARGN})
    target_sources(${target} PRIVATE "${rc}")
  else()
    kv_add_version_section(${target} ${ARGN})
  endif()
endfunction()
