# SPDX-License-Identifier: GPL-3.0-or-later
# Native Linux release builds take Debian's standard build flags with every hardening feature, as a
# Debian package build would: the tool reads parameter files that users pass around. Sanitizer and
# fuzz builds bring their own instrumentation, and the mingw-w64 build makes static Windows
# programs, so those keep their flags as they are.
if(NOT KELT_DEBIAN_BUILD_FLAGS OR KELT_SANITIZE OR KELT_LIBFUZZER OR CMAKE_CROSSCOMPILING
   OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found: install Debian's dpkg-dev (scripts/install-deps run), "
    "or configure with -DKELT_DEBIAN_BUILD_FLAGS=OFF to build without Debian's hardening flags")
endif()

# Run in the source folder, so that the flag that keeps build paths out of the programs maps that
# folder.
function(kelt_debian_build_flags variable result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${variable}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed: ${status}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${result} ${flags} PARENT_SCOPE)
endfunction()

kelt_debian_build_flags(CPPFLAGS debian_cppflags)
kelt_debian_build_flags(CXXFLAGS debian_cxxflags)
kelt_debian_build_flags(LDFLAGS debian_ldflags)

# Debian 12's dpkg-buildflags has no stack-clash or control-flow protection yet; later releases add
# them to hardening=+all, and then they are not given twice.
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  if(NOT flag IN_LIST debian_cxxflags)
    string(MAKE_C_IDENTIFIER "KELT_COMPILER_TAKES${flag}" takes_flag)
    check_cxx_compiler_flag(${flag} ${takes_flag})
    if(${takes_flag})
      list(APPEND debian_cxxflags ${flag})
    endif()
  endif()
endforeach()

add_compile_options(${debian_cppflags} ${debian_cxxflags})
add_link_options(${debian_ldflags})
