// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/UsbAdapters.h"

#include "usbserial/UsbSerial.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(__unix__)
#include <sys/utsname.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kCommunicationsClass = 2;
constexpr int kAbstractControlModel = 2;
// The driver name usbfs claims take: a program holds the interface.
const std::string kUsbfs = "usbfs";

std::string FirstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// A sysfs attribute in hexadecimal ("1a86"), or -1.
long HexAttribute(const fs::path& path)
{
    const std::string text = FirstLine(path);
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return -1;
    return std::stol(text, nullptr, 16);
}

std::string Hex4(long value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04lx", value & 0xffff);
    return text;
}

// The driver bound to a device or an interface, by its name; empty when none is.
std::string DriverOf(const fs::path& node)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(node / "driver", error);
    return error ? std::string() : target.filename().string();
}

// The serial port an interface has made: "ttyUSB0" (USB-serial drivers) or "ttyACM0" (cdc-acm,
// under tty/); empty when there is none.
std::string PortOf(const fs::path& interface)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(interface, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) == 0)
            return name;
        if (name == "tty") {
            for (const fs::directory_entry& tty : fs::directory_iterator(entry.path(), error))
                return tty.path().filename().string();
        }
    }
    return {};
}

struct Process {
    long id = 0;
    std::string program;
};

bool IsNumber(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The first process, among those whose files may be read, that holds `devicePath` open; and only
// among the processes running `program` where one is named.
Process HolderOf(const std::string& proc, const std::string& devicePath, const std::string& program = {})
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(proc, error)) {
        const std::string id = entry.path().filename().string();
        if (!IsNumber(id))
            continue;
        const std::string name = FirstLine(entry.path() / "comm");
        if (!program.empty() && name != program)
            continue;
        std::error_code unreadable;
        for (const fs::directory_entry& fd : fs::directory_iterator(entry.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone).string() == devicePath)
                return {std::stol(id), name};
        }
    }
    return {};
}

// Whether the running kernel has the module, built in or as a file of its own.
bool KernelHasModule(const SystemFolders& folders, const std::string& module)
{
    if (fs::exists(fs::path(folders.sys) / "module" / module))
        return true;
    // Module files name it with "-" or "_" alike.
    std::string fileName = module;
    std::replace(fileName.begin(), fileName.end(), '_', '-');
    for (const char* list : {"modules.dep", "modules.builtin"}) {
        std::ifstream file(fs::path(folders.modules) / list);
        for (std::string line; std::getline(file, line);) {
            const std::string path = line.substr(0, line.find(':'));
            const std::string base = fs::path(path).filename().string();
            const std::string stem = base.substr(0, base.find(".ko"));
            if (stem == module || stem == fileName)
                return true;
        }
    }
    return false;
}

std::string Named(const AdapterFamily& family, long vendor, long product)
{
    return "The " + family.name + " adapter (" + Hex4(vendor) + ":" + Hex4(product) + ")";
}

std::string TakenNote(const std::string& adapter, const Process& holder)
{
    const std::string brlttyAdvice =
        "Without a braille display, remove brltty (sudo apt remove brltty); with one, disable brltty's "
        "udev rule for this adapter. Then plug the adapter in again.";
    if (holder.id == 0)
        return adapter + " has no serial port: another program has taken it. brltty, the braille display "
                         "service, often does. " + brlttyAdvice;
    const std::string who = holder.program + " (process " + std::to_string(holder.id) + ")";
    if (holder.program == "brltty")
        return adapter + " has no serial port: " + who + ", the braille display service, has taken it. " +
               brlttyAdvice;
    return adapter + " has no serial port: " + who + " has taken it. Close " + holder.program +
           ", then plug the adapter in again.";
}

}  // namespace

std::string RunningKernelModules()
{
#if defined(__unix__)
    utsname system {};
    if (uname(&system) == 0)
        return std::string("/lib/modules/") + system.release;
#endif
    return {};
}

AdapterFamily KnownAdapterFamily(uint16_t vendor, uint16_t product, bool hasAcmInterface)
{
    if (const usbserial::UsbFilter* chip = usbserial::KnownChip(vendor, product))
        return {chip->family, chip->module};
    if (hasAcmInterface)
        return {usbserial::CdcAcmFilter().family, usbserial::CdcAcmFilter().module};
    return {};
}

std::vector<AdapterWithoutPort> AdaptersWithoutPort(const SystemFolders& folders)
{
    std::vector<AdapterWithoutPort> found;
    const fs::path devices = fs::path(folders.sys) / "bus/usb/devices";
    std::error_code error;
    std::vector<fs::path> nodes;
    for (const fs::directory_entry& entry : fs::directory_iterator(devices, error))
        nodes.push_back(entry.path());
    std::sort(nodes.begin(), nodes.end());
    for (const fs::path& device : nodes) {
        const std::string name = device.filename().string();
        // Interfaces are "1-1:1.0"; the root hubs "usb1" make no ports.
        if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0)
            continue;
        const long vendor = HexAttribute(device / "idVendor");
        const long product = HexAttribute(device / "idProduct");
        if (vendor < 0 || product < 0)
            continue;
        std::vector<fs::path> interfaces;
        bool hasAcmInterface = false;
        for (const fs::path& node : nodes) {
            if (node.filename().string().rfind(name + ":", 0) != 0)
                continue;
            const bool acm = HexAttribute(node / "bInterfaceClass") == kCommunicationsClass &&
                             HexAttribute(node / "bInterfaceSubClass") == kAbstractControlModel;
            hasAcmInterface = hasAcmInterface || acm;
            interfaces.push_back(node);
        }
        const AdapterFamily family = KnownAdapterFamily(uint16_t(vendor), uint16_t(product), hasAcmInterface);
        if (family.name.empty() || interfaces.empty())
            continue;
        // Where a port is, it is the one the adapter makes; otherwise the first interface tells why.
        fs::path serial = interfaces.front();
        std::string port;
        for (const fs::path& interface : interfaces) {
            port = PortOf(interface);
            if (!port.empty()) {
                serial = interface;
                break;
            }
            if (family.module == usbserial::CdcAcmFilter().module &&
                HexAttribute(interface / "bInterfaceClass") == kCommunicationsClass)
                serial = interface;
        }
        const std::string adapter = Named(family, vendor, product);
        if (!port.empty()) {
            const Process prober = HolderOf(folders.proc, "/dev/" + port, "ModemManager");
            if (prober.id != 0)
                found.push_back({name, port + " is being probed by ModemManager (process " +
                                           std::to_string(prober.id) +
                                           "), which sends modem commands to new ports; this ends by itself "
                                           "within a minute. To keep ModemManager away from this adapter, set "
                                           "ID_MM_DEVICE_IGNORE=1 for it in a udev rule: ATTRS{idVendor}==\"" +
                                           Hex4(vendor) + "\", ATTRS{idProduct}==\"" + Hex4(product) +
                                           "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""});
            continue;
        }
        const std::string driver = DriverOf(serial);
        if (driver.empty() && !KernelHasModule(folders, family.module)) {
            found.push_back({name, adapter + " has no serial port: no kernel driver has taken it, and this kernel "
                                             "has no " + family.module + " module. Use a kernel that has it (a "
                                             "distribution's standard kernel does).", false});
        } else if (driver.empty()) {
            // Where the module is there but not loaded yet, udev is loading it as the adapter comes.
            const bool loaded = fs::exists(fs::path(folders.sys) / "module" / family.module);
            found.push_back({name, adapter + " has no serial port: no kernel driver has taken it. Load its driver "
                                             "(sudo modprobe " + family.module + "), then plug the adapter in "
                                             "again.", !loaded});
        } else if (driver == kUsbfs) {
            // The adapter's usbfs node, which the program holds open.
            char path[40];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03ld/%03ld", std::atol(FirstLine(device / "busnum").c_str()),
                          std::atol(FirstLine(device / "devnum").c_str()));
            found.push_back({name, TakenNote(adapter, HolderOf(folders.proc, path))});
        } else if (driver != family.module) {
            found.push_back({name, adapter + " has no serial port: the kernel driver " + driver +
                                       " has taken it rather than " + family.module + "."});
        }
        // Its own driver, but no port yet: the port is on its way.
    }
    return found;
}
