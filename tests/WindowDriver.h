// A fixture that drives the window as a pilot would: real widgets clicked, the dialogs replaced by
// a fake, the port list handed in, and a simulated gyro on a pseudo-terminal at the other end.
#pragma once

#include "FakeDialogs.h"
#include "GyroSim.h"
#include "app/Application.h"
#include "app/Unit3.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Generous: the tests wait for events, never for a machine's speed.
constexpr int kDeadlineMs = 10000;

inline bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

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

    // A window whose port list is whatever `ports` holds at each read. With manualScan the scan is
    // stepped by hand through Timer2Timer().
    void OpenWindow(bool manualScan = true, const QString& programFolder = QStringLiteral("/tmp"))
    {
        form = std::make_unique<TForm3>(dialogs, [this] {
            ++portListReads;
            return ports;
        }, programFolder);
        form->show();
        if (manualScan)
            form->Timer2().stop();
    }

    void StartSimulatedGyro(GyroSimOptions options = {})
    {
        sim = std::make_unique<GyroSim>(options);
        sim->Start();
        ports = {QString::fromStdString(sim->DevicePath())};
    }

    // Starts the simulated gyro, lets the scan find it and reopen its port for good.
    void ConnectToSimulatedGyro(GyroSimOptions options = {})
    {
        StartSimulatedGyro(options);
        OpenWindow();
        form->Timer2Timer();
        ASSERT_TRUE(WaitFor([this] { return form->GyroFound(); }));
        form->Timer2Timer();
        ASSERT_FALSE(form->Timer2().isActive());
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
    void SetConfigure(const QStringList& gains, const QStringList& sticks, const QString& position,
                      const QString& channel5)
    {
        const char* gainBoxes[] = {"ComboBox11", "ComboBox12", "ComboBox13"};
        const char* stickBoxes[] = {"ComboBox8", "ComboBox9", "ComboBox10"};
        for (int i = 0; i < 3; ++i) {
            SetCombo(gainBoxes[i], gains[i]);
            SetCombo(stickBoxes[i], sticks[i]);
        }
        SetCombo("ComboBox2", position);
        SetCombo("ComboBox1", channel5);
    }
    bool WaitForMessage() { return WaitFor([this] { return !dialogs.shown.empty(); }); }

    FakeDialogs dialogs;
    QStringList ports;
    int portListReads = 0;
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
