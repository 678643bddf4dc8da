// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port component's contract (serial/Comm.h), held to each system's line by the same
// cases: comm_probe runs natively on a simulated device's pseudo-terminal (Qt SerialPort's line),
// and, where scripts/test-windows-gui has made a Wine prefix, as the Windows program under Wine on
// that pseudo-terminal mapped as a COM port (the Win32 serial functions' line). The device sends no
// beacon, so every byte the probe tells of is one a test sent.
#include "GyroSim.h"
#include "ProbeProcess.h"
#include "Wine.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

enum class Line { Native, Windows };

// The Windows line's cases exist only where the environment names the Wine prefix and the Windows
// build; the build lists the tests without them, so make test runs the native line's alone.
std::vector<Line> LinesHere()
{
    std::vector<Line> lines{Line::Native};
    if (Wine::FromEnvironment())
        lines.push_back(Line::Windows);
    return lines;
}

void PrintTo(Line line, std::ostream* out) { *out << (line == Line::Native ? "the native line" : "the Windows line under Wine"); }

std::string LineName(const ::testing::TestParamInfo<Line>& info)
{
    return info.param == Line::Native ? "Native" : "Wine";
}

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

QByteArray Counting(int count, int first = 0)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>(first + i));
    return bytes;
}

class CommContract : public ::testing::TestWithParam<Line> {
protected:
    // Under Wine: the device's COM port, and one for ports that will not open.
    static constexpr int kDevicePort = 7;
    static constexpr int kOtherPort = 8;

    void SetUp() override
    {
        if (GetParam() == Line::Windows)
            wine_ = Wine::FromEnvironment();
        GyroSimOptions quiet;
        quiet.sendBeacon = false;
        sim_ = std::make_unique<GyroSim>(quiet);
        sim_->Start();
    }

    void TearDown() override
    {
        // The end of its input ends the probe, port open or not, lost or closed.
        if (started_) {
            EXPECT_EQ(probe_.Finish(), 0);
        }
        if (wine_) {
            wine_->UnmapPort(kDevicePort);
            wine_->UnmapPort(kOtherPort);
        }
    }

    // The name by which the probe opens `path`: natively the path itself, under Wine a COM port
    // that leads there.
    QString PortFor(const QString& path, int number = kDevicePort)
    {
        if (!wine_)
            return path;
        wine_->MapPort(number, path);
        return QStringLiteral("COM%1").arg(number);
    }

    void StartProbe(const QString& port, int readSize)
    {
        const QStringList arguments = {port, QString::number(readSize)};
        if (wine_)
            probe_.Start(wine_->loader, QStringList(wine_->Program("tests/wine/comm_probe.exe")) + arguments);
        else
            probe_.Start(QStringLiteral(COMM_PROBE_PATH), arguments);
        started_ = true;
    }

    // The probe on the simulated device, its port open.
    void Open(int readSize)
    {
        StartProbe(PortFor(QString::fromStdString(sim_->DevicePath())), readSize);
        ASSERT_GE(probe_.WaitForLine(QStringLiteral("open")), 0) << "the probe told nothing";
        ASSERT_EQ(probe_.Lines().first(), QStringLiteral("opened"));
    }

    // Why the probe could not open `port`: "KIND REASON".
    QString OpenFailureOf(const QString& port)
    {
        StartProbe(port, 10);
        return probe_.Await(QStringLiteral("open-failed "));
    }

    void Send(const QByteArray& bytes) { sim_->SendRaw({bytes.begin(), bytes.end()}); }

    // The chunks told so far, in hexadecimal.
    QStringList Chunks() const
    {
        QStringList chunks;
        for (const QString& line : probe_.Lines())
            if (line.startsWith(QLatin1String("chunk ")))
                chunks.append(line.mid(6));
        return chunks;
    }

    bool WaitForChunks(int count)
    {
        return QTest::qWaitFor([&] { return Chunks().size() >= count; }, kProbeDeadlineMs);
    }

    // Long enough for a chunk that should not come to have come.
    static void Linger() { QTest::qWait(300); }

    std::optional<Wine> wine_;
    std::unique_ptr<GyroSim> sim_;
    ProbeProcess probe_;
    bool started_ = false;
};

TEST_P(CommContract, CutsABurstAtTheReadSize)
{
    ASSERT_NO_FATAL_FAILURE(Open(10));
    const QByteArray burst = Counting(25);
    Send(burst);
    ASSERT_TRUE(WaitForChunks(3)) << probe_.Lines().join('\n').toStdString();
    Linger();
    EXPECT_EQ(Chunks(), QStringList({Hex(burst.mid(0, 10)), Hex(burst.mid(10, 10)), Hex(burst.mid(20))}));
}

// An adapter may hand a frame over in pieces a little apart: a gap well under the 50 ms of silence
// does not cut the chunk, one well over it does.
TEST_P(CommContract, JoinsPiecesTwentyMillisecondsApart)
{
    ASSERT_NO_FATAL_FAILURE(Open(20));
    const auto first = std::chrono::steady_clock::now();
    Send("\x01\x02\x03");
    std::this_thread::sleep_for(20ms);
    Send("\x04\x05");
    const auto gap = std::chrono::steady_clock::now() - first;
    ASSERT_TRUE(WaitForChunks(1));
    Linger();
    if (gap > 40ms)
        GTEST_SKIP() << "the machine was too busy to keep the pieces 20 ms apart";
    EXPECT_EQ(Chunks(), QStringList({"01 02 03 04 05"}));
}

TEST_P(CommContract, PiecesAHundredAndTwentyMillisecondsApartAreTwoChunks)
{
    ASSERT_NO_FATAL_FAILURE(Open(20));
    Send("\x01\x02\x03");
    std::this_thread::sleep_for(120ms);
    Send("\x04\x05");
    ASSERT_TRUE(WaitForChunks(2)) << probe_.Lines().join('\n').toStdString();
    Linger();
    EXPECT_EQ(Chunks(), QStringList({"01 02 03", "04 05"}));
}

TEST_P(CommContract, SetsTheGyrosLineSettings)
{
    ASSERT_NO_FATAL_FAILURE(Open(10));
    EXPECT_EQ(sim_->LineSettings(), "9600 8N1");
}

TEST_P(CommContract, DiscardsBytesThatArrivedBeforeTheOpen)
{
    Send("stale");
    ASSERT_NO_FATAL_FAILURE(Open(20));
    Send("fresh");
    ASSERT_TRUE(WaitForChunks(1));
    Linger();
    EXPECT_EQ(Chunks(), QStringList({Hex("fresh")}));
}

TEST_P(CommContract, AWriteReachesTheDevice)
{
    ASSERT_NO_FATAL_FAILURE(Open(20));
    probe_.Send(QStringLiteral("write aa 01 00 00 00 00 00 00 00 ab"));
    EXPECT_EQ(probe_.Await(QStringLiteral("wrote")), QStringLiteral("10"));
    const std::vector<uint8_t> frame = {0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB};
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->ReceivedByteCount() >= frame.size(); }, kProbeDeadlineMs));
    EXPECT_EQ(sim_->ReceivedBytes(), frame);
}

// A receiver that closes the port gets no chunk after that, though the burst's later chunks were
// already on their way to it; the closed port takes and gives nothing.
TEST_P(CommContract, NothingComesAfterTheClose)
{
    ASSERT_NO_FATAL_FAILURE(Open(10));
    probe_.Send(QStringLiteral("close-at-chunk"));
    ASSERT_GE(probe_.WaitForLine(QStringLiteral("armed")), 0);
    const QByteArray burst = Counting(25);
    Send(burst);
    ASSERT_GE(probe_.WaitForLine(QStringLiteral("closed")), 0);
    Send("after");
    probe_.Send(QStringLiteral("write 01 02"));
    ASSERT_GE(probe_.WaitForLine(QStringLiteral("write")), 0);
    Linger();
    EXPECT_EQ(probe_.Lines(), QStringList({"opened", "armed", "chunk " + Hex(burst.left(10)), "closed", "write-failed"}));
    EXPECT_EQ(sim_->ReceivedByteCount(), 0u);
}

TEST_P(CommContract, AVanishedPortIsLostOnceAfterItsLastChunk)
{
    ASSERT_NO_FATAL_FAILURE(Open(20));
    Send("last");
    ASSERT_TRUE(WaitForChunks(1));
    sim_->Stop();
    ASSERT_GE(probe_.WaitForLine(QStringLiteral("lost")), 0);
    // Give a repeated report every chance to come.
    Linger();
    EXPECT_EQ(probe_.Lines(), QStringList({"opened", "chunk " + Hex("last"), "lost"}));
}

// The device vanishes while bytes are still on their way: whether they make a chunk or not, the
// loss is told once, and last.
TEST_P(CommContract, ALossWhileBytesAreOnTheirWayIsToldLast)
{
    ASSERT_NO_FATAL_FAILURE(Open(20));
    Send("late");
    std::this_thread::sleep_for(10ms);
    sim_->Stop();
    ASSERT_GE(probe_.WaitForLine(QStringLiteral("lost")), 0);
    Linger();
    const QStringList lines = probe_.Lines();
    EXPECT_EQ(lines.count(QStringLiteral("lost")), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("lost"));
    for (const QString& line : lines.mid(1, lines.size() - 2))
        EXPECT_EQ(line, "chunk " + Hex("late"));
}

TEST_P(CommContract, APortThatCannotBeFoundFailsAsOther)
{
    const QString failure = OpenFailureOf(PortFor(QStringLiteral("/dev/kelt-no-such-port"), kOtherPort));
    EXPECT_TRUE(failure.startsWith(QLatin1String("Other "))) << failure.toStdString();
    // The system's own words follow.
    EXPECT_GT(failure.size(), 6) << failure.toStdString();
}

// A port another program holds is told as in use, so that the user learns what to close.
TEST_P(CommContract, APortAnotherProgramHoldsFailsAsInUse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int holder = -1;
    QString port;
    if (wine_) {
        // Wine lets a second Windows program open a COM port that one has open. A port that leads
        // to a folder is refused with "access denied", which is how Windows refuses a port that
        // another program holds.
        port = PortFor(folder.path(), kOtherPort);
    } else {
        // Held for that program alone, as a terminal program holds it; the probe runs as this test's
        // user, root included, whom the system would let in.
        const QByteArray path = QByteArray::fromStdString(sim_->DevicePath());
        holder = open(path.constData(), O_RDWR | O_NOCTTY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
        port = QString::fromLatin1(path);
    }
    EXPECT_EQ(OpenFailureOf(port), QStringLiteral("InUse"));
    if (holder >= 0)
        close(holder);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommContract, ::testing::ValuesIn(LinesHere()), LineName);

}  // namespace
