// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's search: every port listened on at once, the gyro found by its beacon, nothing
// written to any port, and ports that come later tried too.
#include "FakePortList.h"
#include "GyroSim.h"
#include "Waiting.h"
#include "device/GyroFinder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<GyroSim> StartDevice(bool beacon)
{
    GyroSimOptions options;
    options.sendBeacon = beacon;
    auto device = std::make_unique<GyroSim>(options);
    device->Start();
    return device;
}

QString PathOf(const GyroSim& device) { return QString::fromStdString(device.DevicePath()); }

TEST(GyroFinder, ListensOnEveryPortAtOnceAndWritesNothing)
{
    auto first = StartDevice(false);
    auto gyro = StartDevice(true);
    auto last = StartDevice(false);
    FakePortList ports;
    ports.ports = {PathOf(*first), PathOf(*gyro), "/nonexistent/ttyUSB9", PathOf(*last)};
    GyroFinder finder(ports);
    QStringList searching;
    QStringList found;
    QObject::connect(&finder, &GyroFinder::Searching, [&](const QString& port) { searching << port; });
    QObject::connect(&finder, &GyroFinder::Found, [&](const QString& port) { found << port; });
    finder.Start();
    // All three open at the first look, before any beacon could come.
    EXPECT_EQ(searching, QStringList({PathOf(*first), PathOf(*gyro), PathOf(*last)}));
    ASSERT_TRUE(WaitFor([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found, QStringList{PathOf(*gyro)});
    EXPECT_EQ(finder.Tried().at(QStringLiteral("/nonexistent/ttyUSB9")).kind, OpenFailure::Kind::Other);
    EXPECT_EQ(finder.Tried().at(PathOf(*first)).kind, OpenFailure::Kind::None);
    for (const GyroSim* device : {first.get(), gyro.get(), last.get()})
        EXPECT_EQ(device->ReceivedByteCount(), 0u);
}

TEST(GyroFinder, APortThatComesLaterIsListenedOnToo)
{
    FakePortList ports;
    GyroFinder finder(ports, std::chrono::milliseconds(20));
    int absent = 0;
    QStringList found;
    QObject::connect(&finder, &GyroFinder::PortsAbsent, [&] { ++absent; });
    QObject::connect(&finder, &GyroFinder::Found, [&](const QString& port) { found << port; });
    finder.Start();
    EXPECT_EQ(absent, 1);
    EXPECT_TRUE(finder.NoPorts());

    auto gyro = StartDevice(true);
    ports.ports = {PathOf(*gyro)};
    ASSERT_TRUE(WaitFor([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found, QStringList{PathOf(*gyro)});
    EXPECT_EQ(absent, 1);
}

}  // namespace
