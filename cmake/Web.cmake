# SPDX-License-Identifier: GPL-3.0-or-later
# The page's static files: kelt-setup.js and kelt-setup.wasm (the core with its plain C bridge,
# src/web/), the page, its script, style, manifest and service worker (web/), and the icon.
set(KELT_WEB_OUTPUT_DIR "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where make web puts the page's static files")

add_executable(kelt-setup-web src/web/WebBridge.cpp)
target_link_libraries(kelt-setup-web PRIVATE keltcore)
# No eval and no Function() (the page's Content Security Policy allows WebAssembly alone), no file
# system, a module the page's script starts itself.
target_link_options(kelt-setup-web PRIVATE
  -Os
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=KeltCore
  -sENVIRONMENT=web -sDYNAMIC_EXECUTION=0 -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1
  -sEXPORTED_FUNCTIONS=_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
)
# The core reports a refused value or a damaged file by throwing, and the bridge catches it:
# emscripten leaves catching out unless asked.
target_compile_options(kelt-setup-web PRIVATE -Os -fexceptions)
target_compile_definitions(kelt-setup-web PRIVATE KELT_VERSION="${PROJECT_VERSION}")
target_compile_options(keltcore PRIVATE -Os -fexceptions)
target_link_options(kelt-setup-web PRIVATE -fexceptions)
set_target_properties(kelt-setup-web PROPERTIES
  OUTPUT_NAME kelt-setup SUFFIX .mjs RUNTIME_OUTPUT_DIRECTORY "${KELT_WEB_OUTPUT_DIR}")

# The page's own files and the icon, and the service worker's list of every file with a version
# drawn from their contents, so that a changed file makes a new version.
set(KELT_WEB_FILES index.html kelt-setup.css page.mjs manifest.webmanifest)
# service-worker.js is a template: WebServiceWorker.cmake writes it with the list and version.
add_custom_target(kelt-setup-site ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KELT_WEB_OUTPUT_DIR}/icons"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KELT_WEB_FILES} "${KELT_WEB_OUTPUT_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_SOURCE_DIR}/data/io.github.keltsetup.kelt_setup.svg"
          "${KELT_WEB_OUTPUT_DIR}/icons/kelt-setup.svg"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${CMAKE_SOURCE_DIR}/data/icons/kelt-setup-128.png"
          "${KELT_WEB_OUTPUT_DIR}/icons/kelt-setup-128.png"
  COMMAND ${CMAKE_COMMAND} -DSITE=${KELT_WEB_OUTPUT_DIR} -DTEMPLATE=${CMAKE_SOURCE_DIR}/web/service-worker.js
          -DRELEASE=${PROJECT_VERSION}
          -P "${CMAKE_SOURCE_DIR}/cmake/WebServiceWorker.cmake"
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/web"
  VERBATIM)
add_dependencies(kelt-setup-site kelt-setup-web)
