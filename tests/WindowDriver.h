// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture that drives the window as a pilot would: real widgets clicked, the dialogs replaced by
// a fake, the port list handed in, and a simulated gyro on a pseudo-terminal at the other end.
#pragma once

#include "FakeDialogs.h"
#include "FakePortList.h"
#include "GyroSim.h"
#include "Waiting.h"
#include "window/Application.h"
#include "window/Unit3.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

// Simulated gyro options with one change, for tables of misbehaviours.
inline GyroSimOptions With(void (*change)(GyroSimOptions&))
{
    GyroSimOptions options;
    change(options);
    return options;
}

inline QString ProgramTitle() { return ErrorBoxTitle(QCoreApplication::applicationFilePath()); }

class WindowDriver : public ::testing::Test {
protected:
    void SetUp() override { static_cast<KeltApplication*>(qApp)->SetDialogs(&dialogs); }
    void TearDown() override
    {
        form.reset();
        static_cast<KeltApplication*>(qApp)->SetDialogs(nullptr);
    }

    // A window whose port list is whatever `ports.ports` holds at each read; the scan runs on its
    // own.
    void OpenWindow(const QString& programFolder = QStringLiteral("/tmp"), LinkTiming timing = TestTiming())
    {
        form = std::make_unique<TForm3>(dialogs, ports, programFolder, timing);
        form->show();
    }

    void StartSimulatedGyro(GyroSimOptions options = {})
    {
        sim = std::make_unique<GyroSim>(options);
        sim->Start();
        ports.ports = {QString::fromStdString(sim->DevicePath())};
    }

    // Starts the simulated gyro and lets the scan find it and open its port for good.
    void ConnectToSimulatedGyro(GyroSimOptions options = {})
    {
        StartSimulatedGyro(options);
        OpenWindow();
        ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
    }

    template <typename Widget>
    Widget* Find(const char* name)
    {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }
    QString ComboText(const char* name) { return Find<QComboBox>(name)->currentText(); }
    void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
    void SetCombo(const char* name, const QString& text) { Find<QComboBox>(name)->setEditText(text); }
    // The eight texts in GyroSettings order: the three gains, the three stick priorities, board
    // position, channel-5 switch.
    void SetConfigure(const GyroSettings& settings)
    {
        for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
            SetCombo(kConfigureBoxes[i], QString::fromStdString(settings[i]));
    }
    GyroSettings ConfigureTexts()
    {
        GyroSettings settings;
        for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
            settings[i] = ComboText(kConfigureBoxes[i]).toStdString();
        return settings;
    }
    GyroSettings StateTexts()
    {
        GyroSettings settings;
        for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
            settings[i] = Text(kStateEdits[i]).toStdString();
        return settings;
    }

    static constexpr const char* kConfigureBoxes[GyroSettings::kCount] = {
        "ComboBox11", "ComboBox12", "ComboBox13", "ComboBox8", "ComboBox9", "ComboBox10", "ComboBox2", "ComboBox1"};
    static constexpr const char* kStateEdits[GyroSettings::kCount] = {
        "Edit22", "Edit23", "Edit24", "Edit15", "Edit18", "Edit21", "Edit1", "Edit4"};
    bool WaitForMessage() { return WaitFor([this] { return !dialogs.shown.empty(); }); }

    ScriptedDialogs dialogs;
    FakePortList ports;
    std::unique_ptr<GyroSim> sim;
    std::unique_ptr<TForm3> form;
};

inline Frame FrameOf(std::initializer_list<int> bytes)
{
    Frame frame{};
    std::size_t i = 0;
    for (int byte : bytes)
        frame[i++] = uint8_t(byte);
    return frame;
}
