# SPDX-License-Identifier: GPL-3.0-or-later
# Builds 64-bit Windows programs with the toolchain that Qt for Windows is built with (Debian's
# mingw-w64, POSIX threads, linked statically), and runs them under Wine in a prefix of the build's own.
# The file that loaded this one, read before the include below sets it anew.
set(kelt_toolchain_parent "${CMAKE_PARENT_LIST_FILE}")
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/qt-windows/mingw-w64-x86_64.cmake)

# The same source makes the same programs. ld writes the time of the link into the PE header unless
# told not to; Windows does not need it. (CMake reads this file more than once: each flag is set,
# not appended to what a reading before left.)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
# Qt's toolchain file, which loads this one, lies in the static Qt's lib/cmake/Qt6/; that Qt is in
# the user's cache folder, whose path would come into the programs through __FILE__ in Qt's inline
# code (QTest's checks in the demo), so it is written as "qt" there.
if(kelt_toolchain_parent MATCHES "/lib/cmake/Qt6/qt\\.toolchain\\.cmake$")
  get_filename_component(kelt_qt_prefix "${kelt_toolchain_parent}/../../../.." ABSOLUTE)
  foreach(language C CXX)
    set(CMAKE_${language}_FLAGS_INIT "-ffile-prefix-map=${kelt_qt_prefix}=qt")
  endforeach()
endif()

# Wine makes the prefix on first use (scripts/test-windows makes it afresh for each run). No display
# is needed; the .NET and HTML engines, which Wine would offer to download, stay off, and so does the
# menu builder, which would write desktop entries into the home folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
  /usr/lib/wine/wine64)
