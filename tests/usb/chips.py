#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An emulated USB-serial adapter chip inside the USB test machine, on the kernel's own gadget
framework: dummy_hcd joins a device controller to a host controller in the same machine, so the
chip's unmodified kernel driver (ch341, cp210x, pl2303, ftdi_sio; cdc-acm) binds to what this
program presents.

Usage: chips.py CHIP FAR_END_SOCKET

CHIP is ch340, cp2102, pl2303, ft232r or cdc-acm. The far end is the chip's UART: a Unix socket
where gyro-sim --socket listens (the simulated gyro, or a device that is not one). Each line on
standard input is a command, answered by one line of JSON on standard output:
  plug      binds the gadget to the device controller (the adapter plugged in)
  unplug    unbinds it (pulled out: the chip loses power, its buffers and its line settings)
  state     the line settings the host gave the chip, and every chunk the host sent it
  quit      unplugs and removes the gadget

Four chips are presented through FunctionFS: their ids, descriptors and endpoints as the real
chips have them, the vendor and class requests their drivers send answered from the chips'
datasheets and Linux's drivers, bytes framed as the chip frames them. CDC-ACM is the kernel's own
usb_f_acm function, with /dev/ttyGS0 as its UART; its line settings are not visible from the
gadget side. Nothing paces bytes to the baud rate.
"""

import collections
import json
import os
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time
import tty

CONFIGFS = "/sys/kernel/config"
GADGETS = os.path.join(CONFIGFS, "usb_gadget")
FUNCTIONFS_MOUNTS = "/run/kelt-ffs"

# include/uapi/linux/usb/functionfs.h
DESCRIPTORS_MAGIC_V2 = 3
STRINGS_MAGIC = 2
HAS_FS_DESC = 1
ALL_CTRL_RECIP = 64
EVENT_SIZE = 12
SETUP = 4  # the event of a control request; the others (bind, enable, ...) need no answer

DIR_IN = 0x80
BULK, INTERRUPT = 2, 3

Endpoint = collections.namedtuple("Endpoint", "address kind size interval")
# What a chip presents. rx_buffer: the bytes the chip holds from its UART for the host, also while
# the host has the port closed (each chip's requests say what empties it). in_header: what heads
# every bulk-in packet.
Chip = collections.namedtuple(
    "Chip", "vendor product bcd_device device_class manufacturer product_name serial max_power "
            "interface endpoints rx_buffer in_header")

CHIPS = {
    # WCH CH340G: vendor-class interface 0xff/0x01/0x02, bulk 32 bytes, an interrupt endpoint for
    # the modem lines. Its datasheet gives no buffer size; 32 bytes, one packet, is assumed.
    "ch340": Chip(0x1A86, 0x7523, 0x0254, 0xFF, None, "USB Serial", None, 98, (0xFF, 0x01, 0x02),
                  (Endpoint(0x82, BULK, 32, 0), Endpoint(0x02, BULK, 32, 0), Endpoint(0x81, INTERRUPT, 8, 1)),
                  32, b""),
    # Silicon Labs CP2102: 576-byte receive buffer (CP2102 datasheet, 640 to transmit).
    "cp2102": Chip(0x10C4, 0xEA60, 0x0100, 0x00, "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001",
                   100, (0xFF, 0x00, 0x00), (Endpoint(0x81, BULK, 64, 0), Endpoint(0x01, BULK, 64, 0)), 576, b""),
    # Prolific PL2303, type G (bcdDevice 0x0400 at USB 2.0: pl2303 takes it for its HXN type):
    # interrupt endpoint for the line state, bulk out 0x02 and bulk in 0x83, 64 bytes. 256 bytes
    # upstream are assumed (the datasheets at hand give no figure).
    "pl2303": Chip(0x067B, 0x2303, 0x0400, 0x00, "Prolific Technology Inc.", "USB-Serial Controller", None, 100,
                   (0xFF, 0x00, 0x00),
                   (Endpoint(0x81, INTERRUPT, 10, 1), Endpoint(0x02, BULK, 64, 0), Endpoint(0x83, BULK, 64, 0)),
                   256, b""),
    # FTDI FT232R: 256-byte buffer from the UART to USB ("TX buffer" in its datasheet), two status
    # bytes (modem status with its reserved bit 0 set, line status THRE and TEMT) at the head of
    # every bulk-in packet.
    "ft232r": Chip(0x0403, 0x6001, 0x0600, 0x00, "FTDI", "FT232R USB UART", "A50285BI", 90, (0xFF, 0xFF, 0xFF),
                   (Endpoint(0x81, BULK, 64, 0), Endpoint(0x02, BULK, 64, 0)), 256, b"\x01\x60"),
    # A CDC-ACM device: the kernel's usb_f_acm, with the ids of its own serial gadget.
    "cdc-acm": Chip(0x0525, 0xA4A7, 0x0100, 0x02, "Linux", "CDC-ACM serial", None, 100, None, (), None, b""),
}

PARITIES = ("none", "odd", "even", "mark", "space")
STOP_BITS = {0: 1, 1: 1.5, 2: 2}
STOP_CODES = {bits: code for code, bits in STOP_BITS.items()}


# The gadget this process presents, for the signal handler.
GADGET = []


class Purged(Exception):
    """Raised in the main thread, which writes to the bulk-in endpoint, to take back the packet it
    has handed the controller: the chip emptied its buffer."""


def write_file(path, text):
    with open(path, "w") as file:
        file.write(text)


class Line:
    """The line settings and modem lines the host gave the chip; a chip's power-on state."""

    def __init__(self):
        self.baud = 9600
        self.data_bits = 8
        self.parity = "none"
        self.stop_bits = 1
        self.flow = "none"
        self.dtr = False
        self.rts = False

    def set_modem_lines(self, value):
        """DTR in bit 0 and RTS in bit 1, each changed where its mask (bits 8 and 9) is set: CP210x's
        SET_MHS and FTDI's MODEM_CTRL alike."""
        if value & 0x0100:
            self.dtr = bool(value & 0x01)
        if value & 0x0200:
            self.rts = bool(value & 0x02)

    def copy(self):
        return dict(vars(self))


class Gadget:
    """One chip on the device controller: its configfs gadget, and what it carries."""

    def __init__(self, name, far_end):
        self.name = name
        self.chip = CHIPS[name]
        self.lock = threading.Condition()
        self.powered = False
        self.buffer = bytearray()
        self.in_flight = 0
        self.purge_wanted = False
        self.writing = False
        self.power_on()
        self.received = []
        self.requests = collections.Counter()
        self.unknown = []
        self.main_thread = threading.get_ident()
        self.far_end = socket.socket(socket.AF_UNIX)
        self.far_end.connect(far_end)
        self.gadget = os.path.join(GADGETS, "kelt-" + name)
        self.udc = sorted(os.listdir("/sys/class/udc"))[0]
        self.make_gadget()
        threading.Thread(target=self.from_far_end, daemon=True).start()

    def power_on(self):
        """The chip's state at power-on, which a pull-out returns it to."""
        self.line = Line()
        # A CP210x's interface stays disabled until the host enables it (IFC_ENABLE, AN571); its
        # UART is taken to receive nothing until then.
        self.uart_enabled = self.name != "cp2102"
        self.registers = {"ch340": {0x06: 0xFF, 0x07: 0xEE, 0x18: 0xC3, 0x25: 0x00},
                          "pl2303": {0x0A: 0x1C}}.get(self.name, {})
        self.flow = bytes(16)
        self.latency = 16
        self.buffer.clear()

    # The gadget in configfs, and its function.
    def make_gadget(self):
        chip = self.chip
        os.makedirs(self.gadget)
        for attribute, value in (("idVendor", chip.vendor), ("idProduct", chip.product),
                                 ("bcdDevice", chip.bcd_device), ("bDeviceClass", chip.device_class),
                                 ("bcdUSB", 0x0200)):
            write_file(os.path.join(self.gadget, attribute), f"0x{value:04x}")
        write_file(os.path.join(self.gadget, "max_speed"), "full-speed")
        strings = os.path.join(self.gadget, "strings", "0x409")
        os.makedirs(strings)
        for attribute, value in (("manufacturer", chip.manufacturer), ("product", chip.product_name),
                                 ("serialnumber", chip.serial)):
            if value:
                write_file(os.path.join(strings, attribute), value)
        config = os.path.join(self.gadget, "configs", "c.1")
        os.makedirs(config)
        write_file(os.path.join(config, "MaxPower"), str(chip.max_power))
        write_file(os.path.join(config, "bmAttributes"), "0x80")
        if chip.endpoints:
            self.function = os.path.join(self.gadget, "functions", "ffs." + self.name)
            os.makedirs(self.function)
            self.mount = os.path.join(FUNCTIONFS_MOUNTS, self.name)
            os.makedirs(self.mount, exist_ok=True)
            subprocess.run(["mount", "-t", "functionfs", self.name, self.mount], check=True)
            os.symlink(self.function, os.path.join(config, "ffs." + self.name))
            self.start_functionfs()
        else:
            self.function = os.path.join(self.gadget, "functions", "acm.usb0")
            os.makedirs(self.function)
            os.symlink(self.function, os.path.join(config, "acm.usb0"))
            port = int(open(os.path.join(self.function, "port_num")).read())
            # The gadget's side of the line stands for another machine's: the tool under test, whose
            # search opens every serial port here, must not find it, so its node moves out of /dev.
            node = f"/dev/ttyGS{port}"
            self.uart_path = os.path.join(FUNCTIONFS_MOUNTS, f"ttyGS{port}")
            os.makedirs(FUNCTIONFS_MOUNTS, exist_ok=True)
            if not os.path.exists(self.uart_path):
                os.mknod(self.uart_path, 0o600 | stat.S_IFCHR, os.stat(node).st_rdev)
                os.unlink(node)
            self.uart = None
            threading.Thread(target=self.from_acm, daemon=True).start()

    def start_functionfs(self):
        """Writes the descriptors and strings, opens the endpoints and serves ep0 at once: the
        driver's probe asks its questions as soon as the gadget is bound."""
        chip = self.chip
        interface = struct.pack("<9B", 9, 4, 0, 0, len(chip.endpoints), *chip.interface, 0)
        endpoints = b"".join(struct.pack("<BBBBHB", 7, 5, endpoint.address, endpoint.kind, endpoint.size,
                                         endpoint.interval) for endpoint in chip.endpoints)
        body = struct.pack("<I", 1 + len(chip.endpoints)) + interface + endpoints
        descriptors = struct.pack("<III", DESCRIPTORS_MAGIC_V2, 12 + len(body), HAS_FS_DESC | ALL_CTRL_RECIP) + body
        strings = struct.pack("<IIII", STRINGS_MAGIC, 16, 0, 0)
        self.ep0 = os.open(os.path.join(self.mount, "ep0"), os.O_RDWR)
        os.write(self.ep0, descriptors)
        os.write(self.ep0, strings)
        files = [os.open(os.path.join(self.mount, f"ep{number}"), os.O_RDWR)
                 for number in range(1, len(chip.endpoints) + 1)]
        for endpoint, fd in zip(chip.endpoints, files):
            if endpoint.kind == BULK and endpoint.address & DIR_IN:
                self.bulk_in, self.bulk_in_size = fd, endpoint.size
            elif endpoint.kind == BULK:
                self.bulk_out = fd
        threading.Thread(target=self.serve_ep0, daemon=True).start()
        threading.Thread(target=self.from_host, daemon=True).start()

    # Plugging in and pulling out.
    def plug(self):
        if not self.chip.endpoints:
            # The function's tty is hung up at every unbind.
            if self.uart is not None:
                os.close(self.uart)
            self.uart = os.open(self.uart_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(self.uart)
        with self.lock:
            self.powered = True
        write_file(os.path.join(self.gadget, "UDC"), self.udc)

    def unplug(self):
        write_file(os.path.join(self.gadget, "UDC"), "\n")
        with self.lock:
            self.powered = False
            self.power_on()
        self.purge()

    def remove(self):
        if self.powered:
            self.unplug()
        config = os.path.join(self.gadget, "configs", "c.1")
        os.remove(os.path.join(config, os.path.basename(self.function)))
        if self.chip.endpoints:
            # The endpoint threads still block on their files: the mount goes once they end.
            subprocess.run(["umount", "--lazy", self.mount], check=False)
        elif self.uart is not None:
            os.close(self.uart)
        os.rmdir(self.function)
        os.rmdir(config)
        os.rmdir(os.path.join(self.gadget, "strings", "0x409"))
        os.rmdir(self.gadget)

    # The UART's side: the far end's bytes into the chip's buffer, the host's out to the far end.
    def from_far_end(self):
        while True:
            data = self.far_end.recv(4096)
            if not data:
                return
            if not self.chip.endpoints:
                if self.powered:
                    try:
                        os.write(self.uart, data)
                    except OSError:  # the function's buffer full, or its tty hung up by an unbind
                        pass
                continue
            with self.lock:
                if not (self.powered and self.uart_enabled):
                    continue
                room = self.chip.rx_buffer - len(self.buffer) - self.in_flight
                self.buffer += data[:max(room, 0)]
                self.lock.notify_all()

    def to_far_end(self, data):
        with self.lock:
            self.received.append({"at": time.monotonic(), "data": data.hex(), "line": self.line.copy()})
        self.far_end.sendall(data)

    def from_host(self):
        while True:
            try:
                data = os.read(self.bulk_out, 4096)
            except OSError:
                time.sleep(0.01)
                continue
            if data:
                self.to_far_end(data)

    def from_acm(self):
        while True:
            try:
                select.select([self.uart], [], [], 0.1)
                data = os.read(self.uart, 4096)
            except (OSError, TypeError):  # nothing yet, not opened yet, or hung up
                time.sleep(0.01)
                continue
            if data:
                self.to_far_end(data)
            else:
                time.sleep(0.01)

    def purge(self):
        """Empties what the chip holds for the host, the packet already handed to the controller
        included."""
        with self.lock:
            self.buffer.clear()
            busy = self.in_flight
        if busy:
            signal.pthread_kill(self.main_thread, signal.SIGUSR1)

    def serve_bulk_in(self):
        """The main thread: hands the chip's buffer to the host a packet at a time, each headed as
        the chip heads it. A packet waits in the controller until the host reads."""
        while True:
            try:
                self.hand_over_packet()
            except (Purged, OSError):
                pass

    def hand_over_packet(self):
        room = self.bulk_in_size - len(self.chip.in_header)
        with self.lock:
            self.in_flight = 0
            while not self.buffer:
                self.lock.wait()
            packet = bytes(self.buffer[:room])
            del self.buffer[:room]
            self.in_flight = len(packet)
        self.writing = True
        try:
            os.write(self.bulk_in, self.chip.in_header + packet)
        finally:
            self.writing = False

    # Control requests.
    def serve_ep0(self):
        while True:
            try:
                events = os.read(self.ep0, EVENT_SIZE * 4)
            except OSError:
                time.sleep(0.01)
                continue
            for start in range(0, len(events), EVENT_SIZE):
                request_type, request, value, index, length, kind = struct.unpack_from("<BBHHHB", events, start)
                if kind == SETUP:
                    self.setup(request_type, request, value, index, length)

    def setup(self, request_type, request, value, index, length):
        data = b""
        if not request_type & DIR_IN and length:
            data = os.read(self.ep0, length)
        with self.lock:
            self.requests[f"{request_type:02x} {request:02x}"] += 1
            answer = getattr(self, "request_" + self.name)(request_type, request, value, index, data)
            purge, self.purge_wanted = self.purge_wanted, False
        if purge:
            self.purge()
        if answer is None:
            self.unknown.append(f"{request_type:02x} {request:02x} {value:04x} {index:04x} {length}")
            answer = bytes(length) if request_type & DIR_IN else b""
        try:
            if request_type & DIR_IN:
                os.write(self.ep0, answer[:length])
            elif not length:
                os.read(self.ep0, 0)
        except OSError:
            pass

    # Each chip's requests, as its kernel driver sends them; None for a request it does not know.
    # Called with the lock held. An OUT request answers b"".
    def request_ch340(self, request_type, request, value, index, data):
        registers = self.registers
        if request == 0x5F:  # the chip's version: 0x30 and above take the line control register
            return b"\x31\x00"
        if request == 0xA1:  # serial init
            return b""
        if request == 0x95:  # read two registers
            return bytes([registers.get(value & 0xFF, 0), registers.get(value >> 8, 0)])
        if request == 0x9A:  # write two registers
            registers[value & 0xFF] = index & 0xFF
            registers[value >> 8] = index >> 8
            prescaler = registers.get(0x12, 0x02)
            divisor = 0x100 - registers.get(0x13, 0xB2)
            clock_divider = 1 << (12 - 3 * (prescaler & 3) - ((prescaler >> 2) & 1))
            self.line.baud = round(48_000_000 / (clock_divider * divisor))
            control = registers.get(0x18, 0xC3)
            self.line.data_bits = 5 + (control & 3)
            self.line.stop_bits = 2 if control & 0x04 else 1
            if not control & 0x08:
                self.line.parity = "none"
            elif control & 0x20:
                self.line.parity = "space" if control & 0x10 else "mark"
            else:
                self.line.parity = "even" if control & 0x10 else "odd"
            self.line.flow = "rts-cts" if registers.get(0x27, 0) & 0x01 else "none"
            return b""
        if request == 0xA4:  # modem control, inverted
            self.line.dtr = not value & 0x20
            self.line.rts = not value & 0x40
            return b""
        return None

    def request_cp2102(self, request_type, request, value, index, data):
        line = self.line
        if request_type & 0x1F == 0 and request == 0xFF:  # vendor, to the device
            if value == 0x370B:  # the part number; the driver asks two bytes of a real CP2102 too
                return b"\x02\x00"
            return None
        if request == 0x00:  # IFC_ENABLE
            self.uart_enabled = bool(value & 1)
            self.purge_wanted = not self.uart_enabled
            return b""
        if request == 0x1E:  # SET_BAUDRATE
            line.baud = struct.unpack("<I", data[:4])[0]
            return b""
        if request == 0x1D:  # GET_BAUDRATE
            return struct.pack("<I", line.baud)
        if request == 0x01:  # SET_BAUDDIV
            line.baud = 3_686_400 // max(value, 1)
            return b""
        if request == 0x03:  # SET_LINE_CTL
            line.stop_bits = STOP_BITS.get(value & 0x0F, 1)
            line.parity = PARITIES[(value >> 4) & 0x0F] if (value >> 4) & 0x0F < 5 else "none"
            line.data_bits = value >> 8
            return b""
        if request == 0x04:  # GET_LINE_CTL
            stop = STOP_CODES[line.stop_bits]
            return struct.pack("<H", line.data_bits << 8 | PARITIES.index(line.parity) << 4 | stop)
        if request == 0x07:  # SET_MHS
            line.set_modem_lines(value)
            return b""
        if request == 0x08:  # GET_MDMSTS
            return bytes([line.dtr | line.rts << 1])
        if request == 0x13:  # SET_FLOW
            control, replace = struct.unpack("<II", data[:8])
            line.dtr = control & 0x03 == 0x01
            line.rts = (replace >> 6) & 0x03 == 0x01
            line.flow = "rts-cts" if control & 0x08 else "xon-xoff" if replace & 0x03 else "none"
            self.flow = data[:16]
            return b""
        if request == 0x14:  # GET_FLOW
            return self.flow
        if request == 0x10:  # GET_COMM_STATUS: no errors, both queues empty
            return bytes(19)
        if request == 0x12:  # PURGE
            self.purge_wanted = True
            return b""
        if request in (0x05, 0x0B, 0x15, 0x19):  # SET_BREAK, SET_EVENTMASK, EMBED_EVENTS, SET_CHARS
            return b""
        return None

    def request_pl2303(self, request_type, request, value, index, data):
        registers = self.registers
        line = self.line
        vendor = request_type & 0x60 == 0x40
        if vendor and request_type & DIR_IN and request in (0x01, 0x81):  # register read (0x81: type HXN)
            return bytes([registers.get(value, 0)])
        if vendor and request in (0x01, 0x80):  # register write (0x80: type HXN)
            registers[value] = index
            if request == 0x80 and value == 0x07 and index & 0x02:  # reset the upstream pipe
                self.purge_wanted = True
            if request == 0x80 and value == 0x0A:
                line.flow = {0x18: "rts-cts", 0x0C: "xon-xoff"}.get(index & 0x1C, "none")
            return b""
        if request == 0x20:  # SET_LINE_REQUEST
            line.baud, stop, parity, line.data_bits = struct.unpack("<IBBB", data[:7])
            line.stop_bits = STOP_BITS.get(stop, 1)
            line.parity = PARITIES[parity] if parity < 5 else "none"
            return b""
        if request == 0x21:  # GET_LINE_REQUEST
            stop = STOP_CODES[line.stop_bits]
            return struct.pack("<IBBB", line.baud, stop, PARITIES.index(line.parity), line.data_bits)
        if request == 0x22:  # SET_CONTROL_REQUEST
            line.dtr = bool(value & 0x01)
            line.rts = bool(value & 0x02)
            return b""
        if request == 0x23:  # BREAK_REQUEST
            return b""
        return None

    def request_ft232r(self, request_type, request, value, index, data):
        line = self.line
        if request == 0x00:  # reset: 0 resets and purges both ways, 2 purges what goes to the host
            self.purge_wanted = value in (0, 2)
            return b""
        if request == 0x01:  # MODEM_CTRL
            line.set_modem_lines(value)
            return b""
        if request == 0x02:  # SET_FLOW_CTRL, in the index's high byte
            line.flow = {0x01: "rts-cts", 0x02: "dtr-dsr", 0x04: "xon-xoff"}.get(index >> 8, "none")
            return b""
        if request == 0x03:  # SET_BAUDRATE: the divisor of 3 MHz with its fraction in three bits
            whole = value & 0x3FFF
            code = (value >> 14) & 0x03 | (index & 0x01) << 2
            eighths = (0, 4, 2, 1, 3, 5, 6, 7)[code]
            if whole == 0 and code == 0:
                line.baud = 3_000_000
            elif whole == 1 and code == 0:
                line.baud = 2_000_000
            else:
                line.baud = round(3_000_000 / (whole + eighths / 8))
            return b""
        if request == 0x04:  # SET_DATA
            line.data_bits = value & 0xFF
            parity = (value >> 8) & 0x07
            line.parity = PARITIES[parity] if parity < 5 else "none"
            line.stop_bits = STOP_BITS.get((value >> 11) & 0x03, 1)
            return b""
        if request == 0x05:  # GET_MODEM_STATUS: as the status bytes of a bulk-in packet
            return self.chip.in_header
        if request == 0x09:  # SET_LATENCY_TIMER
            self.latency = value & 0xFF
            return b""
        if request == 0x0A:  # GET_LATENCY_TIMER
            return bytes([self.latency])
        if request == 0x90:  # READ_EEPROM: a word, blank
            return b"\xff\xff"
        if request in (0x06, 0x07, 0x0B):  # SET_EVENT_CHAR, SET_ERROR_CHAR, SET_BITMODE
            return b""
        return None

    def state(self):
        with self.lock:
            return {"powered": self.powered,
                    "line": None if not self.chip.endpoints else self.line.copy(),
                    "received": list(self.received), "buffered": len(self.buffer),
                    "requests": dict(self.requests), "unknown": list(self.unknown)}


def take_back(signum, frame):
    if GADGET[0].writing:
        raise Purged()


def commands(gadget):
    for command in sys.stdin:
        command = command.strip()
        try:
            if command == "plug":
                gadget.plug()
                reply = {"done": True}
            elif command == "unplug":
                gadget.unplug()
                reply = {"done": True}
            elif command == "state":
                reply = gadget.state()
            elif command == "quit":
                gadget.remove()
                reply = {"done": True}
            else:
                reply = {"error": f"unknown command {command!r}"}
        except Exception as failure:  # told to the test, which fails with it
            reply = {"error": f"{type(failure).__name__}: {failure}"}
        print(json.dumps(reply), flush=True)
        if command == "quit":
            break
    os._exit(0)


def main():
    name, far_end = sys.argv[1:3]
    if not os.path.isdir(GADGETS):
        subprocess.run(["mount", "-t", "configfs", "none", CONFIGFS], check=True)
    signal.signal(signal.SIGUSR1, take_back)
    gadget = Gadget(name, far_end)
    GADGET.append(gadget)
    threading.Thread(target=commands, args=(gadget,), daemon=True).start()
    print(json.dumps({"ready": True}), flush=True)
    if CHIPS[name].endpoints:
        gadget.serve_bulk_in()
    else:
        threading.Event().wait()


if __name__ == "__main__":
    main()
