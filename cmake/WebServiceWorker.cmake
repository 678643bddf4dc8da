# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the service worker into the page's folder SITE from TEMPLATE: @FILES@ becomes the list of
# every file the page is made of, @VERSION@ a digest of them all, so that any change to the page
# makes a new version that the browser takes at the next start; @RELEASE@ is RELEASE, the
# programs' version, which the page shows.
file(GLOB_RECURSE files RELATIVE "${SITE}" "${SITE}/*")
list(REMOVE_ITEM files service-worker.js)
list(SORT files)
set(digests "")
set(names "")
foreach(name IN LISTS files)
  file(SHA256 "${SITE}/${name}" digest)
  string(APPEND digests "${name} ${digest}\n")
  string(APPEND names "  \"./${name}\",\n")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING "${version}" 0 16 VERSION)
string(REGEX REPLACE ",\n$" "" FILES "  \"./\",\n${names}")
configure_file("${TEMPLATE}" "${SITE}/service-worker.js" @ONLY)
