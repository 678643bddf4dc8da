// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows programs under Wine, against simulated gyros whose pseudo-terminals are mapped as COM
// ports (and the demo's own, with --demo): kelt-setup.com's commands end to end, parameter files
// carried between Linux and Windows, and the window. scripts/test-windows-gui runs this, in a Wine
// prefix whose registry lists COM5 and COM6 as the machine's serial ports: COM5 is the gyro's,
// COM6 a device that is no gyro and sends nothing, so that the search listens on both and must
// write to COM6 never.
#include "GyroSim.h"
#include "ProbeProcess.h"
#include "TestFiles.h"
#include "Wine.h"
#include "paramfile/ParamFile.h"
#include "paramfile/ParamFileStore.h"
#include "protocol/Frames.h"
#include "settings/GyroSettings.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kGyroPort = 5;
constexpr int kStrangerPort = 6;

struct Outcome {
    int exitCode = -1;
    QString output;       // standard output
    QString diagnostics;  // standard error
};

// The settings of the simulated gyro, as the commands print them.
const Payload kHeld = {0x10, 15, 7, 10, 3, 10, 0};  // channel-5 switch on; 0.5 -0.3 0; 0.3 1 0
const char* const kHeldLines =
    "ELE GAIN 0.5\nAIL GAIN -0.3\nRUD GAIN 0\nELE STICK PRIORITY 0.3\nAIL STICK PRIORITY 1\n"
    "RUD STICK PRIORITY 0\nPCB POSITION 0\nCH5 SWITCH 1\n";

// The payload a parameter file's values stand for: the decimal texts as they are, the two boxes'
// choices ("0", "1") by their index.
Payload PayloadOf(const ParamFileValues& values)
{
    GyroSettings settings;
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        settings[i] = values.texts[i];
    settings.position = std::to_string(values.positionIndex);
    settings.channel5 = std::to_string(values.switchIndex);
    return settings.ToPayload();
}

std::vector<Frame> Only(const Frame& frame) { return {frame}; }

class UnderWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::optional<Wine> wine = Wine::FromEnvironment();
        ASSERT_TRUE(wine) << "scripts/test-windows-gui runs these tests: KELT_WINE_PROGRAMS and WINEPREFIX name "
                             "the Windows build and the Wine prefix";
        wine_ = *wine;
        ASSERT_TRUE(folder_.isValid());
        StartGyro({});
        GyroSimOptions quiet;
        quiet.sendBeacon = false;
        stranger_ = std::make_unique<GyroSim>(quiet);
        stranger_->Start();
        wine_.MapPort(kStrangerPort, QString::fromStdString(stranger_->DevicePath()));
    }

    void TearDown() override
    {
        wine_.UnmapPort(kGyroPort);
        wine_.UnmapPort(kStrangerPort);
    }

    // A new gyro on COM5, holding kHeld.
    void StartGyro(const GyroSimOptions& options)
    {
        gyro_ = std::make_unique<GyroSim>(options);
        gyro_->SetStoredPayload(kHeld);
        gyro_->Start();
        wine_.MapPort(kGyroPort, QString::fromStdString(gyro_->DevicePath()));
    }

    // kelt-setup.com with the arguments; one that starts with "@" names a file in the test's folder.
    Outcome Tool(const QStringList& arguments)
    {
        QStringList command = {wine_.Program("kelt-setup.com")};
        for (const QString& argument : arguments)
            command << (argument.startsWith('@') ? Wine::WindowsPath(PathOf(argument.mid(1))) : argument);
        QProcess process;
        process.start(wine_.loader, command);
        Outcome run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "kelt-setup.com " << arguments.join(' ').toStdString() << " did not end";
            return run;
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        run.exitCode = process.exitCode();
        // A Windows program ends its lines with CR LF.
        run.output = QString::fromUtf8(process.readAllStandardOutput()).remove('\r');
        run.diagnostics = QString::fromUtf8(process.readAllStandardError()).remove('\r');
        return run;
    }

    QString PathOf(const QString& name) const { return folder_.filePath(name); }

    Wine wine_;
    QTemporaryDir folder_;
    std::unique_ptr<GyroSim> gyro_;
    std::unique_ptr<GyroSim> stranger_;
};

// The search listens on every listed port at once and writes only where the beacon came from.
TEST_F(UnderWine, ReadFindsTheGyroAmongTheListedPorts)
{
    const Outcome run = Tool({"read"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, kHeldLines);
    EXPECT_TRUE(run.diagnostics.contains("Searching COM5\n")) << run.diagnostics.toStdString();
    EXPECT_TRUE(run.diagnostics.contains("Searching COM6\n")) << run.diagnostics.toStdString();
    EXPECT_TRUE(run.diagnostics.contains("Found the gyro on COM5\n")) << run.diagnostics.toStdString();
    EXPECT_EQ(gyro_->ReceivedFrames(), Only(BuildReadFrame()));
    EXPECT_EQ(stranger_->ReceivedByteCount(), 0u);
}

TEST_F(UnderWine, SetWritesTheGyroAloneAndVerifies)
{
    const Outcome run = Tool({"set", "rud-gain=-1", "ch5_switch=0"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, "ELE GAIN 0.5\nAIL GAIN -0.3\nRUD GAIN 0 -> -1\nELE STICK PRIORITY 0.3\n"
                          "AIL STICK PRIORITY 1\nRUD STICK PRIORITY 0\nPCB POSITION 0\nCH5 SWITCH 1 -> 0\nverified\n");
    EXPECT_EQ(gyro_->StoredPayload(), (Payload{0x00, 15, 7, 0, 3, 10, 0}));
    EXPECT_EQ(stranger_->ReceivedByteCount(), 0u);
}

TEST_F(UnderWine, ReadOnTheNamedPort)
{
    const Outcome run = Tool({"read", "--port", "COM5"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, kHeldLines);
    EXPECT_FALSE(run.diagnostics.contains("COM6")) << run.diagnostics.toStdString();
}

// --demo reads the simulated gyro inside the program; no COM port is searched.
TEST_F(UnderWine, ReadOnTheDemosGyro)
{
    const Outcome run = Tool({"read", "--demo"});
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics.toStdString();
    EXPECT_EQ(run.output, "ELE GAIN 0.8\nAIL GAIN 0.6\nRUD GAIN 0.4\nELE STICK PRIORITY 0.3\nAIL STICK PRIORITY 0.3\n"
                          "RUD STICK PRIORITY 0.5\nPCB POSITION 0\nCH5 SWITCH 1\n");
    EXPECT_EQ(run.diagnostics, "Searching SIM\nFound the gyro on SIM\nReading the gyro on SIM\n");
    EXPECT_EQ(gyro_->ReceivedByteCount(), 0u);
}

TEST_F(UnderWine, HelpAndVersionArePrinted)
{
    const struct {
        QStringList arguments;
        const char* start;
    } cases[] = {
        {{"--help"}, "Usage: kelt-setup"},
        {{"read", "--help"}, "Usage: kelt-setup read [options]"},
        {{"--version"}, "kelt-setup " KELT_VERSION "\n"},
    };
    for (const auto& c : cases) {
        const Outcome run = Tool(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(run.output.startsWith(c.start)) << run.output.toStdString();
    }
}

enum class Device { Gyro, SilentGyro, ClampingGyro, Stranger };

struct StatusCase {
    const char* what;
    Device onCom5;
    QStringList arguments;
    int exitCode;
    std::vector<const char*> told;  // each in the output or the diagnostics
    bool nothingWritten;
};

TEST_F(UnderWine, EachOutcomeHasItsExitStatus)
{
    const StatusCase cases[] = {
        {"a value outside the offered range", Device::Gyro, {"set", "ail-gain=10"}, 1,
         {"kelt-setup: '10' is outside AIL GAIN's range, -1 to 1. Give --force to write it anyway.\n"}, true},
        {"no gyro within the time", Device::Stranger, {"read", "--timeout", "1"}, 2,
         {"No gyro found within 1 s.", "COM5: no beacon came", "COM6: no beacon came"}, true},
        {"a gyro that does not answer", Device::SilentGyro, {"read"}, 3, {"No Respond!"}, false},
        {"a gyro that holds other values", Device::ClampingGyro, {"set", "--force", "ele-gain=2"}, 4,
         {"differs: ELE GAIN written 2, the gyro holds 1\n", "No Sucess!"}, false},
        {"a file that cannot be read, shown", Device::Gyro, {"show", "@missing.par"}, 5, {"Cannot open file"}, true},
        {"a file that cannot be read, restored", Device::Gyro, {"restore", "@missing.par"}, 5, {"Cannot open file"}, true},
    };
    for (const StatusCase& c : cases) {
        GyroSimOptions options;
        options.silent = c.onCom5 == Device::SilentGyro;
        options.clampValues = c.onCom5 == Device::ClampingGyro;
        options.sendBeacon = c.onCom5 != Device::Stranger;
        StartGyro(options);
        const std::size_t strangerHeard = stranger_->ReceivedByteCount();
        const Outcome run = Tool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ":\n" << run.diagnostics.toStdString();
        for (const char* text : c.told)
            EXPECT_TRUE((run.output + run.diagnostics).contains(QString::fromUtf8(text)))
                << c.what << ": no '" << text << "' in:\n"
                << run.output.toStdString() << run.diagnostics.toStdString();
        if (c.nothingWritten) {
            EXPECT_EQ(gyro_->ReceivedByteCount(), 0u) << c.what;
        }
        EXPECT_EQ(stranger_->ReceivedByteCount(), strangerHeard) << c.what;
    }
}

// A file saved on Linux, as the window there saves it, is read on Windows, and the gyro gets
// exactly its settings.
TEST_F(UnderWine, AFileFromLinuxIsShownAndRestoredOnWindows)
{
    ParamFileValues values;
    values.texts = {"1", "-1", "0.50", "0", "0.1", "0.2"};
    values.positionIndex = 1;
    values.switchIndex = 0;
    SaveParamFile(PathOf("pilot.par"), BuildParamFileLines(values));
    const char* const shown = "ELE GAIN 1\nAIL GAIN -1\nRUD GAIN 0.50\nELE STICK PRIORITY 0\nAIL STICK PRIORITY 0.1\n"
                              "RUD STICK PRIORITY 0.2\nPCB POSITION 1\nCH5 SWITCH 0\n";

    const Outcome show = Tool({"show", "@pilot.par"});
    EXPECT_EQ(show.exitCode, 0) << show.diagnostics.toStdString();
    EXPECT_EQ(show.output, shown);
    EXPECT_EQ(gyro_->ReceivedByteCount(), 0u);

    const Outcome restore = Tool({"restore", "@pilot.par"});
    EXPECT_EQ(restore.exitCode, 0) << restore.diagnostics.toStdString();
    EXPECT_TRUE(restore.output.endsWith("verified\n")) << restore.output.toStdString();
    EXPECT_EQ(gyro_->StoredPayload(), (Payload{0x01, 20, 0, 15, 0, 1, 2}));
    EXPECT_EQ(gyro_->StoredPayload(), PayloadOf(values));
}

// A backup made on Windows is the very file Linux would write for those settings, and reads back
// there as what the gyro held.
TEST_F(UnderWine, ABackupFromWindowsReadsBackOnLinux)
{
    const Outcome backup = Tool({"backup", "@held.par"});
    ASSERT_EQ(backup.exitCode, 0) << backup.diagnostics.toStdString();
    EXPECT_EQ(backup.output, kHeldLines);

    const LoadedParamFile loaded = LoadParamFile(PathOf("held.par"));
    EXPECT_EQ(PayloadOf(loaded.values), kHeld);
    EXPECT_EQ(ReadFile(PathOf("held.par")),
              QByteArray::fromStdString(JoinParamFileLines(BuildParamFileLines(loaded.values))));
}

TEST_F(UnderWine, TheWindowFindsReadsAndModifiesTheGyro)
{
    ProbeProcess window;
    window.Start(wine_.loader, {wine_.Program("tests/wine/window_probe.exe"), "-platform", "minimal"});
    EXPECT_EQ(window.Await("found "), "COM5");

    int from = window.Lines().size();
    window.Send("read");
    EXPECT_EQ(window.Await("state ", from), "0.5 -0.3 0 0.3 1 0 0 1");
    EXPECT_EQ(gyro_->ReceivedFrames(), Only(BuildReadFrame()));

    from = window.Lines().size();
    window.Send("modify");
    EXPECT_EQ(window.Await("message ", from), "[Information] Modify Sucess!");
    const std::vector<Frame> frames = gyro_->ReceivedFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames.back()[1], kCommandModify);
    // The gyro holds what the window wrote.
    Payload written{};
    std::copy(frames.back().begin() + 2, frames.back().begin() + 9, written.begin());
    EXPECT_EQ(gyro_->StoredPayload(), written);

    EXPECT_EQ(window.Finish(), 0);
    EXPECT_EQ(window.Lines().filter(QRegularExpression("^message ")).size(), 1) << window.Lines().join('\n').toStdString();
    EXPECT_EQ(stranger_->ReceivedByteCount(), 0u);
}

}  // namespace
