// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows serial line's own tests, a Windows program that scripts/test-windows-gui runs under
// Wine: the line settings it hands the system, and the real serial port component on the real
// Windows line over a driver of the test's making (FakeSerialDriver.h), which behaves as the drivers
// of real adapters do when one is pulled, when an open is held up or refused for a moment, and when
// settings are refused. Whatever the driver does, the line tells a loss or recovers, uses no more
// than a trace of the processor, and never holds up its caller.
#include "FakeSerialDriver.h"
#include "serial/Comm.h"
#include "serial/Win32Serial.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Failures show texts as texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Far beyond what any wait here should take on a busy machine under Wine.
constexpr int kDeadlineMs = 20000;
// The processor time a second of a line at rest may cost the whole test program, its event loop
// included. A reader that spins on empty reads costs some 400 ms of it under Wine, and the Wine
// server most of what is left of a core.
constexpr double kTraceOfCpuMs = 50;

QString Hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

double Milliseconds(const FILETIME& kernel, const FILETIME& user)
{
    const auto ticks = [](const FILETIME& time) {
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return double(ticks(kernel) + ticks(user)) / 10000.0;
}

// The processor time this program uses while its event loop runs for a second.
double CpuOverASecond()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const double before = Milliseconds(kernel, user);
    QTest::qWait(1000);
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const double used = Milliseconds(kernel, user) - before;
    std::printf("    processor time over a second: %.0f ms\n", used);
    return used;
}

// One field of the line settings, and what the gyro needs in it.
struct LineField {
    const char* name;
    DWORD (*read)(const DCB&);
    DWORD expected;
};

void PrintTo(const LineField& field, std::ostream* out) { *out << field.name; }

// Every field of the DCB: software flow control is off, yet its characters and limits must be
// valid, since a driver refuses XonChar equal to XoffChar, and nothing another program left may
// stay, reserved fields included.
const LineField kLineFields[] = {
    {"DCBlength", [](const DCB& line) -> DWORD { return line.DCBlength; }, sizeof(DCB)},
    {"BaudRate", [](const DCB& line) -> DWORD { return line.BaudRate; }, 9600},
    {"fBinary", [](const DCB& line) -> DWORD { return line.fBinary; }, TRUE},
    {"fParity", [](const DCB& line) -> DWORD { return line.fParity; }, FALSE},
    {"fOutxCtsFlow", [](const DCB& line) -> DWORD { return line.fOutxCtsFlow; }, FALSE},
    {"fOutxDsrFlow", [](const DCB& line) -> DWORD { return line.fOutxDsrFlow; }, FALSE},
    {"fDtrControl", [](const DCB& line) -> DWORD { return line.fDtrControl; }, DTR_CONTROL_ENABLE},
    {"fDsrSensitivity", [](const DCB& line) -> DWORD { return line.fDsrSensitivity; }, FALSE},
    {"fTXContinueOnXoff", [](const DCB& line) -> DWORD { return line.fTXContinueOnXoff; }, TRUE},
    {"fOutX", [](const DCB& line) -> DWORD { return line.fOutX; }, FALSE},
    {"fInX", [](const DCB& line) -> DWORD { return line.fInX; }, FALSE},
    {"fErrorChar", [](const DCB& line) -> DWORD { return line.fErrorChar; }, FALSE},
    {"fNull", [](const DCB& line) -> DWORD { return line.fNull; }, FALSE},
    {"fRtsControl", [](const DCB& line) -> DWORD { return line.fRtsControl; }, RTS_CONTROL_ENABLE},
    {"fAbortOnError", [](const DCB& line) -> DWORD { return line.fAbortOnError; }, FALSE},
    {"fDummy2", [](const DCB& line) -> DWORD { return line.fDummy2; }, 0},
    {"wReserved", [](const DCB& line) -> DWORD { return line.wReserved; }, 0},
    {"XonLim", [](const DCB& line) -> DWORD { return line.XonLim; }, 500},
    {"XoffLim", [](const DCB& line) -> DWORD { return line.XoffLim; }, 500},
    {"ByteSize", [](const DCB& line) -> DWORD { return line.ByteSize; }, 8},
    {"Parity", [](const DCB& line) -> DWORD { return line.Parity; }, NOPARITY},
    {"StopBits", [](const DCB& line) -> DWORD { return line.StopBits; }, ONESTOPBIT},
    {"XonChar", [](const DCB& line) -> DWORD { return BYTE(line.XonChar); }, 0x11},
    {"XoffChar", [](const DCB& line) -> DWORD { return BYTE(line.XoffChar); }, 0x13},
    {"ErrorChar", [](const DCB& line) -> DWORD { return BYTE(line.ErrorChar); }, 0},
    {"EofChar", [](const DCB& line) -> DWORD { return BYTE(line.EofChar); }, 0},
    {"EvtChar", [](const DCB& line) -> DWORD { return BYTE(line.EvtChar); }, 0},
    {"wReserved1", [](const DCB& line) -> DWORD { return line.wReserved1; }, 0},
};

class GyroLineSetting : public ::testing::TestWithParam<LineField> {};

TEST_P(GyroLineSetting, HoldsWhatTheGyroNeeds)
{
    EXPECT_EQ(GetParam().read(GyroLineSettings()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, GyroLineSetting, ::testing::ValuesIn(kLineFields),
                         [](const ::testing::TestParamInfo<LineField>& info) { return std::string(info.param.name); });

// The serial port component on a port of its own for each test, so that no test waits for the
// last one's line to close.
class OverDriver : public ::testing::Test {
protected:
    OverDriver()
        : port_(QStringLiteral("COM%1").arg(++portsUsed)),
          comm_([driver = driver_](const QString&) { return Win32SerialLine(driver); })
    {
        comm_.SetCommName(port_);
        comm_.SetInBufferSize(64);
        comm_.SetInputLen(64);
        QObject::connect(&comm_, &Comm::OpenDone, [this](const OpenFailure& outcome) { outcomes_.push_back(outcome); });
        QObject::connect(&comm_, &Comm::ReceiveData, [this](const QByteArray& chunk) { told_ << "chunk " + Hex(chunk); });
        QObject::connect(&comm_, &Comm::PortLost, [this] { told_ << QStringLiteral("lost"); });
    }

    void TearDown() override { EXPECT_EQ(driver_->CallsOnClosedHandles(), 0); }

    // Opens the port and waits for the outcome.
    OpenFailure OpenAndWait()
    {
        const std::size_t before = outcomes_.size();
        comm_.Open();
        if (!QTest::qWaitFor([&] { return outcomes_.size() > before; }, kDeadlineMs)) {
            ADD_FAILURE() << "the open did not finish";
            return OpenFailure(OpenFailure::Kind::SlowToOpen);
        }
        return outcomes_.back();
    }

    // The port open, a chunk received, and the next read pending in the driver.
    void OpenWithAChunk()
    {
        ASSERT_EQ(OpenAndWait().kind, OpenFailure::Kind::None);
        driver_->Arrive("last");
        ASSERT_TRUE(WaitForTold(1)) << "no chunk came";
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver_->ReadPending(); }, kDeadlineMs));
    }

    bool WaitForTold(int count)
    {
        return QTest::qWaitFor([&] { return told_.size() >= count; }, kDeadlineMs);
    }

    // Closes the port; the driver sees it closed.
    void CloseAndWait()
    {
        const int closes = driver_->Closes();
        comm_.Close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver_->Closes() > closes; }, kDeadlineMs))
            << "the line did not close the port";
        EXPECT_EQ(driver_->OpenPorts(), 0);
    }

    static inline int portsUsed = 0;
    const QString port_;
    const std::shared_ptr<FakeSerialDriver> driver_ = std::make_shared<FakeSerialDriver>();
    Comm comm_;
    std::vector<OpenFailure> outcomes_;
    QStringList told_;
};

TEST_F(OverDriver, HandsTheDriverTheGyrosLine)
{
    ASSERT_EQ(OpenAndWait().kind, OpenFailure::Kind::None);
    EXPECT_EQ(driver_->LastPath(), L"\\\\.\\" + port_.toStdWString());
    ASSERT_TRUE(driver_->HasLine());
    const DCB expected = GyroLineSettings();
    const DCB taken = driver_->Line();
    EXPECT_EQ(std::memcmp(&taken, &expected, sizeof expected), 0) << "the driver took other line settings";
    // 50 ms of silence after a byte ends a read, and nothing else does.
    const COMMTIMEOUTS timeouts = driver_->Timeouts();
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 50u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_GT(timeouts.WriteTotalTimeoutConstant, 0u) << "a stuck write must end";
    CloseAndWait();
}

// --- A pulled adapter, as drivers show it. ---

enum class Pull { EmptyReadsNoAnswer, EmptyReadsStillAnswering, FailsPendingRead, FailsNextRead, ReadNeverEnds };

struct PullCase {
    const char* name;
    Pull pull;
    DWORD error;  // for the failing reads
    bool lost;    // told as a loss, rather than waited out
};

void PrintTo(const PullCase& pull, std::ostream* out) { *out << pull.name; }

const PullCase kPulls[] = {
    {"EmptyReadsAndNoAnswer", Pull::EmptyReadsNoAnswer, 0, true},
    {"EmptyReadsOnAPortThatStillAnswers", Pull::EmptyReadsStillAnswering, 0, false},
    {"PendingReadFailsBadCommand", Pull::FailsPendingRead, ERROR_BAD_COMMAND, true},
    {"PendingReadFailsGenFailure", Pull::FailsPendingRead, ERROR_GEN_FAILURE, true},
    {"PendingReadFailsOperationAborted", Pull::FailsPendingRead, ERROR_OPERATION_ABORTED, true},
    {"PendingReadFailsAccessDenied", Pull::FailsPendingRead, ERROR_ACCESS_DENIED, true},
    {"NextReadFailsAtOnceAccessDenied", Pull::FailsNextRead, ERROR_ACCESS_DENIED, true},
    {"ReadNeverCompletes", Pull::ReadNeverEnds, 0, false},
};

class Pulled : public OverDriver, public ::testing::WithParamInterface<PullCase> {
protected:
    void PullAdapter()
    {
        switch (GetParam().pull) {
        case Pull::EmptyReadsNoAnswer:
            driver_->CompleteReadsEmpty(false);
            break;
        case Pull::EmptyReadsStillAnswering:
            driver_->CompleteReadsEmpty(true);
            break;
        case Pull::FailsPendingRead:
            driver_->FailReads(GetParam().error, true);
            break;
        case Pull::FailsNextRead:
            // The pending read still gets the last bytes; the one after fails in its call.
            driver_->FailReads(GetParam().error, false);
            driver_->Arrive("tail");
            break;
        case Pull::ReadNeverEnds:
            driver_->LeaveReadsPending();
            break;
        }
    }
};

TEST_P(Pulled, IsToldOnceOrWaitedOutWithATraceOfCpu)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithAChunk());
    PullAdapter();
    QStringList expected = {"chunk " + Hex("last")};
    if (GetParam().pull == Pull::FailsNextRead)
        expected << "chunk " + Hex("tail");
    if (GetParam().lost) {
        expected << "lost";
        ASSERT_TRUE(WaitForTold(int(expected.size())));
    }
    EXPECT_LE(CpuOverASecond(), kTraceOfCpuMs);
    std::printf("    reads asked of the driver: %d\n", driver_->ReadCalls());
    // A loss is told once, after the chunks before it; nothing else is told.
    EXPECT_EQ(told_, expected);
    if (GetParam().lost) {
        EXPECT_FALSE(comm_.IsOpen());
        // The line lets go of the port once the component has.
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver_->OpenPorts() == 0; }, kDeadlineMs));
    } else {
        EXPECT_TRUE(comm_.IsOpen());
        CloseAndWait();
    }
}

// A driver that completes reads empty on a port that still answers serves again once bytes come.
TEST_F(OverDriver, EmptyReadsOnAPortThatStillAnswersGiveWayToBytes)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithAChunk());
    driver_->CompleteReadsEmpty(true);
    driver_->Arrive("back");
    ASSERT_TRUE(WaitForTold(2));
    EXPECT_EQ(told_, QStringList({"chunk " + Hex("last"), "chunk " + Hex("back")}));
    CloseAndWait();
}

// Once the line has closed, a port whose read never completed opens again.
TEST_F(OverDriver, APortWhoseReadNeverCompletedOpensAgain)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithAChunk());
    driver_->LeaveReadsPending();
    CloseAndWait();
    EXPECT_EQ(OpenAndWait().kind, OpenFailure::Kind::None);
    CloseAndWait();
}

INSTANTIATE_TEST_SUITE_P(Drivers, Pulled, ::testing::ValuesIn(kPulls),
                         [](const ::testing::TestParamInfo<PullCase>& info) { return std::string(info.param.name); });

// A driver that holds a write beyond its timeout, and its cancel too, holds up no close.
TEST_F(OverDriver, AWriteThatNeverCompletesHoldsUpNoClose)
{
    ASSERT_EQ(OpenAndWait().kind, OpenFailure::Kind::None);
    driver_->LeaveWritesPending();
    ASSERT_TRUE(comm_.Write("\xaa\x01", 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !driver_->Written().isEmpty(); }, kDeadlineMs));
    CloseAndWait();
}

// --- Opens. ---

// An open that the system holds up for 20 s, as a Bluetooth port's while it connects.
TEST_F(OverDriver, AnOpenHeldUpForTwentySecondsHoldsUpNobody)
{
    driver_->HoldOpens(20000);
    comm_.Open();
    EXPECT_TRUE(comm_.IsOpening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver_->OpensInProgress() == 1; }, kDeadlineMs));
    EXPECT_FALSE(comm_.Write("\xaa\x01", 2));
    comm_.Close();
    // Both calls returned while the driver still held the open.
    EXPECT_EQ(driver_->OpensInProgress(), 1);
    EXPECT_LE(CpuOverASecond(), kTraceOfCpuMs);
    // The late port is closed as soon as its open returns, with nothing written, and nothing told.
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver_->Closes() == 1; }, 20000 + kDeadlineMs));
    EXPECT_EQ(driver_->OpenPorts(), 0);
    EXPECT_EQ(driver_->Written(), QByteArray());
    EXPECT_TRUE(outcomes_.empty());
    EXPECT_TRUE(told_.isEmpty());
}

struct ReopenCase {
    const char* name;
    int refusals;  // opens refused with "access denied" after each close
    OpenFailure::Kind outcome;
};

void PrintTo(const ReopenCase& reopen, std::ostream* out) { *out << reopen.name; }

class Reopened : public OverDriver, public ::testing::WithParamInterface<ReopenCase> {};

// Some drivers refuse an open for a moment after a close, as they refuse a port another program
// holds; one that refuses for good is told as in use.
TEST_P(Reopened, RightAfterACloseIsTriedAgain)
{
    driver_->RefuseOpensAfterClose(GetParam().refusals);
    ASSERT_EQ(OpenAndWait().kind, OpenFailure::Kind::None);
    CloseAndWait();
    const int opensBefore = driver_->OpensStarted();
    EXPECT_EQ(OpenAndWait().kind, GetParam().outcome);
    EXPECT_GT(driver_->OpensStarted() - opensBefore, 1) << "the refused open was not tried again";
    if (GetParam().outcome == OpenFailure::Kind::None)
        CloseAndWait();
    EXPECT_EQ(driver_->OpenPorts(), 0);
}

const ReopenCase kReopens[] = {
    {"RefusedTwice", 2, OpenFailure::Kind::None},
    {"RefusedForGood", 1000, OpenFailure::Kind::InUse},
};

INSTANTIATE_TEST_SUITE_P(Drivers, Reopened, ::testing::ValuesIn(kReopens),
                         [](const ::testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

// --- Line settings refused. ---

struct RefusalCase {
    const char* name;
    FakeSerialDriver::Refusals refusals;
    bool opens;
    bool linesRaisedByHand;  // DTR and RTS raised through EscapeCommFunction
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

FakeSerialDriver::Refusals Refusing(std::function<void(FakeSerialDriver::Refusals&)> set)
{
    FakeSerialDriver::Refusals refusals;
    set(refusals);
    return refusals;
}

const RefusalCase kRefusals[] = {
    {"DtrRtsControlInTheLineSettings", Refusing([](auto& r) { r.dtrRtsControl = true; }), true, true},
    {"DtrRtsControlAndTheLinesToo",
     Refusing([](auto& r) {
         r.dtrRtsControl = true;
         r.escape = true;
     }),
     true, true},
    {"QueueSizes", Refusing([](auto& r) { r.queueSizes = true; }), true, false},
    {"Purges", Refusing([](auto& r) { r.purge = true; }), true, false},
    {"SpeedAndFormat", Refusing([](auto& r) { r.lineSettings = true; }), false, false},
    {"Timeouts", Refusing([](auto& r) { r.timeouts = true; }), false, false},
};

class Refused : public OverDriver, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, LeavesThePortUsableOrFailsTheOpenWithTheSystemsWords)
{
    driver_->Refuse(GetParam().refusals);
    const OpenFailure outcome = OpenAndWait();
    if (!GetParam().opens) {
        EXPECT_EQ(outcome.kind, OpenFailure::Kind::Other);
        EXPECT_FALSE(outcome.reason.empty());
        EXPECT_EQ(driver_->OpenPorts(), 0) << "the refused port stayed open";
        return;
    }
    ASSERT_EQ(outcome.kind, OpenFailure::Kind::None) << outcome.reason;
    // The line serves.
    driver_->Arrive("ok");
    ASSERT_TRUE(WaitForTold(1));
    EXPECT_EQ(told_, QStringList({"chunk " + Hex("ok")}));
    ASSERT_TRUE(comm_.Write("\xaa", 1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return driver_->Written() == "\xaa"; }, kDeadlineMs));
    if (GetParam().linesRaisedByHand) {
        EXPECT_EQ(driver_->Line().fDtrControl, DWORD(DTR_CONTROL_DISABLE));
        EXPECT_EQ(driver_->Line().fRtsControl, DWORD(RTS_CONTROL_DISABLE));
        EXPECT_EQ(driver_->Line().BaudRate, 9600u);
        EXPECT_EQ(driver_->DtrRaised(), !GetParam().refusals.escape);
        EXPECT_EQ(driver_->RtsRaised(), !GetParam().refusals.escape);
    } else {
        EXPECT_EQ(driver_->Line().fDtrControl, DWORD(DTR_CONTROL_ENABLE));
        EXPECT_EQ(driver_->Line().fRtsControl, DWORD(RTS_CONTROL_ENABLE));
    }
    CloseAndWait();
}

INSTANTIATE_TEST_SUITE_P(Drivers, Refused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- A reader that the driver holds up inside its call. ---

// The line's calls come from a thread of its own, never the receiver's, as the component makes them.
class LineCaller {
public:
    LineCaller()
    {
        thread_.start();
        target_.moveToThread(&thread_);
    }
    ~LineCaller()
    {
        thread_.quit();
        thread_.wait();
    }
    // Runs `call` there; the returned flag is set once it has returned.
    std::shared_ptr<std::atomic<bool>> Run(std::function<void()> call)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        QMetaObject::invokeMethod(
            &target_,
            [call = std::move(call), done] {
                call();
                *done = true;
            },
            Qt::QueuedConnection);
        return done;
    }

private:
    QThread thread_;
    QObject target_;
};

struct HeldCase {
    const char* name;
    FakeSerialDriver::Call call;
};

void PrintTo(const HeldCase& held, std::ostream* out) { *out << held.name; }

class HeldReader : public ::testing::TestWithParam<HeldCase> {};

// Whatever call the driver holds the reader in, Close returns, and the reader, let go of, tells
// nothing once the driver lets it return: not even the chunk it then has in hand.
TEST_P(HeldReader, CloseEndsWhileTheDriverHoldsItAndItTellsNothingAfter)
{
    const auto driver = std::make_shared<FakeSerialDriver>();
    QObject receiverContext;
    QStringList told;
    SerialLine::Receiver receiver{&receiverContext,
                                  [&told](const QByteArray& chunk) {
                                      told << "chunk " + Hex(chunk);
                                      return true;
                                  },
                                  [&told] { told << QStringLiteral("lost"); },
                                  [] { return true; }};
    std::unique_ptr<SerialLine> line = Win32SerialLine(driver);
    LineCaller caller;
    // Should Close wait for the reader, the driver lets it go before the line's thread is waited for.
    const std::unique_ptr<FakeSerialDriver, void (*)(FakeSerialDriver*)> releaseAtTheEnd(
        driver.get(), [](FakeSerialDriver* held) { held->ReleaseCalls(); });
    OpenFailure outcome(OpenFailure::Kind::SlowToOpen);
    const auto opened = caller.Run([&] { outcome = line->Open(QStringLiteral("COM9"), 16, receiver); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened->load(); }, kDeadlineMs));
    ASSERT_EQ(outcome.kind, OpenFailure::Kind::None);
    // Held in the read after the first chunk, or in the look at the outcome of the read that gets
    // the second. The first read must be pending before the driver holds reads: held from the
    // start, the reader would never get the first chunk.
    const bool inRead = GetParam().call == FakeSerialDriver::Call::ReadFile;
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->ReadPending(); }, kDeadlineMs));
    if (inRead)
        driver->HoldCalls(GetParam().call);
    driver->Arrive("first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 1; }, kDeadlineMs));
    if (!inRead) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return driver->ReadPending(); }, kDeadlineMs));
        driver->HoldCalls(GetParam().call);
    }
    driver->Arrive("late");
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->HeldCalls() == 1; }, kDeadlineMs));
    const auto closed = caller.Run([&] { line->Close(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed->load(); }, kDeadlineMs)) << "Close waited for the driver";
    EXPECT_EQ(driver->HeldCalls(), 1);

    driver->ReleaseCalls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->Closes() == 1; }, kDeadlineMs));
    // Anything it told is in the event loop by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(told, QStringList({"chunk " + Hex("first")}));
    EXPECT_EQ(driver->CallsOnClosedHandles(), 0);
    const auto destroyed = caller.Run([&] { line.reset(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return destroyed->load(); }, kDeadlineMs));
}

const HeldCase kHeldCalls[] = {
    {"InARead", FakeSerialDriver::Call::ReadFile},
    {"InTheLookAtAReadsOutcome", FakeSerialDriver::Call::GetOverlappedResult},
};

INSTANTIATE_TEST_SUITE_P(Drivers, HeldReader, ::testing::ValuesIn(kHeldCalls),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace
