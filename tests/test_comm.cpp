// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndedProcess.h"
#include "FakeDialogs.h"
#include "GyroSim.h"
#include "MemoryBound.h"
#include "OrdinaryUser.h"
#include "Waiting.h"
#include "ports/SerialPorts.h"
#include "serial/Comm.h"
#include "serial/SerialLine.h"
#include "window/Application.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> Hex(const QList<QByteArray>& chunks)
{
    std::vector<std::string> texts;
    for (const QByteArray& chunk : chunks)
        texts.push_back(chunk.toHex(' ').toStdString());
    return texts;
}

QByteArray Counting(int count, char first = 0)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>(first + i));
    return bytes;
}

// A Comm on the device side of a simulated gyro that sends no beacon, so every byte the tool
// receives is one the test sent.
class CommTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GyroSimOptions quiet;
        quiet.sendBeacon = false;
        sim_ = std::make_unique<GyroSim>(quiet);
        sim_->Start();
        comm_.SetCommName(QString::fromStdString(sim_->DevicePath()));
        QObject::connect(&comm_, &Comm::ReceiveData,
                         [this](const QByteArray& chunk) { chunks_.append(chunk); });
    }

    void OpenWith(int bufferSize, int inputLen)
    {
        comm_.SetInBufferSize(bufferSize);
        comm_.SetInputLen(inputLen);
        OpenAndWait(comm_);
        ASSERT_TRUE(comm_.IsOpen()) << comm_.PortOpenError().toStdString();
    }

    void Send(const QByteArray& bytes) { sim_->SendRaw({bytes.begin(), bytes.end()}); }

    bool WaitForChunks(int count)
    {
        return QTest::qWaitFor([&] { return chunks_.size() >= count; });
    }

    std::unique_ptr<GyroSim> sim_;
    Comm comm_;
    QList<QByteArray> chunks_;
};

struct ChunkCase {
    int bufferSize;
    int inputLen;
    int burst;
    std::vector<int> chunkSizes;
};

class CommChunks : public CommTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(CommChunks, CutsOneBurstIntoPiecesOfTheReadSize)
{
    const ChunkCase& c = GetParam();
    OpenWith(c.bufferSize, c.inputLen);
    const QByteArray burst = Counting(c.burst);
    Send(burst);
    ASSERT_TRUE(WaitForChunks(static_cast<int>(c.chunkSizes.size())))
        << ::testing::PrintToString(Hex(chunks_));

    QList<QByteArray> expected;
    int offset = 0;
    for (int size : c.chunkSizes) {
        expected.append(burst.mid(offset, size));
        offset += size;
    }
    // Nothing more may follow once the burst is used up.
    QTest::qWait(200);
    EXPECT_EQ(Hex(chunks_), Hex(expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, CommChunks,
                         ::testing::Values(ChunkCase{10, 10, 25, {10, 10, 5}},
                                           ChunkCase{20, 20, 10, {10}}, ChunkCase{20, 20, 20, {20}},
                                           ChunkCase{8, 0, 20, {8, 8, 4}},
                                           ChunkCase{0, 0, 3, {1, 1, 1}},
                                           ChunkCase{20, 1, 2, {1, 1}}));

TEST_F(CommTest, JoinsBytesThatFollowEachOtherClosely)
{
    OpenWith(20, 20);
    Send("\x01\x02\x03");
    Send("\x04\x05");
    ASSERT_TRUE(WaitForChunks(1));
    QTest::qWait(200);
    EXPECT_EQ(Hex(chunks_), Hex({QByteArray("\x01\x02\x03\x04\x05")}));
}

// An adapter may hand a frame over in two reads a little apart: a gap well under the 50 ms of
// silence must not cut the chunk. The pieces come from a thread of their own while the port reads.
TEST_F(CommTest, JoinsPiecesThatArriveTwentyMillisecondsApart)
{
    OpenWith(20, 20);
    using Clock = std::chrono::steady_clock;
    Clock::duration gap{};
    std::thread sender([&] {
        Send("\x01\x02\x03");
        const auto first = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Send("\x04\x05");
        gap = Clock::now() - first;
    });
    // A running event loop, which takes each piece as it arrives (a polling wait could take both
    // at once).
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    sender.join();
    if (gap > std::chrono::milliseconds(40))
        GTEST_SKIP() << "the machine was too busy to keep the pieces 20 ms apart";
    EXPECT_EQ(Hex(chunks_), Hex({QByteArray("\x01\x02\x03\x04\x05")}));
}

TEST_F(CommTest, SilenceEndsAChunk)
{
    OpenWith(20, 20);
    Send("\x01\x02\x03");
    ASSERT_TRUE(WaitForChunks(1));
    Send("\x04\x05");
    ASSERT_TRUE(WaitForChunks(2));
    EXPECT_EQ(Hex(chunks_), Hex({QByteArray("\x01\x02\x03"), QByteArray("\x04\x05")}));
}

// The gyro's beacons keep coming while the window is busy (a screenshot, a file being read): the
// pauses between them must still end chunks, or a backlog cut at the read size splits the answer
// that follows it.
TEST_F(CommTest, SilenceEndsAChunkWhileTheReceiverIsBusy)
{
    OpenWith(20, 20);
    // The receiver's thread waits for the sender instead of running its event loop.
    std::thread sender([&] {
        for (const char* piece : {"one", "two", "three"}) {
            Send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    sender.join();
    ASSERT_TRUE(WaitForChunks(3)) << ::testing::PrintToString(Hex(chunks_));
    EXPECT_EQ(Hex(chunks_), Hex({QByteArray("one"), QByteArray("two"), QByteArray("three")}));
}

TEST_F(CommTest, ReadSizeIsTakenWhenThePortOpens)
{
    OpenWith(10, 10);
    comm_.SetInputLen(5);
    Send(Counting(12));
    ASSERT_TRUE(WaitForChunks(2));
    EXPECT_EQ(Hex(chunks_), Hex({Counting(10), Counting(2, 10)}));

    comm_.Close();
    OpenAndWait(comm_);
    ASSERT_TRUE(comm_.IsOpen());
    chunks_.clear();
    Send(Counting(12));
    ASSERT_TRUE(WaitForChunks(3));
    EXPECT_EQ(Hex(chunks_), Hex({Counting(5), Counting(5, 5), Counting(2, 10)}));
}

struct SizeCase {
    int bufferSize;
    int inputLen;
    int expectedBufferSize;
    int expectedInputLen;
};

class CommSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CommSizes, KeepsTheReadSizeWithinTheBuffer)
{
    const SizeCase& c = GetParam();
    Comm comm;
    comm.SetInBufferSize(20);
    comm.SetInputLen(7);
    comm.SetInBufferSize(c.bufferSize);
    comm.SetInputLen(c.inputLen);
    EXPECT_EQ(comm.InBufferSize(), c.expectedBufferSize);
    EXPECT_EQ(comm.InputLen(), c.expectedInputLen);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommSizes,
                         ::testing::Values(SizeCase{20, 20, 20, 20}, SizeCase{10, 20, 10, 7},
                                           SizeCase{0, 1, 1, 1}, SizeCase{0, 2, 1, 7},
                                           SizeCase{-5, 0, 1, 0}, SizeCase{20, -1, 20, 7},
                                           SizeCase{4096, 0, 4096, 0}));

TEST_F(CommTest, WritesOnlyWhileOpen)
{
    EXPECT_FALSE(comm_.Write("AB", 2));
    OpenWith(20, 20);
    EXPECT_FALSE(comm_.Write("XY", 0));
    EXPECT_TRUE(comm_.Write("\xAA\x01\x00\x00", 4));
    const std::vector<uint8_t> expected = {0xAA, 0x01, 0x00, 0x00};
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->ReceivedBytes().size() >= expected.size(); }));
    comm_.Close();
    EXPECT_FALSE(comm_.Write("CD", 2));
    EXPECT_EQ(sim_->ReceivedBytes(), expected);
}

TEST_F(CommTest, AppliesTheGyroLineSettings)
{
    OpenWith(10, 10);
    EXPECT_EQ(sim_->LineSettings(), "9600 8N1");
}

TEST_F(CommTest, OpensByTheShortName)
{
    comm_.SetCommName(ShortPortName(comm_.CommName()));
    OpenWith(10, 10);
    Send("\xAA\xBB\x55");
    ASSERT_TRUE(WaitForChunks(1));
    EXPECT_EQ(chunks_.first(), QByteArray("\xAA\xBB\x55"));
}

TEST_F(CommTest, DiscardsBytesThatArrivedBeforeTheOpen)
{
    Send("stale");
    OpenWith(20, 20);
    Send("fresh");
    ASSERT_TRUE(WaitForChunks(1));
    EXPECT_EQ(chunks_.first(), QByteArray("fresh"));
}

TEST(CommOpen, MissingPortRaisesNothingAndYieldsNothing)
{
    Comm comm;
    comm.SetCommName(QStringLiteral("/dev/kelt-no-such-port"));
    EXPECT_NO_THROW(OpenAndWait(comm));
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_FALSE(comm.PortOpenError().isEmpty());
    EXPECT_FALSE(comm.Write("AB", 2));
    EXPECT_NO_THROW(comm.Close());
    EXPECT_NO_THROW(comm.Close());
}

TEST_F(CommTest, PortHeldByAnotherIsNotOpenedTwice)
{
    OpenWith(10, 10);
    OpenAndWait(comm_);
    EXPECT_TRUE(comm_.IsOpen());
    EXPECT_EQ(comm_.PortOpenError(), QStringLiteral("This serial port already opened"));
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::Other);

    Comm second;
    second.SetCommName(comm_.CommName());
    OpenAndWait(second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_FALSE(second.PortOpenError().isEmpty());
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(CommTest, UnpluggedAdapterClosesThePortWithoutSpinning)
{
    OpenWith(20, 20);
    sim_->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !comm_.IsOpen(); }));

    bool timerFired = false;
    QTimer::singleShot(10, [&] { timerFired = true; });
    const double cpuBefore = ProcessCpuSeconds();
    QTest::qWait(1000);
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    EXPECT_TRUE(timerFired);
    // A port left polling a vanished device burns most of a core; an idle one almost nothing.
    EXPECT_LT(cpuUsed, 0.5);
    EXPECT_FALSE(comm_.Write("AB", 2));
}

TEST_F(CommTest, ReceiverRunningANestedEventLoopStillGetsLaterChunks)
{
    OpenWith(20, 20);
    QList<QByteArray> seen;
    QEventLoop* openDialog = nullptr;
    int seenWhileDialogOpen = 0;
    QObject::connect(&comm_, &Comm::ReceiveData, [&](const QByteArray& chunk) {
        seen.append(chunk);
        if (openDialog) {
            openDialog->quit();
            return;
        }
        if (seen.size() > 1)
            return;
        // Like a message box opened by the receiver: the next chunk must reach it while it is open.
        QEventLoop loop;
        openDialog = &loop;
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        Send("two");
        loop.exec();
        openDialog = nullptr;
        seenWhileDialogOpen = static_cast<int>(seen.size());
    });
    Send("one");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2 && !openDialog; }, 10000));
    EXPECT_EQ(seenWhileDialogOpen, 2);
    Send("three");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 3; }));
    EXPECT_EQ(Hex(seen), Hex({QByteArray("one"), QByteArray("two"), QByteArray("three")}));
}

TEST_F(CommTest, GuardedReceiverThatFailsShowsTheFailureAndStillGetsLaterChunks)
{
    ScriptedDialogs dialogs;
    OpenWith(20, 20);
    QList<QByteArray> seen;
    QObject::connect(&comm_, &Comm::ReceiveData, [&](const QByteArray& chunk) {
        Guarded(dialogs, [&] {
            seen.append(chunk);
            if (chunk == "bad")
                throw std::runtime_error("receiver failed");
        })();
    });
    Send("bad");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown.empty(); }));
    Send("good");
    ASSERT_TRUE(WaitForChunks(2));
    EXPECT_EQ(Hex(seen), Hex({QByteArray("bad"), QByteArray("good")}));
    EXPECT_EQ(Hex(chunks_), Hex(seen));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.front().text, "receiver failed.");
}

TEST_F(CommTest, VanishedDeviceIsReportedLostOnceAfterItsLastChunk)
{
    OpenWith(20, 20);
    QStringList events;
    QObject::connect(&comm_, &Comm::ReceiveData, [&](const QByteArray& chunk) { events << QString::fromLatin1(chunk); });
    QObject::connect(&comm_, &Comm::PortLost, [&] { events << QStringLiteral("lost"); });
    Send("last");
    ASSERT_TRUE(WaitForChunks(1));
    sim_->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("lost")); }));
    // Give a repeated report every chance to come.
    QTest::qWait(200);
    EXPECT_EQ(events, QStringList({"last", "lost"}));
}

TEST_F(CommTest, ClosingByHandIsNoLoss)
{
    OpenWith(20, 20);
    bool lost = false;
    QObject::connect(&comm_, &Comm::PortLost, [&] { lost = true; });
    comm_.Close();
    sim_->Stop();
    QTest::qWait(200);
    EXPECT_FALSE(lost);
}

TEST_F(CommTest, TellsWhyAnOpenFailed)
{
    Comm other;
    other.SetCommName(comm_.CommName());
    OpenAndWait(other);
    ASSERT_TRUE(other.IsOpen());
    OpenAndWait(comm_);
    EXPECT_FALSE(comm_.IsOpen());
    // The holder's lock file names it: here, this very process.
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::InUse);
    EXPECT_EQ(comm_.LastOpenFailure().processId, getpid());

    other.Close();
    OpenAndWait(comm_);
    EXPECT_TRUE(comm_.IsOpen());
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::None);

    Comm missing;
    missing.SetCommName(QStringLiteral("/dev/kelt-no-such-port"));
    OpenAndWait(missing);
    EXPECT_EQ(missing.LastOpenFailure().kind, OpenFailure::Kind::Other);
}

// A program that holds the port for itself alone, with no lock file to tell who it is, keeps the
// port from every other user; the superuser, whom the system lets in, stays out too, and leaves
// that program's hold as it was.
TEST_F(CommTest, PortHeldExclusivelyByAnotherProgramIsLeftAlone)
{
    const QByteArray path = QFile::encodeName(comm_.CommName());
    const int holder = open(path.constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
    OpenAndWait(comm_);
    EXPECT_FALSE(comm_.IsOpen());
    EXPECT_EQ(comm_.LastOpenFailure(), OpenFailure(OpenFailure::Kind::InUse));
    int exclusive = 0;
    ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
    EXPECT_NE(exclusive, 0);

    // Let go: the port is free again.
    ASSERT_EQ(ioctl(holder, TIOCNXCL), 0);
    close(holder);
    OpenAndWait(comm_);
    EXPECT_TRUE(comm_.IsOpen());
}

// Opened and closed again and again, as the search does, the port leaves no descriptor behind: the
// open first looks at the device through a descriptor of its own. A close ends on the line's own
// thread, a moment after Close() has returned.
TEST_F(CommTest, OpeningAndClosingLeavesNoDescriptorBehind)
{
    const auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
    const auto before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(OpenAndWait(comm_)) << comm_.PortOpenError().toStdString();
        comm_.Close();
    }
    // Lines of earlier tests in this process may still be closing, and so hold fewer at the end.
    EXPECT_TRUE(WaitFor([&] { return openDescriptors() <= before; })) << openDescriptors() << " against " << before;
}

// Whether a terminal device would send back what it receives: echo on, as a new one starts.
bool Echoes(int terminal)
{
    termios line{};
    return tcgetattr(terminal, &line) == 0 && (line.c_lflag & (ECHO | ICANON)) != 0;
}

// Whether a program holds the terminal device for itself alone, as the open port does.
bool HeldExclusively(int terminal)
{
    int exclusive = 0;
    return ioctl(terminal, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// A new USB adapter's terminal device starts cooked, with echo on, and the device at its far end
// may chatter from the first moment. Nothing of it may go back: the line is raw from the open on,
// and stays raw once the port has closed, so that the next open (the search opens a port again and
// again) starts raw too.
TEST(CommLine, ChatteringDeviceGetsNoByteBackOverManyOpens)
{
    int device = -1;
    int port = -1;
    ASSERT_EQ(openpty(&device, &port, nullptr, nullptr, nullptr), 0);
    fcntl(device, F_SETFL, fcntl(device, F_GETFL) | O_NONBLOCK);
    char path[256] = {};
    ASSERT_EQ(ttyname_r(port, path, sizeof path), 0);
    ASSERT_TRUE(Echoes(port)) << "a new terminal device echoes";

    Comm comm;
    comm.SetCommName(QString::fromLocal8Bit(path));
    comm.SetInBufferSize(20);
    comm.SetInputLen(20);
    int chunks = 0;
    QObject::connect(&comm, &Comm::ReceiveData, [&](const QByteArray&) { ++chunks; });
    ASSERT_TRUE(OpenAndWait(comm)) << comm.PortOpenError().toStdString();
    EXPECT_FALSE(Echoes(port));

    // From now on the device chatters without a pause, open port or not.
    std::atomic<bool> chattering{true};
    std::thread chatter([&] {
        const char beacon[] = "\xAA\xBB\x55";
        while (chattering) {
            (void)!write(device, beacon, 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::size_t sentBack = 0;
    const auto takeWhatCameBack = [&] {
        char buffer[256];
        for (ssize_t count; (count = read(device, buffer, sizeof buffer)) > 0;)
            sentBack += std::size_t(count);
    };
    for (int opening = 0; opening < 10; ++opening) {
        if (opening > 0) {
            ASSERT_TRUE(OpenAndWait(comm)) << comm.PortOpenError().toStdString();
        }
        const int before = chunks;
        ASSERT_TRUE(WaitFor([&] { return chunks > before; }));
        comm.Close();
        ASSERT_TRUE(WaitFor([&] { return !HeldExclusively(port); })) << "the port closes";
        EXPECT_FALSE(Echoes(port)) << "after closing " << opening + 1 << " times";
        takeWhatCameBack();
    }
    chattering = false;
    chatter.join();
    takeWhatCameBack();
    EXPECT_EQ(sentBack, 0u);
    close(port);
    close(device);
}

// One opening's line, whose close the test holds up, and which records when each call starts and
// ends.
class HeldCloseLines {
public:
    std::unique_ptr<SerialLine> Make() { return std::make_unique<Line>(*this); }

    std::vector<std::string> Calls() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    void Release()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    class Line final : public SerialLine {
    public:
        explicit Line(HeldCloseLines& lines) : lines_(lines) {}
        OpenFailure Open(const QString&, int, Receiver) override
        {
            lines_.Record("open");
            return OpenFailure();
        }
        void Write(const QByteArray&) override {}
        void Close() override
        {
            std::unique_lock<std::mutex> lock(lines_.mutex_);
            lines_.calls_.push_back("close begins");
            lines_.changed_.notify_all();
            lines_.changed_.wait(lock, [this] { return lines_.released_; });
            lines_.calls_.push_back("close ends");
        }

    private:
        HeldCloseLines& lines_;
    };

    void Record(const std::string& call)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool released_ = false;
};

// A driver refuses to open a port that is still open: a new opening of a port starts only once the
// last opening of it has closed, however long that close takes (within the bound that keeps a
// driver that never returns from holding the port up for good).
TEST(CommLine, NextOpeningOfAPortWaitsForTheLastOneToClose)
{
    HeldCloseLines lines;
    Comm comm([&](const QString&) { return lines.Make(); });
    comm.SetCommName(QStringLiteral("ttyUSB0"));
    ASSERT_TRUE(OpenAndWait(comm));
    comm.Close();
    ASSERT_TRUE(WaitFor([&] { return lines.Calls().size() == 2; }));
    comm.Open();
    // The close is held up for a while: long enough for a next open that does not wait to start.
    const bool openedWhileClosing = QTest::qWaitFor([&] { return lines.Calls().size() > 2; }, 1000);
    lines.Release();
    ASSERT_TRUE(WaitFor([&] { return comm.IsOpen(); }));
    EXPECT_FALSE(openedWhileClosing);
    EXPECT_EQ(lines.Calls(), (std::vector<std::string>{"open", "close begins", "close ends", "open"}));
    comm.Close();
    ASSERT_TRUE(WaitFor([&] { return lines.Calls().size() == 6; }));
}

// The port is opened as a user who is not in the group that may open it, or where only root may.
TEST_F(CommTest, TellsThatTheUserMayNotOpenThePortAndWhichGroupMay)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to open the port as an ordinary user without access";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "this machine has no group dialout";
    const QByteArray path = QFile::encodeName(comm_.CommName());
    ASSERT_EQ(chown(path.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(path.constData(), 0660), 0);
    AsOrdinaryUser([&] { OpenAndWait(comm_); });
    EXPECT_FALSE(comm_.IsOpen());
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::NoPermission);
    EXPECT_EQ(comm_.LastOpenFailure().group, "dialout");

    ASSERT_EQ(chmod(path.constData(), 0600), 0);
    AsOrdinaryUser([&] { OpenAndWait(comm_); });
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::NoGroupMayOpen);
}

// A program that has ended left its lock file, which this user may not remove: the lock is named,
// and left where it is.
TEST_F(CommTest, TellsOfAStaleLockOfAnotherUser)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to leave a lock file that an ordinary user may not remove";
    const QByteArray path = QFile::encodeName(comm_.CommName());
    ASSERT_EQ(chmod(path.constData(), 0666), 0);
    const QString lockFile = QStringLiteral("/run/lock/LCK..") + ShortPortName(comm_.CommName()).replace('/', '_');
    QFile lock(lockFile);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(qint64(EndedProcessId())) + "\nkelt-setup\n");
    lock.close();

    AsOrdinaryUser([&] { OpenAndWait(comm_); });
    EXPECT_FALSE(comm_.IsOpen());
    EXPECT_EQ(comm_.LastOpenFailure().kind, OpenFailure::Kind::StaleLock);
    EXPECT_EQ(comm_.LastOpenFailure().lockFile, lockFile.toStdString());
    EXPECT_TRUE(QFile::exists(lockFile));
    QFile::remove(lockFile);
}

struct FloodCase {
    const char* name;
    std::chrono::milliseconds busyAtStart;  // how long the receiver runs no event loop at first
};

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

class CommFlood : public ::testing::TestWithParam<FloodCase> {};

// A device that never stops sending (a wrong device on the port, a broken adapter) fills no memory:
// every byte arrives, in order, in chunks no longer than the read size, and nothing gathers beyond
// them. A receiver that is busy meanwhile (a screenshot, a slow file) holds the reading back, so
// that the flood waits in the system's queue, some tens of kilobytes, rather than in memory.
TEST_P(CommFlood, TwentyMegabytesArriveInChunksOfTheReadSizeWithMemoryFlat)
{
    int device = -1;
    int port = -1;
    ASSERT_EQ(openpty(&device, &port, nullptr, nullptr, nullptr), 0);
    char path[256] = {};
    ASSERT_EQ(ttyname_r(port, path, sizeof path), 0);

    constexpr int kReadSize = 20;
    Comm comm;
    comm.SetCommName(QString::fromLocal8Bit(path));
    comm.SetInBufferSize(kReadSize);
    comm.SetInputLen(kReadSize);
    OpenAndWait(comm);
    ASSERT_TRUE(comm.IsOpen()) << comm.PortOpenError().toStdString();

    constexpr std::size_t kFloodBytes = 20u * 1024 * 1024;
    HeldMemory memory;
    ASSERT_TRUE(memory.Measuring());
    // Once the receiver is free, the event loop runs freely until the last byte, as the window's does.
    QEventLoop untilAllArrived;
    QTimer::singleShot(kFloodDeadlineMs, &untilAllArrived, &QEventLoop::quit);
    std::size_t received = 0;
    std::size_t chunks = 0;
    int longestChunk = 0;
    std::size_t firstOutOfOrder = kFloodBytes;
    QObject::connect(&comm, &Comm::ReceiveData, [&](const QByteArray& chunk) {
        // The flood's byte at offset k is k * 7, in its low 8 bits.
        for (qsizetype i = 0; i < chunk.size() && firstOutOfOrder == kFloodBytes; ++i) {
            if (uint8_t(chunk[i]) != uint8_t((received + std::size_t(i)) * 7))
                firstOutOfOrder = received + std::size_t(i);
        }
        received += std::size_t(chunk.size());
        longestChunk = std::max(longestChunk, int(chunk.size()));
        if (++chunks % 1024 == 0)
            memory.Sample();
        if (received == kFloodBytes)
            untilAllArrived.quit();
    });

    std::vector<uint8_t> block(64 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7);
    std::size_t writtenWhileBusy = 0;
    {
        Flood flood(device, block, kFloodBytes);
        // Busy: no event loop runs on the receiver's thread.
        const auto busyUntil = std::chrono::steady_clock::now() + GetParam().busyAtStart;
        while (std::chrono::steady_clock::now() < busyUntil) {
            memory.Sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        writtenWhileBusy = flood.Written();
        untilAllArrived.exec();
    }
    EXPECT_EQ(received, kFloodBytes);
    EXPECT_EQ(firstOutOfOrder, kFloodBytes) << "the first byte out of order";
    EXPECT_LE(longestChunk, kReadSize);
    EXPECT_LT(memory.GrowthKiB(), 4u * 1024);
    if (GetParam().busyAtStart.count() > 0) {
        EXPECT_LT(writtenWhileBusy, 1024u * 1024) << "bytes the flood wrote while the receiver was busy";
    }
    comm.Close();
    close(port);
    close(device);
}

INSTANTIATE_TEST_SUITE_P(Receivers, CommFlood,
                         ::testing::Values(FloodCase{"Free", std::chrono::milliseconds(0)},
                                           FloodCase{"BusyAtTheStart", std::chrono::milliseconds(2000)}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

}  // namespace
