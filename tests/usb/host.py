#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The host's side of make test-usb: boots the USB test machine once without and once with
systemd-udevd, serves the far end of its emulated USB-serial adapter, plugs and unplugs the adapter
when the machine's scenario runner asks, and prints the outcome and the figures.

Usage: host.py BUILD_DIR KERNEL INITRAMFS WORK_DIR [BOOT...]

BOOT is without-udevd, with-udevd, web-page, chips or webusb, to run only those boots (when none is
named, all five). KELT_USB_SCENARIOS, a list of scenario numbers, runs only those of each boot
(for work on a scenario).

The far end of the adapter is a simulated gyro (gyro-sim --socket) or a silent device that only
counts what it receives (gyro-sim --socket --no-beacon --silent): QEMU's socket character device
connects to each, and the adapter is plugged in with one or the other.
"""

import collections
import json
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time

# Each boot runs its scenarios within its share of the whole run, which is to stay under about 13
# minutes on two cores with full emulation; a boot still running then is stopped, and the scenarios
# it has not finished fail. The page needs udevd: Chromium finds serial ports through udev's
# properties, and learns of USB devices coming and going through udev's events.
BootKind = collections.namedtuple("BootKind", "label udevd scenarios seconds")
DESKTOP_SCENARIOS = (1, 2, 3, 4, 5, 6, 7)
BOOTS = (BootKind("without udevd", False, DESKTOP_SCENARIOS, 235),
         BootKind("with udevd", True, DESKTOP_SCENARIOS, 235),
         BootKind("web page", True, (8,), 420),
         BootKind("chips", False, (9, 10, 11, 12, 13, 14, 15, 16), 420),
         BootKind("webusb", True, (17, 18, 19, 20, 21, 22), 480))
# QEMU's emulated USB adapter has been seen to take QEMU down with a segmentation fault under load
# while it was unplugged and plugged in again; such a boot is run once more.
QEMU_CRASHES = (-11, -6, -7, -4)
QEMU_ATTEMPTS = 2
RESULTS_IN_GUEST = "/run/kelt-usb"
UP_MARK = "kelt-usb guest: up"
# The settings the simulated gyro starts with, and the STATE section's texts for them, in the
# window's order (ELE, AIL, RUD gain; ELE, AIL, RUD stick priority; PCB position; CH5 switch).
GYRO_PAYLOAD = "110F0514030708"
STATE_SHOWN = "0.5 -0.5 1 0.3 0.7 0.8 1 1"
LOOK_AGAIN = 0.05
SOURCE = os.path.dirname(os.path.abspath(__file__))


def say(text):
    print(f"test-usb: {text}", flush=True)


class FarEnd:
    """A gyro-sim serving one end of the adapter on a Unix socket, and what it received."""

    def __init__(self, gyro_sim, path, options):
        self.process = subprocess.Popen([gyro_sim, "--socket", path] + options, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        first_line = self.process.stdout.readline().strip()
        if first_line != path:
            self.process.kill()
            raise RuntimeError(f"gyro-sim did not start on {path}: {first_line}")
        self.lock = threading.Lock()
        self.bytes = 0
        self.commands = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            words = line.split()
            with self.lock:
                if words[:1] == ["received"]:
                    self.bytes += int(words[1])
                elif words[:1] == ["command"]:
                    self.commands.append(" ".join(words[1:]))

    def received(self):
        with self.lock:
            return {"bytes": self.bytes, "commands": list(self.commands)}

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Qmp:
    """QEMU's machine protocol: commands and their answers, and the events in between."""

    def __init__(self, path, qemu, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(path)
                break
            except OSError:
                self.socket.close()
                if qemu.poll() is not None:
                    raise RuntimeError(f"QEMU ended at once ({qemu.returncode}): {qemu.stdout.read().strip()}")
                if time.monotonic() > deadline:
                    raise RuntimeError(f"QEMU's machine protocol socket {path} did not open within {seconds} s")
                time.sleep(LOOK_AGAIN)
        self.answers = queue.Queue()
        self.events = queue.Queue()
        self.file = self.socket.makefile("r")
        self.file.readline()  # the greeting
        threading.Thread(target=self._read, daemon=True).start()
        self.execute("qmp_capabilities")

    def _read(self):
        for line in self.file:
            message = json.loads(line)
            (self.events if "event" in message else self.answers).put(message)

    def execute(self, command, **arguments):
        self.socket.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        answer = self.answers.get(timeout=30)
        if "error" in answer:
            raise RuntimeError(f"{command}: {answer['error'].get('desc', answer['error'])}")
        return answer["return"]

    def wait_event(self, name, device, seconds):
        deadline = time.monotonic() + seconds
        while True:
            event = self.events.get(timeout=max(0.0, deadline - time.monotonic()))
            if event["event"] == name and event.get("data", {}).get("device") == device:
                return


def accelerator():
    """KVM where the processor offers it; full emulation elsewhere (a KVM guest without the
    processor's virtualisation hangs after the firmware)."""
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            flags = cpuinfo.read().split()
    except OSError:
        flags = []
    if os.access("/dev/kvm", os.R_OK | os.W_OK) and ("vmx" in flags or "svm" in flags):
        return ["-accel", "kvm", "-cpu", "host"]
    return ["-accel", "tcg"]


class Boot:
    """One run of the test machine, from QEMU's start to its end."""

    def __init__(self, build, folder, kind, kernel):
        self.build = build
        self.folder = folder
        self.share = os.path.join(folder, "share")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(self.share)
        with open(os.path.join(self.share, "setup.json"), "w") as setup:
            json.dump({"build": build, "site": os.path.join(build, "web"), "udevd": kind.udevd,
                       "scenarios": kind.scenarios, "state_shown": STATE_SHOWN, "gyro_payload": GYRO_PAYLOAD,
                       "modules": [os.path.dirname(os.path.dirname(kernel)),
                                   os.path.basename(kernel).removeprefix("vmlinuz-")]}, setup)
        self.far_ends = {}
        self.qemu = None
        self.console = os.path.join(folder, "console.log")
        self.boot_seconds = None
        self.console_read = 0

    def start(self, kernel, initramfs):
        folder = self.folder
        gyro_sim = os.path.join(self.build, "gyro-sim")
        self.far_ends["gyro"] = FarEnd(gyro_sim, os.path.join(folder, "gyro.sock"), ["--payload", GYRO_PAYLOAD])
        self.far_ends["mute"] = FarEnd(gyro_sim, os.path.join(folder, "mute.sock"), ["--no-beacon", "--silent"])
        runner = os.path.join(SOURCE, "guest.py")
        command = ["qemu-system-x86_64", *accelerator(), "-m", "1536", "-smp", "2", "-nodefaults", "-no-user-config",
                   "-display", "none", "-no-reboot",
                   "-kernel", kernel, "-initrd", initramfs,
                   "-append", f"console=hvc0 quiet 8250.nr_uarts=0 panic=-1 KELT_RUNNER={runner} "
                              f"KELT_RESULTS={RESULTS_IN_GUEST}",
                   "-device", "virtio-serial-pci",
                   "-chardev", f"file,id=console,path={self.console}",
                   "-device", "virtconsole,chardev=console",
                   "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
                   "-virtfs", f"local,path={self.share},mount_tag=results,security_model=none",
                   "-device", "qemu-xhci,id=xhci",
                   "-qmp", f"unix:{os.path.join(folder, 'qmp.sock')},server=on,wait=off"]
        for name in self.far_ends:
            command += ["-chardev", f"socket,id={name},path={os.path.join(folder, name + '.sock')}"]
        command += ["-device", "usb-serial,chardev=gyro,id=ser0,bus=xhci.0"]
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.qmp = Qmp(os.path.join(folder, "qmp.sock"), self.qemu)

    def serve(self, deadline):
        """Answers the guest's requests until QEMU ends or the deadline passes; True when it ended."""
        while self.qemu.poll() is None:
            if time.monotonic() > deadline:
                self.qemu.kill()
                self.qemu.wait()
                return False
            self.relay_console()
            for name in sorted(os.listdir(self.share)):
                if name.startswith("request-") and not name.endswith(".new"):
                    self.answer(name)
            time.sleep(LOOK_AGAIN)
        self.relay_console()
        return True

    def relay_console(self):
        if not os.path.exists(self.console):
            return
        with open(self.console, errors="replace") as console:
            console.seek(self.console_read)
            text = console.read()
        complete = text.rfind("\n") + 1
        self.console_read += len(text[:complete].encode())
        for line in text[:complete].splitlines():
            if line.startswith(UP_MARK) and self.boot_seconds is None:
                self.boot_seconds = time.monotonic() - self.started
            if line.startswith("kelt-usb guest:"):
                print(f"  {line}", flush=True)

    def answer(self, name):
        path = os.path.join(self.share, name)
        with open(path) as file:
            request = file.read().split()
        os.remove(path)
        try:
            if request == ["unplug"]:
                self.qmp.execute("device_del", id="ser0")
                self.qmp.wait_event("DEVICE_DELETED", "ser0", 30)
                reply = {"done": True}
            elif request[:1] == ["plug"] and request[1:] and request[1] in self.far_ends:
                self.qmp.execute("device_add", driver="usb-serial", chardev=request[1], id="ser0", bus="xhci.0")
                reply = {"done": True}
            elif request[:1] == ["received"] and request[1:] and request[1] in self.far_ends:
                reply = self.far_ends[request[1]].received()
            else:
                reply = {"error": f"unknown request {request}"}
        except (RuntimeError, queue.Empty) as failure:
            reply = {"error": str(failure) or "no answer from QEMU"}
        reply_path = os.path.join(self.share, name.replace("request-", "reply-"))
        with open(reply_path + ".new", "w") as file:
            json.dump(reply, file)
        os.rename(reply_path + ".new", reply_path)

    def results(self):
        try:
            with open(os.path.join(self.share, "result.json")) as file:
                return json.load(file)
        except (OSError, ValueError):
            return {"scenarios": []}

    def console_tail(self, lines=40):
        if not os.path.exists(self.console):
            return []
        with open(self.console, errors="replace") as console:
            return console.read().splitlines()[-lines:]

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            self.qemu.kill()
            self.qemu.wait()
        for far_end in self.far_ends.values():
            far_end.stop()


def report(label, boot, ended, results, scenarios):
    """Prints one boot's outcome; returns the number of scenarios passed and a line for each failure."""
    boot_text = f"{boot.boot_seconds:.1f} s" if boot.boot_seconds is not None else "never (no sign of the guest)"
    say(f"{label}: boot {boot_text} (QEMU start to the guest's first command)")
    if "node" in results:
        say(f"{label}: /dev/ttyUSB0 as the system made it: group and mode {results['node']}")
    passed = 0
    failures = []
    for outcome in results["scenarios"]:
        verdict = "PASS" if outcome["passed"] else "FAIL"
        say(f"{label}: {verdict} {outcome['number']} {outcome['title']} ({outcome['seconds']} s)")
        for name, value in outcome["figures"].items():
            say(f"{label}:      {name}: {value}")
        if not outcome["passed"]:
            say(f"{label}:      {outcome['failure']}")
            for line in outcome["seen"]:
                print(f"        {line}", flush=True)
            failures.append(f"{label}: {outcome['number']} {outcome['title']}: {outcome['failure']}")
        passed += outcome["passed"]
    done = {outcome["number"] for outcome in results["scenarios"]}
    missing = [number for number in scenarios if number not in done]
    trouble = results.get("failure")
    if not ended:
        trouble = "the machine did not finish in time" + (f"; {trouble}" if trouble else "")
    if trouble or missing:
        say(f"{label}: FAIL {trouble or 'the run stopped early'}; scenarios not run: {missing or 'none'}")
        print(f"        QEMU ended with {boot.qemu.returncode}; it printed:", flush=True)
        for line in boot.qemu.stdout.read().splitlines():
            print(f"        {line}", flush=True)
        print("        the guest's console, last lines:", flush=True)
        for line in boot.console_tail():
            print(f"        {line}", flush=True)
        failures.append(f"{label}: {trouble or 'the run stopped early'}; scenarios not run: {missing or 'none'}")
    return passed, failures


def folder_name(label):
    return label.replace(" ", "-")


def main():
    build, kernel, initramfs, work = (os.path.abspath(argument) for argument in sys.argv[1:5])
    chosen = sys.argv[5:] or [folder_name(kind.label) for kind in BOOTS]
    passed = 0
    failures = []
    for kind in BOOTS:
        label = kind.label
        if folder_name(label) not in chosen:
            continue
        if os.environ.get("KELT_USB_SCENARIOS"):
            wanted = {int(number) for number in os.environ["KELT_USB_SCENARIOS"].replace(",", " ").split()}
            kind = kind._replace(scenarios=tuple(number for number in kind.scenarios if number in wanted))
        for attempt in range(1, QEMU_ATTEMPTS + 1):
            say(f"{label}: booting")
            boot = Boot(build, os.path.join(work, "run-" + folder_name(label)), kind, kernel)
            started = False
            try:
                boot.start(kernel, initramfs)
                started = True
                ended = boot.serve(boot.started + kind.seconds)
            except RuntimeError as failure:
                say(f"{label}: FAIL the machine could not be started: {failure}")
            finally:
                boot.stop()
            crash = started and boot.qemu.returncode in QEMU_CRASHES
            if not crash or attempt == QEMU_ATTEMPTS:
                break
            say(f"{label}: QEMU itself crashed (exit {boot.qemu.returncode}), which says nothing of the tool; "
                "booting once more")
        if not started:
            failures.append(f"{label}: the machine could not be started")
            continue
        boot_passed, boot_failures = report(label, boot, ended, boot.results(), kind.scenarios)
        passed += boot_passed
        failures += boot_failures
    # Repeated last, so that the end of a long log says what failed.
    for failure in failures:
        say(f"failed: {failure}")
    say(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
