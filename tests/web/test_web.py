# SPDX-License-Identifier: GPL-3.0-or-later
"""The page in headless Chromium, driven over the DevTools protocol against its simulated gyro.

One browser for the whole run. The page is served from 127.0.0.1 (a secure context); each step
clicks and types as a pilot would and waits for what the page shows, with generous deadlines.
Parameter files go both ways between the page and the desktop program, compared byte for byte;
last, with the server stopped, the page opens again from its service worker and runs the demo.

Usage: test_web.py SITE_FOLDER KELT_SETUP_PROGRAM
"""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.request

import websocket

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "scripts"))
import serve_web  # noqa: E402

DEADLINE = 30.0
# The programs' version, from the line project(KeltSetup VERSION x.y.z ...).
VERSION = re.search(r"project\(KeltSetup VERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)
# The demo gyro's settings (kDemoGyroSettings) as the state section shows them.
DEMO_STATE = ["0.8", "0.6", "0.4", "0.3", "0.3", "0.5", "0", "1"]
CONFIGURE = ["ComboBox11", "ComboBox12", "ComboBox13", "ComboBox8", "ComboBox9", "ComboBox10", "ComboBox2", "ComboBox1"]
NAMES = ["ELE GAIN", "AIL GAIN", "RUD GAIN", "ELE STICK PRIORITY", "AIL STICK PRIORITY", "RUD STICK PRIORITY",
         "PCB POSITION", "CH5 SWITCH"]
# What the stand-in adapter's gyro answers (tests/web/fake_serial.js), as the state section shows it.
FAKE_STATE = ["0.5", "0.2", "0", "0.4", "0.5", "0.6", "1", "0"]
FAKE_SERIAL = (pathlib.Path(__file__).parent / "fake_serial.js").read_text()
FAKE_USB = (pathlib.Path(__file__).parent / "fake_usb.js").read_text()
# The adapter chips' makers: FTDI, Silicon Labs, WCH (under both its ids), Prolific.
CHIP_VENDORS = {0x0403, 0x10C4, 0x1A86, 0x4348, 0x067B}
SERIAL_PORT_PROFILE = "00001101-0000-1000-8000-00805f9b34fb"
READY = "document.documentElement.dataset.ready === 'true'"
STATE = ["Edit22", "Edit23", "Edit24", "Edit15", "Edit18", "Edit21", "Edit1", "Edit4"]
# The accessibility checker, from npm (tests/web/package-lock.json, installed by scripts/install-deps
# web). The page never loads it: the test puts it in over the DevTools protocol.
AXE = pathlib.Path(__file__).parent / "node_modules" / "axe-core" / "axe.min.js"
# Its serious and critical findings, each as the rule, its help and the elements it found.
AXE_FINDINGS = """axe.run(document, {resultTypes: ["violations"]}).then((result) => result.violations
  .filter((found) => found.impact === "serious" || found.impact === "critical")
  .map((found) => `${found.id} (${found.help}): ${found.nodes.map((node) => node.target.join(" ")).join(", ")}`))"""
# Every control of the window, and the smallest box a finger hits surely in the window's
# arrangement, in CSS pixels; the narrow layout gives a finger the 44 pixels and the eye the 16
# pixels of text that a phone's guidelines ask for.
CONTROLS = "#Form3 button, #Form3 input:not([type=file])"
FINGER = 32
TOUCH_TARGET = 44
SMALLEST_TEXT = 16
# The screens the page is laid out for, each with whether it gets the narrow layout. Held sideways
# a phone is wide enough for the window but too low: the window there would show its boxes at 39
# pixels and "read" and "Exit" a screen down, so it gets the narrow layout, in which every box is a
# finger's size and a setting's configure and state values stand side by side.
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}
SCREENS = [
    ("a phone held upright", PHONE, True, True),
    ("a phone held sideways", {**PHONE, "width": 844, "height": 390}, True, True),
    ("a small phone held upright", {**PHONE, "width": 320, "height": 568, "deviceScaleFactor": 2}, True, True),
    ("a narrow window", {"width": 400, "height": 800, "deviceScaleFactor": 1, "mobile": False}, False, True),
    ("a window one pixel narrower than the window's arrangement", {"width": 719, "height": 600, "deviceScaleFactor": 1, "mobile": False}, False, True),
    ("a window as wide as the window's arrangement", {"width": 720, "height": 600, "deviceScaleFactor": 1, "mobile": False}, False, False),
    ("a tablet held upright", {"width": 768, "height": 1024, "deviceScaleFactor": 2, "mobile": True}, True, False),
    ("a tablet held sideways", {"width": 1024, "height": 768, "deviceScaleFactor": 2, "mobile": True}, True, False),
]
DESKTOP = {"width": 1366, "height": 768, "deviceScaleFactor": 1, "mobile": False}
# The fonts the page may get: Tahoma (Windows, and Wine's, whose widths are Tahoma's), Liberation
# Sans (Arial's widths), DejaVu Sans (most Linux systems) and Roboto (Android, ChromeOS), each with
# its files; a browser that has only that font shows the page in it.
FONTS = [("Tahoma", ["/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"]),
         ("Liberation Sans", None), ("DejaVu Sans", None), ("Roboto", None)]
FONT_SCREENS = [("the window's arrangement at its smallest", {"width": 720, "height": 720, "deviceScaleFactor": 1, "mobile": False}),
                ("a laptop's screen", DESKTOP), ("a phone held upright", PHONE)]
# Every text of the window: each line of it as the screen shows it, with the element that holds it
# and the button it is in, if any; every control's box; and the screen's width.
LAYOUT = """(() => {
  const rect = (r) => [r.left, r.top, r.right, r.bottom];
  const texts = [];
  const walker = document.createTreeWalker(Form3, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode());) {
    if (!node.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const holder = node.parentElement;
    for (const line of range.getClientRects())
      texts.push({holder: holder.id, button: holder.closest("button")?.id ?? null, rect: rect(line)});
  }
  const controls = [...document.querySelectorAll(%s)]
    .map((control) => ({id: control.id, rect: rect(control.getBoundingClientRect())}));
  return {texts, controls, width: innerWidth};
})()""" % json.dumps(CONTROLS)
# The longest note the page shows: a CDC-ACM adapter the system keeps from WebUSB.
LONGEST_NOTE = ("USB1: This system did not let the browser open this USB serial (CDC-ACM) adapter, so WebUSB cannot "
                "reach it. Web Serial can (untick WebUSB), as can the KELT SETUP program.")
# Long enough to wrap on any screen, with a word longer than a phone is wide.
LONG_NOTE = ("The gyro on /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 was unplugged. "
             "The search goes on: plug it in again. ") * 3


def note_fits(page, text):
    """Whether the note line shows the text whole, wrapped within the screen's width."""
    return page.evaluate(f"""(() => {{
      PortNote.textContent = {json.dumps(text)};
      const box = PortNote.getBoundingClientRect();
      return PortNote.scrollHeight <= PortNote.clientHeight && PortNote.scrollWidth <= PortNote.clientWidth
        && box.left >= 0 && box.right <= innerWidth; }})()""")


def overlap(a, b):
    """Whether two rectangles (left, top, right, bottom) share more than half a pixel each way."""
    return min(a[2], b[2]) - max(a[0], b[0]) > 0.5 and min(a[3], b[3]) - max(a[1], b[1]) > 0.5


def layout_faults(layout):
    """Where a text runs into a control or another text, out of its button, or off the screen."""
    faults = []
    texts, controls = layout["texts"], layout["controls"]
    for text in texts:
        if text["button"] is None:
            faults += [f"{text['holder']} runs into {control['id']}" for control in controls if overlap(text["rect"], control["rect"])]
        else:
            box = next(control["rect"] for control in controls if control["id"] == text["button"])
            if text["rect"][0] < box[0] - 0.5 or text["rect"][2] > box[2] + 0.5:
                faults.append(f"the text of {text['button']} runs out of it")
        if text["rect"][0] < -0.5 or text["rect"][2] > layout["width"] + 0.5:
            faults.append(f"{text['holder']} runs off the screen")
    for i, text in enumerate(texts):
        faults += [f"{text['holder']} runs into {other['holder']}" for other in texts[i + 1:]
                   if other["holder"] != text["holder"] and overlap(text["rect"], other["rect"])]
    return faults


class Failure(Exception):
    pass


class DevTools:
    """One page target of Chromium, over its WebSocket."""

    def __init__(self, url, origin):
        self.origin = origin
        self.socket = websocket.create_connection(url, timeout=DEADLINE, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def send(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise Failure(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, what, expression, seconds=DEADLINE):
        """Waits until the expression gives a true value, and returns it. An expression that throws
        (the page not loaded yet) counts as false."""
        end = time.monotonic() + seconds
        while True:
            try:
                value = self.evaluate(expression)
            except Failure:
                value = None
            if value:
                return value
            if time.monotonic() > end:
                raise Failure(f"waited {seconds:.0f} s for {what}; the page shows {self.evaluate(PAGE_STATE)}")
            time.sleep(0.05)

    def problems(self):
        """Exceptions thrown and errors logged in the page (a request its Content Security Policy
        blocked among them), and any request to another host."""
        found = []
        for event in self.events:
            method, params = event.get("method"), event.get("params", {})
            if method == "Runtime.exceptionThrown":
                found.append(json.dumps(params["exceptionDetails"])[:400])
            elif method == "Runtime.consoleAPICalled" and params["type"] == "error":
                found.append(json.dumps(params["args"])[:400])
            elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                found.append(params["entry"]["text"])
            elif method == "Network.requestWillBeSent":
                address = params["request"]["url"]
                if not address.startswith((self.origin, "blob:", "data:")):
                    found.append(f"a request to {address}")
        self.events.clear()
        return found[:3] + ([f"and {len(found) - 3} more"] if len(found) > 3 else [])


PAGE_STATE = """JSON.stringify({
  port: edit3.value, file: Edit2.value, note: PortNote.textContent,
  transfer: !Button6.disabled, box: MessageBox.open ? [MessageTitle.textContent, MessageText.textContent] : null,
  state: [%s].map((id) => document.getElementById(id).value)})""" % ",".join(json.dumps(i) for i in STATE)


def texts_of(ids):
    return "[%s].map((id) => document.getElementById(id).value)" % ",".join(json.dumps(i) for i in ids)


def texts_are(ids, expected):
    """An expression true while the controls show the expected texts."""
    return f"JSON.stringify({texts_of(ids)}) === {json.dumps(json.dumps(expected, separators=(',', ':')))}"


class PageTest:
    def __init__(self, page, url, site, downloads, program, work):
        self.page = page
        self.site = site
        self.url = url
        self.downloads = downloads
        self.program = program
        self.work = work

    def click(self, control):
        # Through the keyboard, as every control must work: focus, then Enter.
        self.page.evaluate(f"document.getElementById({json.dumps(control)}).focus()")
        for kind in ("keyDown", "keyUp"):
            self.page.send("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter",
                           windowsVirtualKeyCode=13, **({"text": "\r"} if kind == "keyDown" else {}))

    def type_into(self, control, text):
        self.page.evaluate(f"document.getElementById({json.dumps(control)}).select()")
        self.page.evaluate(f"document.getElementById({json.dumps(control)}).focus()")
        self.page.send("Input.insertText", text=text)

    def set_configure(self, texts):
        # Whole texts: a box completes what is typed, so each text is put in at once.
        self.page.evaluate("[%s].forEach((text, i) => { document.getElementById(%s[i]).value = text; })"
                           % (",".join(json.dumps(t) for t in texts), json.dumps(CONFIGURE)))

    def expect_box(self, title, text):
        shown = self.page.wait_for(f'the box "{text}"', "MessageBox.open && [MessageTitle.textContent, MessageText.textContent]")
        if shown != [title, text]:
            raise Failure(f"the box shows {shown}, not {[title, text]}")
        self.click("MessageOk")
        self.page.wait_for("the box to close", "!MessageBox.open")

    def expect_texts(self, what, ids, expected):
        self.page.wait_for(f"{what} to show {expected}", texts_are(ids, expected))

    def download(self, control):
        before = set(os.listdir(self.downloads))
        self.click(control)
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            new = [n for n in set(os.listdir(self.downloads)) - before if not n.endswith(".crdownload")]
            if new:
                # Chromium writes a download under a name of its own and renames it once whole.
                return self.downloads / new[0]
            time.sleep(0.05)
        raise Failure("no file was downloaded")

    def choose_file(self, path):
        document = self.page.send("DOM.getDocument")
        node = self.page.send("DOM.querySelector", nodeId=document["root"]["nodeId"], selector="#OpenDialog1")
        self.page.send("DOM.setFileInputFiles", nodeId=node["nodeId"], files=[str(path)])

    def desktop(self, *args):
        run = subprocess.run([self.program, *args], capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            raise Failure(f"kelt-setup {' '.join(args)}: exit {run.returncode}: {run.stderr}")
        return run.stdout

    # ---- The steps, in the order a pilot goes.

    def found(self):
        self.page.wait_for("the page to start", READY)
        self.click("TryDemo")
        self.page.wait_for("the simulated gyro to be found", "edit3.value === 'SIM' && !Button6.disabled")

    def read(self):
        self.click("Button5")
        self.expect_texts("the state section", STATE, DEMO_STATE)

    def web_app(self):
        if self.page.evaluate("document.compatMode") != "CSS1Compat":
            raise Failure("the page is laid out in quirks mode")
        manifest = self.page.send("Page.getAppManifest")
        if manifest.get("errors"):
            raise Failure(f"the manifest: {manifest['errors']}")
        parsed = json.loads(manifest["data"])
        if parsed.get("name") != "KELT SETUP" or not parsed.get("icons"):
            raise Failure(f"the manifest says {parsed}")
        for icon in parsed["icons"]:
            if not self.page.evaluate(f"fetch({json.dumps(icon['src'])}).then((r) => r.ok)"):
                raise Failure(f"the icon {icon['src']} is not there")

    def typing(self):
        # A box completes what is typed to its first choice that begins with it, in any case.
        for box, typed, shown in [("ComboBox11", "-0", "-0.9"), ("ComboBox8", "0.", "0.1"), ("ComboBox2", "1", "1"),
                                  ("ComboBox12", "7", "7")]:
            self.type_into(box, typed)
            value = self.page.evaluate(f"document.getElementById({json.dumps(box)}).value")
            if value != shown:
                raise Failure(f"typing {typed!r} into {box} gives {value!r}, not {shown!r}")

    def modify(self):
        # Each outcome of the half-second reply check, and a value the frame cannot carry.
        cases = [
            (["-0.5", "1", "0.2", "0.7", "0", "1", "1", "0"], "Modify Sucess!"),
            # The gyro keeps 0.5, which is not the text "0.50": not taken as written.
            (["0.50", "1", "0.2", "0.7", "0", "1", "1", "0"], "No Sucess!"),
        ]
        for texts, verdict in cases:
            self.set_configure(texts)
            self.click("Button2")
            self.expect_box("Information", verdict)
        self.expect_texts("the state section", STATE, ["0.5", "1", "0.2", "0.7", "0", "1", "1", "0"])
        # Values the frame cannot carry are refused, each in its own box: an empty box stays in its
        # place among the eight, and is the one refused.
        refusals = [
            (["25", "0", "0", "0", "0", "0", "0", "0"], lambda text: "ELE GAIN" in text and text.endswith(".")),
            (["0.5", "", "0.2", "0.7", "0", "1", "1", "0"], lambda text: text == "'' is not a valid floating point value."),
        ]
        for texts, expected in refusals:
            self.set_configure(texts)
            self.click("Button2")
            shown = self.page.wait_for("the refusal", "MessageBox.open && [MessageTitle.textContent, MessageText.textContent]")
            if shown[0] != "Kelt-setup" or not expected(shown[1]):
                raise Failure(f"the refusal of {texts} shows {shown}")
            self.click("MessageOk")
            self.page.wait_for("the box to close", "!MessageBox.open")

    def transfer_refused(self):
        self.click("Button6")
        self.expect_box("Error", "Data Error!")

    def save(self):
        texts = ["-1", "0.9", "0", "1", "0.1", "0.6", "1", "1"]
        self.set_configure(texts)
        saved = self.download("Button3")
        shown = json.loads(self.desktop("show", str(saved), "--json"))
        if [shown["settings"][name] for name in NAMES] != texts:
            raise Failure(f"the desktop program reads {shown['settings']} from the page's file, not {texts}")

    def load(self):
        desktop_file = self.work / "desktop.kelt"
        self.desktop("backup", str(desktop_file), "--demo")
        self.set_configure(["0"] * 8)
        self.choose_file(desktop_file)
        self.page.wait_for("the file's name", "Edit2.value === 'desktop.kelt'")
        self.expect_texts("the configure section", CONFIGURE, DEMO_STATE)
        again = self.download("Button3")
        if again.read_bytes() != desktop_file.read_bytes():
            raise Failure("the page saves the desktop program's file with other bytes")
        # A file of another kind is refused, a damaged one fails as the core says, and the transfer
        # is refused after either.
        lines = desktop_file.read_bytes().split(b"\r\n")
        for name, content, title, text in [
            ("other.kelt", b"\r\n".join([lines[1]] + lines[1:]), "Error", "Data Error!"),
            ("damaged.kelt", b"not a parameter file\r\n", "Kelt-setup", None),
            # A parameter file followed by more than any parameter file holds.
            ("long.kelt", desktop_file.read_bytes() + b"0" * 70000, "Error", "Data Error!"),
        ]:
            (self.work / name).write_bytes(content)
            self.choose_file(self.work / name)
            shown = self.page.wait_for(f"the refusal of {name}", "MessageBox.open && [MessageTitle.textContent, MessageText.textContent]")
            if shown[0] != title or (text is not None and shown[1] != text) or not shown[1]:
                raise Failure(f"{name}: the box shows {shown}")
            self.click("MessageOk")
            self.page.wait_for("the box to close", "!MessageBox.open")
            self.transfer_refused()
        self.choose_file(desktop_file)
        self.expect_texts("the configure section", CONFIGURE, DEMO_STATE)

    def transfer(self):
        self.set_configure(["0"] * 6 + self.page.evaluate(texts_of(CONFIGURE[6:])))
        self.choose_file(self.work / "desktop.kelt")
        self.expect_texts("the configure section", CONFIGURE, DEMO_STATE)
        self.click("Button6")
        self.expect_box("Information", "Modify Sucess!")
        self.expect_texts("the state section", STATE, DEMO_STATE)

    def no_respond(self):
        # Without the demo the simulated port leaves the list: the gyro is lost, and a read goes
        # unanswered.
        self.click("TryDemo")
        self.page.wait_for("the gyro to be lost", "edit3.value === '' && Button6.disabled")
        self.click("Button5")
        self.expect_box("Information", "No Respond!")

    def reopen(self):
        """Opens the page afresh, as at a pilot's next visit."""
        self.page.evaluate("window.beforeReload = true")
        self.page.send("Page.navigate", url=self.url)
        self.page.wait_for("the page to open afresh", f"{READY} && !window.beforeReload")

    def accessibility(self):
        """No serious or critical finding of the checker at start, with the gyro's settings shown,
        and with the error box open."""
        self.page.wait_for("the page to start", READY)
        checker = AXE.read_text()
        found = []

        def check(state):
            if not self.page.evaluate("typeof axe === 'object'"):
                self.page.evaluate(checker)
            found.extend(f"{state}: {finding}" for finding in self.page.evaluate(AXE_FINDINGS))

        check("at start")
        self.found()
        self.read()
        check("with the settings read")
        self.click("Button6")
        self.page.wait_for("the error box", "MessageBox.open")
        check("with the error box open")
        self.click("MessageOk")
        self.page.wait_for("the box to close", "!MessageBox.open")
        self.reopen()
        if found:
            raise Failure("; ".join(found))

    def boxes(self):
        """Every control's box as the screen shows it (the page's CSS pixels times the browser's
        zoom): its id, left, top, width and height. A box in a label is hit through the whole label."""
        return self.page.evaluate(f"""[...document.querySelectorAll({json.dumps(CONTROLS)})].map((control) => {{
          const box = (control.closest("label") ?? control).getBoundingClientRect();
          return [control.id, ...[box.left + scrollX, box.top + scrollY, box.width, box.height].map((size) => size * visualViewport.scale)]; }})""")

    def on_screen(self, metrics, touch):
        """Opens the page afresh on an emulated screen."""
        self.page.send("Emulation.setDeviceMetricsOverride", **metrics)
        self.page.send("Emulation.setTouchEmulationEnabled", enabled=touch, maxTouchPoints=5)
        self.reopen()
        if self.page.evaluate("matchMedia('(pointer: coarse)').matches") != touch:
            raise Failure(f"the screen {metrics} is not emulated {'with' if touch else 'without'} touch")

    def screens(self):
        """Each screen gets the narrow layout or the window's arrangement, as SCREENS says, with
        nothing wider than the screen and every box within the scrolling's reach."""
        self.on_screen(DESKTOP, False)
        desktop = self.boxes()
        self.window_arrangement("a laptop's screen", desktop, False)
        try:
            for screen, metrics, touch, narrow in SCREENS:
                self.on_screen(metrics, touch)
                wide = self.page.evaluate("document.documentElement.scrollWidth - innerWidth")
                if wide > 0:
                    raise Failure(f"{screen}: the page is {wide} px wider than the screen")
                # Scrolling reaches a box right of the page's start and below its top, not one left or above.
                unreachable = [control for control, left, top, _, _ in self.boxes() if left < 0 or top < 0]
                if unreachable:
                    raise Failure(f"{screen}: boxes out of the scrolling's reach: {', '.join(unreachable)}")
                if narrow:
                    self.narrow_layout(screen)
                else:
                    self.window_arrangement(screen, desktop, touch)
        finally:
            self.page.send("Emulation.clearDeviceMetricsOverride")
            self.page.send("Emulation.setTouchEmulationEnabled", enabled=False)
            self.reopen()

    def window_arrangement(self, screen, desktop, touch):
        """Each box where the desktop has it, all grown or shrunk by one factor; on a computer the
        whole window on the screen, on a touch screen every box a finger's size."""
        boxes = self.boxes()
        if not touch:
            tall = self.page.evaluate("document.documentElement.scrollHeight - innerHeight")
            if tall > 0:
                raise Failure(f"{screen}: the page is {tall} px taller than the screen")
        else:
            small = [f"{control} {width:.0f}x{height:.0f}" for control, _, _, width, height in boxes if min(width, height) < FINGER]
            if small:
                raise Failure(f"{screen}: boxes smaller than {FINGER} px: {', '.join(small)}")
        if not note_fits(self.page, LONGEST_NOTE):
            raise Failure(f"{screen}: the note is cut")
        scale = boxes[0][3] / desktop[0][3]
        origin = [boxes[0][1] - desktop[0][1] * scale, boxes[0][2] - desktop[0][2] * scale]
        for mine, theirs in zip(boxes, desktop):
            expected = [origin[0] + theirs[1] * scale, origin[1] + theirs[2] * scale, theirs[3] * scale, theirs[4] * scale]
            if any(abs(a - b) > 2 for a, b in zip(mine[1:], expected)):
                raise Failure(f"{screen}: {mine[0]} is at {mine[1:]}, not {expected} as on the desktop")

    def narrow_layout(self, screen):
        """Every control and text on the screen, controls in the window's reading order, a
        setting's configure and state boxes side by side, boxes and text of a finger's and an eye's
        size, the note wrapped and the message box whole on the screen."""
        faults = layout_faults(self.page.evaluate(LAYOUT))
        boxes = {control: (left, top, width, height) for control, left, top, width, height in self.boxes()}
        faults += [f"{control} is {width:.0f}x{height:.0f} px" for control, (_, _, width, height) in boxes.items()
                   if min(width, height) < TOUCH_TARGET]
        hidden = self.page.evaluate("""[...document.querySelectorAll("#Form3 *")]
          .filter((element) => !element.hidden && element.getClientRects().length === 0).map((element) => element.id || element.className)""")
        faults += [f"{element} is not shown" for element in hidden]
        small = self.page.evaluate(f"""[...document.querySelectorAll("#Form3 *, #MessageBox *")]
          .filter((element) => parseFloat(getComputedStyle(element).fontSize) < {SMALLEST_TEXT}).map((element) => element.id)""")
        faults += [f"{element}'s text is smaller than {SMALLEST_TEXT} px" for element in small]
        # Down the screen in the order of the page: the window's rows, then each section's boxes
        # and buttons, a box below the one before it or on its line to its right.
        order = self.page.evaluate(f"[...document.querySelectorAll({json.dumps(CONTROLS)})].map((control) => control.id)")
        for section in (order[:order.index("ComboBox11")], order[order.index("ComboBox11"):order.index("Edit22")], order[order.index("Edit22"):]):
            for before, after in zip(section, section[1:]):
                (left0, top0, width0, height0), (left1, top1, _, _) = boxes[before], boxes[after]
                if not (top1 >= top0 + height0 - 1 or (abs(top1 - top0) < height0 / 2 and left1 >= left0 + width0 - 1)):
                    faults.append(f"{after} comes before {before} on the screen")
        for configure, state in zip(CONFIGURE, STATE):
            (left0, top0, width0, height0), (left1, top1, _, height1) = boxes[configure], boxes[state]
            if abs((top0 + height0 / 2) - (top1 + height1 / 2)) > 1 or left1 < left0 + width0:
                faults.append(f"{state} is not beside {configure}")
        if not note_fits(self.page, LONG_NOTE):
            faults.append("a long note is cut")
        if faults:
            raise Failure(f"{screen}: {'; '.join(faults)}")
        self.message_box_on_screen(screen)

    def message_box_on_screen(self, screen):
        """The message box, with a long text, whole on the screen with its button a finger's size."""
        self.found()
        self.click("Button6")
        self.page.wait_for("the error box", "MessageBox.open")
        shown = self.page.evaluate(f"""(() => {{
          MessageText.textContent = {json.dumps(LONG_NOTE)};
          const box = MessageBox.getBoundingClientRect(), ok = MessageOk.getBoundingClientRect();
          return [box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
                  MessageBox.scrollHeight <= MessageBox.clientHeight, Math.min(ok.width, ok.height)]; }})()""")
        self.click("MessageOk")
        self.page.wait_for("the box to close", "!MessageBox.open")
        if not (shown[0] and shown[1]) or shown[2] < TOUCH_TARGET:
            raise Failure(f"{screen}: the message box whole on the screen, not scrolled, its button's size: {shown}")

    def fonts(self):
        """In a browser with only one of the fonts the page may get, the page is shown in it, no
        text runs into a box or another text and the longest note is whole, on the window's
        arrangement and the narrow layout."""
        faults = []
        for family, files in FONTS:
            folder = self.work / "fonts" / family
            (folder / "files").mkdir(parents=True)
            if files is None:
                listed = subprocess.run(["fc-list", "--format", "%{file}\n", f":family={family}"], capture_output=True, text=True, check=True)
                files = listed.stdout.split()
            if not files or not all(pathlib.Path(file).exists() for file in files):
                raise Failure(f"{family} is not installed (scripts/install-deps web installs it)")
            for file in files:
                (folder / "files" / pathlib.Path(file).name).symlink_to(file)
            (folder / "fonts.conf").write_text(f"<?xml version=\"1.0\"?>\n<fontconfig><dir>{folder / 'files'}</dir>"
                                               f"<cachedir>{folder / 'cache'}</cachedir></fontconfig>\n")
            chromium, endpoint = start_chromium(folder / "profile", {**os.environ, "FONTCONFIG_FILE": str(folder / "fonts.conf")})
            try:
                page = DevTools(endpoint, self.url)
                for domain in ("Runtime", "Log", "Page", "DOM", "CSS"):
                    page.send(f"{domain}.enable")
                for screen, metrics in FONT_SCREENS:
                    page.send("Emulation.setDeviceMetricsOverride", **metrics)
                    page.send("Page.navigate", url=self.url)
                    page.wait_for("the page to start", READY)
                    root = page.send("DOM.getDocument")["root"]["nodeId"]
                    for element in ("Label1", "Label11", "TryDemo"):
                        node = page.send("DOM.querySelector", nodeId=root, selector=f"#{element}")["nodeId"]
                        used = {font["familyName"] for font in page.send("CSS.getPlatformFontsForNode", nodeId=node)["fonts"]}
                        if used != {family}:
                            faults.append(f"{family}, {screen}: {element} is shown in {', '.join(sorted(used))}")
                    faults += [f"{family}, {screen}: {fault}" for fault in layout_faults(page.evaluate(LAYOUT))]
                    if not note_fits(page, LONGEST_NOTE):
                        faults.append(f"{family}, {screen}: the longest note is cut")
                faults += [f"{family}: the page reported {problem}" for problem in page.problems()]
            finally:
                stop_chromium(chromium)
        if faults:
            raise Failure("; ".join(faults))

    def open_with(self, script, check):
        """Opens the page afresh with a script run before its own, until `check` holds."""
        added = self.page.send("Page.addScriptToEvaluateOnNewDocument", source=script)["identifier"]
        try:
            self.page.send("Page.navigate", url=self.url)
            self.page.wait_for("the page to start afresh", f"{READY} && ({check})")
        finally:
            self.page.send("Page.removeScriptToEvaluateOnNewDocument", identifier=added)

    def note(self, text):
        self.page.wait_for(f'the note "{text}"', f"PortNote.textContent === {json.dumps(text)}")

    def web_serial(self):
        self.open_with(FAKE_SERIAL, "window.fakeSerial")
        self.note('No port chosen yet: plug in the gyro\'s USB adapter and press "Choose port".')
        # No beacon yet: a read writes nothing, and goes unanswered.
        self.click("Button5")
        self.expect_box("Information", "No Respond!")
        self.click("ChoosePort")
        self.page.wait_for("the gyro on the granted port", "edit3.value === 'USB1' && !Button6.disabled")
        # The known adapters by their ids, and paired Bluetooth serial modules.
        options = self.page.evaluate("fakeSerial.chooserOptions[0]")
        vendors = {f["usbVendorId"] for f in options["filters"] if "usbVendorId" in f}
        bluetooth = [f for f in options["filters"] if "bluetoothServiceClassId" in f]
        if (vendors != CHIP_VENDORS or bluetooth != [{"bluetoothServiceClassId": SERIAL_PORT_PROFILE}]
                or options.get("allowedBluetoothServiceClassIds") != [SERIAL_PORT_PROFILE]):
            raise Failure(f"the chooser was asked with {options}")
        self.click("Button5")
        self.expect_texts("the state section", STATE, FAKE_STATE)
        writes = self.page.evaluate("fakeSerial.writes")
        first_beacon = self.page.evaluate("fakeSerial.firstBeaconAt")
        if [w["bytes"] for w in writes] != [[0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB]] or writes[0]["at"] < first_beacon:
            raise Failure(f"written to the port: {writes}, the first beacon at {first_beacon}")
        # The line fails while a modify's frame is still going out: the port, still there, closes
        # all the same and opens again, and the gyro is found on it again.
        self.page.evaluate("fakeSerial.writeMs = 300")
        self.click("Button2")
        self.page.wait_for("the modify under way", "fakeSerial.writes.length === 2")
        self.page.evaluate("fakeSerial.failLine()")
        self.expect_box("Information", "No Respond!")
        self.page.wait_for("the gyro found again on the same port", "edit3.value === 'USB1' && !Button6.disabled")
        self.page.evaluate("fakeSerial.writeMs = 0")
        self.page.evaluate("fakeSerial.unplug()")
        self.note("The gyro on USB1 was unplugged. The search goes on: plug it in again.")
        self.page.wait_for("the port row to empty", "edit3.value === '' && Button6.disabled")
        self.page.evaluate("fakeSerial.inUse = true; fakeSerial.plug()")
        self.note("USB1 is in use by another program. Close that program so that USB1 can be searched.")
        # Pulled out while the port opens: the open fails, and the gyro plugged in again is found.
        self.page.evaluate("fakeSerial.inUse = false; fakeSerial.openMs = 300")
        self.page.wait_for("an open under way", "fakeSerial.opening")
        self.page.evaluate("fakeSerial.unplug()")
        self.page.wait_for("the open to end", "!fakeSerial.opening")
        self.page.evaluate("fakeSerial.plug()")
        self.page.wait_for("the gyro found again", "edit3.value === 'USB1' && !Button6.disabled")
        # The gyro's port opening for good outlasts its step: the search lets it go, says that it is
        # slow to open, naming Bluetooth only for a port that tells a Bluetooth service class, and
        # does not close it, since that open then fails.
        for bluetooth, cause in (("false", ""), ("true", " (a Bluetooth port connects first)")):
            self.page.evaluate("fakeSerial.unplug()")
            self.page.wait_for("the port row to empty", "edit3.value === '' && Button6.disabled")
            self.page.evaluate(f"fakeSerial.bluetooth = {bluetooth}; fakeSerial.openMs = 800; fakeSerial.opens = 0; "
                               "fakeSerial.plug()")
            self.page.wait_for("the open for good under way", "fakeSerial.opens === 2 && fakeSerial.opening")
            self.page.evaluate("fakeSerial.inUse = true")
            self.note(f"USB1 is slow to open{cause}: the search goes on and tries it less often.")
            self.page.wait_for("the open to fail", "!fakeSerial.opening")
            self.page.evaluate("fakeSerial.inUse = false; fakeSerial.openMs = 0")
            self.page.wait_for("the gyro found again", "edit3.value === 'USB1' && !Button6.disabled")
        # Each port closed once: not again once pulled out, nor where its open never succeeded.
        refused = self.page.evaluate("fakeSerial.refusedCloses")
        if refused:
            raise Failure(f"the port refused {refused} closes")

    def new_version(self):
        """A changed page is fetched in the background, and taken at the next start, not before."""
        self.page.wait_for("the service worker", "navigator.serviceWorker.ready.then((r) => !!r.active)")
        index = self.site / "index.html"
        index.write_text(index.read_text().replace("</html>", "<!-- the next version -->\n</html>"))
        subprocess.run(["cmake", f"-DSITE={self.site}", f"-DTEMPLATE={SOURCE / 'web/service-worker.js'}",
                        "-DRELEASE=9.9.9", "-P", str(SOURCE / "cmake/WebServiceWorker.cmake")],
                       check=True, capture_output=True)
        self.page.evaluate("window.beforeReload = true")
        self.page.send("Page.reload")
        self.page.wait_for("the page to open again", f"{READY} && !window.beforeReload")
        self.page.wait_for("the next version to wait", "navigator.serviceWorker.getRegistration().then((r) => !!r.waiting)")
        # The page shows its own version, the programs', and the one the next start takes.
        self.page.wait_for("the version line", f"Version.textContent === 'version {VERSION}, 9.9.9 at the next start'")
        if "the next version" in self.page.evaluate("document.documentElement.outerHTML"):
            raise Failure("the next version was taken while the page was open")
        # The next start: once no page of the old version is open, the next version takes over.
        # Leaving the page lets it go; when the next version has taken over is the browser's to say,
        # so the page is left and opened again until it has.
        end = time.monotonic() + DEADLINE
        while True:
            self.page.send("Page.navigate", url="about:blank")
            self.page.wait_for("the page to be left", "location.href === 'about:blank'")
            self.page.send("Page.navigate", url=self.url)
            self.page.wait_for("the page to open", READY)
            if "the next version" in self.page.evaluate("document.documentElement.outerHTML"):
                break
            if time.monotonic() > end:
                raise Failure(f"the next version was not taken within {DEADLINE:.0f} s")
        self.found()

    def web_usb(self):
        """A browser with WebUSB and no Web Serial: the USB chooser, the chip's driver in the core."""
        self.open_with(FAKE_USB, "window.fakeUsb")
        self.note('No port chosen yet: plug in the gyro\'s USB adapter and press "Choose port".')
        if not self.page.evaluate("WebUsb.checked && WebUsb.disabled && EveryPort.disabled"):
            raise Failure("without Web Serial the WebUSB box is not ticked for good")
        self.click("ChoosePort")
        self.page.wait_for("the gyro on the granted adapter", "edit3.value === 'USB1' && !Button6.disabled")
        self.note("The gyro is on USB1: a CH340 adapter, through WebUSB.")
        filters = self.page.evaluate("fakeUsb.chooserOptions[0].filters")
        vendors = {f["vendorId"] for f in filters if "vendorId" in f}
        if vendors != CHIP_VENDORS or {"classCode": 2} not in filters or any(
                "productId" not in f and "classCode" not in f for f in filters):
            raise Failure(f"the USB chooser was asked with {filters}")
        # The CH340 at 9600 8N1 with DTR and RTS up, as Linux's ch341 driver sets it.
        sent = [(c["request"], c["value"], c["index"]) for c in self.page.evaluate("fakeUsb.controls")
                if c["requestType"] == "vendor" and "data" in c]
        for expected in ((0x9A, 0x1312, 0xB282), (0x9A, 0x2518, 0xC3), (0xA4, 0xFF9F, 0)):
            if expected not in sent:
                raise Failure(f"the chip was not sent {expected}: {sent}")
        self.click("Button5")
        self.expect_texts("the state section", STATE, FAKE_STATE)
        writes = self.page.evaluate("fakeUsb.writes")
        first_beacon = self.page.evaluate("fakeUsb.firstBeaconAt")
        if [w["bytes"] for w in writes] != [[0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB]] or writes[0]["at"] < first_beacon:
            raise Failure(f"written to the adapter: {writes}, the first beacon at {first_beacon}")
        self.page.evaluate("fakeUsb.unplug()")
        self.note("The gyro on USB1 was unplugged. The search goes on: plug it in again.")
        self.page.evaluate("fakeUsb.plug()")
        self.page.wait_for("the gyro found again", "edit3.value === 'USB1' && !Button6.disabled")
        # A driver of the system holds the adapter (Windows; some phones): the note says what works.
        self.page.evaluate("fakeUsb.unplug(); fakeUsb.heldBySystem = true; fakeUsb.plug()")
        self.note("USB1: A driver of this system holds this CH340 adapter, so WebUSB cannot reach it. Web Serial "
                  "can (untick WebUSB), as can the KELT SETUP program.")

    def no_web_serial(self):
        """A browser with neither Web Serial nor WebUSB (Safari, Firefox, any browser on an iPhone)."""
        self.open_with("delete Navigator.prototype.serial; delete Navigator.prototype.usb;",
                       "!('serial' in navigator) && !('usb' in navigator)")
        self.note("No serial port is reachable from this browser, nor from any on an iPhone: use Chrome or Edge on a "
                  "computer or on Android. \"Try without a gyro\" works here.")
        if not self.page.evaluate("WebUsb.disabled && !WebUsb.checked"):
            raise Failure("the WebUSB box can be ticked in a browser without WebUSB")
        self.found()


def serve(folder):
    server = serve_web.serve(folder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_chromium(profile, environment=None):
    chromium = subprocess.Popen(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-back-forward-cache",
         "--remote-debugging-port=0", f"--user-data-dir={profile}", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    port_file = profile / "DevToolsActivePort"
    end = time.monotonic() + 120
    while not port_file.exists() or not port_file.read_text().strip():
        if time.monotonic() > end or chromium.poll() is not None:
            chromium.kill()
            raise Failure("Chromium's DevTools endpoint did not come up")
        time.sleep(0.1)
    port = port_file.read_text().split()[0]
    while True:
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        pages = [t for t in targets if t["type"] == "page"]
        if pages:
            return chromium, pages[0]["webSocketDebuggerUrl"]
        if time.monotonic() > end:
            raise Failure("Chromium opened no page")
        time.sleep(0.1)


def stop_chromium(chromium):
    chromium.terminate()
    try:
        chromium.wait(timeout=20)
    except subprocess.TimeoutExpired:
        chromium.kill()


def main():
    site, program = pathlib.Path(sys.argv[1]).resolve(), str(pathlib.Path(sys.argv[2]).resolve())
    work = pathlib.Path(tempfile.mkdtemp(prefix="kelt-web-"))
    downloads = work / "downloads"
    downloads.mkdir()
    # A copy, which the test changes to make a new version.
    site = shutil.copytree(site, work / "site")
    server = serve(site)
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    chromium, endpoint = start_chromium(work / "profile")
    passed, failed = 0, 0
    try:
        page = DevTools(endpoint, url)
        for domain in ("Runtime", "Log", "Page", "DOM", "Network"):
            page.send(f"{domain}.enable")
        page.send("Page.setDownloadBehavior", behavior="allow", downloadPath=str(downloads))
        page.send("Page.navigate", url=url)
        test = PageTest(page, url, site, downloads, program, work)

        def offline():
            page.wait_for("the service worker", "navigator.serviceWorker.ready.then((r) => !!r.active)")
            server.shutdown()
            server.server_close()
            # A mark on the old document, so that the wait below sees the new one.
            page.evaluate("window.beforeReload = true")
            page.send("Page.reload")
            page.wait_for("the page to open again from its service worker",
                          f"{READY} && !window.beforeReload && !!navigator.serviceWorker.controller")
            test.found()
            test.read()

        steps = [("accessibility", test.accessibility), ("screens", test.screens), ("fonts", test.fonts), ("found", test.found), ("web app", test.web_app), ("read", test.read), ("typing", test.typing), ("modify", test.modify),
                 ("transfer refused without a file", test.transfer_refused), ("save", test.save),
                 ("load", test.load), ("transfer", test.transfer), ("no respond", test.no_respond),
                 ("web serial", test.web_serial), ("web usb", test.web_usb), ("no web serial", test.no_web_serial), ("new version", test.new_version),
                 ("offline", offline)]
        for name, step in steps:
            started = time.monotonic()
            try:
                step()
                problems = page.problems()
                if problems:
                    raise Failure("the page reported: " + "; ".join(problems))
                passed += 1
                print(f"PASS {name} ({time.monotonic() - started:.1f} s)", flush=True)
            except Exception as failure:  # one step's failure is reported, and the rest still run
                failed += 1
                print(f"FAIL {name}: {failure}", flush=True)
                if not isinstance(failure, Failure):
                    traceback.print_exc()
    finally:
        stop_chromium(chromium)
        shutil.rmtree(work, ignore_errors=True)
    print(f"test-web: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
