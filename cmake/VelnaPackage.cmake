# The Debian package, made by CPack from the install rules
# (cmake/VelnaInstall.cmake): `cpack` in a build configured with
# VELNA_BUNDLE_TYPE=deb. scripts/package does the whole of it.
#
# CPack rather than dpkg-buildpackage: the package holds exactly what
# `cmake --install` writes, from the same rules the per-user install uses,
# and the build options (server, certificate, key) are given once to one
# configure step; there is no debian/ folder to keep in step with them, and
# nothing is written outside the build folder.
#
# Dependencies are computed by dpkg-shlibdeps from the libraries the
# executable links against.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VELNA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${VELNA_PACKAGE_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${VELNA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELNA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Spell checking in the pages' text fields goes through the web engine's
# Enchant (libenchant-2-2, with its hunspell provider, comes with the
# engine); these are the dictionaries of the chat's two languages. Without
# them the client simply underlines nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-fr, hunspell-en-us")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The synopsis, then the extended description (each of its lines begins
# with a space in the control file; CPack adds it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VELNA_PACKAGE_DESCRIPTION}
Le client de bureau de la messagerie de l'entreprise : une fenêtre légère,
sans cadre, sur la page de la messagerie, avec une icône de présence et de
messages non lus dans la zone de notification, une fenêtre de notification,
des fenêtres pour les tâches et les commandes, le démarrage à l'ouverture de
session et une seule instance à la fois.
.
Installé par ce paquet, le client annonce les nouvelles versions et laisse
le gestionnaire de paquets les installer.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/deb/postinst"
  "${CMAKE_SOURCE_DIR}/packaging/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
