# Run by `cmake --install`: writes the desktop entry with an Exec line that
# names the executable under the prefix being installed to, and installs it.
#
# In: VELNA_DESKTOP_ENTRY_TEMPLATE (the entry, its Exec value still
# "@VELNA_DESKTOP_EXEC@"), VELNA_DESKTOP_ENTRY_FILE (where to write the
# filled entry before it is installed), and the install step's own
# CMAKE_INSTALL_PREFIX.

set(_program "${CMAKE_INSTALL_PREFIX}/bin/velna-chat")
string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 _controls)
if(_program MATCHES "[${_controls}]")
  message(FATAL_ERROR "The install prefix \"${CMAKE_INSTALL_PREFIX}\" holds a control character, "
    "which a desktop entry cannot carry.")
endif()

# How a desktop entry quotes one Exec argument: a path with
# any character outside a plain set goes in double quotes, with '"', '`', '$'
# and '\' escaped by a backslash; '%' starts a field code, so it is doubled.
# Then the key file's own escaping of a string value doubles each backslash.
if(_program MATCHES "^[A-Za-z0-9/._+,:=@-]+$")
  set(_exec "${_program}")
else()
  string(REPLACE "\\" "\\\\" _exec "${_program}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" VELNA_DESKTOP_EXEC "${_exec}")

configure_file("${VELNA_DESKTOP_ENTRY_TEMPLATE}" "${VELNA_DESKTOP_ENTRY_FILE}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES "${VELNA_DESKTOP_ENTRY_FILE}")
