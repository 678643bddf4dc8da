// SPDX-License-Identifier: GPL-3.0-or-later
// Why a USB-serial adapter that is plugged in has no serial port (Linux). The usual causes give
// no sign of their own: the port never appears, or appears and vanishes. A kernel without the
// chip's driver, a program that takes the adapter through usbfs (brltty, the braille display
// service, does so with CH340 and CP210x adapters) and ModemManager probing a new port (it writes
// modem commands into it) each leave their mark in sysfs and in /proc, which is only read here:
// nothing is written to the adapter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A chip family the tool knows: its name as a pilot finds it on the adapter, and the kernel module
// that makes its serial port.
struct AdapterFamily {
    std::string name;
    std::string module;
};

// The family of a USB device by its ids, or by its interface class for CDC-ACM (interface class
// 2, subclass 2); an empty name for a device that is no known serial adapter.
AdapterFamily KnownAdapterFamily(uint16_t vendor, uint16_t product, bool hasAcmInterface);

// The running kernel's module folder, /lib/modules/RELEASE.
std::string RunningKernelModules();

// Where the system is read: the sysfs and proc folders and the kernel's modules, which tests
// replace with a tree of their own.
struct SystemFolders {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string modules = RunningKernelModules();
};

// One adapter that has no usable serial port, and what to tell the pilot.
struct AdapterWithoutPort {
    // The USB device's name in sysfs ("1-1.2"): one note per adapter.
    std::string device;
    std::string note;
    // Whether the cause usually ends by itself a moment after the plug (udev loading the driver's
    // module), so that it is worth telling only once it has stood a while.
    bool waitBeforeTelling = false;

    bool operator==(const AdapterWithoutPort& other) const
    {
        return device == other.device && note == other.note;
    }
};

// Each known adapter plugged in whose serial port is missing or busy being probed, with why and what
// to do; nothing for the adapters whose port is there and free, nor for other devices.
std::vector<AdapterWithoutPort> AdaptersWithoutPort(const SystemFolders& folders = {});
