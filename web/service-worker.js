// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps every file of the page, so that it opens offline once visited. Files are served from the
// kept copy; a new version (a new digest below, written at build time) is fetched whole in the
// background and taken at the next start, once no page of the old one is open.
const kVersion = "@VERSION@";
// The program's version that these files are, as the page shows it.
const kRelease = "@RELEASE@";
const kFiles = [
@FILES@
];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(kVersion).then((cache) => cache.addAll(kFiles)));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys().then((names) => Promise.all(names.filter((name) => name !== kVersion).map((name) => caches.delete(name)))),
  );
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(
    caches.open(kVersion).then((cache) =>
      cache.match(event.request, { ignoreSearch: true }).then((kept) => kept ?? fetch(event.request)),
    ),
  );
});

// A page asks a waiting new version which release it is, to say so.
self.addEventListener("message", (event) => {
  if (event.data === "release") event.source.postMessage({ release: kRelease });
});
