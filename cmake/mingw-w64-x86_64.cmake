# SPDX-License-Identifier: GPL-3.0-or-later
# Builds 64-bit Windows programs with the toolchain that Qt for Windows is built with (Debian's
# mingw-w64, POSIX threads, linked statically), and runs them under Wine in a prefix of the build's own.
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/qt-windows/mingw-w64-x86_64.cmake)

# Wine makes the prefix on first use (scripts/test-windows makes it afresh for each run). No display
# is needed; the .NET and HTML engines, which Wine would offer to download, stay off, and so does the
# menu builder, which would write desktop entries into the home folder.
set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/bin/env
  WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
  /usr/lib/wine/wine64)
