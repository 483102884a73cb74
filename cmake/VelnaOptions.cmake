# Build options of VELNA Chat and the sources generated from them.
#
# Everything that makes this build talk to one company's chat server is fixed
# here, at configure time: the server origin, an optional extra certificate
# for it, the update signing key and the application identifier. Each value is
# checked now, so that a mistake stops the configure step with a message
# instead of producing a client that cannot connect or cannot verify updates.
#
# Sets for the including scope:
#   VELNA_GENERATED_DIR      include directory of the generated header
#   VELNA_GENERATED_SOURCES  generated sources to compile into the program
#
# Decoding and checking is done in plain CMake; no other tool is needed.

set(VELNA_RELEASE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQwMTkwQzY1OTYwNjg2NApSV1JrYUdCWnhwQUJ2WWhpNlZNOTNEcUVKUzBLRDlJWU1IUVFWMXBGV2oxeDdjN3NKZ3VsaXZyWgo=")

set(VELNA_SERVER_ORIGIN "https://chat.velna.example" CACHE STRING
  "Origin of the chat server, https://host or https://host:port")
set(VELNA_SERVER_CERT "" CACHE FILEPATH
  "PEM certificate trusted for the chat server in addition to the system store (optional)")
set(VELNA_UPDATE_PUBKEY "${VELNA_RELEASE_PUBKEY}" CACHE STRING
  "Minisign public key of the release signer: the key file's text in base64, one line")
set(VELNA_APP_IDENTIFIER "com.velna.chat" CACHE STRING
  "Reverse-domain application identifier (data folder name, single-instance key)")

# How this build is installed. "bin": a copy of its own that updates itself;
# "deb": a Debian package, whose executable only the package manager replaces.
set(VELNA_BUNDLE_TYPE "bin" CACHE STRING
  "How this build is installed: bin (self-updating copy) or deb (package manager)")
set_property(CACHE VELNA_BUNDLE_TYPE PROPERTY STRINGS bin deb)

set(VELNA_ICON_SIZES 16 24 32 48 64 128 256)

# --- Helpers -----------------------------------------------------------------

set(_VELNA_B64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
set(_VELNA_HEX_DIGITS "0123456789ABCDEF")

# Decodes canonical, padded standard base64 into a list of byte values.
# On malformed input <out_error> holds the reason and <out_bytes> is empty.
function(_velna_base64_decode text out_bytes out_error)
  set(${out_bytes} "" PARENT_SCOPE)
  string(LENGTH "${text}" len)
  math(EXPR rem "${len} % 4")
  if(len EQUAL 0 OR NOT rem EQUAL 0)
    set(${out_error} "its length (${len}) is not a positive multiple of 4" PARENT_SCOPE)
    return()
  endif()
  if(NOT text MATCHES "^[A-Za-z0-9+/]+(=|==)?$")
    set(${out_error} "it holds characters outside the standard base64 alphabet" PARENT_SCOPE)
    return()
  endif()
  set(padding_len 0)
  if(text MATCHES "==$")
    set(padding_len 2)
  elseif(text MATCHES "=$")
    set(padding_len 1)
  endif()
  math(EXPR last "${len} - ${padding_len} - 1")
  set(bytes "")
  set(acc 0)
  set(bits 0)
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    string(FIND "${_VELNA_B64_ALPHABET}" "${c}" v)
    math(EXPR acc "((${acc} << 6) | ${v}) & 0xFFFF")
    math(EXPR bits "${bits} + 6")
    if(bits GREATER_EQUAL 8)
      math(EXPR bits "${bits} - 8")
      math(EXPR byte "(${acc} >> ${bits}) & 0xFF")
      list(APPEND bytes ${byte})
    endif()
  endforeach()
  math(EXPR leftover "${acc} & ((1 << ${bits}) - 1)")
  if(NOT leftover EQUAL 0)
    set(${out_error} "its final padding bits are not zero" PARENT_SCOPE)
    return()
  endif()
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  set(${out_error} "" PARENT_SCOPE)
endfunction()

# Turns a list of byte values into text; fails unless every byte is printable
# ASCII or a line feed.
function(_velna_bytes_to_text bytes out_text out_error)
  set(text "")
  foreach(b IN LISTS bytes)
    if(b EQUAL 10)
      string(APPEND text "\n")
    elseif(b GREATER_EQUAL 32 AND b LESS_EQUAL 126)
      string(ASCII ${b} ch)
      string(APPEND text "${ch}")
    else()
      set(${out_text} "" PARENT_SCOPE)
      set(${out_error} "it decodes to bytes that are not text" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_text} "${text}" PARENT_SCOPE)
  set(${out_error} "" PARENT_SCOPE)
endfunction()

function(_velna_byte_hex byte out)
  math(EXPR hi "${byte} >> 4")
  math(EXPR lo "${byte} & 15")
  string(SUBSTRING "${_VELNA_HEX_DIGITS}" ${hi} 1 h)
  string(SUBSTRING "${_VELNA_HEX_DIGITS}" ${lo} 1 l)
  set(${out} "${h}${l}" PARENT_SCOPE)
endfunction()

# Formats a hex dump ("89504e47...") as the body of a C++ byte array.
function(_velna_hex_to_array_body hex out)
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "0x\\1," body "${hex}")
  string(REPEAT "0x[0-9a-fA-F][0-9a-fA-F]," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " body "${body}")
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# --- Server origin -------------------------------------------------------------

function(_velna_check_origin origin)
  set(prefix "VELNA_SERVER_ORIGIN \"${origin}\" is not of the form https://host[:port]")
  if(NOT origin MATCHES "^https://")
    message(FATAL_ERROR "${prefix}: it must begin with \"https://\".")
  endif()
  string(SUBSTRING "${origin}" 8 -1 authority)
  if(authority STREQUAL "" OR authority MATCHES "^:")
    message(FATAL_ERROR "${prefix}: the host is missing.")
  endif()
  if(authority MATCHES "@")
    message(FATAL_ERROR "${prefix}: user information (\"user@\") is not allowed.")
  endif()
  if(authority MATCHES "[/?#\\\\]")
    message(FATAL_ERROR "${prefix}: no path, query, fragment or trailing slash is allowed.")
  endif()
  if(authority MATCHES "^\\[([^]]*)\\](.*)$")
    set(host "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    if(NOT host MATCHES "^[0-9a-f:.]+$" OR NOT host MATCHES ":")
      message(FATAL_ERROR "${prefix}: \"[${host}]\" is not a lower-case IPv6 address.")
    endif()
  else()
    string(REGEX MATCH "^[^:]+" host "${authority}")
    string(LENGTH "${host}" host_len)
    string(SUBSTRING "${authority}" ${host_len} -1 rest)
    if(host MATCHES "[A-Z]")
      message(FATAL_ERROR "${prefix}: write the host \"${host}\" in lower case.")
    endif()
    if(NOT host MATCHES "^[a-z0-9.-]+$")
      message(FATAL_ERROR "${prefix}: the host \"${host}\" may hold only letters, digits, \".\" and \"-\".")
    endif()
    string(LENGTH "${host}" host_len)
    if(host_len GREATER 253)
      message(FATAL_ERROR "${prefix}: the host name is longer than 253 characters.")
    endif()
    if(host MATCHES "^\\.|\\.\\.|\\.$")
      message(FATAL_ERROR "${prefix}: the host \"${host}\" has an empty label.")
    endif()
    string(REPLACE "." ";" labels "${host}")
    foreach(label IN LISTS labels)
      string(LENGTH "${label}" label_len)
      if(label_len GREATER 63 OR label MATCHES "^-" OR label MATCHES "-$")
        message(FATAL_ERROR "${prefix}: \"${label}\" is not a valid host name label.")
      endif()
    endforeach()
  endif()
  if(NOT rest STREQUAL "")
    if(NOT rest MATCHES "^:([1-9][0-9]*)$")
      message(FATAL_ERROR "${prefix}: the port must be a number from 1 to 65535 without leading zeros.")
    endif()
    set(port "${CMAKE_MATCH_1}")
    string(LENGTH "${port}" port_len)
    if(port_len GREATER 5 OR port GREATER 65535)
      message(FATAL_ERROR "${prefix}: the port ${port} is above 65535.")
    endif()
  endif()
endfunction()

# --- Update key ----------------------------------------------------------------

# The key is the whole text of a minisign public-key file, base64-encoded on
# one line: the untrusted comment naming the key id, then the key line
# (base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key).
function(_velna_check_pubkey key)
  set(prefix "VELNA_UPDATE_PUBKEY is not a minisign public key in the expected form")
  string(LENGTH "${key}" key_len)
  if(NOT key_len EQUAL 152)
    message(FATAL_ERROR "${prefix}: it must be 152 base64 characters on one line, not ${key_len}.")
  endif()
  _velna_base64_decode("${key}" bytes error)
  if(error)
    message(FATAL_ERROR "${prefix}: ${error}.")
  endif()
  _velna_bytes_to_text("${bytes}" text error)
  if(error)
    message(FATAL_ERROR "${prefix}: ${error}.")
  endif()
  # minisign writes "public key <ID>" (113 bytes in all); other minisign
  # tools write "public key: <ID>" (114 bytes). Both name the same key.
  set(comment_prefix "untrusted comment: minisign public key ")
  if(NOT text MATCHES "^untrusted comment: minisign public key:? ([0-9A-F]+)\n([A-Za-z0-9+/]+)\n$")
    message(FATAL_ERROR "${prefix}: it must decode to the two lines of a minisign .pub file, "
      "\"${comment_prefix}<KEY ID>\" and the key line, each ended by a line feed.")
  endif()
  set(comment_id "${CMAKE_MATCH_1}")
  set(key_line "${CMAKE_MATCH_2}")
  string(LENGTH "${comment_id}" id_len)
  string(LENGTH "${key_line}" line_len)
  if(NOT id_len EQUAL 16 OR NOT line_len EQUAL 56)
    message(FATAL_ERROR "${prefix}: the comment must end with a 16-digit upper-case key id "
      "and the key line must be 56 characters.")
  endif()
  _velna_base64_decode("${key_line}" key_bytes error)
  list(LENGTH key_bytes key_byte_count)
  if(error OR NOT key_byte_count EQUAL 42)
    message(FATAL_ERROR "${prefix}: the key line does not decode to 42 bytes.")
  endif()
  list(GET key_bytes 0 tag0)
  list(GET key_bytes 1 tag1)
  if(NOT tag0 EQUAL 69 OR NOT tag1 EQUAL 100)
    message(FATAL_ERROR "${prefix}: the key line does not hold an Ed25519 key (tag \"Ed\").")
  endif()
  # minisign prints the key id as a little-endian 64-bit number.
  set(key_id "")
  foreach(i RANGE 9 2 -1)
    list(GET key_bytes ${i} b)
    _velna_byte_hex(${b} h)
    string(APPEND key_id "${h}")
  endforeach()
  if(NOT key_id STREQUAL comment_id)
    message(FATAL_ERROR "${prefix}: the comment names key id ${comment_id} "
      "but the key line holds key id ${key_id}.")
  endif()
endfunction()

# --- Application identifier ----------------------------------------------------

# The rules of a GApplication id, which the identifier becomes on Linux; they
# also make it a safe folder name.
function(_velna_check_identifier id)
  set(prefix "VELNA_APP_IDENTIFIER \"${id}\" is not a reverse-domain identifier")
  string(LENGTH "${id}" id_len)
  if(id_len GREATER 255)
    message(FATAL_ERROR "${prefix}: it is longer than 255 characters.")
  endif()
  if(NOT id MATCHES "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$")
    message(FATAL_ERROR "${prefix}: use at least two dot-separated elements of letters, "
      "digits, \"_\" and \"-\", none empty and none beginning with a digit (com.example.chat).")
  endif()
endfunction()

# --- Server certificate --------------------------------------------------------

# Returns only the certificate blocks of the file: a PEM bundle that also
# holds a private key must not have that key built into the program.
function(_velna_read_cert path out_pem)
  if(path STREQUAL "")
    set(${out_pem} "" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "VELNA_SERVER_CERT \"${path}\" does not exist or is not a file.")
  endif()
  file(READ "${path}" content)
  string(REGEX MATCHALL
    "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n\t ]+-----END CERTIFICATE-----"
    blocks "${content}")
  if(NOT blocks)
    message(FATAL_ERROR "VELNA_SERVER_CERT \"${path}\" holds no PEM certificate "
      "(-----BEGIN CERTIFICATE----- ... -----END CERTIFICATE-----).")
  endif()
  string(REPLACE "\r" "" blocks "${blocks}")
  list(JOIN blocks "\n" pem)
  set(${out_pem} "${pem}\n" PARENT_SCOPE)
endfunction()

# --- Icons ---------------------------------------------------------------------

# Checks that an icon file is a square RGBA PNG of the expected size, 8 bits
# per channel and not interlaced, as the icon consumers decode it.
function(_velna_check_icon path size hex)
  string(LENGTH "${hex}" hex_len)
  if(hex_len LESS 58)
    message(FATAL_ERROR "Icon ${path} is too short to be a PNG file.")
  endif()
  string(SUBSTRING "${hex}" 0 58 head)
  math(EXPR dim "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${dim}" 2 -1 dim)
  string(LENGTH "${dim}" dim_len)
  math(EXPR zeros "8 - ${dim_len}")
  string(REPEAT "0" ${zeros} pad)
  set(dim "${pad}${dim}")
  # Signature, IHDR length and type, width, height, depth 8, colour type 6,
  # compression 0, filter 0, interlace 0.
  set(expected "89504e470d0a1a0a0000000d49484452${dim}${dim}0806000000")
  string(TOLOWER "${head}" head)
  string(TOLOWER "${expected}" expected)
  if(NOT head STREQUAL expected)
    message(FATAL_ERROR "Icon ${path} is not a ${size}x${size} 8-bit RGBA non-interlaced PNG.")
  endif()
endfunction()

# --- Checks and generation -----------------------------------------------------

_velna_check_origin("${VELNA_SERVER_ORIGIN}")
_velna_check_pubkey("${VELNA_UPDATE_PUBKEY}")
_velna_check_identifier("${VELNA_APP_IDENTIFIER}")
_velna_read_cert("${VELNA_SERVER_CERT}" _velna_cert_pem)
if(NOT VELNA_BUNDLE_TYPE MATCHES "^(bin|deb)$")
  message(FATAL_ERROR "VELNA_BUNDLE_TYPE \"${VELNA_BUNDLE_TYPE}\" is neither bin nor deb")
endif()

set(VELNA_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

if(_velna_cert_pem STREQUAL "")
  set(VELNA_SERVER_CERT_PEM_BYTES "0x00")
  set(VELNA_SERVER_CERT_PEM_LENGTH 0)
else()
  string(HEX "${_velna_cert_pem}" _velna_hex)
  _velna_hex_to_array_body("${_velna_hex}" _velna_body)
  set(VELNA_SERVER_CERT_PEM_BYTES "${_velna_body}0x00")
  string(LENGTH "${_velna_cert_pem}" VELNA_SERVER_CERT_PEM_LENGTH)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELNA_SERVER_CERT}")
endif()

set(VELNA_ICON_ARRAYS "")
set(VELNA_ICON_TABLE "")
list(LENGTH VELNA_ICON_SIZES VELNA_ICON_COUNT)
foreach(_velna_size IN LISTS VELNA_ICON_SIZES)
  set(_velna_icon "${CMAKE_SOURCE_DIR}/icons/${_velna_size}x${_velna_size}.png")
  if(NOT EXISTS "${_velna_icon}")
    message(FATAL_ERROR "Icon ${_velna_icon} is missing; run icons/make_icons.py.")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velna_icon}")
  file(READ "${_velna_icon}" _velna_hex HEX)
  _velna_check_icon("${_velna_icon}" ${_velna_size} "${_velna_hex}")
  _velna_hex_to_array_body("${_velna_hex}" _velna_body)
  string(APPEND VELNA_ICON_ARRAYS
    "// icons/${_velna_size}x${_velna_size}.png\n"
    "constexpr uint8_t icon_${_velna_size}[] = {\n    ${_velna_body}\n};\n\n")
  string(APPEND VELNA_ICON_TABLE "    IconPng{${_velna_size}, icon_${_velna_size}},\n")
endforeach()

# The built-in local page, served at the application's own origin.
set(_velna_local_page "${CMAKE_SOURCE_DIR}/data/index.html")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velna_local_page}")
file(READ "${_velna_local_page}" _velna_hex HEX)
_velna_hex_to_array_body("${_velna_hex}" _velna_body)
set(VELNA_LOCAL_PAGE_BYTES "${_velna_body}0x00")
file(SIZE "${_velna_local_page}" VELNA_LOCAL_PAGE_LENGTH)

configure_file(${CMAKE_CURRENT_LIST_DIR}/velna_build_config.h.in
  ${VELNA_GENERATED_DIR}/velna_build_config.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/velna_build_config.cpp.in
  ${VELNA_GENERATED_DIR}/velna_build_config.cpp @ONLY)
set(VELNA_GENERATED_SOURCES ${VELNA_GENERATED_DIR}/velna_build_config.cpp)
