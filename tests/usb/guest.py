#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The scenario runner inside the USB test machine (make test-usb).

It runs as the machine's first process, in the host's file system (read-only, with a writable layer
in memory), and drives the real kelt-setup and the window probe (tests/wine/window_probe) against the kernel's
ftdi_sio driver, whose adapter QEMU emulates, or the page in headless Chromium through Web Serial
on the same driver; and both on adapter chips emulated inside the machine (chips.py), the page
there through WebUSB too. The host's side of the adapter is a simulated gyro
(or, when asked, a silent device that only counts what it receives). The results folder, shared
with the host, carries the setup, the runner's plug and unplug requests and the host's replies,
and the results, rewritten after each scenario.
"""

import fcntl
import grp
import json
import os
import pathlib
import pwd
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

# The page's test drives Chromium over the DevTools protocol; its client serves here too.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "web"))
import test_web  # noqa: E402

RESULTS = os.environ["KELT_RESULTS"]
SEARCH_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
NODE = "/dev/ttyUSB0"
LOCK = "/run/lock/LCK..ttyUSB0"
READ_FRAME = "AA 01 00 00 00 00 00 00 00 AB"
# How often a waiting loop looks again: short against the tool's 700 ms scan period.
LOOK_AGAIN = 0.02
# Generous bounds for what normally takes a few seconds under full emulation.
FOUND_WITHIN = 30
NOTE_WITHIN = 15
NODE_WITHIN = 20
SEARCH_WITHOUT_BYTES = 30
REPLUG_CYCLES = 10

NOTE_NO_PORT = "No serial port found. Plug in the gyro's USB adapter."
NOTE_IN_USE_UNNAMED = "ttyUSB0 is in use by another program. Close that program so that ttyUSB0 can be searched."
NOTE_UNPLUGGED = "The gyro on ttyUSB0 was unplugged"
NOTE_NO_PERMISSION = "No permission to open ttyUSB0"


def note_in_use_by(name, pid):
    return f"ttyUSB0 is in use by {name} (process {pid}). Close it so that ttyUSB0 can be searched."


def note_join_group(group):
    return f"No permission to open ttyUSB0. Run: sudo usermod -aG {group} $USER, then log in again."


class Failure(Exception):
    """A scenario saw something other than what it waited for."""


def say(text):
    print(f"kelt-usb guest: {text}", flush=True)


def wait_until(condition, seconds):
    """The condition's first true value, or None once the seconds have passed."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(LOOK_AGAIN)


def write_atomically(path, text):
    temporary = path + ".new"
    with open(temporary, "w") as file:
        file.write(text)
    os.rename(temporary, path)


class Host:
    """Requests to the host through the results folder: plug, unplug, and what the host's end of
    the adapter has received."""

    def __init__(self):
        self.count = 0

    def ask(self, request, seconds=60):
        self.count += 1
        write_atomically(os.path.join(RESULTS, f"request-{self.count}"), request)
        reply_path = os.path.join(RESULTS, f"reply-{self.count}")
        if not wait_until(lambda: os.path.exists(reply_path), seconds):
            raise Failure(f"the host did not answer '{request}' within {seconds} s")
        with open(reply_path) as file:
            reply = json.load(file)
        os.remove(reply_path)
        if "error" in reply:
            raise Failure(f"the host could not do '{request}': {reply['error']}")
        return reply


class Users:
    """The machine's users for the tools: root, two users in the group dialout, and one outside it."""

    def __init__(self):
        for name, groups in (("pilot", ["dialout"]), ("other", ["dialout"]), ("outsider", [])):
            command = ["useradd", "--no-create-home", "--shell", "/bin/sh"]
            if groups:
                command += ["--groups", ",".join(groups)]
            subprocess.run(command + [name], check=True)

    @staticmethod
    def environment(user):
        account = pwd.getpwnam(user)
        home = f"/tmp/home-{user}"
        runtime = f"/tmp/runtime-{user}"
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700, exist_ok=True)
            os.chown(folder, account.pw_uid, account.pw_gid)
        return {
            "PATH": SEARCH_PATH,
            "HOME": home,
            "USER": user,
            "LOGNAME": user,
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "offscreen",
        }

    @staticmethod
    def in_group(user, gid):
        account = pwd.getpwnam(user)
        return gid in os.getgrouplist(user, account.pw_gid)

    def start(self, argv, user, **options):
        account = pwd.getpwnam(user)
        identity = {}
        if account.pw_uid != 0:
            identity = {"user": account.pw_uid, "group": account.pw_gid,
                        "extra_groups": os.getgrouplist(user, account.pw_gid)}
        return subprocess.Popen(argv, env=self.environment(user), cwd="/tmp", **identity, **options)


class Event:
    def __init__(self, time_seen, kind, text):
        self.time = time_seen
        self.kind = kind
        self.text = text

    def __str__(self):
        return f"{self.time:.3f} {self.kind} {self.text}".rstrip()


class Probe:
    """A running window probe and the lines it printed, as events, each at the time it came."""

    def __init__(self, machine, user):
        self.user = user
        self.process = machine.users.start([machine.probe], user, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT, text=True, bufsize=1)
        machine.started.append(self.process)
        self.pid = self.process.pid
        self.events = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            kind, _, text = line.rstrip("\n").partition(" ")
            event = Event(time.monotonic(), kind, text)
            with self.changed:
                self.events.append(event)
                self.changed.notify_all()
        with self.changed:
            self.events.append(Event(time.monotonic(), "ended", str(self.process.wait())))
            self.changed.notify_all()

    def mark(self):
        """Where the events that come next begin, for wait_for(after=...)."""
        with self.changed:
            return len(self.events)

    def seen(self, kind, match=lambda text: True, after=0, before=None):
        with self.changed:
            for event in self.events[after:before]:
                if event.kind == kind and match(event.text):
                    return event
        return None

    def wait_for(self, kind, match=lambda text: True, after=0, seconds=FOUND_WITHIN):
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for event in self.events[after:]:
                    if event.kind == kind and match(event.text):
                        return event
                left = deadline - time.monotonic()
                if left <= 0 or (self.events and self.events[-1].kind == "ended"):
                    return None
                self.changed.wait(left)

    def expect(self, kind, match, what, after=0, seconds=FOUND_WITHIN):
        event = self.wait_for(kind, match, after, seconds)
        if event is None:
            raise Failure(f"{what} did not come within {seconds} s")
        return event

    def click(self, button):
        if self.process.poll() is not None:
            raise Failure(f"the window probe ended ({self.process.returncode}) before \"{button}\" could be clicked")
        self.process.stdin.write(button + "\n")
        self.process.stdin.flush()

    def quit(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()

    def transcript(self):
        with self.changed:
            return [f"window probe (as {self.user}, process {self.pid}): {event}" for event in self.events]


def open_files(pid):
    return sorted(os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd"))


def holds_node(pid):
    try:
        return NODE in open_files(pid)
    except OSError:
        return False


def lock_text():
    try:
        with open(LOCK) as file:
            return file.read()
    except OSError:
        return None


class Machine:
    """What the scenarios share: the host link, the users, the programs, the adapter's state."""

    def __init__(self, setup):
        self.setup = setup
        self.host = Host()
        self.users = Users()
        self.kelt_setup = os.path.join(setup["build"], "kelt-setup")
        self.probe = os.path.join(setup["build"], "tests", "wine", "window_probe")
        self.with_udevd = setup["udevd"]
        # Only root may open a node that devtmpfs made; with udevd the group dialout may.
        self.tool_user = "pilot" if self.with_udevd else "root"
        self.plugged = "gyro"
        # Cleared once the emulated chips take the USB host's port names over from QEMU's adapter.
        self.qemu_adapter_wanted = True
        self.started = []
        # Chromium, for the boot that runs the page on the emulated chips (started by its first scenario).
        self.browser = None

    def unplug(self):
        self.host.ask("unplug")
        self.plugged = None
        if not wait_until(lambda: not os.path.exists(NODE), NODE_WITHIN):
            raise Failure(f"{NODE} was still there {NODE_WITHIN} s after the adapter was unplugged")

    def plug(self, device="gyro"):
        """Plugs the adapter in, with the simulated gyro or the silent device at its far end, and
        returns when its device node appeared (on the monotonic clock)."""
        self.host.ask(f"plug {device}")
        self.plugged = device
        appeared = wait_until(lambda: os.path.exists(NODE) and time.monotonic(), NODE_WITHIN)
        if not appeared:
            raise Failure(f"{NODE} did not appear within {NODE_WITHIN} s of plugging the adapter in")
        if self.with_udevd:
            subprocess.run(["udevadm", "settle", "--timeout=30"], check=False)
        return appeared

    def received(self, device):
        return self.host.ask(f"received {device}")

    def start_kelt_setup(self, user):
        process = self.users.start([self.kelt_setup], user, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        self.started.append(process)
        return process

    def wait_connected(self, process):
        """Waits until a kelt-setup process has found the gyro: it holds the port and has opened
        it a second time (the search listens on the port and opens it anew once the gyro was heard,
        and each opening writes a new lock file)."""
        first_lock = None

        def connected():
            nonlocal first_lock
            if process.poll() is not None:
                raise Failure(f"kelt-setup (process {process.pid}) ended with {process.returncode}: "
                              f"{process.stdout.read()}")
            try:
                lock = os.stat(LOCK).st_ino
            except OSError:
                return False
            if not holds_node(process.pid) or (lock_text() or "").split("\n")[0] != str(process.pid):
                return False
            if first_lock is None:
                first_lock = lock
            return lock != first_lock

        if not wait_until(connected, FOUND_WITHIN):
            raise Failure(f"kelt-setup (process {process.pid}) did not find the gyro within {FOUND_WITHIN} s "
                          f"(lock file: {lock_text()!r}, holds {NODE}: {holds_node(process.pid)})")

    def tidy_up(self):
        """Leaves the machine as a scenario expects to find it: no tool running, no lock file, the
        gyro plugged in as ttyUSB0 with the node as the system made it."""
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.started.clear()
        for lock in pathlib.Path("/run/lock").glob("LCK..*"):
            lock.unlink()
        if not self.qemu_adapter_wanted:
            return
        if self.plugged != "gyro" or not os.path.exists(NODE) or os.path.exists("/dev/ttyUSB1"):
            if self.plugged:
                self.unplug()
            self.plug("gyro")
        elif not self.with_udevd:
            os.chown(NODE, 0, 0)
            os.chmod(NODE, 0o600)


class Record:
    """What one scenario saw: lines to show when it fails, and figures to print."""

    def __init__(self):
        self.seen = []
        self.figures = {}
        self.probes = []

    def probe(self, machine, user):
        probe = Probe(machine, user)
        self.probes.append(probe)
        return probe

    def check(self, condition, failure):
        if not condition:
            raise Failure(failure)


SCENARIOS = []


def scenario(number, title):
    def register(function):
        SCENARIOS.append((number, title, function))
        return function
    return register


@scenario(1, "found and read")
def found_and_read(machine, record):
    probe = record.probe(machine, machine.tool_user)
    found = probe.expect("found", lambda port: True, "the gyro found")
    record.check(found.text == "ttyUSB0", f"found on '{found.text}' instead of ttyUSB0")
    commands_before = len(machine.received("gyro")["commands"])
    mark = probe.mark()
    probe.click("read")
    state = probe.expect("state", lambda text: True, "the STATE section filled after \"read\"", mark, 10)
    record.check(state.text == machine.setup["state_shown"],
                 f"\"read\" showed '{state.text}' instead of the gyro's '{machine.setup['state_shown']}'")
    commands = machine.received("gyro")["commands"][commands_before:]
    record.seen.append(f"the gyro received: {commands}")
    record.check(commands == [READ_FRAME], f"the gyro received {commands} instead of one read frame")


@scenario(2, f"unplugged and plugged in again {REPLUG_CYCLES} times, found again each time")
def replug_cycles(machine, record):
    probe = record.probe(machine, machine.tool_user)
    probe.expect("found", lambda port: port == "ttyUSB0", "the gyro found on ttyUSB0")
    files_before = open_files(probe.pid)
    found_again = []
    record.figures["found again (s)"] = found_again
    record.figures["cycles passed"] = 0
    without_note = []
    for cycle in range(1, REPLUG_CYCLES + 1):
        unplugged = probe.mark()
        machine.unplug()
        probe.expect("searching", lambda text: True, f"cycle {cycle}: the search after the unplug", unplugged)
        plugged = probe.mark()
        node_appeared = machine.plug("gyro")
        found = probe.expect("found", lambda text: True, f"cycle {cycle}: the gyro found again", plugged)
        if found.text != "ttyUSB0":
            raise Failure(f"cycle {cycle}: found again on '{found.text}' instead of ttyUSB0 (is the unplugged "
                          f"port still held?)")
        found_again.append(round(found.time - node_appeared, 3))
        # The note is cleared once the gyro is found, so it must have come in between.
        if not probe.seen("note", lambda text: text.startswith(NOTE_UNPLUGGED), unplugged, probe.mark()):
            without_note.append(cycle)
        record.figures["cycles passed"] = cycle
    files_after = open_files(probe.pid)
    record.figures["open files after the first find, after the last"] = f"{len(files_before)}, {len(files_after)}"
    problems = []
    if without_note:
        problems.append(f"no note starting '{NOTE_UNPLUGGED}' after the unplug in cycles {without_note}")
    if len(files_after) != len(files_before):
        problems.append(f"{len(files_before)} open files after the first find, {len(files_after)} after the last: "
                        f"{files_before} and then {files_after}")
    if problems:
        raise Failure("; ".join(problems))


@scenario(3, f"a device that is not a gyro gets nothing ({SEARCH_WITHOUT_BYTES} s of searching, read, modify)")
def not_a_gyro(machine, record):
    machine.unplug()
    machine.plug("mute")
    bytes_before = machine.received("mute")["bytes"]
    probe = record.probe(machine, machine.tool_user)
    probe.expect("port", lambda port: port == "ttyUSB0", "the search on ttyUSB0")
    # The search runs for the whole window: nothing may be found, so the wait must run out.
    found = probe.wait_for("found", seconds=SEARCH_WITHOUT_BYTES)
    record.check(found is None, f"something was taken for the gyro on '{found and found.text}'")
    for button in ("read", "modify"):
        mark = probe.mark()
        probe.click(button)
        probe.expect("message", lambda text: text == "[Information] No Respond!",
                     f"\"No Respond!\" after \"{button}\"", mark, 10)
    received = machine.received("mute")["bytes"] - bytes_before
    record.seen.append(f"the device received {received} bytes")
    record.check(received == 0, f"the device that is not a gyro received {received} bytes")


@scenario(4, "a user outside the device node's group gets the permission note")
def no_permission(machine, record):
    node = os.stat(NODE)
    group = grp.getgrgid(node.st_gid).gr_name
    user = next(name for name in ("outsider", "pilot") if not machine.users.in_group(name, node.st_gid))
    group_may_open = node.st_mode & 0o060 == 0o060
    record.seen.append(f"{NODE}: group {group}, mode {oct(node.st_mode & 0o777)}; the tool runs as {user}")
    probe = record.probe(machine, user)
    if group_may_open:
        expected = note_join_group(group)
        note = probe.expect("note", lambda text: text == expected, f"the note '{expected}'", seconds=NOTE_WITHIN)
    else:
        note = probe.expect("note", lambda text: text.startswith(NOTE_NO_PERMISSION) and "udev" in text,
                            f"a note starting '{NOTE_NO_PERMISSION}' that names a udev rule", seconds=NOTE_WITHIN)
    record.check(not probe.seen("found"), "the gyro was found all the same")
    record.seen.append(f"note: {note.text}")


@scenario(5, "a port held by another program is named in the note, and its holder stays connected")
def in_use(machine, record):
    # A second kelt-setup, run by root (who passes another program's exclusive mode), is told who
    # holds the port.
    holder = machine.start_kelt_setup(machine.tool_user)
    machine.wait_connected(holder)
    second = record.probe(machine, "root")
    expected = note_in_use_by("kelt-setup", holder.pid)
    second.expect("note", lambda text: text == expected, f"the note '{expected}'", seconds=NOTE_WITHIN)
    record.check(not second.seen("found"), "the second instance found the gyro")
    record.check(holds_node(holder.pid) and holder.poll() is None, "the first kelt-setup lost its port")
    second.quit()
    holder.kill()
    holder.wait()
    if os.path.exists(LOCK):
        os.remove(LOCK)

    # The first instance, looked at through the window: still connected, and the gyro hears one read.
    first = record.probe(machine, machine.tool_user)
    first.expect("found", lambda port: port == "ttyUSB0", "the first instance finding the gyro")
    second = record.probe(machine, "root")
    second.expect("note", lambda text: text.startswith("ttyUSB0 is in use by"), "the \"in use\" note",
                  seconds=NOTE_WITHIN)
    commands_before = len(machine.received("gyro")["commands"])
    mark = first.mark()
    first.click("read")
    first.expect("state", lambda text: text == machine.setup["state_shown"],
                 "the first instance's STATE section filled after \"read\"", mark, 10)
    commands = machine.received("gyro")["commands"][commands_before:]
    record.check(commands == [READ_FRAME], f"the gyro received {commands} instead of one read frame")
    record.check(not second.seen("found"), "the second instance found the gyro")
    record.check(not first.seen("searching", after=mark), "the first instance lost the gyro")
    second.quit()
    first.quit()

    # A holder that leaves no lock file, only the port's exclusive mode, can be told only as "in use".
    holder_fd = os.open(NODE, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        fcntl.ioctl(holder_fd, termios.TIOCEXCL)
        for user in dict.fromkeys(("root", machine.tool_user)):
            probe = record.probe(machine, user)
            probe.expect("note", lambda text: text == NOTE_IN_USE_UNNAMED,
                         f"the note '{NOTE_IN_USE_UNNAMED}' (as {user})", seconds=NOTE_WITHIN)
            record.check(not probe.seen("found"), f"the gyro was found (as {user}) on a port another program holds")
            probe.quit()
    finally:
        os.close(holder_fd)


@scenario(6, "kelt-setup ended by SIGTERM leaves no stale lock: another user's start finds the gyro")
def ended_by_sigterm(machine, record):
    if not machine.with_udevd:
        # As a udev rule would, so that two users may open the node.
        os.chown(NODE, 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(NODE, 0o660)
    first = machine.start_kelt_setup("pilot")
    machine.wait_connected(first)
    first.send_signal(signal.SIGTERM)
    try:
        first.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise Failure("kelt-setup did not end within 15 s of SIGTERM")
    record.seen.append(f"kelt-setup ended with {first.returncode} after SIGTERM; it printed: {first.stdout.read()!r}")
    left_behind = lock_text()
    probe = record.probe(machine, "other")
    found = probe.wait_for("found", lambda port: port == "ttyUSB0")
    record.check(left_behind is None, f"SIGTERM left the lock file {LOCK} behind: {left_behind!r}")
    record.check(found is not None, f"another user's start did not find the gyro within {FOUND_WITHIN} s")


@scenario(7, "no serial port at all gives the \"No serial port found\" note, and the search goes on")
def no_serial_port(machine, record):
    machine.unplug()
    probe = record.probe(machine, machine.tool_user)
    probe.expect("note", lambda text: text == NOTE_NO_PORT, f"the note '{NOTE_NO_PORT}'", seconds=NOTE_WITHIN)
    mark = probe.mark()
    machine.plug("gyro")
    probe.expect("found", lambda port: port == "ttyUSB0", "the gyro found once plugged in", mark)


# The page's figures under full emulation: 20 to 60 s to Chromium's DevTools endpoint and 1 to 2
# minutes to a loaded page; the bounds leave room for a slower machine. The steps after that wait as
# long as the page's own test does.
PAGE_LOADED_WITHIN = 300
PAGE_FOUND_WITHIN = 120
PAGE_NOT_A_GYRO_SECONDS = 20
PAGE_MODIFIED = ["-0.5", "1", "0.2", "0.7", "0", "1", "1", "0"]
PAGE_FOUND = "edit3.value.startsWith('USB') && !Button6.disabled"
PAGE_BOX = "MessageBox.open && [MessageTitle.textContent, MessageText.textContent]"
PAGE_PRESSES = 5
POLICY = "/etc/chromium/policies/managed/kelt-usb.json"
FTDI_VENDOR = 0x0403
# Put into the page before its script: what each read of a stream hands the page and what each
# write gives away, with its time, to tell an answer that came late from one that never reached
# the page.
SERIAL_LOG = """(() => {
  const log = [];
  window.keltSerialLog = log;
  const read = ReadableStreamDefaultReader.prototype.read;
  ReadableStreamDefaultReader.prototype.read = async function () {
    const result = await read.call(this);
    if (result.value instanceof Uint8Array) log.push({ at: performance.now(), read: Array.from(result.value) });
    return result;
  };
  const write = WritableStreamDefaultWriter.prototype.write;
  WritableStreamDefaultWriter.prototype.write = function (chunk) {
    log.push({ at: performance.now(), write: Array.from(chunk) });
    return write.call(this, chunk);
  };
  // The presses and the boxes, on the same clock: the page's half-second runs from the press.
  document.addEventListener("click", (event) => log.push({ at: performance.now(), press: event.target.id }), true);
  const showModal = HTMLDialogElement.prototype.showModal;
  HTMLDialogElement.prototype.showModal = function () {
    log.push({ at: performance.now(), box: document.getElementById("MessageText")?.textContent ?? "" });
    return showModal.call(this);
  };
  // And what became of the ports: each port object numbered, its opens and closes, the browser's
  // connect and disconnect events, and each new list of granted ports.
  if (!("serial" in navigator)) return;
  const ports = window.keltPortLog = [];
  const numbers = new WeakMap();
  let count = 0;
  const number = (port) => {
    if (!numbers.has(port)) numbers.set(port, ++count);
    return numbers.get(port);
  };
  const told = (text) => ports.push(`${Math.round(performance.now())} ms ${text}`);
  for (const name of ["open", "close"]) {
    const call = SerialPort.prototype[name];
    SerialPort.prototype[name] = async function (...args) {
      told(`port ${number(this)}: ${name}`);
      try {
        const result = await call.apply(this, args);
        told(`port ${number(this)}: ${name} done`);
        return result;
      } catch (failure) {
        told(`port ${number(this)}: ${name} failed: ${failure.name} ${failure.message}`);
        throw failure;
      }
    };
  }
  const getPorts = Serial.prototype.getPorts;
  let listed = "";
  Serial.prototype.getPorts = async function () {
    const granted = await getPorts.call(this);
    const text = granted.map(number).join(" ");
    if (text !== listed) told(`granted ports: [${text}]`);
    listed = text;
    return granted;
  };
  for (const kind of ["connect", "disconnect"])
    navigator.serial.addEventListener(kind, (event) => told(`${kind}: port ${number(event.target)}`));
})();"""
# The serial log from a second before the last write on (what the line was gathering then counts
# for how it cuts what follows), and the press that made that write, each entry's time taken from
# that write's.
SERIAL_AROUND_WRITE = """(() => {
  const log = window.keltSerialLog ?? [];
  const last = log.findLastIndex((entry) => entry.write);
  if (last < 0) return [];
  const wrote = log[last].at;
  const pressed = log.findLastIndex((entry, i) => i < last && entry.press);
  return log.filter((entry, i) => i >= last || i === pressed || entry.at > wrote - 1000)
    .map((entry) => ({ ...entry, at: entry.at - wrote }));
})()"""
# When the last button was pressed, on the page's clock.
LAST_PRESS = "(window.keltSerialLog ?? []).findLast((entry) => entry.press)?.at ?? null"
# How the gyro's port is read once found: 20 bytes at most a chunk, a chunk ended by 50 ms of
# silence; and the half-second the page gives the gyro to answer, from the press (a busy machine may
# write the command a good part of it later). The margin allows for the few ms between the page's
# clock reading in its script and the log's.
GYRO_READ_SIZE = 20
SILENCE_MS = 50
REPLY_CHECK_MS = 500
CLOCK_MARGIN_MS = 50


def serial_lines(entries):
    def hex_text(data):
        return " ".join(f"{byte:02x}" for byte in data)
    def text(entry):
        if "write" in entry:
            return f"wrote {hex_text(entry['write'])}"
        if "read" in entry:
            return f"read {len(entry['read'])}: {hex_text(entry['read'])}"
        if "press" in entry:
            return f"pressed {entry['press']}"
        return f"box: {entry['box']}"
    return [f"{entry['at']:.0f} ms {text(entry)}" for entry in entries]


def chunks_cut(entries):
    """The chunks the line cut from what the reads handed over, each with the time it ended."""
    chunks, gathering, last = [], [], None
    for entry in entries:
        if "read" not in entry:
            continue
        if gathering and entry["at"] - last >= SILENCE_MS:
            chunks.append((last + SILENCE_MS, gathering))
            gathering = []
        for byte in entry["read"]:
            gathering.append(byte)
            if len(gathering) == GYRO_READ_SIZE:
                chunks.append((entry["at"], gathering))
                gathering = []
        last = entry["at"]
    if gathering:
        chunks.append((last + SILENCE_MS, gathering))
    return chunks


def state_frame_chunk_at(entries):
    """When, after the write, the line handed the page a chunk with a whole state frame in it; None
    when the answer never came whole in one chunk (it came split across two, or not at all)."""
    for ended, chunk in chunks_cut(entries):
        start = next((i for i in range(len(chunk) - 1) if chunk[i:i + 2] == [0xBB, 0x03]), None)
        if ended > 0 and start is not None and len(chunk) - start >= 10:
            return ended
    return None


def press_to_chunk(entries):
    """From the press that made the last write to the chunk with the state frame in it, in ms; the
    write stands for the press where the log has none. None when no chunk held the whole frame."""
    chunk_at = state_frame_chunk_at(entries)
    if chunk_at is None:
        return None
    pressed = next((entry["at"] for entry in reversed(entries) if "press" in entry and entry["at"] <= 0), 0)
    return chunk_at - pressed


def why_no_respond(entries):
    """What kept the gyro's answer from the page within its half-second, as the serial log shows it;
    None when the answer reached the page whole in time, and the page had no reason to say "No
    Respond!"."""
    waited = press_to_chunk(entries)
    if waited is None:
        return "the answer came split across two chunks, or not at all"
    if waited > REPLY_CHECK_MS - CLOCK_MARGIN_MS:
        return f"the answer's chunk reached the page {waited:.0f} ms after the press"
    return None


def page_note_unplugged(port):
    return f"The gyro on {port} was unplugged. The search goes on: plug it in again."


def page_value(page, expression):
    """The expression's value in the page; one that throws (no page yet) counts as None."""
    try:
        return page.evaluate(expression)
    except test_web.Failure:
        return None


def load_page(page, url):
    """Opens the page, again where the navigation ended on an error page (the browser's network
    service restarts once at its first start)."""
    deadline = time.monotonic() + PAGE_LOADED_WITHIN
    page.send("Page.navigate", url=url)
    while not page_value(page, test_web.READY):
        if time.monotonic() > deadline:
            raise Failure(f"the page did not load within {PAGE_LOADED_WITHIN} s; it shows "
                          f"{page_value(page, 'location.href')}")
        if (page_value(page, "location.href") or "").startswith("chrome-error:"):
            page.send("Page.navigate", url=url)
        time.sleep(LOOK_AGAIN)


def grant_serial_ports(origin):
    """The managed policy that grants the origin the FTDI adapters without a chooser, written in the
    machine's own layer over the host's root."""
    if os.getpid() != 1:
        raise Failure("the browser policy is written only as the test machine's first process")
    os.makedirs(os.path.dirname(POLICY), exist_ok=True)
    policy = {"SerialAllowUsbDevicesForUrls": [{"devices": [{"vendor_id": FTDI_VENDOR}], "urls": [origin]}]}
    write_atomically(POLICY, json.dumps(policy))


@scenario(8, "the page in Chromium through Web Serial: found, read, modify, unplugged, a device that is not "
             "a gyro, plugged in again")
def page_in_chromium(machine, record):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    server = test_web.serve(machine.setup["site"])
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    grant_serial_ports(origin)
    profile = pathlib.Path(tempfile.mkdtemp(prefix="kelt-chromium-"))
    os.environ["HOME"] = str(profile)
    figures = record.figures
    started = time.monotonic()

    def since_start(name):
        figures[f"{name} (s from Chromium's start)"] = round(time.monotonic() - started, 1)

    def timed(name, step):
        step_started = time.monotonic()
        step()
        figures[f"{name} (s)"] = round(time.monotonic() - step_started, 1)

    chromium = page = None
    try:
        chromium, endpoint = test_web.start_chromium(profile)
        since_start("DevTools endpoint")
        page = test_web.DevTools(endpoint, origin + "/")
        # A call into the page waits for its loading under emulation.
        page.socket.settimeout(PAGE_LOADED_WITHIN)
        for domain in ("Runtime", "Log", "Page", "Network"):
            page.send(f"{domain}.enable")
        page.send("Page.addScriptToEvaluateOnNewDocument", source=SERIAL_LOG)
        load_page(page, origin + "/")
        since_start("page loaded")
        pilot = test_web.PageTest(page, origin + "/", site=None, downloads=None, program=None, work=None)

        # Granted by the policy, the adapter is in the list at once: the page finds the gyro by itself.
        port = page.wait_for("the gyro found on the granted port", f"({PAGE_FOUND}) && edit3.value",
                             PAGE_FOUND_WITHIN)
        since_start("gyro found")
        record.seen.append(f"the page found the gyro on {port}")

        # The page gives the gyro half a second to answer, as the desktop window does, and loses a
        # state frame that the line cuts across two chunks. Under full emulation the browser now and
        # then hands an answer over late, or in one piece with half a second of beacons before it,
        # and the page says "No Respond!": where the serial log shows that, the press is counted and
        # made again. A "No Respond!" with the answer whole and in time in the log fails the test.
        late = []
        figures["\"No Respond!\" under emulation, and why"] = late
        answered = []
        figures["write to the state frame's chunk in the page (ms)"] = answered
        pressed = []

        def close_late_box():
            if page.evaluate(PAGE_BOX) == ["Information", "No Respond!"]:
                late.append(f"{pressed[-1]}: its box came after the step had ended")
                pilot.click("MessageOk")
                page.wait_for("the box to close", "!MessageBox.open")

        def serial_log_seen(button):
            entries = page_value(page, SERIAL_AROUND_WRITE) or []
            record.seen.append(f"the page's serial streams around the last write of {button}:")
            record.seen.extend("  " + line for line in serial_lines(entries))
            return entries

        def exchange(button, expected_state, expected_command, box=None):
            before = len(machine.received("gyro")["commands"])
            state_shown = test_web.texts_are(test_web.STATE, expected_state)
            for attempt in range(1, PAGE_PRESSES + 1):
                close_late_box()
                pressed.append(button)
                pilot.click(button)
                commands = wait_until(lambda: machine.received("gyro")["commands"][before:][attempt - 1:],
                                      FOUND_WITHIN)
                record.seen.append(f"the gyro received after {button}: {commands}")
                record.check(commands and commands[0].startswith(expected_command),
                             f"the gyro received {commands} within {FOUND_WITHIN} s of {button}, not a frame "
                             f"starting {expected_command}")
                # A read that is answered shows no box; a modify always ends in one.
                shown = page.wait_for(f"the state section or a box after {button}",
                                      f"{PAGE_BOX} || {'false' if box else state_shown}")
                entries = serial_log_seen(button)
                chunk_at = state_frame_chunk_at(entries)
                answered.append(None if chunk_at is None else round(chunk_at))
                if shown == ["Information", "No Respond!"]:
                    reason = why_no_respond(entries)
                    if not reason:
                        raise Failure(f"the page said \"No Respond!\" after {button} although the gyro's answer "
                                      f"reached it whole {press_to_chunk(entries):.0f} ms after the press")
                    if attempt < PAGE_PRESSES:
                        late.append(f"{button}: {reason}")
                        pilot.click("MessageOk")
                        page.wait_for("the box to close", "!MessageBox.open")
                        continue
                if box:
                    pilot.click("MessageOk")
                    record.check(shown == ["Information", box], f"the box shows {shown}, not \"{box}\"")
                break
            pilot.expect_texts("the state section", test_web.STATE, expected_state)
            commands = machine.received("gyro")["commands"][before:]
            record.check(len(commands) == attempt, f"the gyro received {commands} after {attempt} presses of {button}")

        timed("read", lambda: exchange("Button5", machine.setup["state_shown"].split(), READ_FRAME))

        def modify():
            pilot.set_configure(PAGE_MODIFIED)
            exchange("Button2", PAGE_MODIFIED, "AA 02", "Modify Sucess!")
        timed("modify", modify)

        def unplugged():
            machine.unplug()
            pilot.note(page_note_unplugged(port))
            page.wait_for("the port row to empty", "edit3.value === '' && Button6.disabled")
        timed("unplug told", unplugged)

        # A device that sends no beacon gets nothing, however long the page searches it and
        # whatever is pressed.
        machine.plug("mute")
        bytes_before = machine.received("mute")["bytes"]
        page.wait_for("the search on the device that is not a gyro", "edit3.value.startsWith('USB')")
        searched = time.monotonic()
        close_late_box()
        pilot.click("Button5")
        pilot.expect_box("Information", "No Respond!")
        while time.monotonic() - searched < PAGE_NOT_A_GYRO_SECONDS:
            record.check(not page.evaluate(PAGE_FOUND), "the device that is not a gyro was taken for the gyro")
            time.sleep(LOOK_AGAIN)
        received = machine.received("mute")["bytes"] - bytes_before
        record.seen.append(f"the device that is not a gyro received {received} bytes")
        record.check(received == 0, f"the device that is not a gyro received {received} bytes")
        machine.unplug()

        # Plugged in again: the browser's connect event brings the port back, and it opens anew.
        node_appeared = machine.plug("gyro")
        found_again = page.wait_for("the gyro found again", f"({PAGE_FOUND}) && edit3.value", PAGE_FOUND_WITHIN)
        figures["plugged in again to found (s)"] = round(time.monotonic() - node_appeared, 1)
        record.check(found_again == port, f"the gyro plugged in again was found on {found_again}, not on {port}")

        # The port opened anew carries a modify both ways: the gyro's settings back as they were.
        def modify_back():
            pilot.set_configure(machine.setup["state_shown"].split())
            exchange("Button2", machine.setup["state_shown"].split(), "AA 02", "Modify Sucess!")
        timed("modify after plugging in again", modify_back)
        problems = page.problems()
        record.check(not problems, "the page reported: " + "; ".join(problems))
        # A port the page failed to close (a stream still locked), or opened while it was open, would
        # refuse every later open.
        refused = [line for line in page.evaluate("window.keltPortLog")
                   if "close failed: TypeError" in line or "open failed: InvalidStateError" in line]
        record.check(not refused, "the browser refused the page: " + "; ".join(refused))
    except test_web.Failure as failure:
        if page is None:
            raise Failure(str(failure)) from failure
        record.seen.append("what became of the ports (the last 40 events):")
        record.seen.extend("  " + line for line in (page_value(page, "window.keltPortLog") or [])[-40:])
        record.seen.append("the page's last 10 reads and writes (ms from the page's start):")
        record.seen.extend("  " + line for line in serial_lines(page_value(page, "window.keltSerialLog.slice(-10)") or []))
        raise Failure(str(failure)) from failure
    finally:
        server.shutdown()
        server.server_close()
        if chromium is not None:
            chromium.terminate()
            try:
                chromium.wait(timeout=30)
            except subprocess.TimeoutExpired:
                chromium.kill()
                chromium.wait()


# Every adapter chip on its own kernel driver: tests/usb/chips.py presents each chip to this
# machine's own USB host through dummy_hcd, its far end a gyro-sim in this machine. The modules come
# from the kernel tree that the machine boots (the host's, shared over 9p), loaded only in this boot.
GADGET_MODULES = ("dummy_hcd", "libcomposite", "usb_f_fs", "usb_f_acm", "ch341", "cp210x", "pl2303", "cdc_acm")
# chip: its port's name, and the kernel driver bound to its interface
ADAPTER_CHIPS = {"ch340": ("ttyUSB0", "ch341"), "cp2102": ("ttyUSB0", "cp210x"), "pl2303": ("ttyUSB0", "pl2303"),
                 "ft232r": ("ttyUSB0", "ftdi_sio"), "cdc-acm": ("ttyACM0", "cdc_acm")}
CHATTERING = ["--no-beacon", "--silent", "--noise"]
# The first open after a plug: the kernel's driver starts reading and the chip hands over what it
# holds while the open itself still runs, with the new tty cooked and echoing; no call can follow
# the open before that echo, so at most the chip's receive buffer and one packet more that arrives
# during the open (for CDC-ACM, two packets) may go back then. Every later open must send nothing.
FIRST_OPEN_ECHO_AT_MOST = {"ch340": 32 + 32, "cp2102": 576 + 64, "pl2303": 256 + 64, "ft232r": 256 + 64,
                           "cdc-acm": 64 + 64}
NOT_A_GYRO_SECONDS = 8
ROUND_TRIPS = 10
ANSWER_WITHIN = 5
STATE_FRAME_START = b"\xbb\x03"
STATE_FRAME_SIZE = 10
COMMAND_STARTS = ("aa01", "aa02")


class Adapter:
    """An emulated chip (tests/usb/chips.py) with a gyro-sim at its far end, and its port."""

    def __init__(self, machine, chip, far_end_options):
        from host import FarEnd
        self.chip = chip
        self.node_name, self.driver = ADAPTER_CHIPS[chip]
        self.node = "/dev/" + self.node_name
        socket_path = f"/tmp/{chip}-far-end.sock"
        self.far_end = FarEnd(os.path.join(machine.setup["build"], "gyro-sim"), socket_path, far_end_options)
        self.process = subprocess.Popen([sys.executable, str(pathlib.Path(__file__).with_name("chips.py")), chip,
                                         socket_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ask_reply()

    def ask_reply(self, command=None):
        if command:
            self.process.stdin.write(command + "\n")
            self.process.stdin.flush()
        answered, _, _ = select.select([self.process.stdout], [], [], NODE_WITHIN)
        line = self.process.stdout.readline() if answered else ""
        if not line:
            raise Failure(f"the emulated {self.chip} did not answer '{command}' within {NODE_WITHIN} s "
                          f"(its exit status: {self.process.poll()})")
        reply = json.loads(line)
        if "error" in reply:
            raise Failure(f"the emulated {self.chip} could not do '{command}': {reply['error']}")
        return reply

    def plug(self):
        """Binds the gadget; returns when it was bound, once the driver's port has appeared."""
        plugged = time.monotonic()
        self.ask_reply("plug")
        if not wait_until(lambda: os.path.exists(self.node), NODE_WITHIN):
            raise Failure(f"{self.node} did not appear within {NODE_WITHIN} s of plugging the {self.chip} in")
        return plugged

    def unplug(self):
        self.ask_reply("unplug")
        if not wait_until(lambda: not os.path.exists(self.node), NODE_WITHIN):
            raise Failure(f"{self.node} was still there {NODE_WITHIN} s after the {self.chip} was unplugged")

    def state(self):
        return self.ask_reply("state")

    def bound_driver(self):
        device = os.path.realpath(f"/sys/class/tty/{self.node_name}/device")
        interface = device if os.path.basename(device) != self.node_name else os.path.dirname(device)
        return os.path.basename(os.path.realpath(os.path.join(interface, "driver")))

    def close(self):
        if self.process.poll() is None:
            try:
                self.ask_reply("quit")
            finally:
                self.process.wait()
        self.far_end.stop()


def take_usb_host_over(machine):
    """The emulated chips take the USB host's port names over from QEMU's adapter, once."""
    if machine.qemu_adapter_wanted:
        load_gadget_modules(machine)
        machine.qemu_adapter_wanted = False
        machine.unplug()


def load_gadget_modules(machine):
    tree, release = machine.setup["modules"]
    for module in GADGET_MODULES:
        subprocess.run(["modprobe", "-d", tree, "-S", release, module], check=True)
    if not os.path.isdir("/sys/kernel/config/usb_gadget"):
        subprocess.run(["mount", "-t", "configfs", "none", "/sys/kernel/config"], check=True)


class ToolRun:
    """One kelt-setup command as root, its standard error's lines each with the time it came."""

    def __init__(self, machine, arguments):
        self.process = machine.users.start([machine.kelt_setup] + arguments, "root", stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        machine.started.append(self.process)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.changed:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.changed.notify_all()

    def wait_line(self, start, seconds):
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for at, line in self.lines:
                    if line.startswith(start):
                        return at, line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None and not self.reader.is_alive():
                    return None
                self.changed.wait(min(left, 0.5))

    def finish(self, seconds=60):
        try:
            self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure(f"kelt-setup did not end within {seconds} s")
        self.reader.join(5)
        return self.process.returncode, self.process.stdout.read()

    def told(self):
        return [line for _, line in self.lines]


def settings_printed(output):
    return [line.rsplit(" ", 1)[-1] for line in output.splitlines() if line.strip()]


def sent_hex(state, mark=0):
    """The bytes the host sent the chip since the mark, in hex."""
    return "".join(entry["data"] for entry in state["received"][mark:])


def sent_since(state, mark):
    """What the host sent the chip since the mark: the bytes before the first command (in hex), and
    the line settings the chip had when that command came (None when no command came)."""
    stream = sent_hex(state, mark)
    starts = [index for index in (stream.find(start) for start in COMMAND_STARTS) if index >= 0 and index % 2 == 0]
    first = min(starts, default=len(stream))
    offset = 0
    for entry in state["received"][mark:]:
        offset += len(entry["data"])
        if offset > first:
            return stream[:first], entry["line"]
    return stream[:first], None


def line_faults(line):
    """How the line settings a chip was given differ from the gyro's line, with DTR and RTS up."""
    faults = []
    if abs(line["baud"] - 9600) > 9600 * 0.005:
        faults.append(f"{line['baud']} baud")
    wanted = {"data_bits": 8, "parity": "none", "stop_bits": 1, "flow": "none", "dtr": True, "rts": True}
    faults += [f"{name} {line[name]}" for name, value in wanted.items() if line[name] != value]
    return faults


def host_line_faults(node):
    """The same, as the host's side of a port held open shows it (for CDC-ACM, whose function keeps
    its line settings from the gadget side)."""
    fd = os.open(node, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        iflag, _, cflag, _, ispeed, ospeed, _ = termios.tcgetattr(fd)
        lines = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCMGET, struct.pack("i", 0)))[0]
    finally:
        os.close(fd)
    return line_faults({"baud": 9600 if ispeed == ospeed == termios.B9600 else ospeed,
                        "data_bits": {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE],
                        "parity": "none" if not cflag & termios.PARENB else "set",
                        "stop_bits": 2 if cflag & termios.CSTOPB else 1,
                        "flow": "rts-cts" if cflag & termios.CRTSCTS else "xon-xoff" if iflag & (termios.IXON | termios.IXOFF)
                        else "none",
                        "dtr": bool(lines & termios.TIOCM_DTR), "rts": bool(lines & termios.TIOCM_RTS)})


def round_trips(node, count):
    """How long the port took to open (the driver's control requests to the chip), and a read frame
    written on it, raw at 9600 baud, to the gyro's whole answer, each in ms."""
    started = time.monotonic()
    fd = os.open(node, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    opened = (time.monotonic() - started) * 1000
    try:
        attributes = termios.tcgetattr(fd)
        attributes[0] = attributes[1] = attributes[3] = 0
        attributes[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attributes[4] = attributes[5] = termios.B9600
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        times = []
        for _ in range(count):
            termios.tcflush(fd, termios.TCIFLUSH)
            written = time.monotonic()
            os.write(fd, bytes.fromhex(READ_FRAME))
            seen = b""
            while True:
                if time.monotonic() - written > ANSWER_WITHIN:
                    raise Failure(f"no answer to a read frame on {node} within {ANSWER_WITHIN} s: {seen.hex()}")
                select.select([fd], [], [], 0.05)
                try:
                    seen += os.read(fd, 256)
                except BlockingIOError:
                    continue
                start = seen.find(STATE_FRAME_START)
                if start >= 0 and len(seen) - start >= STATE_FRAME_SIZE:
                    times.append((time.monotonic() - written) * 1000)
                    break
        return opened, times
    finally:
        os.close(fd)


def median_and_worst(times):
    ordered = sorted(times)
    return f"{ordered[len(ordered) // 2]:.1f}, {ordered[-1]:.1f}"


def found_and_read_timed(machine, record, plug, node_name):
    """kelt-setup read started before the plug: the time from the plug to the gyro found, and the
    settings it printed."""
    tool = ToolRun(machine, ["read", "--timeout", str(FOUND_WITHIN)])
    plugged = plug()
    found = tool.wait_line("Found the gyro on ", FOUND_WITHIN)
    status, output = tool.finish()
    record.seen.append(f"kelt-setup read: exit {status}; printed {output!r}; told {tool.told()}")
    record.check(found is not None, f"kelt-setup read did not find the gyro within {FOUND_WITHIN} s of the plug")
    record.check(found[1].endswith(node_name), f"the gyro found as '{found[1]}', not on {node_name}")
    record.check(status == 0 and settings_printed(output) == machine.setup["state_shown"].split(),
                 f"kelt-setup read ended with {status} and printed {output!r}")
    return round(found[0] - plugged, 2)


@scenario(9, "QEMU's FTDI adapter, measured as the chips are: plugged in to the gyro found, a read frame to "
             "its answer")
def qemu_adapter_figures(machine, record):
    machine.unplug()
    record.figures["plug to gyro found (s)"] = found_and_read_timed(machine, record, lambda: machine.plug("gyro"),
                                                                   "ttyUSB0")
    opened, times = round_trips(NODE, ROUND_TRIPS)
    record.figures["open of the port (ms)"] = round(opened)
    record.figures["read frame to answer, median and worst (ms)"] = median_and_worst(times)
    say(f"QEMU's FTDI: {record.figures}")


def chip_scenario(number, chip):
    node_name, driver = ADAPTER_CHIPS[chip]

    @scenario(number, f"{chip} on {driver}: found and read, modify, unplugged and plugged in again, the line "
                      "it was given, a device that is not a gyro gets no byte, a clean end")
    def on_its_driver(machine, record):
        take_usb_host_over(machine)
        figures = record.figures
        before_command = figures["bytes before the first command (read, set, the window's search)"] = []
        first_open_echo = FIRST_OPEN_ECHO_AT_MOST[chip]
        adapter = Adapter(machine, chip, ["--payload", machine.setup["gyro_payload"]])
        try:
            mark = len(adapter.state()["received"])
            figures["plug to gyro found (s)"] = found_and_read_timed(machine, record, adapter.plug, node_name)
            record.check(adapter.bound_driver() == driver,
                         f"{adapter.node} is on the driver {adapter.bound_driver()}, not {driver}")
            commands = adapter.far_end.received()["commands"]
            record.check(commands == [READ_FRAME], f"the gyro received {commands} instead of one read frame")
            faults = check_sent(adapter, mark, before_command, record, first_open_echo)

            # Modify: the gyro hears the read that the command starts with, then the modify.
            mark = len(adapter.state()["received"])
            tool = ToolRun(machine, ["set", "ele-gain=-0.5", "--port", node_name])
            status, output = tool.finish()
            record.seen.append(f"kelt-setup set: exit {status}; printed {output!r}; told {tool.told()}")
            record.check(status == 0, f"kelt-setup set ended with {status}")
            commands = adapter.far_end.received()["commands"][1:]
            record.check(len(commands) == 2 and commands[0] == READ_FRAME and commands[1].startswith("AA 02"),
                         f"the gyro received {commands} from set instead of a read and a modify frame")
            faults += check_sent(adapter, mark, before_command, record)

            # Unplugged and plugged in again under the window: found again on the same name, and
            # not one file more held open.
            mark = len(adapter.state()["received"])
            probe = record.probe(machine, "root")
            probe.expect("found", lambda port: port == node_name, f"the window finding the gyro on {node_name}")
            # The line as the window's search left it, holding the port.
            line = adapter.state()["line"]
            line_wrong = line_faults(line) if line else host_line_faults(adapter.node)
            record.check(not line_wrong, f"with the window connected, the {chip}'s line was {line}: {line_wrong}")
            files_before = open_files(probe.pid)
            unplugged = probe.mark()
            adapter.unplug()
            probe.expect("searching", lambda text: True, "the search after the unplug", unplugged)
            plugged_again = probe.mark()
            plugged = adapter.plug()
            found = probe.expect("found", lambda text: True, "the gyro found again", plugged_again)
            figures["plugged in again to found by the window (s)"] = round(found.time - plugged, 2)
            record.check(found.text == node_name, f"found again on '{found.text}', not on {node_name}")
            files_after = open_files(probe.pid)
            record.check(len(files_after) == len(files_before),
                         f"{len(files_before)} open files before the unplug, {len(files_after)} after: "
                         f"{files_before} and then {files_after}")
            # The window sent no command: nothing may have reached the chip but the echo of its
            # first open after the plug.
            sent = sent_hex(adapter.state(), mark)
            before_command.append(len(sent) // 2)
            if len(sent) // 2 > first_open_echo:
                faults.append(f"{len(sent) // 2} bytes reached the {chip} from the window, which sent no command: "
                              f"{sent}")
            probe.quit()
            record.check(wait_until(lambda: not holds_node_any(adapter.node), NOTE_WITHIN),
                         f"{adapter.node} was still held {NOTE_WITHIN} s after the window closed")
            opened, times = round_trips(adapter.node, ROUND_TRIPS)
            figures["open of the port (ms)"] = round(opened)
            figures["read frame to answer, median and worst (ms)"] = median_and_worst(times)
            requests_known(adapter, record, driver)
        finally:
            adapter.close()

        # A chattering device that is not a gyro: searched, it gets no byte.
        stranger = Adapter(machine, chip, CHATTERING)
        try:
            stranger.plug()
            tool = ToolRun(machine, ["read", "--timeout", str(NOT_A_GYRO_SECONDS)])
            status, output = tool.finish()
            record.check(status == 2, f"kelt-setup read ended with {status} on a device that is not a gyro")
            received = sent_hex(stranger.state())
            figures["bytes the device that is not a gyro received"] = len(received) // 2
            # It chatters without a pause for the whole search: a line left echoing would send
            # back far more than the first open's echo.
            if len(received) // 2 > first_open_echo:
                faults.append(f"the device that is not a gyro received {len(received) // 2} bytes: {received}")
        finally:
            stranger.close()
        say(f"{chip}: {figures}")
        record.check(not faults, "; ".join(faults))

    return on_its_driver


def requests_known(adapter, record, sender):
    """Fails the scenario on a control request the emulated chip does not know."""
    state = adapter.state()
    record.seen.append(f"requests {sender} sent the {adapter.chip}: {state['requests']}")
    record.check(not state["unknown"], f"{sender} sent requests the emulated {adapter.chip} does not know: "
                                       f"{state['unknown']}")


def holds_node_any(node):
    """Whether any process holds the node open."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if node in open_files(pid):
                return True
        except OSError:
            continue
    return False


def check_sent(adapter, mark, before_command, record, first_open_echo=0):
    """After a kelt-setup command: how many bytes reached the chip before the first command (none
    may, but for the first open after a plug the echo of what the chip handed over), the line the
    chip had at the command, and a clean end: DTR and RTS down once the tool closed the port, no
    lock file left."""
    faults = []
    state = adapter.state()
    before, line = sent_since(state, mark)
    before_command.append(len(before) // 2)
    if len(before) // 2 > first_open_echo:
        faults.append(f"{len(before) // 2} bytes reached the {adapter.chip} before the first command: {before}")
    if state["line"] is not None:
        record.check(line is not None, f"no command reached the {adapter.chip}")
        line_wrong = line_faults(line)
        record.check(not line_wrong, f"the {adapter.chip} had the line {line} at the command: {line_wrong}")
        dropped = wait_until(lambda: not (adapter.state()["line"]["dtr"] or adapter.state()["line"]["rts"]),
                             NOTE_WITHIN)
        record.check(dropped, f"DTR or RTS still up on the {adapter.chip} after kelt-setup ended")
    lock = f"/run/lock/LCK..{adapter.node_name}"
    record.check(not os.path.exists(lock), f"kelt-setup left {lock} behind")
    # The tty keeps its settings for the next open: echo left on would send the next open's first
    # bytes back to the device.
    fd = os.open(adapter.node, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        local_modes = termios.tcgetattr(fd)[3]
    finally:
        os.close(fd)
    if local_modes & (termios.ECHO | termios.ICANON):
        faults.append(f"kelt-setup left {adapter.node} cooked or echoing (c_lflag {local_modes:#o})")
    return faults


for chip_number, chip_name in enumerate(ADAPTER_CHIPS, start=10):
    chip_scenario(chip_number, chip_name)


CH340_NOTE = "The CH340 adapter (1a86:7523) has no serial port: "
NO_GYRO_SECONDS = 6


@scenario(15, "a CH340 plugged in with ch341 not loaded: the tool names the module to load")
def adapter_without_its_driver(machine, record):
    take_usb_host_over(machine)
    subprocess.run(["rmmod", "ch341"], check=True)
    adapter = Adapter(machine, "ch340", CHATTERING)
    try:
        tool = ToolRun(machine, ["read", "--timeout", str(NO_GYRO_SECONDS)])
        plugged = time.monotonic()
        adapter.ask_reply("plug")
        told = tool.wait_line(CH340_NOTE + "no kernel driver has taken it", NOTE_WITHIN)
        status, _ = tool.finish()
        record.seen.append(f"kelt-setup read: exit {status}; told {tool.told()}")
        record.check(told is not None, "kelt-setup did not say that the CH340 has no driver")
        record.check("ch341" in told[1], f"the note names no module: {told[1]}")
        record.figures["plug to the note (s)"] = round(told[0] - plugged, 2)
        record.check(status == 2, f"kelt-setup read ended with {status}")
        adapter.ask_reply("unplug")
        record.check(not sent_hex(adapter.state()), "bytes reached the CH340 that had no driver")
    finally:
        adapter.close()
        tree, release = machine.setup["modules"]
        subprocess.run(["modprobe", "-d", tree, "-S", release, "ch341"], check=True)


@scenario(16, "a CH340 taken through usbfs by a program named brltty, as brltty does: the tool names it")
def adapter_taken_through_usbfs(machine, record):
    take_usb_host_over(machine)
    adapter = Adapter(machine, "ch340", CHATTERING)
    claimer = None
    try:
        adapter.plug()
        interface = os.path.dirname(os.path.realpath("/sys/class/tty/ttyUSB0/device"))
        device = os.path.dirname(interface)
        bus, number = (open(os.path.join(device, name)).read().strip() for name in ("busnum", "devnum"))
        tool = ToolRun(machine, ["read", "--timeout", str(NO_GYRO_SECONDS + 4)])
        claimer = subprocess.Popen([sys.executable, str(pathlib.Path(__file__).with_name("claim_usbfs.py")),
                                    "brltty", bus, number, interface.rsplit(".", 1)[-1]],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        record.check(claimer.stdout.readline().strip() == "claimed", "the stand-in for brltty could not claim the CH340")
        claimed = time.monotonic()
        told = tool.wait_line(CH340_NOTE + f"brltty (process {claimer.pid}), the braille display service", NOTE_WITHIN)
        status, _ = tool.finish()
        record.seen.append(f"kelt-setup read: exit {status}; told {tool.told()}")
        record.check(told is not None, "kelt-setup did not name brltty as the CH340's holder")
        record.figures["claim to the note (s)"] = round(told[0] - claimed, 2)
        record.check("sudo apt remove brltty" in told[1], f"the note gives no fix: {told[1]}")
    finally:
        if claimer:
            claimer.stdin.close()
            claimer.wait(10)
        adapter.close()


# The page through WebUSB on every emulated chip, with the chip's kernel driver kept off it (its
# module removed: nothing in the machine loads it back, the host's tree has no modules of its own),
# and through Web Serial on the same chip's kernel driver for comparison. One browser serves the
# whole boot; udevd runs, since Chromium learns of USB devices coming and going through udev.
# The chip families' names as the page's note gives them.
WEBUSB_FAMILIES = {"ch340": "CH340", "cp2102": "CP210", "pl2303": "PL2303", "ft232r": "FTDI", "cdc-acm": "CDC-ACM"}
WEBUSB_READS = 5
WEB_SERIAL_READS = 3
WEBUSB_NOT_A_GYRO_SECONDS = 6
READ_FRAME_BYTES = list(bytes.fromhex(READ_FRAME))
# Put into every document before its script: each WebUSB transfer the document makes, with its
# time, its bytes, and how it ended.
USB_LOG = """(() => {
  if (!("usb" in navigator)) return;
  const log = window.keltUsbLog = [];
  const bytes = (data) => data ? Array.from(new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0,
                                                           data.byteLength)) : [];
  const wrap = (name, describe) => {
    const call = USBDevice.prototype[name];
    USBDevice.prototype[name] = async function (...args) {
      const entry = { at: performance.now(), call: name, ...describe(...args) };
      log.push(entry);
      try {
        const result = await call.apply(this, args);
        if (result && result.data) entry.read = bytes(result.data);
        entry.ended = performance.now();
        entry.status = result && result.status;
        return result;
      } catch (failure) {
        entry.failed = `${failure.name}: ${failure.message}`;
        throw failure;
      }
    };
  };
  wrap("transferOut", (endpoint, data) => ({ endpoint, write: bytes(data) }));
  wrap("transferIn", (endpoint, length) => ({ endpoint, length }));
  wrap("controlTransferOut", (setup, data) => ({ setup, data: bytes(data) }));
  wrap("controlTransferIn", (setup, length) => ({ setup, length }));
  for (const name of ["open", "close", "selectConfiguration", "claimInterface", "releaseInterface", "reset"])
    wrap(name, (...args) => ({ args }));
})();"""
# A raw WebUSB session with an emulated CH340, as ch341 opens it at 9600 8N1 with DTR and RTS up:
# each step told as it went, so that a failure names the step.
RAW_CH340_OPEN = """(async () => {
  const told = [];
  try {
    const devices = await navigator.usb.getDevices();
    told.push(`getDevices: ${devices.map((d) => d.vendorId.toString(16) + ":" + d.productId.toString(16)).join(" ")}`);
    const device = window.keltRaw = devices.find((d) => d.vendorId === 0x1a86 && d.productId === 0x7523);
    if (!device) return told;
    if (!device.opened) await device.open();
    told.push("open");
    if (!device.configuration || device.configuration.configurationValue !== 1) await device.selectConfiguration(1);
    told.push("selectConfiguration 1");
    await device.claimInterface(0);
    told.push("claimInterface 0");
    const out = (request, value, index) =>
      device.controlTransferOut({ requestType: "vendor", recipient: "device", request, value, index });
    const version = await device.controlTransferIn({ requestType: "vendor", recipient: "device", request: 0x5f,
                                                     value: 0, index: 0 }, 2);
    told.push(`version ${Array.from(new Uint8Array(version.data.buffer)).join(" ")}`);
    for (const [request, value, index] of [[0xa1, 0, 0], [0x9a, 0x1312, 0xb282], [0x9a, 0x2518, 0x00c3],
                                           [0xa4, 0xff9f, 0]]) {
      const result = await out(request, value, index);
      told.push(`control out ${request.toString(16)}: ${result.status}`);
    }
    told.push("ready");
  } catch (failure) {
    told.push(`${failure.name}: ${failure.message}`);
  }
  return told;
})()"""
# A read frame out and bulk-in transfers until the gyro's whole answer came, with the time between.
# The reads run from before the write, as a driver's do: a chip whose buffer is left full drops
# what the gyro sends, the answer with it.
RAW_EXCHANGE = """(async () => {
  const device = window.keltRaw;
  const endpoints = device.configuration.interfaces[0].alternate.endpoints;
  const bulk = (direction) => endpoints.find((e) => e.type === "bulk" && e.direction === direction).endpointNumber;
  let written = null, seen = [], transfers = 0, drained;
  const emptied = new Promise((resolve) => { drained = resolve; });
  const reading = (async () => {
    for (;;) {
      const result = await device.transferIn(bulk("in"), 64);
      if (++transfers === 2) drained();
      if (written === null) continue;
      seen = seen.concat(Array.from(new Uint8Array(result.data.buffer)));
      for (let i = 0; i + 10 <= seen.length; ++i)
        if (seen[i] === 0xbb && seen[i + 1] === 0x03) return { ms: performance.now() - written, frame: seen.slice(i, i + 10) };
      if (performance.now() - written > 10000) return { ms: null, frame: seen };
    }
  })();
  await emptied;
  written = performance.now();
  const sent = await device.transferOut(bulk("out"), new Uint8Array(%s));
  if (sent.status !== "ok" || sent.bytesWritten !== 10) return { ms: null, frame: [], sent: [sent.status, sent.bytesWritten] };
  return await reading;
})()""" % json.dumps(READ_FRAME_BYTES)
RAW_CH340_CLOSE = """(async () => {
  const device = window.keltRaw;
  await device.controlTransferOut({ requestType: "vendor", recipient: "device", request: 0xa4, value: 0xffff, index: 0 });
  await device.releaseInterface(0);
  await device.close();
  return "closed";
})()"""
RAW_CLAIM = """(async () => {
  const device = (await navigator.usb.getDevices()).find((d) => d.vendorId === 0x1a86);
  try {
    if (!device.opened) await device.open();
    if (!device.configuration) await device.selectConfiguration(1);
    await device.claimInterface(0);
    await device.releaseInterface(0);
    await device.close();
    return "claimed";
  } catch (failure) {
    if (device.opened) await device.close();
    return `${failure.name}: ${failure.message}`;
  }
})()"""


class Browser:
    """Chromium for the boot, started once, with one tab: a managed policy, written in the machine's
    own layer, grants the emulated chips to the page's origin through WebUSB (by vendor and
    product) and Web Serial (by vendor), and to an empty page's origin through WebUSB for the raw
    probe."""

    def __init__(self, machine):
        from chips import CHIPS
        if os.getpid() != 1:
            raise Failure("the browser policy is written only as the test machine's first process")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        self.server = test_web.serve(machine.setup["site"])
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        blank = tempfile.mkdtemp(prefix="kelt-blank-")
        with open(os.path.join(blank, "index.html"), "w") as file:
            file.write("<!doctype html><title>raw WebUSB</title>")
        self.blank_server = test_web.serve(blank)
        self.blank_origin = f"http://127.0.0.1:{self.blank_server.server_address[1]}"
        devices = [{"vendor_id": CHIPS[chip].vendor, "product_id": CHIPS[chip].product} for chip in ADAPTER_CHIPS]
        os.makedirs(os.path.dirname(POLICY), exist_ok=True)
        write_atomically(POLICY, json.dumps({
            "WebUsbAllowDevicesForUrls": [{"devices": devices, "urls": [self.origin, self.blank_origin]}],
            "SerialAllowUsbDevicesForUrls": [{"devices": devices, "urls": [self.origin]}]}))
        profile = pathlib.Path(tempfile.mkdtemp(prefix="kelt-chromium-"))
        os.environ["HOME"] = str(profile)
        self.started = time.monotonic()
        self.chromium, endpoint = test_web.start_chromium(profile)
        self.figures = {"Chromium's start to its DevTools endpoint (s)": round(time.monotonic() - self.started, 1)}
        self.page = test_web.DevTools(endpoint, self.origin + "/")
        self.page.socket.settimeout(PAGE_LOADED_WITHIN)
        for domain in ("Runtime", "Log", "Page"):
            self.page.send(f"{domain}.enable")
        for script in (SERIAL_LOG, USB_LOG):
            self.page.send("Page.addScriptToEvaluateOnNewDocument", source=script)
        self.pilot = test_web.PageTest(self.page, self.origin + "/", site=None, downloads=None, program=None,
                                       work=None)
        self.showing = None

    def show(self, origin, record):
        """The tab on the origin's page, loaded once."""
        if self.showing != origin:
            started = time.monotonic()
            if origin == self.origin:
                load_page(self.page, origin + "/")
            else:
                self.page.send("Page.navigate", url=origin + "/")
                self.page.wait_for("the empty page", "document.readyState === 'complete' && 'usb' in navigator",
                                   PAGE_LOADED_WITHIN)
            record.figures[f"{'the page' if origin == self.origin else 'the empty page'} loaded (s)"] = \
                round(time.monotonic() - started, 1)
            self.showing = origin
        self.page.events.clear()
        return self.page

    def usb_log(self, start=0):
        return page_value(self.page, f"window.keltUsbLog.slice({start})") or []

    def usb_log_size(self):
        return page_value(self.page, "window.keltUsbLog.length") or 0


def browser(machine, record):
    if machine.browser is None:
        machine.browser = Browser(machine)
        record.figures.update(machine.browser.figures)
    return machine.browser


def kernel_driver(machine, driver, loaded):
    """Loads the chip's kernel driver, or removes it so that no driver takes the chip."""
    if loaded:
        tree, release = machine.setup["modules"]
        subprocess.run(["modprobe", "-d", tree, "-S", release, driver], check=True)
    elif os.path.isdir(f"/sys/module/{driver}"):
        subprocess.run(["rmmod", driver], check=True)


def usb_interfaces(chip):
    """The chip's interfaces in sysfs, each with the driver that holds it (None for none)."""
    from chips import CHIPS
    ids = f"{CHIPS[chip].vendor:04x}:{CHIPS[chip].product:04x}"
    found = {}
    for device in pathlib.Path("/sys/bus/usb/devices").iterdir():
        try:
            device_ids = f"{(device / 'idVendor').read_text().strip()}:{(device / 'idProduct').read_text().strip()}"
        except OSError:
            continue
        if device_ids != ids:
            continue
        for interface in device.parent.glob(device.name + ":*"):
            driver = interface / "driver"
            found[interface.name] = os.path.basename(os.path.realpath(driver)) if driver.exists() else None
    return found


def plug_bare(adapter):
    """Plugs in a chip whose kernel driver is not loaded: returns when its interfaces are there,
    held by no driver."""
    plugged = time.monotonic()
    adapter.ask_reply("plug")
    if not wait_until(lambda: usb_interfaces(adapter.chip), NODE_WITHIN):
        raise Failure(f"the {adapter.chip}'s interfaces did not appear within {NODE_WITHIN} s of the plug")
    held = {name: driver for name, driver in usb_interfaces(adapter.chip).items() if driver}
    if held:
        raise Failure(f"the {adapter.chip}'s interfaces are held by kernel drivers: {held}")
    return plugged


def answer_times(entries, status_bytes):
    """From each command frame written (read or modify) to the transfer that completed the gyro's
    whole state frame after it, in ms, in the order the bytes went and came (a bulk-in transfer
    counts when it ended: the page's read loop always has one under way); None where the answer
    never came whole. status_bytes: what heads each 64-byte packet of a bulk-in transfer."""
    events = sorted((entry.get("ended", entry["at"]), index, entry) for index, entry in enumerate(entries)
                    if entry.get("write", [])[:1] == [0xAA] or
                    entry.get("read") and entry.get("call", "transferIn") == "transferIn")
    times = []
    written, seen = None, []
    for at, _, entry in events:
        if "write" in entry:
            if written is not None:
                times.append(None)
            written, seen = entry["at"], []
        elif written is not None:
            data = entry["read"]
            if status_bytes:
                data = [byte for start in range(0, len(data), 64) for byte in data[start + status_bytes:start + 64]]
            seen += data
            start = next((i for i in range(len(seen) - 1) if seen[i:i + 2] == [0xBB, 0x03]), None)
            if start is not None and len(seen) - start >= STATE_FRAME_SIZE:
                times.append(round(at - written, 1))
                written = None
    if written is not None:
        times.append(None)
    return times


def as_line_reads(entries, status_bytes, pressed):
    """A log's reads as the page's line gets them (FTDI's status bytes taken off), each at the time
    it ended, counted from the log's last command write; the write itself at 0, and the press
    (pressed, on the log's clock) before it."""
    wrote = max((entry["at"] for entry in entries if entry.get("write", [])[:1] == [0xAA]), default=0)
    reads = [] if pressed is None else [{"at": pressed - wrote, "press": "the button"}]
    for entry in entries:
        if entry.get("write", [])[:1] == [0xAA] and entry["at"] == wrote:
            reads.append({"at": 0, "write": entry["write"]})
        elif entry.get("read") and entry.get("call", "transferIn") == "transferIn":
            data = entry["read"]
            if status_bytes:
                data = [byte for start in range(0, len(data), 64) for byte in data[start + status_bytes:start + 64]]
            if data:
                reads.append({"at": entry.get("ended", entry["at"]) - wrote, "read": data})
    return sorted(reads, key=lambda entry: entry["at"])


def open_times(entries):
    """Each WebUSB open of a device in the log, from its open call to the first bulk-in transfer
    after it (the line opened), in ms; None for an open that never got that far."""
    times, opened = [], None
    for entry in entries:
        if entry["call"] == "open":
            if opened is not None:
                times.append(None)
            opened = entry["at"]
        elif entry["call"] == "transferIn" and opened is not None:
            times.append(round(entry["at"] - opened))
            opened = None
    return times


def usb_lines(entries):
    def hex_text(data):
        return " ".join(f"{byte:02x}" for byte in data)
    lines = []
    for entry in entries:
        text = f"{entry['at']:.0f}" + (f" to {entry['ended']:.0f}" if "ended" in entry else "") + f" ms {entry['call']}"
        if "setup" in entry:
            setup = entry["setup"]
            text += (f" {setup['requestType']}/{setup['recipient']} {setup['request']:#04x} value {setup['value']:#06x} "
                     f"index {setup['index']:#06x}")
        if entry.get("write") or entry.get("data"):
            text += " out " + hex_text(entry.get("write") or entry["data"])
        if "read" in entry:
            text += f" in {len(entry['read'])}: " + hex_text(entry["read"])
        if "failed" in entry:
            text += " failed: " + entry["failed"]
        lines.append(text)
    return lines


@scenario(17, "raw WebUSB in Chromium on an emulated CH340: granted by the policy, busy while ch341 holds it, "
              "then claimed, its line opened by control transfers, and a read frame answered through bulk "
              "transfers")
def raw_webusb(machine, record):
    take_usb_host_over(machine)
    kernel_driver(machine, "ch341", True)
    page = browser(machine, record).show(machine.browser.blank_origin, record)
    adapter = Adapter(machine, "ch340", ["--payload", machine.setup["gyro_payload"]])
    try:
        adapter.plug()
        listed = page.wait_for("the CH340 among the granted devices",
                               "navigator.usb.getDevices().then((d) => d.some((x) => x.vendorId === 0x1a86))",
                               NODE_WITHIN)
        record.check(listed, "the CH340 was not granted")
        busy = page.evaluate(RAW_CLAIM)
        record.seen.append(f"claimed while ch341 holds it: {busy}")
        record.figures["claim while ch341 holds the interface"] = busy
        record.check(busy != "claimed", "the browser claimed an interface that ch341 holds")
        interface = os.path.basename(os.path.dirname(os.path.realpath("/sys/class/tty/ttyUSB0/device")))
        with open("/sys/bus/usb/drivers/ch341/unbind", "w") as unbind:
            unbind.write(interface)
        record.check(wait_until(lambda: not os.path.exists("/dev/ttyUSB0"), NODE_WITHIN),
                     "ttyUSB0 stayed after ch341 was unbound")
        told = page.evaluate(RAW_CH340_OPEN)
        record.seen.append(f"the raw session: {told}")
        record.check(told and told[-1] == "ready", f"the raw session stopped: {told}")
        line = adapter.state()["line"]
        record.seen.append(f"the CH340's line: {line}")
        faults = line_faults(line)
        record.check(not faults, f"the CH340's line after the raw session's control transfers: {faults}")
        times = []
        for _ in range(ROUND_TRIPS):
            answer = page.evaluate(RAW_EXCHANGE)
            record.check(answer["ms"] is not None, f"no whole answer to a read frame: {answer}; the chip got "
                                                   f"{sent_hex(adapter.state())!r}, the gyro {adapter.far_end.received()}")
            record.check(answer["frame"][:2] == [0xBB, 0x03], f"the answer {answer['frame']}")
            times.append(answer["ms"])
        record.figures["read frame to answer, median and worst (ms)"] = median_and_worst(times)
        commands = adapter.far_end.received()["commands"]
        record.check(commands == [READ_FRAME] * ROUND_TRIPS, f"the gyro received {commands}")
        record.check(page.evaluate(RAW_CH340_CLOSE) == "closed", "the raw session did not close")
        line = adapter.state()["line"]
        record.check(not (line["dtr"] or line["rts"]), f"DTR or RTS still up after the close: {line}")
        requests_known(adapter, record, "the raw session")
    finally:
        adapter.close()


def blank_state(page):
    page.evaluate("[%s].forEach((id) => { document.getElementById(id).value = ''; })"
                  % ",".join(json.dumps(i) for i in test_web.STATE))


def press(chromium, adapter, log, status_bytes, button, record, way):
    """Presses "read" (Button5) or "modify" (Button2) until the gyro's answer shows: the state
    section filled with its settings, or "Modify Sucess!"; returns the time from the command's write
    to the transfer that completed its answer in the page. Under full emulation an answer now and
    then reaches the page after its half-second, and "No Respond!" is then right: the press is
    counted and made again (PAGE_PRESSES at most). "No Respond!" with the answer in time fails."""
    page, pilot = chromium.page, chromium.pilot
    modify = button == "Button2"
    expected = PAGE_MODIFIED if modify else chromium.state_shown
    for attempt in range(1, PAGE_PRESSES + 1):
        log_start = page_value(page, f"{log}.length") or 0
        before = len(adapter.far_end.received()["commands"])
        blank_state(page)
        pilot.click(button)
        commands = wait_until(lambda: adapter.far_end.received()["commands"][before:], FOUND_WITHIN)
        wanted = "AA 02" if modify else READ_FRAME
        record.check(len(commands) == 1 and commands[0].startswith(wanted),
                     f"{way}: the gyro received {commands} from one press of {button}, not one frame {wanted}")
        shown = page.wait_for(f"{way}: the state section or a box after {button}",
                              f"{PAGE_BOX} || {'false' if modify else test_web.texts_are(test_web.STATE, expected)}")

        def answered():
            # From a few entries back: the bulk-in transfer under way at the press, logged when it
            # began, may be the one that brings the answer.
            times = answer_times(page_value(page, f"{log}.slice({max(log_start - 10, 0)})") or [], status_bytes)
            return times[-1:] if times and times[-1] is not None else None
        answer = wait_until(answered, ANSWER_WITHIN)
        record.check(answer, f"{way}: the gyro's answer to {button} did not reach the page within {ANSWER_WITHIN} s")
        if shown == ["Information", "No Respond!"]:
            # The page cuts what its reads hand over as the line does: where the answer came late,
            # or its frame was cut across two chunks, "No Respond!" is right.
            reads = as_line_reads(page_value(page, f"{log}.slice({max(log_start - 60, 0)})") or [], status_bytes,
                                  page_value(page, LAST_PRESS))
            reason = why_no_respond(reads)
            if not reason:
                raise Failure(f"{way}: \"No Respond!\" after {button}, whose answer reached the page whole "
                              f"{press_to_chunk(reads):.0f} ms after the press")
            chromium.late.append(f"{way} {button}: {reason}")
            pilot.click("MessageOk")
            page.wait_for("the box to close", "!MessageBox.open")
            continue
        if modify:
            record.check(shown == ["Information", "Modify Sucess!"], f"{way}: modify showed {shown}")
            pilot.click("MessageOk")
            page.wait_for("the box to close", "!MessageBox.open")
        pilot.expect_texts(f"{way}: the state section after {button}", test_web.STATE, expected)
        return answer[0]
    raise Failure(f"{way}: {PAGE_PRESSES} presses of {button}, each answered after the page's half-second: "
                  f"{chromium.late[-PAGE_PRESSES:]}")


def reads_timed(chromium, adapter, log, status_bytes, presses, record, way):
    """The times from each read frame's write to the whole answer in the page, median and worst."""
    return median_and_worst([press(chromium, adapter, log, status_bytes, "Button5", record, way)
                             for _ in range(presses)])


def webusb_line(adapter, chromium, log_start):
    """The line the page gave the chip: as the emulated chip holds it, or for CDC-ACM (whose
    function keeps it from the gadget's side) as the page's last class requests set it."""
    line = adapter.state()["line"]
    if line is not None:
        return line
    line = {"baud": 0, "data_bits": 0, "parity": "none", "stop_bits": 1, "flow": "none", "dtr": False, "rts": False}
    for entry in chromium.usb_log(log_start):
        setup = entry.get("setup")
        if not setup or entry["call"] != "controlTransferOut" or setup["requestType"] != "class" or "failed" in entry:
            continue
        if setup["request"] == 0x20 and len(entry["data"]) >= 7:  # SET_LINE_CODING
            data = entry["data"]
            line.update(baud=int.from_bytes(bytes(data[:4]), "little"), data_bits=data[6],
                        stop_bits={0: 1, 1: 1.5, 2: 2}.get(data[4], data[4]),
                        parity=(PARITIES[data[5]] if data[5] < len(PARITIES) else data[5]))
        elif setup["request"] == 0x22:  # SET_CONTROL_LINE_STATE
            line.update(dtr=bool(setup["value"] & 1), rts=bool(setup["value"] & 2))
    return line


PARITIES = ("none", "odd", "even", "mark", "space")


def webusb_scenario(number, chip):
    node_name, driver = ADAPTER_CHIPS[chip]
    family = WEBUSB_FAMILIES[chip]

    @scenario(number, f"{chip}: the page through Web Serial on {driver}, then through WebUSB with {driver} off "
                      "the chip: found by itself, read, modify, the line it was given, unplugged and plugged in "
                      "again, closed by Exit, a device that is not a gyro gets no byte")
    def through_webusb(machine, record):
        take_usb_host_over(machine)
        chromium = browser(machine, record)
        page = chromium.show(chromium.origin, record)
        pilot = chromium.pilot
        chromium.state_shown = machine.setup["state_shown"].split()
        chromium.late = []
        figures = record.figures
        status_bytes = 2 if chip == "ft232r" else 0
        try:
            # Web Serial on the kernel's driver, for comparison.
            kernel_driver(machine, driver, True)
            adapter = Adapter(machine, chip, ["--payload", machine.setup["gyro_payload"]])
            try:
                plugged = adapter.plug()
                port = page.wait_for("Web Serial: the gyro found", f"({PAGE_FOUND}) && edit3.value", PAGE_FOUND_WITHIN)
                figures["Web Serial: plug to gyro found (s)"] = round(time.monotonic() - plugged, 1)
                note = page.evaluate("PortNote.textContent")
                record.check("WebUSB" not in note, f"Web Serial: the note says '{note}'")
                figures["Web Serial: read frame to answer, median and worst (ms)"] = reads_timed(
                    chromium, adapter, "window.keltSerialLog", 0, WEB_SERIAL_READS, record, "Web Serial")
                adapter.unplug()
                pilot.note(page_note_unplugged(port))
            finally:
                adapter.close()

            # WebUSB, with no kernel driver on the chip.
            kernel_driver(machine, driver, False)
            adapter = Adapter(machine, chip, ["--payload", machine.setup["gyro_payload"]])
            try:
                log_start = chromium.usb_log_size()
                plugged = plug_bare(adapter)
                port = page.wait_for("WebUSB: the gyro found", f"({PAGE_FOUND}) && edit3.value", PAGE_FOUND_WITHIN)
                figures["WebUSB: plug to gyro found (s)"] = round(time.monotonic() - plugged, 1)
                # Each open is the chip driver's control requests; one slower than the core's
                # half-second is tried again less often, which the time to found shows.
                figures["WebUSB: the page's opens of the chip until found, each to its line opened (ms)"] = \
                    open_times(chromium.usb_log(log_start))
                note = page.evaluate("PortNote.textContent")
                record.seen.append(f"WebUSB: found on {port}; the note: {note}")
                record.check("WebUSB" in note and family in note,
                             f"WebUSB: the note '{note}' does not name WebUSB and the {family}")
                sent = sent_hex(adapter.state())
                record.check(not sent, f"WebUSB: {len(sent) // 2} bytes reached the {chip} before any command: {sent}")
                line = webusb_line(adapter, chromium, log_start)
                faults = line_faults(line)
                record.check(not faults, f"WebUSB: the {chip}'s line with the gyro found: {line}: {faults}")

                figures["WebUSB: read frame to answer, median and worst (ms)"] = reads_timed(
                    chromium, adapter, "window.keltUsbLog", status_bytes, WEBUSB_READS, record, "WebUSB")
                pilot.set_configure(PAGE_MODIFIED)
                figures["WebUSB: modify frame to answer (ms)"] = press(chromium, adapter, "window.keltUsbLog",
                                                                       status_bytes, "Button2", record, "WebUSB")

                unplugged = time.monotonic()
                adapter.ask_reply("unplug")
                pilot.note(page_note_unplugged(port))
                figures["WebUSB: unplug to the note (s)"] = round(time.monotonic() - unplugged, 1)
                page.wait_for("WebUSB: the port row to empty", "edit3.value === '' && Button6.disabled")

                log_start = chromium.usb_log_size()
                plugged = plug_bare(adapter)
                again = page.wait_for("WebUSB: the gyro found again", f"({PAGE_FOUND}) && edit3.value",
                                      PAGE_FOUND_WITHIN)
                figures["WebUSB: plugged in again to found (s)"] = round(time.monotonic() - plugged, 1)
                record.check(again == port, f"WebUSB: found again on {again}, not on {port}")
                line = webusb_line(adapter, chromium, log_start)
                faults = line_faults(line)
                record.check(not faults, f"WebUSB: the {chip}'s line with the gyro found again: {line}: {faults}")

                # Exit closes the port: DTR and RTS down. The tab stays (a page the test opened may
                # not close itself), and is loaded afresh for the next chip.
                log_start = chromium.usb_log_size()
                pilot.click("Button4")
                chromium.showing = None

                def lines_down():
                    line = webusb_line(adapter, chromium, log_start)
                    return not (line["dtr"] or line["rts"])
                record.check(wait_until(lines_down, NOTE_WITHIN), f"WebUSB: DTR or RTS still up {NOTE_WITHIN} s after "
                                                                  f"Exit: {webusb_line(adapter, chromium, log_start)}")
                requests_known(adapter, record, "WebUSB: the page")
            finally:
                adapter.close()

            # A chattering device that is not a gyro, searched through WebUSB: not one byte.
            page = chromium.show(chromium.origin, record)
            stranger = Adapter(machine, chip, CHATTERING)
            try:
                log_start = chromium.usb_log_size()
                plug_bare(stranger)
                page.wait_for("WebUSB: the search on the device that is not a gyro",
                              f"window.keltUsbLog.slice({log_start}).some((e) => e.call === 'transferIn' && e.read "
                              "&& e.read.length)", PAGE_FOUND_WITHIN)
                searched = time.monotonic()
                pilot.click("Button5")
                pilot.expect_box("Information", "No Respond!")
                while time.monotonic() - searched < WEBUSB_NOT_A_GYRO_SECONDS:
                    record.check(not page.evaluate(PAGE_FOUND), "WebUSB: the device that is not a gyro was taken "
                                                                "for the gyro")
                    time.sleep(LOOK_AGAIN)
                received = sent_hex(stranger.state())
                figures["WebUSB: bytes the device that is not a gyro received"] = len(received) // 2
                record.check(not received, f"WebUSB: the device that is not a gyro received {received}")
                requests_known(stranger, record, "WebUSB: the page")
            finally:
                stranger.close()
            problems = page.problems()
            record.check(not problems, "the page reported: " + "; ".join(problems))
            if chromium.late:
                figures["\"No Respond!\" with the answer late, pressed again"] = chromium.late
        except (test_web.Failure, Failure) as failure:
            # The next chip's scenario starts on the page loaded afresh, with no box left open.
            chromium.showing = None
            if chromium.late:
                figures["\"No Respond!\" with the answer late, pressed again"] = chromium.late
            record.seen.append("the page's serial reads and writes from a second before its last write on (ms from "
                               "that write):")
            record.seen.extend("  " + line for line in serial_lines(page_value(page, SERIAL_AROUND_WRITE) or [])[:60])
            entries = chromium.usb_log()
            last_write = max((entry["at"] for entry in entries if entry.get("write")), default=0)
            around = [entry for entry in entries if entry["at"] >= last_write - 1000]
            record.seen.append("the page's WebUSB calls from a second before its last bulk-out transfer on "
                               "(ms from the page's start; at most 80):")
            record.seen.extend("  " + line for line in usb_lines(around[:80]))
            record.seen.append("what became of the serial ports (the last 20 events):")
            record.seen.extend("  " + line for line in (page_value(page, "window.keltPortLog") or [])[-20:])
            raise Failure(str(failure)) from failure
        finally:
            kernel_driver(machine, driver, True)
        say(f"{chip}: {figures}")

    return through_webusb


for chip_number, chip_name in enumerate(ADAPTER_CHIPS, start=18):
    webusb_scenario(chip_number, chip_name)


def run_scenarios(machine, results):
    for number, title, function in SCENARIOS:
        if number not in machine.setup["scenarios"]:
            continue
        record = Record()
        started = time.monotonic()
        outcome = {"number": number, "title": title}
        try:
            function(machine, record)
            outcome["passed"] = True
        except Failure as failure:
            outcome["passed"] = False
            outcome["failure"] = str(failure)
        except Exception:  # a fault of the runner itself is shown, not hidden
            outcome["passed"] = False
            outcome["failure"] = traceback.format_exc()
        for probe in record.probes:
            probe.quit()
        outcome["seconds"] = round(time.monotonic() - started, 1)
        outcome["figures"] = record.figures
        outcome["seen"] = record.seen if outcome["passed"] else record.seen + [
            line for probe in record.probes for line in probe.transcript()]
        results["scenarios"].append(outcome)
        write_atomically(os.path.join(RESULTS, "result.json"), json.dumps(results))
        say(f"scenario {number} {'passed' if outcome['passed'] else 'FAILED'} ({outcome['seconds']} s)")
        try:
            machine.tidy_up()
        except Failure as failure:
            results["failure"] = f"after scenario {number}: {failure}"
            return


def start_udevd():
    subprocess.run(["/lib/systemd/systemd-udevd", "--daemon"], check=True)
    subprocess.run(["udevadm", "trigger", "--action=add"], check=True)
    subprocess.run(["udevadm", "settle", "--timeout=60"], check=True)


def main():
    say("runner started")
    os.environ["PATH"] = SEARCH_PATH
    results = {"scenarios": []}
    try:
        with open(os.path.join(RESULTS, "setup.json")) as file:
            setup = json.load(file)
        machine = Machine(setup)
        if setup["udevd"]:
            start_udevd()
        if not wait_until(lambda: os.path.exists(NODE), NODE_WITHIN):
            raise Failure(f"{NODE} is not there at the start")
        node = os.stat(NODE)
        results["node"] = f"{grp.getgrgid(node.st_gid).gr_name} {oct(node.st_mode & 0o777)}"
        run_scenarios(machine, results)
    except Exception:
        results["failure"] = traceback.format_exc()
    finally:
        write_atomically(os.path.join(RESULTS, "result.json"), json.dumps(results))
        say("runner done")
        os.sync()
        with open("/proc/sysrq-trigger", "w") as trigger:
            trigger.write("o")
        time.sleep(60)


if __name__ == "__main__":
    sys.exit(main())
