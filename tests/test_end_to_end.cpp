// SPDX-License-Identifier: GPL-3.0-or-later
// The whole tool against a simulated gyro on a pseudo-terminal, through its real timers: the scan
// finds the gyro by itself, and every command waits for the gyro's real answer.
#include "WindowDriver.h"
#include "ports/SerialPorts.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

class EndToEnd : public WindowDriver {
protected:
    // Shows the window on the given ports, with the tool's own timing, and waits until the scan
    // has connected on its own.
    void ConnectByScan()
    {
        OpenWindow(QStringLiteral("/tmp"), LinkTiming{});
        ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
        EXPECT_TRUE(form->Link().PortOpen());
        EXPECT_FALSE(form->Link().Searching());
        EXPECT_TRUE(Find<QPushButton>("Button6")->isEnabled());
    }
    bool WaitForMessageCount(std::size_t count)
    {
        return WaitFor([this, count] { return dialogs.shown.size() >= count; });
    }
};

TEST_F(EndToEnd, PilotFindsTheGyroReadsWritesSavesLoadsAndTransfers)
{
    StartSimulatedGyro();
    sim->SetStoredPayload({0x01, 13, 7, 10, 4, 5, 6});
    const QString gyroPort = ports.ports.front();
    ports.ports = {"/nonexistent/ttyUSB0", gyroPort, "/nonexistent/ttyUSB9"};
    ConnectByScan();
    EXPECT_EQ(Text("edit3"), ShortPortName(gyroPort));

    Click("Button5");
    ASSERT_TRUE(WaitFor([this] { return Text("Edit22") == "0.3"; }));
    EXPECT_EQ(Text("Edit23"), "-0.3");
    EXPECT_EQ(Text("Edit1"), "1");

    SetConfigure({"0.5", "-0.5", "0", "0.2", "0.4", "1", "0", "1"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessageCount(1));
    EXPECT_EQ(dialogs.shown.back(), (ShownMessage{"Information", "Modify Sucess!"}));
    EXPECT_EQ(sim->StoredPayload(), (std::array<uint8_t, 7>{0x10, 15, 5, 10, 2, 4, 10}));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    dialogs.fileAnswers = {folder.filePath("pilot.par"), folder.filePath("pilot.par")};
    Click("Button3");
    SetConfigure({"0", "0", "0", "0", "0", "0", "0", "0"});
    Click("SpeedButton1");
    ASSERT_TRUE(form->FileAccepted());
    EXPECT_EQ(ComboText("ComboBox11"), "0.5");
    EXPECT_EQ(ComboText("ComboBox1"), "1");

    // An edit made after the load is sent too.
    SetCombo("ComboBox13", "-1");
    Click("Button6");
    ASSERT_TRUE(WaitForMessageCount(2));
    EXPECT_EQ(dialogs.shown.back(), (ShownMessage{"Information", "Modify Sucess!"}));
    EXPECT_EQ(sim->ReceivedFrames().back(),
              FrameOf({0xAA, 0x02, 0x10, 0x0F, 0x05, 0x00, 0x02, 0x04, 0x0A, 0xE0}));
    EXPECT_EQ(Text("Edit24"), "-1");
}

struct Misbehaviour {
    const char* name;
    GyroSimOptions gyro;
    const char* message;
};

void PrintTo(const Misbehaviour& row, std::ostream* out) { *out << row.name; }

class MisbehavingGyro : public EndToEnd, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(MisbehavingGyro, ModifyIsJudgedByWhatTheGyroAnswered)
{
    StartSimulatedGyro(GetParam().gyro);
    ConnectByScan();
    SetConfigure({"1", "-1", "0.5", "1", "0", "0.3", "1", "1"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", GetParam().message}));
}

INSTANTIATE_TEST_SUITE_P(
    Gyro, MisbehavingGyro,
    ::testing::Values(
        Misbehaviour{"Silent", With([](GyroSimOptions& o) { o.silent = true; }), "No Respond!"},
        Misbehaviour{"BadChecksum", With([](GyroSimOptions& o) { o.badChecksum = true; }), "No Respond!"},
        Misbehaviour{"LateAnswer", With([](GyroSimOptions& o) { o.lateBy = std::chrono::milliseconds(1500); }),
                     "No Respond!"},
        Misbehaviour{"SplitFrame", With([](GyroSimOptions& o) { o.splitFrame = true; }), "No Respond!"},
        Misbehaviour{"StoresClamped", With([](GyroSimOptions& o) { o.clampValues = true; }), "Modify Sucess!"},
        Misbehaviour{"Noise", With([](GyroSimOptions& o) { o.noise = true; }), "Modify Sucess!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter is pulled while connected and plugged in again: the device comes back under the
// same name, as a USB adapter does.
TEST_F(EndToEnd, ReplugIsFoundAgainWithoutARestart)
{
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    const QString adapter = devices.filePath(QStringLiteral("ttyUSB0"));
    StartSimulatedGyro();
    ASSERT_TRUE(QFile::link(ports.ports.front(), adapter));
    ports.ports = {adapter};
    sim->SetStoredPayload({0x11, 20, 0, 15, 10, 0, 3});
    ConnectByScan();
    Click("Button5");
    ASSERT_TRUE(WaitFor([this] { return Text("Edit22") == "1"; }));
    const GyroSettings lastRead = StateTexts();

    // Every port the search names after the loss is one from the list.
    QStringList searchedAfterLoss;
    QObject::connect(Find<QLineEdit>("edit3"), &QLineEdit::textChanged,
                     [&](const QString& text) { searchedAfterLoss << text; });
    sim->Stop();
    ASSERT_TRUE(WaitFor([this] { return form->Link().Searching(); }));
    EXPECT_FALSE(Find<QPushButton>("Button6")->isEnabled());
    EXPECT_EQ(Find<QLabel>("PortNote")->text(),
              "The gyro on " + ShortPortName(adapter) + " was unplugged. The search goes on: plug it in again.");
    EXPECT_EQ(StateTexts(), lastRead);
    Click("Button5");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", "No Respond!"}));

    auto replugged = std::make_unique<GyroSim>();
    replugged->Start();
    ASSERT_TRUE(QFile::remove(adapter));
    ASSERT_TRUE(QFile::link(QString::fromStdString(replugged->DevicePath()), adapter));
    ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
    EXPECT_TRUE(Find<QPushButton>("Button6")->isEnabled());
    EXPECT_EQ(Text("edit3"), ShortPortName(adapter));
    EXPECT_TRUE(Find<QLabel>("PortNote")->text().isEmpty());
    searchedAfterLoss.removeAll(QString());
    ASSERT_FALSE(searchedAfterLoss.isEmpty());
    for (const QString& port : searchedAfterLoss)
        EXPECT_EQ(port, ShortPortName(adapter));
    replugged->SetStoredPayload({0x00, 0, 10, 10, 0, 0, 0});
    Click("Button5");
    ASSERT_TRUE(WaitFor([this] { return Text("Edit22") == "-1"; }));
    EXPECT_EQ(replugged->ReceivedFrameCount(), 1u);
    Click("Button4");
    EXPECT_FALSE(form->isVisible());
}

TEST_F(EndToEnd, GyroSimCommandServesTheTool)
{
    QProcess gyro;
    gyro.start(QStringLiteral(GYRO_SIM_PATH), {QStringLiteral("--clamp")});
    ASSERT_TRUE(gyro.waitForStarted(kDeadlineMs));
    ASSERT_TRUE(WaitFor([&] { return gyro.canReadLine(); }));
    ports.ports = {QString::fromUtf8(gyro.readLine()).trimmed()};
    ASSERT_TRUE(ports.ports.front().startsWith("/dev/")) << ports.ports.front().toStdString();

    ConnectByScan();
    SetConfigure({"0", "0", "0", "0", "0", "0", "2", "0"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", "No Sucess!"}));
    EXPECT_EQ(Text("Edit1"), "1");

    gyro.terminate();
    EXPECT_TRUE(gyro.waitForFinished(kDeadlineMs));
}
