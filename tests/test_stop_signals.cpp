// SPDX-License-Identifier: GPL-3.0-or-later
// The programs as the system ends them: a logout or shutdown (SIGTERM), Ctrl+C (SIGINT) and a closed
// terminal (SIGHUP) end them as "Exit" does, with the serial port closed and its lock file gone,
// so that the next start (of any user) finds the gyro at once.
#include "GyroSim.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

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

}  // namespace
