// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowDriver.h"
#include "ports/AdapterWatch.h"
#include "ports/UsbAdapters.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One USB interface as sysfs shows it.
struct Interface {
    int interfaceClass = 0xff;
    int subClass = 0;
    const char* driver = nullptr;  // bound driver, or none
    const char* port = nullptr;    // "ttyUSB0", or "tty/ttyACM0" as cdc-acm makes it
};

// A process and the one file it holds open.
struct Holder {
    int id;
    const char* program;
    const char* file;
};

struct AdapterCase {
    const char* name;
    const char* vendor;
    const char* product;
    std::vector<Interface> interfaces;
    std::vector<Holder> processes;
    std::vector<std::string> notes;
    // Whether the notes wait before they are told: the driver's module may be on its way.
    bool waitBeforeTelling = false;
    // Whether the kernel has the adapters' modules, as files not loaded yet.
    bool kernelHasModules = true;
};

void PrintTo(const AdapterCase& adapter, std::ostream* out) { *out << adapter.name; }

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// A sysfs and a proc of their own: one device on bus 1 as device 4, and the processes given.
class SystemTree {
public:
    SystemTree()
    {
        folders.sys = (fs::path(root.path().toStdString()) / "sys").string();
        folders.proc = (fs::path(root.path().toStdString()) / "proc").string();
        folders.modules = (fs::path(root.path().toStdString()) / "modules").string();
        fs::create_directories(Devices());
        fs::create_directories(folders.proc);
        Write(fs::path(folders.modules) / "modules.dep",
              "kernel/drivers/usb/serial/ch341.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
              "kernel/drivers/usb/serial/cp210x.ko.xz: kernel/drivers/usb/serial/usbserial.ko.xz\n"
              "kernel/drivers/usb/class/cdc-acm.ko.xz:\n"
              "kernel/drivers/usb/serial/usbserial.ko.xz:");
        Write(fs::path(folders.modules) / "modules.builtin", "kernel/drivers/usb/core/usbcore.ko");
        // A hub that makes no ports, always there.
        Write(Devices() / "usb1/idVendor", "1d6b");
        Write(Devices() / "usb1/idProduct", "0002");
    }

    fs::path Devices() const { return fs::path(folders.sys) / "bus/usb/devices"; }

    void Plug(const char* vendor, const char* product, const std::vector<Interface>& interfaces)
    {
        const fs::path device = Devices() / "1-1";
        Write(device / "idVendor", vendor);
        Write(device / "idProduct", product);
        Write(device / "busnum", "1");
        Write(device / "devnum", "4");
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            const Interface& interface = interfaces[i];
            const fs::path node = Devices() / ("1-1:1." + std::to_string(i));
            Write(node / "bInterfaceClass", Hex2(interface.interfaceClass));
            Write(node / "bInterfaceSubClass", Hex2(interface.subClass));
            if (interface.driver != nullptr)
                fs::create_directory_symlink(std::string("../../../../bus/usb/drivers/") + interface.driver,
                                             node / "driver");
            if (interface.port != nullptr)
                fs::create_directories(node / interface.port);
        }
    }

    void Unplug()
    {
        fs::remove_all(Devices() / "1-1");
        fs::remove_all(Devices() / "1-1:1.0");
    }

    void Run(const Holder& process)
    {
        const fs::path folder = fs::path(folders.proc) / std::to_string(process.id);
        Write(folder / "comm", process.program);
        fs::create_directories(folder / "fd");
        fs::create_symlink(process.file, folder / "fd/3");
    }

    SystemFolders folders;

private:
    static std::string Hex2(int value)
    {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", value);
        return text;
    }

    QTemporaryDir root;
};

const Interface kVendorSerial{0xff, 0, nullptr, nullptr};

class UsbAdapters : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(UsbAdapters, TellWhyAKnownAdapterHasNoPort)
{
    const AdapterCase& adapter = GetParam();
    SystemTree tree;
    tree.Plug(adapter.vendor, adapter.product, adapter.interfaces);
    for (const Holder& process : adapter.processes)
        tree.Run(process);
    if (!adapter.kernelHasModules)
        fs::remove(fs::path(tree.folders.modules) / "modules.dep");
    std::vector<std::string> notes;
    for (const AdapterWithoutPort& found : AdaptersWithoutPort(tree.folders)) {
        EXPECT_EQ(found.device, "1-1");
        EXPECT_EQ(found.waitBeforeTelling, adapter.waitBeforeTelling);
        notes.push_back(found.note);
    }
    EXPECT_EQ(notes, adapter.notes);
}

const std::string kBrlttyAdvice =
    "Without a braille display, remove brltty (sudo apt remove brltty); with one, disable brltty's udev rule for "
    "this adapter. Then plug the adapter in again.";

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbAdapters,
    ::testing::Values(
        AdapterCase{"Ch340WithItsPort", "1a86", "7523", {{0xff, 0, "ch341", "ttyUSB0"}}, {}, {}},
        AdapterCase{"Ch340WithoutItsDriver",
                    "1a86",
                    "7523",
                    {kVendorSerial},
                    {},
                    {"The CH340 adapter (1a86:7523) has no serial port: no kernel driver has taken it. Load its "
                     "driver (sudo modprobe ch341), then plug the adapter in again."},
                    true},
        AdapterCase{"Ch340WithoutItsDriverInThisKernel",
                    "1a86",
                    "7523",
                    {kVendorSerial},
                    {},
                    {"The CH340 adapter (1a86:7523) has no serial port: no kernel driver has taken it, and this "
                     "kernel has no ch341 module. Use a kernel that has it (a distribution's standard kernel does)."},
                    false,
                    false},
        AdapterCase{"Ch340TakenByBrltty",
                    "1a86",
                    "7523",
                    {{0xff, 0, "usbfs", nullptr}},
                    {{97, "bash", "/dev/pts/0"}, {812, "brltty", "/dev/bus/usb/001/004"}},
                    {"The CH340 adapter (1a86:7523) has no serial port: brltty (process 812), the braille display "
                     "service, has taken it. " + kBrlttyAdvice}},
        AdapterCase{"Cp2102TakenByAProcessThatCannotBeRead",
                    "10c4",
                    "ea60",
                    {{0xff, 0, "usbfs", nullptr}},
                    {},
                    {"The CP210x adapter (10c4:ea60) has no serial port: another program has taken it. brltty, the "
                     "braille display service, often does. " + kBrlttyAdvice}},
        AdapterCase{"Pl2303TakenByAnotherProgram",
                    "067b",
                    "2303",
                    {{0xff, 0, "usbfs", nullptr}},
                    {{1200, "flasher", "/dev/bus/usb/001/004"}},
                    {"The PL2303 adapter (067b:2303) has no serial port: flasher (process 1200) has taken it. Close "
                     "flasher, then plug the adapter in again."}},
        AdapterCase{"FtdiWithItsDriverAndThePortOnItsWay", "0403", "6001", {{0xff, 0, "ftdi_sio", nullptr}}, {}, {}},
        AdapterCase{"FtdiWithAnotherProgramOnItsPort",
                    "0403",
                    "6001",
                    {{0xff, 0, "ftdi_sio", "ttyUSB0"}},
                    {{400, "minicom", "/dev/ttyUSB0"}},
                    {}},
        AdapterCase{"AcmBoardProbedByModemManager",
                    "2e8a",
                    "000a",
                    {{0x02, 0x02, "cdc_acm", "tty/ttyACM0"}, {0x0a, 0, "cdc_acm", nullptr}},
                    {{650, "ModemManager", "/dev/ttyACM0"}},
                    {"ttyACM0 is being probed by ModemManager (process 650), which sends modem commands to new "
                     "ports; this ends by itself within a minute. To keep ModemManager away from this adapter, set "
                     "ID_MM_DEVICE_IGNORE=1 for it in a udev rule: ATTRS{idVendor}==\"2e8a\", "
                     "ATTRS{idProduct}==\"000a\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""}},
        AdapterCase{"AcmBoardWithItsPort",
                    "2e8a",
                    "000a",
                    {{0x02, 0x02, "cdc_acm", "tty/ttyACM0"}, {0x0a, 0, "cdc_acm", nullptr}},
                    {},
                    {}},
        AdapterCase{"AcmBoardWithoutItsDriver",
                    "2e8a",
                    "000a",
                    {{0x02, 0x02, nullptr, nullptr}, {0x0a, 0, nullptr, nullptr}},
                    {},
                    {"The USB serial (CDC-ACM) adapter (2e8a:000a) has no serial port: no kernel driver has taken "
                     "it. Load its driver (sudo modprobe cdc_acm), then plug the adapter in again."},
                    true},
        AdapterCase{"MouseIsNoAdapter", "046d", "c077", {{0x03, 1, nullptr, nullptr}}, {}, {}}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

TEST(UsbAdapters, NoSysfsIsNoAdapter)
{
    EXPECT_TRUE(AdaptersWithoutPort({"/nonexistent-sys", "/nonexistent-proc"}).empty());
}

// Each adapter's note is told once, however often the devices change, and once every adapter is
// fine again, that is told too.
TEST(AdapterWatch, TellsEachNoteOnceAndWhenAllIsFine)
{
    SystemTree tree;
    AdapterWatch watch(tree.folders);
    QSignalSpy notes(&watch, &AdapterWatch::AdapterNote);
    QSignalSpy fine(&watch, &AdapterWatch::AdaptersFine);
    watch.Start();
    EXPECT_EQ(notes.count(), 0);

    tree.Plug("1a86", "7523", {kVendorSerial});
    watch.Changed();
    ASSERT_TRUE(notes.wait(5000));
    watch.Changed();
    watch.Changed();
    tree.Unplug();
    tree.Plug("1a86", "7523", {kVendorSerial});
    ASSERT_FALSE(fine.wait(1000));
    EXPECT_EQ(notes.count(), 1);

    tree.Unplug();
    watch.Changed();
    ASSERT_TRUE(fine.wait(5000));
    EXPECT_EQ(notes.count(), 1);
    EXPECT_EQ(fine.count(), 1);
}

// udev loads the driver's module as the adapter comes: a driver that takes the adapter within a
// moment is no news.
TEST(AdapterWatch, ADriverOnItsWayIsNoNews)
{
    SystemTree tree;
    tree.Plug("1a86", "7523", {kVendorSerial});
    AdapterWatch watch(tree.folders);
    QSignalSpy notes(&watch, &AdapterWatch::AdapterNote);
    watch.Start();
    tree.Unplug();
    tree.Plug("1a86", "7523", {{0xff, 0, "ch341", "ttyUSB0"}});
    watch.Changed();
    notes.wait(3000);
    EXPECT_EQ(notes.count(), 0);
}

// ModemManager ends its probe without a sign from udev: the note is taken back all the same.
TEST(AdapterWatch, ANoteWhoseCauseEndsUnannouncedIsTakenBack)
{
    SystemTree tree;
    tree.Plug("2e8a", "000a", {{0x02, 0x02, "cdc_acm", "tty/ttyACM0"}, {0x0a, 0, "cdc_acm", nullptr}});
    tree.Run({650, "ModemManager", "/dev/ttyACM0"});
    AdapterWatch watch(tree.folders);
    QSignalSpy notes(&watch, &AdapterWatch::AdapterNote);
    QSignalSpy fine(&watch, &AdapterWatch::AdaptersFine);
    watch.Start();
    ASSERT_EQ(notes.count(), 1);
    fs::remove_all(fs::path(tree.folders.proc) / "650");
    EXPECT_TRUE(fine.wait(5000));
    EXPECT_EQ(notes.count(), 1);
}

using AdapterWindow = WindowDriver;

// The window tells why the adapter has no port, rather than that there is none, and says no more
// of it once the adapter is gone.
TEST_F(AdapterWindow, NoteLineTellsWhyTheAdapterHasNoPort)
{
    SystemTree tree;
    tree.Plug("1a86", "7523", {{0xff, 0, "usbfs", nullptr}});
    tree.Run({812, "brltty", "/dev/bus/usb/001/004"});
    AdapterWatch watch(tree.folders);
    OpenWindow();
    form->WatchAdapters(watch);
    watch.Start();
    auto* note = Find<QLabel>("PortNote");
    const QString taken = QStringLiteral("The CH340 adapter (1a86:7523) has no serial port: brltty (process 812)");
    EXPECT_TRUE(note->text().startsWith(taken)) << note->text().toStdString();
    const int reads = ports.reads;
    ASSERT_TRUE(WaitFor([&] { return ports.reads >= reads + 2; })) << "the scan finds no port meanwhile";
    EXPECT_TRUE(note->text().startsWith(taken)) << note->text().toStdString();

    tree.Unplug();
    watch.Changed();
    EXPECT_TRUE(WaitFor([&] { return note->text() == "No serial port found. Plug in the gyro's USB adapter."; }))
        << note->text().toStdString();
}

}  // namespace
