# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in place, and the Debian package that CPack makes of it
# (`make package`). The package's version is the project's.
include(GNUInstallDirs)

# One name for the desktop entry, the icon and the AppStream component, so that software centres
# and menus tie them together.
set(KELT_APP_ID io.github.keltsetup.kelt_setup)
# The day the project's version was released: the AppStream release entry needs one. Change it
# together with the version.
set(KELT_RELEASE_DATE 2026-12-16)

install(TARGETS kelt-setup kelt-setup-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The windows name their desktop entries, so that docks and Wayland compositors show the menu's
# icon and name for them.
target_compile_definitions(kelt-setup PRIVATE KELT_DESKTOP_ENTRY="${KELT_APP_ID}")
target_compile_definitions(kelt-setup-demo PRIVATE KELT_DESKTOP_ENTRY="${KELT_APP_ID}_demo")
install(FILES
  ${PROJECT_SOURCE_DIR}/data/${KELT_APP_ID}.desktop
  ${PROJECT_SOURCE_DIR}/data/${KELT_APP_ID}_demo.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${KELT_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${PROJECT_SOURCE_DIR}/data/${KELT_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/${KELT_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/${KELT_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelt-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KELT SETUP developers")
set(CPACK_PACKAGE_CONTACT "KELT SETUP developers <kelt-setup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for a model aircraft's three-axis gyro")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "KELT SETUP reads and changes the settings of a three-axis stabilising gyro for
radio-controlled model aircraft, connected through a USB-serial adapter. It finds
the gyro on the machine's serial ports by itself, reads its eight settings, writes
new ones and checks from the gyro's answer that they were taken, and saves and
loads encrypted parameter files so that settings can be shared.

kelt-setup-demo opens the same window on a built-in simulated gyro, to try the
tool without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is laid out for Tahoma; Wine's free Tahoma has its widths.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-wine)
set(CPACK_STRIP_FILES ON)
include(CPack)
