// SPDX-License-Identifier: GPL-3.0-or-later
// The programs beside a port whose open the system holds up, as a Bluetooth serial port's is while
// it connects (2.5 to 30 s): the search goes on without it, the gyro on another port is found, a
// command ends at its timeout, and a stop signal ends a program at once. The hold is made by a
// library preloaded into the program, which holds up each open of the paths it is given.
#include "GyroSim.h"
#include "Waiting.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

// Far longer than any run here may last: a program that waited for the held-up open would be
// seen not to end.
constexpr int kHoldSeconds = 600;
constexpr int kEndDeadlineMs = 60000;

class HeldUpPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        GyroSimOptions quiet;
        quiet.sendBeacon = false;
        held = std::make_unique<GyroSim>(quiet);
        held->Start();
        heldPath = QString::fromStdString(held->DevicePath());
        gyro = std::make_unique<GyroSim>();
        gyro->Start();
        gyroPath = QString::fromStdString(gyro->DevicePath());
    }

    void Start(QProcess& process, const char* program, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HELD_OPEN_LIBRARY));
        environment.insert(QStringLiteral("KELT_HELD_OPEN"), heldPath);
        environment.insert(QStringLiteral("KELT_HELD_OPEN_SECONDS"), QString::number(kHoldSeconds));
        environment.insert(QStringLiteral("KELT_HELD_OPEN_LOG"), HoldLog());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QString::fromUtf8(program), arguments);
    }

    QString HoldLog() const { return folder.filePath(QStringLiteral("holds")); }
    bool HoldBegan() const { return QFile::exists(HoldLog()); }

    // Stops a program that is still running at the end of a test, so that none is left behind.
    static void End(QProcess& process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QTemporaryDir folder;
    std::unique_ptr<GyroSim> held;
    std::unique_ptr<GyroSim> gyro;
    QString heldPath;
    QString gyroPath;
};

TEST_F(HeldUpPort, TheGyroOnAnotherPortIsFoundAndRead)
{
    QProcess tool;
    Start(tool, KELT_SETUP_PATH, {"read", "--port", heldPath, "--port", gyroPath, "--timeout", "20"});
    const bool ended = tool.waitForFinished(kEndDeadlineMs);
    End(tool);
    ASSERT_TRUE(ended);
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(tool.readAllStandardOutput().startsWith("ELE GAIN "));
    EXPECT_TRUE(HoldBegan());
    EXPECT_EQ(held->ReceivedByteCount(), 0u);
}

// --timeout bounds the whole command, whatever the ports do.
TEST_F(HeldUpPort, ACommandEndsAtItsTimeout)
{
    QProcess tool;
    QElapsedTimer clock;
    clock.start();
    Start(tool, KELT_SETUP_PATH, {"read", "--port", heldPath, "--timeout", "2"});
    const bool ended = tool.waitForFinished(kEndDeadlineMs);
    const qint64 tookMs = clock.elapsed();
    End(tool);
    ASSERT_TRUE(ended);
    EXPECT_EQ(tool.exitCode(), 2);
    const QString diagnostics = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_TRUE(diagnostics.contains(heldPath.mid(5) + ": did not open in that time; try a longer --timeout"))
        << diagnostics.toStdString();
    // A plain file is no Bluetooth port: no cause is guessed.
    EXPECT_FALSE(diagnostics.contains("Bluetooth")) << diagnostics.toStdString();
    // Two seconds of search, and the program's start and end; not the hold's ten minutes.
    EXPECT_LT(tookMs, 2000 + 15000);
    EXPECT_EQ(held->ReceivedByteCount(), 0u);
}

// A stop signal that comes as the command ends, once it has printed the settings, while the
// open of the other port is still held up: the gyro's port is closed all the same, and no lock
// file stays. The signal is sent the moment the settings arrive, many times over, since the
// moment the command lets go of the port is brief. A signal that comes after the port has closed,
// as the process's last teardown runs, may end the process: no harm then.
TEST_F(HeldUpPort, AStopSignalAsTheCommandEndsLeavesNoLockFile)
{
    const QString gyroLock = QStringLiteral("/run/lock/LCK..") + gyroPath.mid(5).replace('/', '_');
    for (int run = 0; run < 30; ++run) {
        QProcess tool;
        Start(tool, KELT_SETUP_PATH, {"read", "--port", gyroPath, "--port", heldPath, "--quiet"});
        QByteArray output;
        ASSERT_TRUE(WaitFor([&] {
            output += tool.readAllStandardOutput();
            return output.contains("CH5 SWITCH") || tool.state() == QProcess::NotRunning;
        }));
        if (tool.state() == QProcess::Running)
            kill(pid_t(tool.processId()), SIGTERM);
        const bool ended = tool.state() == QProcess::NotRunning || tool.waitForFinished(kEndDeadlineMs);
        End(tool);
        ASSERT_TRUE(ended);
        ASSERT_FALSE(QFile::exists(gyroLock)) << "run " << run;
    }
    EXPECT_EQ(held->ReceivedByteCount(), 0u);
}

struct StopCase {
    const char* name;
    const char* program;
    int signalNumber;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class HeldUpPortStop : public HeldUpPort, public ::testing::WithParamInterface<StopCase> {};

// The window's search goes on to the gyro, the command line's waits at its timeout: either way,
// a stop signal ends the program at once while the open is held up, and no lock file stays.
TEST_P(HeldUpPortStop, EndsTheProgramAtOnce)
{
    const StopCase& stop = GetParam();
    QProcess program;
    const bool window = QByteArray(stop.program) == KELT_SETUP_DEMO_PATH;
    if (window)
        Start(program, stop.program, {"--port", gyroPath, "--port", heldPath});
    else
        Start(program, stop.program, {"read", "--port", heldPath, "--timeout", "600"});
    ASSERT_TRUE(WaitFor([&] { return HoldBegan() || program.state() == QProcess::NotRunning; }));
    if (window) {
        QByteArray output;
        ASSERT_TRUE(WaitFor([&] {
            output += program.readAllStandardOutput();
            return output.contains("gyro found on") || program.state() == QProcess::NotRunning;
        }));
        ASSERT_TRUE(output.contains("gyro found on")) << output.toStdString();
    }
    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_EQ(kill(pid_t(program.processId()), stop.signalNumber), 0);
    const bool ended = program.waitForFinished(kEndDeadlineMs);
    End(program);
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 128 + stop.signalNumber);
    for (const QString& path : {heldPath, gyroPath})
        EXPECT_FALSE(QFile::exists(QStringLiteral("/run/lock/LCK..") + path.mid(5).replace('/', '_'))) << path.toStdString();
    EXPECT_EQ(held->ReceivedByteCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldUpPortStop,
                         ::testing::Values(StopCase{"CommandLineSIGTERM", KELT_SETUP_PATH, SIGTERM},
                                           StopCase{"CommandLineSIGINT", KELT_SETUP_PATH, SIGINT},
                                           StopCase{"WindowSIGTERM", KELT_SETUP_DEMO_PATH, SIGTERM}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
