#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves the page's static files on 127.0.0.1 (a secure context, as Web Serial needs), with the
types a browser insists on for modules, WebAssembly and the manifest whatever the system's list of
types says, and without caching, so that the service worker sees each new version.

Usage: serve_web.py FOLDER [PORT]
"""
import functools
import http.server
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".mjs": "text/javascript", ".js": "text/javascript", ".wasm": "application/wasm",
                      ".webmanifest": "application/manifest+json", ".svg": "image/svg+xml"}

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve(folder, port=0):
    """A server for the folder on 127.0.0.1 (any free port for 0); its serve_forever() serves."""
    return http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(PageHandler, directory=str(folder)))


if __name__ == "__main__":
    server = serve(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 8026)
    print(f"KELT SETUP's page: http://127.0.0.1:{server.server_address[1]}/", flush=True)
    server.serve_forever()
