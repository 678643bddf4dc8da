# SPDX-License-Identifier: GPL-3.0-or-later
"""How long a pilot waits for the page's window, beside an empty page served by the same server and
measured in the same headless Chromium, in interleaved rounds; and what the page weighs.

The page's window counts as drawn at the end of the first frame after it is ready (the page's
performance mark "kelt-setup ready": its controls laid out, the core loaded and the link started);
the empty page's at the end of the first frame after its load event. Both are read off the page's
own performance timeline, from the start of its navigation. A first visit starts with the browser's
cache and the origin's storage (the service worker and its copy) cleared; a later visit follows it,
the page then coming from its service worker's copy and the empty page from the HTTP cache.

Usage: bench_web.py SITE_FOLDER
"""
import gzip
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "web"))
import test_web  # noqa: E402

ROUNDS = 10
EMPTY = "empty.html"
# Put in every document before its own scripts: marks "drawn" one frame after the window is ready.
DRAWN = """addEventListener("load", () => {
  const drawn = () => requestAnimationFrame(() => setTimeout(() => performance.mark("drawn")));
  const ready = () => location.pathname.endsWith("/%s") || performance.getEntriesByName("kelt-setup ready").length > 0;
  if (ready()) drawn();
  else new PerformanceObserver((list, observer) => { if (ready()) { observer.disconnect(); drawn(); } }).observe({ type: "mark" });
});""" % EMPTY
DRAWN_AT = "performance.getEntriesByName('drawn').length > 0 && performance.getEntriesByName('drawn')[0].startTime"
# The window's controls first on the screen, laid out by the page's HTML and style sheet alone,
# before its script has run.
PAINTED_AT = "performance.getEntriesByName('first-contentful-paint').map((paint) => paint.startTime)[0] ?? null"
GOAL_START = 2.0
GOAL_WEIGHT_KB = 300


def brotli_size(path):
    if not shutil.which("brotli"):
        return None
    return len(subprocess.run(["brotli", "-c", "-q", "11", str(path)], capture_output=True, check=True).stdout)


def weigh(folder, paths):
    """Each file's name in the folder, its size, gzip -9 and brotli (where installed)."""
    rows = []
    for path in sorted(paths):
        data = path.read_bytes()
        rows.append((str(path.relative_to(folder)), len(data), len(gzip.compress(data, 9, mtime=0)), brotli_size(path)))
    return rows


def print_weight(rows, empty_rows):
    print(f"Weight of the page's files (goal: well under {GOAL_WEIGHT_KB} kB compressed)")
    print(f"  {'file':32} {'bytes':>9} {'gzip -9':>9} {'brotli':>9}")
    for name, size, gzipped, brotli in rows + empty_rows:
        print(f"  {name:32} {size:9} {gzipped:9} {'-' if brotli is None else brotli:>9}")
    for label, chosen in (("the page", rows), ("the empty page (baseline)", empty_rows)):
        brotli = None if any(r[3] is None for r in chosen) else sum(r[3] for r in chosen)
        print(f"  total, {label}: {sum(r[1] for r in chosen) / 1000:.1f} kB, gzip -9 {sum(r[2] for r in chosen) / 1000:.1f} kB, "
              f"brotli {'not installed' if brotli is None else f'{brotli / 1000:.1f} kB'}")


def visit(page, url):
    """Navigates to the page and returns its navigation start to drawn and to its first contentful
    paint (none for the empty page), in ms."""
    page.send("Page.navigate", url="about:blank")
    page.wait_for("the blank page", "location.href === 'about:blank'")
    page.send("Page.navigate", url=url)
    drawn = page.wait_for(f"{url} to be drawn", f"location.href === {test_web.json.dumps(url)} && {DRAWN_AT}")
    if url.endswith(EMPTY):
        return drawn, None
    # The paint's entry reaches the timeline a moment after the paint itself.
    return drawn, page.wait_for(f"{url}'s first contentful paint", PAINTED_AT)


def main():
    site = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="kelt-bench-web-"))
    # The page's files and the empty page beside them, served by one server.
    served = shutil.copytree(site, work / "site")
    (served / EMPTY).write_text('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>empty</title></head>'
                                "<body></body></html>\n")
    server = test_web.serve(served)
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    chromium, endpoint = test_web.start_chromium(work / "profile")
    times = {(kind, visit_kind): [] for kind in ("page", "empty") for visit_kind in ("first", "later")}
    painted = {"first": [], "later": []}
    try:
        page = test_web.DevTools(endpoint, origin + "/")
        for domain in ("Runtime", "Page", "Network"):
            page.send(f"{domain}.enable")
        page.send("Page.addScriptToEvaluateOnNewDocument", source=DRAWN)
        print(f"KELT SETUP page benchmark: navigation start to window drawn, {ROUNDS} interleaved rounds in headless Chromium",
              flush=True)
        for _ in range(ROUNDS):
            for kind, url in (("empty", f"{origin}/{EMPTY}"), ("page", f"{origin}/")):
                page.send("Network.clearBrowserCache")
                page.send("Storage.clearDataForOrigin", origin=origin, storageTypes="all")
                for visit_kind in ("first", "later"):
                    if kind == "page" and visit_kind == "later":
                        page.wait_for("the service worker", "navigator.serviceWorker.ready.then((r) => !!r.active)")
                    drawn, first_paint = visit(page, url)
                    times[kind, visit_kind].append(drawn)
                    if kind == "page":
                        painted[visit_kind].append(first_paint)
        for visit_kind, what in (("first", "first visit, cache and storage cleared"),
                                 ("later", "later visit (page: service worker's copy; empty page: HTTP cache)")):
            empty = statistics.median(times["empty", visit_kind])
            mine = statistics.median(times["page", visit_kind])
            print(f"  {what}:")
            print(f"    {'an empty page':14}: {empty:6.1f} ms")
            print(f"    {'the page':14}: {mine:6.1f} ms ({mine / empty:.2f} x), ready to work")
            shown = statistics.median(painted[visit_kind])
            print(f"    {'':14}  {shown:6.1f} ms ({shown / empty:.2f} x), its window first on the screen")
        print(f"  (medians; x: against the empty page; goal: < {GOAL_START:g} x)")
    finally:
        test_web.stop_chromium(chromium)
        server.shutdown()
    print_weight(weigh(site, (p for p in site.rglob("*") if p.is_file())), weigh(served, [served / EMPTY]))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except test_web.Failure as failure:
        print(f"bench_web: {failure}", file=sys.stderr)
        sys.exit(1)
