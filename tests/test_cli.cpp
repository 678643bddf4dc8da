// SPDX-License-Identifier: GPL-3.0-or-later
// kelt-setup's commands, run as a pilot runs them from a terminal with no display: against a
// simulated gyro on a pseudo-terminal (--port) or the demo's own (--demo), their output, their
// progress and their exit status.
#include "GyroSim.h"
#include "TestFiles.h"
#include "Waiting.h"
#include "paramfile/ParamFile.h"
#include "paramfile/ParamFileStore.h"
#include "serial/Comm.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output;       // standard output
    QString diagnostics;  // standard error
};

// The environment of a terminal with no desktop session, over SSH say.
QProcessEnvironment NoDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    return environment;
}

Outcome RunTool(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(NoDisplay());
    process.start(QStringLiteral(KELT_SETUP_PATH), arguments);
    Outcome run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "kelt-setup " << arguments.join(' ').toStdString() << " did not end";
        return run;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.diagnostics = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString Lines(std::initializer_list<const char*> lines)
{
    QString text;
    for (const char* line : lines)
        text += QString::fromUtf8(line) + QLatin1Char('\n');
    return text;
}

// The settings of the simulated gyro below, as the commands print them.
const Payload kHeld = {0x10, 15, 7, 10, 3, 10, 0};  // channel-5 switch on; 0.5 -0.3 0; 0.3 1 0
const char* const kHeldLines[] = {"ELE GAIN 0.5",           "AIL GAIN -0.3",           "RUD GAIN 0",
                                  "ELE STICK PRIORITY 0.3", "AIL STICK PRIORITY 1",    "RUD STICK PRIORITY 0",
                                  "PCB POSITION 0",         "CH5 SWITCH 1"};

QString HeldLines()
{
    QString text;
    for (const char* line : kHeldLines)
        text += QString::fromUtf8(line) + QLatin1Char('\n');
    return text;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        StartGyro({});
    }
    void StartGyro(GyroSimOptions options)
    {
        gyro = std::make_unique<GyroSim>(options);
        gyro->SetStoredPayload(kHeld);
        gyro->Start();
        port = QString::fromStdString(gyro->DevicePath());
    }
    Outcome Gyro(QStringList arguments)
    {
        arguments << QStringLiteral("--port") << port << QStringLiteral("--timeout") << QStringLiteral("20");
        return RunTool(arguments);
    }
    QString PathOf(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    // A parameter file as "save to file" writes it.
    void SaveFile(const char* name, const ParamFileValues& values) { SaveParamFile(PathOf(name), BuildParamFileLines(values)); }

    QTemporaryDir folder;
    std::unique_ptr<GyroSim> gyro;
    QString port;
};

TEST_F(Cli, ReadPrintsTheEightSettingsAsTheWindowShowsThem)
{
    const Outcome run = Gyro({"read"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, HeldLines());
    const QString shortName = port.mid(5);  // without /dev/
    EXPECT_TRUE(run.diagnostics.contains("Searching " + shortName + "\n")) << run.diagnostics.toStdString();
    EXPECT_TRUE(run.diagnostics.contains("Found the gyro on " + shortName + "\n")) << run.diagnostics.toStdString();
    EXPECT_EQ(gyro->ReceivedFrames(), std::vector<Frame>{BuildReadFrame()});
}

TEST_F(Cli, JsonIsOneObjectThatParsesBack)
{
    const Outcome run = Gyro({"read", "--json", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.diagnostics, QString());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.output.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.output.toStdString();
    const QJsonObject object = document.object();
    EXPECT_EQ(object.value("command").toString(), "read");
    EXPECT_EQ(object.value("port").toString(), port.mid(5));
    const QJsonObject settings = object.value("settings").toObject();
    EXPECT_EQ(settings.size(), 8);
    for (const char* line : kHeldLines) {
        const QString text = QString::fromUtf8(line);
        const qsizetype blank = text.lastIndexOf(' ');
        EXPECT_EQ(settings.value(text.left(blank)).toString(), text.mid(blank + 1)) << line;
    }
}

// Changing one gain writes all eight, the seven others as the gyro held them.
TEST_F(Cli, SetChangesOnlyTheNamedSettings)
{
    const Outcome run = Gyro({"set", "rud-gain=-1", "ch5_switch=0"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, Lines({"ELE GAIN 0.5", "AIL GAIN -0.3", "RUD GAIN 0 -> -1", "ELE STICK PRIORITY 0.3",
                                 "AIL STICK PRIORITY 1", "RUD STICK PRIORITY 0", "PCB POSITION 0", "CH5 SWITCH 1 -> 0",
                                 "verified"}));
    EXPECT_EQ(gyro->StoredPayload(), (Payload{0x00, 15, 7, 0, 3, 10, 0}));
    ASSERT_EQ(gyro->ReceivedFrames().size(), 2u);
    EXPECT_EQ(gyro->ReceivedFrames().front(), BuildReadFrame());
}

TEST_F(Cli, SetTakesTheWindowsNamesInAnyCase)
{
    for (const char* name : {"ELE GAIN", "ele gain", "Ele-Gain", "ELE_GAIN"}) {
        const Outcome run = Gyro({"set", QString::fromLatin1(name) + "=0.1", "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.diagnostics.toStdString();
        EXPECT_EQ(gyro->StoredPayload()[1], 11) << name;
    }
}

TEST_F(Cli, BackupSavesWhatTheGyroHoldsAndShowReadsItBack)
{
    const Outcome backup = Gyro({"backup", PathOf("held.par")});
    ASSERT_EQ(backup.exitCode, 0) << backup.diagnostics.toStdString();
    EXPECT_EQ(backup.output, HeldLines());
    // The format "save to file" writes.
    const LoadedParamFile saved = LoadParamFile(PathOf("held.par"));
    EXPECT_EQ(saved.lines.size(), 15u);
    EXPECT_EQ(saved.values.switchIndex, 1);

    gyro->Stop();
    const Outcome show = RunTool({"show", PathOf("held.par")});
    EXPECT_EQ(show.exitCode, 0) << show.diagnostics.toStdString();
    EXPECT_EQ(show.output, HeldLines());
}

TEST_F(Cli, BackupKeepsAnExistingFileUnlessForced)
{
    WriteFile(PathOf("old.par"), "an older file\r\n");
    const Outcome refused = Gyro({"backup", PathOf("old.par")});
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_TRUE(refused.diagnostics.contains("--force")) << refused.diagnostics.toStdString();
    EXPECT_EQ(ReadFile(PathOf("old.par")), "an older file\r\n");
    EXPECT_EQ(gyro->ReceivedByteCount(), 0u);

    const Outcome forced = Gyro({"backup", PathOf("old.par"), "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.diagnostics.toStdString();
    EXPECT_EQ(RunTool({"show", PathOf("old.par")}).output, HeldLines());
}

TEST_F(Cli, RestoreWritesTheFileAndVerifiesIt)
{
    ParamFileValues values;
    values.texts = {"1", "-1", "0.50", "0", "0.1", "0.2"};
    values.positionIndex = 1;
    values.switchIndex = 0;
    SaveFile("pilot.par", values);
    const Outcome run = Gyro({"restore", PathOf("pilot.par")});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    // As the window shows what the gyro then holds: 0.50 reads back as 0.5.
    EXPECT_EQ(run.output, Lines({"ELE GAIN 1", "AIL GAIN -1", "RUD GAIN 0.5", "ELE STICK PRIORITY 0",
                                 "AIL STICK PRIORITY 0.1", "RUD STICK PRIORITY 0.2", "PCB POSITION 1", "CH5 SWITCH 0",
                                 "verified"}));
    EXPECT_EQ(gyro->StoredPayload(), (Payload{0x01, 20, 0, 15, 0, 1, 2}));
}

// A gyro that keeps only what it offers answers with other values than those written.
TEST_F(Cli, RestoreToAGyroThatClampsNamesWhatDiffers)
{
    GyroSimOptions clamping;
    clamping.clampValues = true;
    StartGyro(clamping);
    ParamFileValues values;
    values.texts = {"2", "0", "0", "0", "0", "0"};
    SaveFile("strong.par", values);
    const Outcome run = Gyro({"restore", "--force", PathOf("strong.par")});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_TRUE(run.output.contains("differs: ELE GAIN written 2, the gyro holds 1\n")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("verified"));
    EXPECT_TRUE(run.diagnostics.contains("No Sucess!")) << run.diagnostics.toStdString();
}

// A value the frame carries but the window does not offer (10 for 1.0) is written only when forced:
// set looks at the values given, restore at those the file holds.
TEST_F(Cli, AValueOutsideTheOfferedRangeIsWrittenOnlyWhenForced)
{
    ParamFileValues values;
    values.texts = {"0", "0", "0", "0", "2.5", "0"};
    SaveFile("slip.par", values);
    struct Case {
        QStringList refused;
        const char* message;
        Payload forcedPayload;
    };
    const Case cases[] = {
        {{"set", "ele-gain=10"}, "kelt-setup: '10' is outside ELE GAIN's range, -1 to 1. Give --force to write it anyway.",
         {0x10, 110, 7, 10, 3, 10, 0}},
        {{"restore", PathOf("slip.par")},
         "slip.par: '2.5' is outside AIL STICK PRIORITY's range, 0 to 1. Give --force to write it anyway.",
         {0x00, 10, 10, 10, 0, 25, 0}},
    };
    for (const Case& c : cases) {
        StartGyro({});
        const Outcome refused = Gyro(c.refused);
        EXPECT_EQ(refused.exitCode, 1) << c.refused.join(' ').toStdString();
        EXPECT_TRUE(refused.diagnostics.contains(QString::fromUtf8(c.message))) << refused.diagnostics.toStdString();
        EXPECT_EQ(gyro->ReceivedByteCount(), 0u) << c.refused.join(' ').toStdString();
        EXPECT_EQ(gyro->StoredPayload(), kHeld);

        const Outcome forced = Gyro(QStringList(c.refused) << "--force");
        EXPECT_EQ(forced.exitCode, 0) << forced.diagnostics.toStdString();
        EXPECT_TRUE(forced.output.endsWith("verified\n")) << forced.output.toStdString();
        EXPECT_EQ(gyro->StoredPayload(), c.forcedPayload) << c.refused.join(' ').toStdString();
    }
}

// The search time's edges: the longest taken, a thousandth of a second still a search.
TEST_F(Cli, TheTimeoutTakesItsEdges)
{
    EXPECT_EQ(RunTool({"read", "--port", port, "--timeout", "3600"}).exitCode, 0);
    const Outcome shortest = RunTool({"read", "--port", port, "--timeout", "0.001"});
    EXPECT_EQ(shortest.exitCode, 2) << shortest.diagnostics.toStdString();
    EXPECT_TRUE(shortest.diagnostics.contains("No gyro found within 0.001 s.")) << shortest.diagnostics.toStdString();
}

TEST_F(Cli, ASilentGyroIsNoAnswer)
{
    GyroSimOptions silent;
    silent.silent = true;
    StartGyro(silent);
    const Outcome run = Gyro({"read"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.diagnostics.contains("No Respond!")) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, QString());
}

// A device that never identifies itself gets nothing, and the user is told which ports were tried.
TEST_F(Cli, NoGyroWithinTheTimeNamesThePortsTriedAndWhy)
{
    GyroSimOptions stranger;
    stranger.sendBeacon = false;
    StartGyro(stranger);
    const Outcome run = RunTool({"read", "--port", port, "--timeout", "1"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.diagnostics.contains("No gyro found within 1 s.")) << run.diagnostics.toStdString();
    EXPECT_TRUE(run.diagnostics.contains(port.mid(5) + ": no beacon came")) << run.diagnostics.toStdString();
    EXPECT_EQ(gyro->ReceivedByteCount(), 0u);

    const Outcome missing = RunTool({"read", "--port", "/dev/kelt-no-such-port", "--timeout", "1"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.diagnostics.contains("kelt-no-such-port: cannot be opened")) << missing.diagnostics.toStdString();
}

// A port that another program holds is told while the search goes on, long before the search's
// time is up, so that the pilot can close that program and the search find the gyro there.
TEST_F(Cli, APortInUseIsToldWhileTheSearchGoesOn)
{
    Comm holder;
    holder.SetCommName(port);
    ASSERT_TRUE(OpenAndWait(holder)) << holder.PortOpenError().toStdString();
    QProcess tool;
    tool.setProcessEnvironment(NoDisplay());
    tool.start(QStringLiteral(KELT_SETUP_PATH), {"read", "--port", port, "--timeout", "600"});
    const QString note = QStringLiteral("%1 is in use by %2 (process %3).")
                             .arg(port.mid(5), QCoreApplication::applicationName())
                             .arg(QCoreApplication::applicationPid());
    QString diagnostics;
    EXPECT_TRUE(WaitFor([&] {
        diagnostics += QString::fromUtf8(tool.readAllStandardError());
        return diagnostics.contains(note) || tool.state() == QProcess::NotRunning;
    }) && diagnostics.contains(note))
        << "expected '" << note.toStdString() << "' in: " << diagnostics.toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished());
    EXPECT_EQ(tool.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(gyro->ReceivedByteCount(), 0u);
}

struct FileCase {
    const char* name;
    QByteArray content;  // empty: no file at all
    const char* message;
};

TEST_F(Cli, ShowOfAFileThatIsNotAParameterFileSaysWhyAsTheWindowDoes)
{
    ParamFileValues startUp;
    startUp.texts.fill("0");
    SaveFile("good.par", startUp);
    QByteArray good = ReadFile(PathOf("good.par"));
    QByteArray badHex = good;
    badHex[20] = 'G';  // in the second line
    const FileCase cases[] = {
        {"missing.par", {}, "Cannot open file"},
        {"foreign.par", "0123456789ABCDEF\r\n", "Data Error!"},
        {"damaged.par", badHex, "Error: not a Hex String"},
        {"short.par", good.left(good.indexOf("\r\n") + 2), "'' is not a valid integer value"},
    };
    for (const FileCase& c : cases) {
        if (!c.content.isEmpty())
            WriteFile(PathOf(c.name), c.content);
        const Outcome run = RunTool({"show", PathOf(c.name)});
        EXPECT_EQ(run.exitCode, 5) << c.name;
        EXPECT_TRUE(run.diagnostics.contains(QString::fromUtf8(c.message))) << c.name << ": " << run.diagnostics.toStdString();
        EXPECT_EQ(run.output, QString()) << c.name;
    }
}

struct UseCase {
    QStringList arguments;
    const char* message;
};

TEST(CliUse, WrongUseSaysWhyAndWhereToLook)
{
    const UseCase cases[] = {
        {{"now"}, "kelt-setup: Unknown command 'now'.\nTry 'kelt-setup --help' for more information.\n"},
        {{"read", "--colour"}, "kelt-setup: Unknown option 'colour'.\nTry 'kelt-setup read --help' for more information.\n"},
        {{"show"}, "kelt-setup: show takes one FILE."},
        {{"show", "a.par", "--port", "x"}, "Unknown option 'port'."},
        {{"set"}, "set takes at least one NAME=VALUE."},
        {{"set", "gain"}, "'gain' is no NAME=VALUE."},
        {{"set", "yaw gain=1"}, "There is no setting 'yaw gain'. The settings are: ELE GAIN, AIL GAIN,"},
        {{"set", "ail-gain=x"}, "kelt-setup: 'x' is not a valid floating point value\n"},
        {{"set", "ail-gain=30"}, "kelt-setup: '30' is out of range for AIL GAIN: enter a value from -1 to 24.5.\n"},
        {{"set", "pcb-position=16"}, "'16' is out of range for PCB POSITION: enter a value from 0 to 15."},
        {{"set", "ail-gain=10"}, "kelt-setup: '10' is outside AIL GAIN's range, -1 to 1. Give --force to write it anyway.\n"},
        {{"set", "ele-gain=1.1"}, "'1.1' is outside ELE GAIN's range, -1 to 1."},
        {{"set", "rud-stick-priority=1.1"}, "'1.1' is outside RUD STICK PRIORITY's range, 0 to 1."},
        {{"set", "pcb-position=2"}, "'2' is outside PCB POSITION's range, 0 to 1."},
        // What the frame cannot carry is refused even when forced.
        {{"set", "--force", "ail-gain=30"}, "'30' is out of range for AIL GAIN: enter a value from -1 to 24.5."},
        {{"set", "--force", "ch5-switch=16"}, "'16' is out of range for CH5 SWITCH: enter a value from 0 to 15."},
        {{"read", "--timeout", "soon"}, "--timeout takes a number of seconds above 0, up to 3600, not 'soon'."},
        {{"read", "--timeout", "0"}, "--timeout takes a number of seconds above 0, up to 3600, not '0'."},
        {{"read", "--timeout", "-1"}, "--timeout takes a number of seconds above 0, up to 3600, not '-1'."},
        {{"read", "--timeout", "3600.5"}, "--timeout takes a number of seconds above 0, up to 3600, not '3600.5'."},
        {{"read", "--timeout", "nan"}, "--timeout takes a number of seconds above 0, up to 3600, not 'nan'."},
        {{"read", "extra"}, "Unexpected argument 'extra'."},
        {{"read", "--demo", "--port", "x"}, "--demo searches the simulated gyro alone: leave out --port."},
    };
    for (const UseCase& c : cases) {
        const Outcome run = RunTool(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.diagnostics.contains(QString::fromUtf8(c.message)))
            << c.arguments.join(' ').toStdString() << ": " << run.diagnostics.toStdString();
        EXPECT_EQ(run.output, QString());
    }
}

TEST(CliUse, EachCommandHasItsHelpWithTheExitStatuses)
{
    for (const char* command : {"read", "backup", "restore", "set", "show"}) {
        const Outcome run = RunTool({QString::fromLatin1(command), "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_TRUE(run.output.startsWith(QStringLiteral("Usage: kelt-setup %1 [options]").arg(command))) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("  4  the gyro answered with other values than those written")) << command;
        EXPECT_EQ(run.output.contains("--port"), QByteArray(command) != "show") << command;
        EXPECT_EQ(run.output.contains("--demo"), QByteArray(command) != "show") << command;
        const bool forceable = QByteArray(command) == "backup" || QByteArray(command) == "restore" || QByteArray(command) == "set";
        EXPECT_EQ(run.output.contains("--force"), forceable) << command;
    }
}

// --demo searches the demo's simulated gyro alone, which starts with the demo's settings each time,
// and needs no port, device or other program.
TEST(CliDemo, CommandsWorkOnTheDemosGyro)
{
    const Outcome read = RunTool({"read", "--demo"});
    EXPECT_EQ(read.exitCode, 0) << read.diagnostics.toStdString();
    EXPECT_EQ(read.output, Lines({"ELE GAIN 0.8", "AIL GAIN 0.6", "RUD GAIN 0.4", "ELE STICK PRIORITY 0.3",
                                  "AIL STICK PRIORITY 0.3", "RUD STICK PRIORITY 0.5", "PCB POSITION 0", "CH5 SWITCH 1"}));
    EXPECT_EQ(read.diagnostics, "Searching SIM\nFound the gyro on SIM\nReading the gyro on SIM\n");

    const Outcome set = RunTool({"set", "--demo", "--quiet", "rud-gain=-1"});
    EXPECT_EQ(set.exitCode, 0) << set.diagnostics.toStdString();
    EXPECT_TRUE(set.output.contains("RUD GAIN 0.4 -> -1\n")) << set.output.toStdString();
    EXPECT_TRUE(set.output.endsWith("verified\n")) << set.output.toStdString();
}

// The commands run where there is no display: no widget library is even loaded.
TEST_F(Cli, NoWidgetLibraryIsLoaded)
{
    GyroSimOptions stranger;
    stranger.sendBeacon = false;
    StartGyro(stranger);
    QProcess tool;
    tool.setProcessEnvironment(NoDisplay());
    tool.start(QStringLiteral(KELT_SETUP_PATH), {"read", "--port", port, "--timeout", "30"});
    ASSERT_TRUE(tool.waitForStarted());
    // Once it listens on the port, all it will ever load is loaded.
    ASSERT_TRUE(WaitFor([&] { return tool.readAllStandardError().contains("Searching"); }));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(tool.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core")) << "the maps list no Qt at all";
    EXPECT_FALSE(mapped.contains("libQt6Widgets"));
    EXPECT_FALSE(mapped.contains("libQt6Gui"));
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished());
}

// Ctrl+C or SIGTERM while the command waits: the port is closed and its lock file gone.
TEST_F(Cli, StopSignalsCloseThePort)
{
    GyroSimOptions stranger;
    stranger.sendBeacon = false;
    StartGyro(stranger);
    const QString lockFile = QStringLiteral("/run/lock/LCK..") + port.mid(5).replace('/', '_');
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        QProcess tool;
        tool.setProcessEnvironment(NoDisplay());
        tool.start(QStringLiteral(KELT_SETUP_PATH), {"read", "--port", port, "--timeout", "30"});
        ASSERT_TRUE(WaitFor([&] { return QFile::exists(lockFile); }));
        ASSERT_EQ(kill(pid_t(tool.processId()), signalNumber), 0);
        ASSERT_TRUE(tool.waitForFinished());
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 128 + signalNumber);
        EXPECT_FALSE(QFile::exists(lockFile));
    }
    EXPECT_EQ(gyro->ReceivedByteCount(), 0u);
}

}  // namespace
