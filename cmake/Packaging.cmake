# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts in place, and the Debian package that CPack makes of it
# (`make package`). The package's version is the project's, and CHANGELOG says what each version
# brought and when it was released.
include(GNUInstallDirs)

# CHANGELOG is in Debian's format, newest entry first: a heading "kelt-setup (VERSION) ..." and a
# closing line " -- NAME <ADDRESS>  DAY, DD MON YYYY HH:MM:SS ZONE" per entry.
set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_versions REGEX "^kelt-setup \\(")
file(STRINGS ${changelog} changelog_dates REGEX "^ -- ")
list(TRANSFORM changelog_versions REPLACE "^kelt-setup \\(([^)]+)\\).*" "\\1")
list(TRANSFORM changelog_dates REPLACE "^ -- .*>  " "")
list(GET changelog_versions 0 newest_version)
if(NOT newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG's newest entry is for ${newest_version}, the project's version is "
    "${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} on top")
endif()

# A CHANGELOG entry's date in date(1)'s FORMAT, in universal time.
function(kelt_changelog_date date format result)
  execute_process(COMMAND date --utc "--date=${date}" "+${format}"
    OUTPUT_VARIABLE converted OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CHANGELOG: '${date}' is no date such as 'Wed, 16 Dec 2026 08:00:00 +0000'")
  endif()
  set(${result} ${converted} PARENT_SCOPE)
endfunction()

# The AppStream release list, from CHANGELOG's entries.
set(release_lines "")
list(LENGTH changelog_versions entry_count)
math(EXPR last_entry "${entry_count} - 1")
foreach(entry RANGE ${last_entry})
  list(GET changelog_versions ${entry} version)
  list(GET changelog_dates ${entry} date)
  kelt_changelog_date("${date}" %F day)
  list(APPEND release_lines "    <release version=\"${version}\" date=\"${day}\"/>")
endforeach()
list(JOIN release_lines "\n" KELT_APPSTREAM_RELEASES)

# Generated pages carry the newest release's date, not the day of the build.
list(GET changelog_dates 0 newest_date)
kelt_changelog_date("${newest_date}" %s release_epoch)

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: it makes the manual pages (scripts/install-deps run installs it)")
endif()

install(TARGETS kelt-setup kelt-setup-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelt-setup-window LIBRARY DESTINATION ${KELT_WINDOW_MODULE_INSTALL_DIR})
# The compiler's version notes are of no use in an installed program.
install(CODE "
  foreach(program ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kelt-setup> ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kelt-setup-demo>
                  ${KELT_WINDOW_MODULE_INSTALL_DIR}/$<TARGET_FILE_NAME:kelt-setup-window>)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy could not remove the notes from \${program}\")
    endif()
  endforeach()")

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

# A manual page for each program, made from its own --help and --version, with the sections that
# --help does not hold from man/<program>.h2m. The programs run from the build folder's PATH, so
# that their usage line names them as a user types them.
set(compressed_files "")
foreach(program kelt-setup kelt-setup-demo)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  set(include_file ${PROJECT_SOURCE_DIR}/man/${program}.h2m)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}
      SOURCE_DATE_EPOCH=${release_epoch} LC_ALL=C.UTF-8
      ${HELP2MAN} --no-info --include=${include_file} --output=${page} ${program}
    DEPENDS ${program} ${include_file}
    COMMENT "Manual page ${program}.1"
    VERBATIM)
  list(APPEND compressed_files ${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The changelog and the licence in Debian's places, as Debian's tools expect them in a package.
set(doc_folder ${CMAKE_INSTALL_DATADIR}/doc/kelt-setup)
configure_file(${changelog} ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
list(APPEND compressed_files ${PROJECT_BINARY_DIR}/doc/changelog)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${doc_folder})
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright DESTINATION ${doc_folder})

# Compressed the same way on every build: best compression, no name or time stamp in the header.
set(compressed_outputs "")
foreach(file IN LISTS compressed_files)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nfk ${file}
    DEPENDS ${file}
    VERBATIM)
  list(APPEND compressed_outputs ${file}.gz)
endforeach()
add_custom_target(documentation ALL DEPENDS ${compressed_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelt-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KELT SETUP developers")
set(CPACK_PACKAGE_CONTACT "KELT SETUP developers <kelt-setup@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for a model aircraft's three-axis gyro")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "KELT SETUP reads and changes the settings of a three-axis stabilising gyro
for radio-controlled model aircraft, connected through a USB-serial adapter.
It finds the gyro on the machine's serial ports by itself, reads its eight
settings, writes new ones and checks from the gyro's answer that they were
taken, and saves and loads encrypted parameter files so that settings can be
shared.

kelt-setup-demo opens the same window on a built-in simulated gyro, to try
the tool without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is laid out for Tahoma, whose widths Wine's free Tahoma has; no library dependency
# tells dpkg-shlibdeps so.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
# Without it Qt runs the window through XWayland on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_STRIP_FILES ON)
include(CPack)
