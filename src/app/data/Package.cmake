# The Debian package: `cmake --build <dir> --target package` makes
# zelvik_<version>_<arch>.deb in <dir>. Included from the top level, where
# CPack must be set up.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-port RS-232 serial tester")
set(CPACK_PACKAGE_DESCRIPTION
    "Zelvik watches and exercises two serial ports side by side: a hex and\n"
    "character dump with millisecond time stamps, port log files, a transmit\n"
    "box with a cyclic sender, and RTS/DTR/CTS/DSR handling. It works with\n"
    "real serial devices, pseudo-terminals and a built-in virtual null-modem\n"
    "cable.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# The Maintainer field: DEBFULLNAME/DEBEMAIL when cpack runs, else this
# (Maintainer.cmake; docs/packaging.md).
set(CPACK_PACKAGE_CONTACT "${ZELVIK_MAINTAINER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackMaintainer.cmake.in CPackMaintainer.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackMaintainer.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ZELVIK_HOMEPAGE})
# The libraries come from what the program links; the fonts are the ones the
# window asks for (docs/window.md), which nothing links; the toolkit's
# Polish texts keep its dialogs (the save dialog) Polish.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-liberation2, qt6-translations-l10n")
include(CPack)
