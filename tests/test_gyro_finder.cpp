// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's search: every port listened on at once, the gyro found by its beacon, nothing
// written to any port, and ports that come later tried too.
#include "FakePortList.h"
#include "GyroSim.h"
#include "Waiting.h"
#include "qtlink/GyroFinder.h"
#include "serial/Comm.h"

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
    ASSERT_TRUE(WaitFor([&] { return !found.isEmpty(); }));
    // All three were opened at the first look, each on a line of its own, in whatever order the
    // opens finished.
    searching.sort();
    QStringList opened = {PathOf(*first), PathOf(*gyro), PathOf(*last)};
    opened.sort();
    EXPECT_EQ(searching, opened);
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

// A port list that cannot be read is told once, not at every look, and the search goes on: once
// the list reads again, the gyro on it is found, with nothing more told.
TEST(GyroFinder, PortListFailureIsToldOnceAndTheSearchGoesOn)
{
    FakePortList ports;
    ports.failure = "Invalid data type for 'Serial0'";
    GyroFinder finder(ports, std::chrono::milliseconds(10));
    QStringList failures;
    QStringList found;
    QObject::connect(&finder, &GyroFinder::Failure, [&](const QString& message) { failures << message; });
    QObject::connect(&finder, &GyroFinder::Found, [&](const QString& port) { found << port; });
    finder.Start();
    ASSERT_TRUE(WaitFor([&] { return ports.reads >= 5; }));
    EXPECT_EQ(failures.join(" | ").toStdString(), "Invalid data type for 'Serial0'");

    auto gyro = StartDevice(true);
    ports.failure.clear();
    ports.ports = {PathOf(*gyro)};
    ASSERT_TRUE(WaitFor([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found, QStringList{PathOf(*gyro)});
    EXPECT_EQ(failures.join(" | ").toStdString(), "Invalid data type for 'Serial0'");
}

// Counts the chunks the finder's port delivers; the finder, connected first, has taken each one by
// the time it is counted.
void CountChunks(GyroFinder& finder, int& chunks)
{
    const QList<Comm*> comms = finder.findChildren<Comm*>();
    EXPECT_EQ(comms.size(), 1);
    for (Comm* comm : comms)
        QObject::connect(comm, &Comm::ReceiveData, [&chunks] { ++chunks; });
}

// A device that chatters, even with bytes close to the beacon, is never taken for the gyro, and
// gets nothing written; the gyro is still found when it comes.
TEST(GyroFinder, AChatteringPortWithoutTheBeaconIsNeverTaken)
{
    auto chatter = StartDevice(false);
    FakePortList ports;
    ports.ports = {PathOf(*chatter)};
    GyroFinder finder(ports, std::chrono::milliseconds(20));
    QStringList found;
    QObject::connect(&finder, &GyroFinder::Found, [&](const QString& port) { found << port; });
    QStringList searching;
    QObject::connect(&finder, &GyroFinder::Searching, [&](const QString& port) { searching << port; });
    finder.Start();
    int chunks = 0;
    CountChunks(finder, chunks);
    // Bytes that come before the port is open are purged by the open.
    ASSERT_TRUE(WaitFor([&] { return !searching.isEmpty(); }));
    chatter->SendRaw({0xAA, 0xBB, 0x54, 0x55, 0xBB, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0x55, 0x55, 0xBB, 0x55,
                      0xAA, 0x00, 0xBB, 0x55, 0xAA, 0xBB, 0x56, 0xFF, 0x00, 0xAA, 0xBB});
    ASSERT_TRUE(WaitFor([&] { return chunks >= 3 || !found.isEmpty(); }));
    EXPECT_TRUE(found.isEmpty()) << found.join(' ').toStdString();

    auto gyro = StartDevice(true);
    ports.ports = {PathOf(*chatter), PathOf(*gyro)};
    ASSERT_TRUE(WaitFor([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found, QStringList{PathOf(*gyro)});
    EXPECT_EQ(chatter->ReceivedByteCount(), 0u);
}

// The search listens as the window's scan does, in reads of 10 bytes: a beacon that ends a burst
// of 10 bytes arrives whole, one that the 10th byte cuts in two is not heard in that burst.
TEST(GyroFinder, HearsTheBeaconInReadsOfTenBytes)
{
    const struct {
        std::size_t bytesBefore;
        bool heard;
    } cases[] = {{0, true}, {7, true}, {8, false}};
    for (const auto& c : cases) {
        auto device = StartDevice(false);
        FakePortList ports;
        ports.ports = {PathOf(*device)};
        GyroFinder finder(ports);
        QStringList found;
        QObject::connect(&finder, &GyroFinder::Found, [&](const QString& port) { found << port; });
        QStringList searching;
        QObject::connect(&finder, &GyroFinder::Searching, [&](const QString& port) { searching << port; });
        finder.Start();
        int chunks = 0;
        CountChunks(finder, chunks);
        ASSERT_TRUE(WaitFor([&] { return !searching.isEmpty(); }));
        std::vector<uint8_t> burst(c.bytesBefore, 0x11);
        burst.insert(burst.end(), {0xAA, 0xBB, 0x55});
        device->SendRaw(burst);
        // Whole, the burst is one chunk; cut, it is two.
        ASSERT_TRUE(WaitFor([&] { return !found.isEmpty() || chunks >= 2; })) << c.bytesBefore;
        EXPECT_EQ(!found.isEmpty(), c.heard) << c.bytesBefore << " bytes before the beacon";
    }
}

}  // namespace
