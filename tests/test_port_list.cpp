// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's port list is read again only after the system has announced a change of devices.
#include "ports/DeviceWatch.h"
#include "ports/SerialPorts.h"
#include "ports/SystemPortList.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// The system as the list sees it: the devices plugged in now, and how often it was asked.
struct Devices {
    QStringList plugged;
    int reads = 0;
    SystemPortList::Lister Lister()
    {
        return [this] {
            ++reads;
            return plugged;
        };
    }
};

}  // namespace

TEST(SystemPortList, ReadsTheSystemAgainOnlyAfterADeviceChange)
{
    Devices devices;
    devices.plugged = {"ttyS0"};
    auto watch = std::make_unique<DeviceWatch>();
    DeviceWatch* announcer = watch.get();
    SystemPortList list(devices.Lister(), std::move(watch));

    EXPECT_EQ(list.Read(), QStringList{"ttyS0"});
    for (int pass = 0; pass < 5; ++pass)
        EXPECT_EQ(list.Read(), QStringList{"ttyS0"});
    EXPECT_EQ(devices.reads, 1);

    devices.plugged = {"ttyS0", "ttyUSB0"};
    emit announcer->DevicesChanged();
    EXPECT_EQ(list.Read(), QStringList({"ttyS0", "ttyUSB0"}));
    EXPECT_EQ(list.Read(), QStringList({"ttyS0", "ttyUSB0"}));
    EXPECT_EQ(devices.reads, 2);

    devices.plugged = {"ttyS0"};
    emit announcer->DevicesChanged();
    emit announcer->DevicesChanged();
    EXPECT_EQ(list.Read(), QStringList{"ttyS0"});
    EXPECT_EQ(devices.reads, 3);
}

TEST(SystemPortList, WithoutAWatchReadsTheSystemEveryTime)
{
    Devices devices;
    SystemPortList list(devices.Lister(), nullptr);
    list.Read();
    list.Read();
    EXPECT_EQ(devices.reads, 2);
}

// Where the system announces no device changes, the machine's own list is read at every look:
// each name a terminal device under /dev that the serial port component opens by that name.
TEST(SystemPortList, WithoutAWatchTheMachinesOwnListNamesItsSerialDevices)
{
    SystemPortList list(ListSerialPorts, nullptr);
    const QStringList ports = list.Read();
    EXPECT_EQ(list.Read(), ports);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), PortNameLess));
    for (const QString& port : ports) {
        EXPECT_FALSE(port.contains(QLatin1Char('/'))) << port.toStdString();
        struct stat device {};
        EXPECT_EQ(stat(QFile::encodeName(QStringLiteral("/dev/") + port).constData(), &device), 0) << port.toStdString();
        EXPECT_TRUE(S_ISCHR(device.st_mode)) << port.toStdString();
    }
}

TEST(SystemPortList, FailedReadIsTriedAgain)
{
    int reads = 0;
    SystemPortList list(
        [&reads]() -> QStringList {
            if (++reads == 1)
                throw PortListError("Invalid data type for 'Serial0'");
            return {"COM1"};
        },
        std::make_unique<DeviceWatch>());
    EXPECT_THROW(list.Read(), PortListError);
    EXPECT_EQ(list.Read(), QStringList{"COM1"});
    EXPECT_EQ(list.Read(), QStringList{"COM1"});
    EXPECT_EQ(reads, 2);
}

#ifdef Q_OS_LINUX
// The kernel announces a terminal device when asked to through its uevent file, as it does when
// an adapter is plugged in. A "change" announcement leaves the device as it is.
TEST(SystemDeviceWatch, HearsTheSystemAnnounceATerminalDevice)
{
    const QString uevent = QStringLiteral("/sys/class/tty/ttyS0/uevent");
    if (access(QFile::encodeName(uevent).constData(), W_OK) != 0)
        GTEST_SKIP() << "needs write access to " << uevent.toStdString() << " to make the kernel announce a device";
    std::unique_ptr<DeviceWatch> watch = DeviceWatch::ForSerialPorts();
    ASSERT_NE(watch, nullptr);
    int announcements = 0;
    QObject::connect(watch.get(), &DeviceWatch::DevicesChanged, [&] { ++announcements; });

    QFile file(uevent);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write("change"), 6);
    file.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return announcements > 0; }, 10000));
}
#endif
