# What `cmake --install` puts under its prefix, and the facts of the release
# that the installed metadata repeats.
#
#   bin/velna-chat
#   share/applications/<identifier>.desktop
#   share/icons/hicolor/<N>x<N>/apps/<identifier>.png   (16 to 512)
#   share/icons/hicolor/scalable/apps/<identifier>.svg
#   share/metainfo/<identifier>.metainfo.xml
#   share/man/man1/velna-chat.1.gz
#   share/doc/velna-chat/{copyright,changelog.gz}       (the Debian package only)
#
# Every file that names the application is named after the identifier, so
# that builds with different identifiers can be installed side by side.
#
# The release history is packaging/deb/changelog: its newest entry must be
# this project's version, and its dates are the release dates that the
# metainfo and the man page show.

# The names (VELNA_PRODUCT_NAME, VELNA_PACKAGE_*) are set at the top of the
# build, as the Windows resources use them too.

# The sizes the icon theme gets: those built into the program, and 512 for
# the software centres.
set(VELNA_INSTALLED_ICON_SIZES ${VELNA_ICON_SIZES} 512)

# --- The release history --------------------------------------------------------

set(_velna_changelog "${CMAKE_SOURCE_DIR}/packaging/deb/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velna_changelog}")
file(STRINGS "${_velna_changelog}" _velna_changelog_lines)

set(_velna_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(VELNA_RELEASES_XML "")
set(VELNA_RELEASE_DATE "")
set(VELNA_PACKAGE_MAINTAINER "")
set(_velna_entry_version "")
foreach(_velna_line IN LISTS _velna_changelog_lines)
  if(_velna_line MATCHES "^${VELNA_PACKAGE_NAME} \\(([^)]+)\\) ")
    set(_velna_entry_version "${CMAKE_MATCH_1}")
    if(NOT DEFINED _velna_newest_version)
      set(_velna_newest_version "${_velna_entry_version}")
    endif()
  elseif(_velna_line MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    if(_velna_entry_version STREQUAL "")
      message(FATAL_ERROR "${_velna_changelog}: a trailer line comes before any entry.")
    endif()
    set(_velna_day "${CMAKE_MATCH_2}")
    set(_velna_year "${CMAKE_MATCH_4}")
    list(FIND _velna_months "${CMAKE_MATCH_3}" _velna_month)
    if(_velna_month LESS 0)
      message(FATAL_ERROR "${_velna_changelog}: \"${CMAKE_MATCH_3}\" is not a month.")
    endif()
    if(VELNA_PACKAGE_MAINTAINER STREQUAL "")
      set(VELNA_PACKAGE_MAINTAINER "${CMAKE_MATCH_1}")
    endif()
    math(EXPR _velna_month "${_velna_month} + 1")
    if(_velna_month LESS 10)
      set(_velna_month "0${_velna_month}")
    endif()
    if(_velna_day LESS 10)
      set(_velna_day "0${_velna_day}")
    endif()
    set(_velna_date "${_velna_year}-${_velna_month}-${_velna_day}")
    if(VELNA_RELEASE_DATE STREQUAL "")
      set(VELNA_RELEASE_DATE "${_velna_date}")
    endif()
    # AppStream lists releases newest first, as the changelog does.
    string(APPEND VELNA_RELEASES_XML
      "    <release version=\"${_velna_entry_version}\" date=\"${_velna_date}\"/>\n")
    set(_velna_entry_version "")
  endif()
endforeach()
if(NOT _velna_newest_version STREQUAL PROJECT_VERSION OR VELNA_RELEASE_DATE STREQUAL "")
  message(FATAL_ERROR "${_velna_changelog} must begin with a complete entry for version "
    "${PROJECT_VERSION} (it begins with \"${_velna_newest_version}\"): write the release's entry.")
endif()
string(STRIP "${VELNA_RELEASES_XML}" VELNA_RELEASES_XML)

# --- The screenshot -------------------------------------------------------------

# Software centres fetch screenshots from an address, not from the package.
# The chat server serves this one beside its pages' assets (demo/server.py
# does, from demo/pages/assets/); the metainfo gives its size, read here.
set(_velna_screenshot "${CMAKE_SOURCE_DIR}/demo/pages/assets/velna-chat-screenshot.png")
set(VELNA_SCREENSHOT_URL "${VELNA_SERVER_ORIGIN}/assets/velna-chat-screenshot.png")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velna_screenshot}")
file(READ "${_velna_screenshot}" _velna_head LIMIT 24 HEX)
string(REPEAT "[0-9a-f]" 8 _velna_word)
if(NOT _velna_head MATCHES "^89504e470d0a1a0a0000000d49484452(${_velna_word})(${_velna_word})$")
  message(FATAL_ERROR "${_velna_screenshot} is not a PNG file.")
endif()
math(EXPR VELNA_SCREENSHOT_WIDTH "0x${CMAKE_MATCH_1}")
math(EXPR VELNA_SCREENSHOT_HEIGHT "0x${CMAKE_MATCH_2}")

# --- Generated files ------------------------------------------------------------

set(_velna_install_dir "${CMAKE_BINARY_DIR}/install-files")

# The desktop entry's Exec line names the executable under the prefix that
# is installed to, which `cmake --install --prefix` or a package's staging
# may choose after this configure step; so the placeholder stays for the
# install step to fill (cmake/velna_install_desktop_entry.cmake).
set(VELNA_DESKTOP_EXEC "@VELNA_DESKTOP_EXEC@")
configure_file(${CMAKE_SOURCE_DIR}/data/velna-chat.desktop.in
  ${_velna_install_dir}/desktop-entry.in @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/velna-chat.metainfo.xml.in
  ${_velna_install_dir}/${VELNA_APP_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/data/velna-chat.1.in
  ${_velna_install_dir}/velna-chat.1 @ONLY)

# Compressed as Debian wants them, without the name or the time in the
# header, so that two builds give the same bytes.
set(_velna_gzipped "")
foreach(_velna_plain
    "${_velna_install_dir}/velna-chat.1"
    "${_velna_changelog}")
  get_filename_component(_velna_name "${_velna_plain}" NAME)
  set(_velna_gz "${_velna_install_dir}/${_velna_name}.gz")
  add_custom_command(OUTPUT "${_velna_gz}"
    COMMAND gzip -9nc "${_velna_plain}" > "${_velna_gz}"
    DEPENDS "${_velna_plain}"
    VERBATIM)
  list(APPEND _velna_gzipped "${_velna_gz}")
endforeach()
add_custom_target(velna_install_files ALL DEPENDS ${_velna_gzipped})

# --- Install rules --------------------------------------------------------------

install(TARGETS velna-chat RUNTIME DESTINATION bin)

install(CODE "
  set(VELNA_DESKTOP_ENTRY_TEMPLATE \"${_velna_install_dir}/desktop-entry.in\")
  set(VELNA_DESKTOP_ENTRY_FILE \"${_velna_install_dir}/${VELNA_APP_IDENTIFIER}.desktop\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/velna_install_desktop_entry.cmake\")
")

foreach(_velna_size IN LISTS VELNA_INSTALLED_ICON_SIZES)
  set(_velna_icon "${CMAKE_SOURCE_DIR}/icons/${_velna_size}x${_velna_size}.png")
  if(NOT EXISTS "${_velna_icon}")
    message(FATAL_ERROR "Icon ${_velna_icon} is missing; run icons/make_icons.py.")
  endif()
  file(READ "${_velna_icon}" _velna_hex LIMIT 29 HEX)
  _velna_check_icon("${_velna_icon}" ${_velna_size} "${_velna_hex}")
  install(FILES "${_velna_icon}"
    DESTINATION share/icons/hicolor/${_velna_size}x${_velna_size}/apps
    RENAME ${VELNA_APP_IDENTIFIER}.png)
endforeach()
install(FILES "${CMAKE_SOURCE_DIR}/icons/scalable.svg"
  DESTINATION share/icons/hicolor/scalable/apps
  RENAME ${VELNA_APP_IDENTIFIER}.svg)

install(FILES "${_velna_install_dir}/${VELNA_APP_IDENTIFIER}.metainfo.xml" DESTINATION share/metainfo)
install(FILES "${_velna_install_dir}/velna-chat.1.gz" DESTINATION share/man/man1)

if(VELNA_BUNDLE_TYPE STREQUAL "deb")
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/deb/copyright" "${_velna_install_dir}/changelog.gz"
    DESTINATION share/doc/${VELNA_PACKAGE_NAME})
endif()
