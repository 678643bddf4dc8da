#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes a USB interface away from its kernel driver through usbfs and holds it, as brltty does
with CH340 and CP210x adapters, under the process name given, until its standard input closes.

Usage: claim_usbfs.py NAME BUSNUM DEVNUM INTERFACE
Prints "claimed" once the interface is held.
"""

import ctypes
import fcntl
import os
import struct
import sys

# From linux/usbdevice_fs.h: _IOR('U', 27, struct usbdevfs_disconnect_claim), whose struct is
# two unsigned ints and a driver name of 256 bytes.
DISCONNECT_CLAIM_SIZE = 4 + 4 + 256
USBDEVFS_DISCONNECT_CLAIM = (2 << 30) | (DISCONNECT_CLAIM_SIZE << 16) | (ord("U") << 8) | 27
PR_SET_NAME = 15


def main():
    name, bus, device, interface = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_NAME, name.encode()[:15], 0, 0, 0)
    node = os.open(f"/dev/bus/usb/{bus:03d}/{device:03d}", os.O_RDWR)
    # Flags 0: whatever driver holds the interface is let go of.
    fcntl.ioctl(node, USBDEVFS_DISCONNECT_CLAIM, struct.pack("II256s", interface, 0, b""))
    print("claimed", flush=True)
    sys.stdin.read()
    os.close(node)


if __name__ == "__main__":
    main()
