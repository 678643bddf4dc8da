// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/SerialPorts.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Two names of which the first must sort strictly before the second.
struct OrderCase {
    const char* less;
    const char* greater;
};

class PortNameOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PortNameOrder, PutsTheFirstNameBeforeTheSecond)
{
    const QString less = QString::fromLatin1(GetParam().less);
    const QString greater = QString::fromLatin1(GetParam().greater);
    // Asked both ways round: a comparison that held in both directions would pass the first check
    // alone, yet break the strict order std::sort requires.
    EXPECT_TRUE(PortNameLess(less, greater));
    EXPECT_FALSE(PortNameLess(greater, less));
}

// Runs of digits count as numbers, so "COM9" precedes "COM10" although '9' comes after '1' as
// text. A name precedes any longer one it begins, as "COM" does "COM1". Equal numbers written
// differently still get a fixed order, "COM01" before "COM1". In "ttyUSB1x2" and "ttyUSB1x10" the
// first numbers tie and the second ones decide.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortNameOrder,
    ::testing::Values(OrderCase{"ttyUSB2", "ttyUSB10"}, OrderCase{"COM3", "COM12"},
                      OrderCase{"COM9", "COM10"}, OrderCase{"ttyS1", "ttyUSB0"},
                      OrderCase{"ttyACM0", "ttyS0"}, OrderCase{"COM", "COM1"},
                      OrderCase{"COM1", "COM1a"}, OrderCase{"COM01", "COM1"},
                      OrderCase{"ttyUSB1x2", "ttyUSB1x10"}, OrderCase{"COM99", "COM100"}));

// A plain TEST that does not use the class of the same name; the parameterised suite runs as
// Cases/PortNameOrder, so the two stay apart.
TEST(PortNameOrder, NameIsNotBeforeItself)
{
    EXPECT_FALSE(PortNameLess(QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB0")));
    EXPECT_FALSE(PortNameLess(QString(), QString()));
}

TEST(PortNameOrder, SortsAListNaturally)
{
    QStringList names = {QStringLiteral("ttyUSB10"), QStringLiteral("ttyS0"),
                         QStringLiteral("ttyUSB2"),  QStringLiteral("ttyACM1"),
                         QStringLiteral("ttyUSB1"),  QStringLiteral("ttyS10")};
    // Plain text order would put "ttyUSB10" before "ttyUSB2".
    std::sort(names.begin(), names.end(), PortNameLess);
    const QStringList expected = {QStringLiteral("ttyACM1"), QStringLiteral("ttyS0"),
                                  QStringLiteral("ttyS10"),  QStringLiteral("ttyUSB1"),
                                  QStringLiteral("ttyUSB2"), QStringLiteral("ttyUSB10")};
    EXPECT_EQ(names, expected);
}

struct ShortNameCase {
    const char* name;
    const char* shown;
};

class ShortName : public ::testing::TestWithParam<ShortNameCase> {};

TEST_P(ShortName, DropsTheDeviceFolder)
{
    EXPECT_EQ(ShortPortName(QString::fromLatin1(GetParam().name)),
              QString::fromLatin1(GetParam().shown));
}

// Only a leading "/dev/" goes: the folder below it stays in "pts/3", and a path elsewhere, such as
// "/tmp/ttyV0", is shown whole.
INSTANTIATE_TEST_SUITE_P(Cases, ShortName,
                         ::testing::Values(ShortNameCase{"/dev/pts/3", "pts/3"},
                                           ShortNameCase{"/dev/ttyUSB0", "ttyUSB0"},
                                           ShortNameCase{"ttyUSB0", "ttyUSB0"},
                                           ShortNameCase{"COM3", "COM3"},
                                           ShortNameCase{"/tmp/ttyV0", "/tmp/ttyV0"},
                                           ShortNameCase{"", ""}));

// Bluetooth ports first: the search walks the list from its end, and their opens take seconds.
TEST(BluetoothPorts, ComeFirstAndAreNamedAsSuch)
{
    // Moves the ports without sorting them: "rfcomm1" stays ahead of "/dev/rfcomm0", and the
    // others keep their order too. Names count as Bluetooth with or without the folder.
    EXPECT_EQ(BluetoothPortsFirst({"ttyS0", "rfcomm1", "ttyUSB0", "/dev/rfcomm0", "ttyACM0"}),
              QStringList({"rfcomm1", "/dev/rfcomm0", "ttyS0", "ttyUSB0", "ttyACM0"}));
    EXPECT_EQ(PortLabel(QStringLiteral("/dev/rfcomm0")), QStringLiteral("rfcomm0 (Bluetooth)"));
    EXPECT_EQ(PortLabel(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("ttyUSB0"));
    EXPECT_EQ(PortLabel(QStringLiteral("/dev/pts/3")), QStringLiteral("pts/3"));
}

TEST(ListSerialPorts, GivesShortNamesInNaturalOrder)
{
    // The machine's ports are not known here, so only properties of the list are checked; an empty
    // list meets them all.
    const QStringList ports = ListSerialPorts();
    // The first port that is not Bluetooth divides the list. Each part is checked for order on its
    // own, as the list as a whole need not be sorted.
    const auto wired = std::find_if_not(ports.begin(), ports.end(), IsBluetoothPort);
    EXPECT_TRUE(std::all_of(wired, ports.end(), [](const QString& port) { return !IsBluetoothPort(port); }));
    EXPECT_TRUE(std::is_sorted(ports.begin(), wired, PortNameLess));
    EXPECT_TRUE(std::is_sorted(wired, ports.end(), PortNameLess));
    for (const QString& port : ports)
        EXPECT_FALSE(port.startsWith(QStringLiteral("/dev/"))) << port.toStdString();
}

}  // namespace
