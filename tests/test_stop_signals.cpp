// SPDX-License-Identifier: GPL-3.0-or-later
// The programs as the system ends them: a logout or shutdown (SIGTERM), Ctrl+C (SIGINT) and a closed
// terminal (SIGHUP) end them as "Exit" does, with the serial port closed and its lock file gone,
// so that the next start (of any user) finds the gyro at once.
#include "GyroSim.h"
#include "cli/GyroSession.h"
#include "ports/PortList.h"
#include "process/StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace {

constexpr int kDeadlineMs = 30000;

// The lock file QSerialPort keeps while the device at `path` is open.
QString LockFileOf(const QString& path)
{
    QString name = path;
    if (name.startsWith(QStringLiteral("/dev/")))
        name = name.mid(5);
    return QStringLiteral("/run/lock/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// The process id a lock file holds, or 0.
qint64 LockHolder(const QString& lockFile)
{
    QFile file(lockFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine().trimmed().toLongLong();
}

void StartHeadless(QProcess& process, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
}

bool WaitForOutput(QProcess& process, const QString& text)
{
    QByteArray output;
    return QTest::qWaitFor(
        [&] {
            output += process.readAllStandardOutput();
            return output.contains(text.toUtf8()) || process.state() == QProcess::NotRunning;
        },
        kDeadlineMs) &&
           output.contains(text.toUtf8());
}

struct StopCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsTheConnectedWindowAsExitDoes)
{
    GyroSim gyro;
    gyro.Start();
    const QString device = QString::fromStdString(gyro.DevicePath());
    const QString lockFile = LockFileOf(device);
    const QStringList arguments = {QStringLiteral("--port"), device};

    QProcess window;
    StartHeadless(window, QStringLiteral(KELT_SETUP_DEMO_PATH), arguments);
    ASSERT_TRUE(WaitForOutput(window, QStringLiteral("gyro found on"))) << window.readAllStandardError().toStdString();
    ASSERT_EQ(LockHolder(lockFile), window.processId());

    ASSERT_EQ(kill(pid_t(window.processId()), GetParam().signalNumber), 0);
    ASSERT_TRUE(window.waitForFinished(kDeadlineMs));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 128 + GetParam().signalNumber);
    EXPECT_FALSE(QFile::exists(lockFile));

    QProcess again;
    StartHeadless(again, QStringLiteral(KELT_SETUP_DEMO_PATH), arguments);
    EXPECT_TRUE(WaitForOutput(again, QStringLiteral("gyro found on")));
    again.terminate();
    EXPECT_TRUE(again.waitForFinished(kDeadlineMs));
    EXPECT_FALSE(QFile::exists(lockFile));
}

TEST_P(StopSignal, EndsTheSimulatedGyro)
{
    QProcess gyro;
    gyro.start(QStringLiteral(GYRO_SIM_PATH), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return gyro.canReadLine(); }, kDeadlineMs));
    const QString device = QString::fromUtf8(gyro.readLine()).trimmed();
    ASSERT_TRUE(QFile::exists(device));
    ASSERT_EQ(kill(pid_t(gyro.processId()), GetParam().signalNumber), 0);
    ASSERT_TRUE(gyro.waitForFinished(kDeadlineMs));
    EXPECT_EQ(gyro.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gyro.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM}, StopCase{"SIGINT", SIGINT},
                                           StopCase{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The tool itself, searching the machine's own serial ports: whichever port its scan holds when
// the signal comes, no lock file of it stays behind.
TEST(StopSignalOfTheTool, LeavesNoLockFileOfTheSearch)
{
    QProcess tool;
    StartHeadless(tool, QStringLiteral(KELT_SETUP_PATH), {});
    ASSERT_TRUE(tool.waitForStarted(kDeadlineMs));
    const auto ownLocks = [&] {
        QStringList locks;
        for (const QFileInfo& lock : QDir(QStringLiteral("/run/lock")).entryInfoList({QStringLiteral("LCK..*")})) {
            if (LockHolder(lock.filePath()) == tool.processId())
                locks << lock.filePath();
        }
        return locks;
    };
    const bool holdsAPort = QTest::qWaitFor([&] { return !ownLocks().isEmpty(); }, 5000);
    ASSERT_EQ(kill(pid_t(tool.processId()), SIGTERM), 0);
    ASSERT_TRUE(tool.waitForFinished(kDeadlineMs));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(ownLocks(), QStringList());
    if (!holdsAPort)
        GTEST_SKIP() << "this machine has no serial port the search could hold open";
}

// A reader of the settings that stops reading after the first line (kelt-setup read | head -n 1)
// breaks the pipe under the command's next line: the command still ends as it would have, with
// the gyro's port closed, so the next start finds the gyro.
TEST(BrokenPipe, LeavesTheGyrosPortAsItFoundIt)
{
    GyroSim gyro;
    gyro.Start();
    const QString path = QString::fromStdString(gyro.DevicePath());
    QProcess pipeline;
    StartHeadless(pipeline, QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("\"$0\" read --port \"$1\" | head -n 1"),
                   QStringLiteral(KELT_SETUP_PATH), path});
    ASSERT_TRUE(pipeline.waitForFinished(kDeadlineMs));
    EXPECT_EQ(pipeline.readAllStandardOutput(), "ELE GAIN 0\n");
    EXPECT_FALSE(QFile::exists(LockFileOf(path)));

    QProcess next;
    StartHeadless(next, QStringLiteral(KELT_SETUP_PATH), {QStringLiteral("read"), QStringLiteral("--port"), path});
    ASSERT_TRUE(next.waitForFinished(kDeadlineMs));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
}

// A stop signal ends the application's event loops, and every one started after it at once, as
// it must in a program. The tests' application goes on: an exec() of its own, which ends at once,
// clears that when this goes.
class TakeBackTheQuit {
public:
    TakeBackTheQuit() = default;
    TakeBackTheQuit(const TakeBackTheQuit&) = delete;
    TakeBackTheQuit& operator=(const TakeBackTheQuit&) = delete;
    ~TakeBackTheQuit()
    {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

const char* OutcomeName(GyroSession::Outcome outcome)
{
    switch (outcome) {
    case GyroSession::Outcome::Answered:
        return "answered";
    case GyroSession::Outcome::NoAnswer:
        return "no answer";
    case GyroSession::Outcome::Stopped:
        return "stopped";
    }
    return "?";
}

struct WaitCase {
    const char* name;
    bool modify;  // the command that waits: modify, or read
    int signalNumber;
};

void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.name; }

class StopWhileTheCommandLineWaits : public ::testing::TestWithParam<WaitCase> {};

// The command line waits for the gyro's answer; a stop signal comes meanwhile. The wait ends as
// stopped, never as answered: the command goes no further (read prints no settings, set writes
// nothing) and the program ends with 128 plus the signal's number. The gyro stays silent, so that
// only the signal can end the wait, and the signal comes from a timer that fires once the wait
// has begun, well before the half second after which the silence would count as no answer.
TEST_P(StopWhileTheCommandLineWaits, EndsTheWaitAsStopped)
{
    GyroSimOptions silent;
    silent.silent = true;
    GyroSim gyro(silent);
    gyro.Start();
    const QString device = QString::fromStdString(gyro.DevicePath());
    FixedPortList ports({device});
    const TakeBackTheQuit takeBack;
    StopSignals stopSignals;
    GyroSession session(ports);
    ASSERT_EQ(session.Connect(std::chrono::milliseconds(kDeadlineMs)).value_or(QString()).toStdString(),
              device.toStdString());

    const int signalNumber = GetParam().signalNumber;
    QTimer::singleShot(0, [signalNumber] { raise(signalNumber); });
    GyroSettings state;
    const GyroSession::Outcome outcome = GetParam().modify
                                             ? session.Modify(GyroSettings::FromPayload({0x10, 15, 7, 10, 3, 10, 0}), state)
                                             : session.Read(state);
    EXPECT_STREQ(OutcomeName(outcome), "stopped");
    EXPECT_EQ(stopSignals.ExitStatus(), 128 + signalNumber);
}

INSTANTIATE_TEST_SUITE_P(Commands, StopWhileTheCommandLineWaits,
                         ::testing::Values(WaitCase{"ReadSIGTERM", false, SIGTERM}, WaitCase{"ReadSIGINT", false, SIGINT},
                                           WaitCase{"ModifySIGTERM", true, SIGTERM}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

}  // namespace
