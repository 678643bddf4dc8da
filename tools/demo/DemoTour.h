// SPDX-License-Identifier: GPL-3.0-or-later
// A pilot's journey through the KELT SETUP window on the simulated gyro, clicked and typed as a pilot
// would, with no one watching: the gyro is found, read, modified, and a parameter file is saved,
// loaded and transferred. Each step is printed with its result as it happens, and a screenshot of
// the window after it is saved.
#pragma once

#include "protocol/Frames.h"
#include "window/Dialogs.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

class SimulatedPorts;
class StopSignals;
class TForm3;

class DemoTour {
public:
    // Screenshots and the parameter file go to folder. A stop signal ends the tour at the step it
    // is in, as a failure of that step.
    DemoTour(TForm3& form, ScriptedDialogs& dialogs, SimulatedPorts& ports, QString folder, const StopSignals& stop);
    // Walks every step; 0 when all went as a pilot expects, else 1 after naming the failed step.
    int Run();

private:
    struct Step {
        const char* name;
        QString (DemoTour::*run)();
    };

    QString FindTheGyro();
    QString ReadTheGyro();
    QString ModifyTheGyro();
    QString SaveAFile();
    QString LoadTheFile();
    QString TransferTheFile();

    void Click(const char* button);
    // Types each text into its configure box, in GyroSettings order, as a pilot would.
    void Type(const std::vector<const char*>& texts);
    void TypeInto(std::size_t setting, const char* text);
    // Waits for the condition, at most the tour's deadline; false when it was not met.
    bool Await(const std::function<bool()>& condition);
    QString AwaitMessage();
    // The verdict of the reply check, which must say the gyro took the settings, as it holds them.
    QString AwaitTaken(const Payload& expected);
    // The boxes shown so far, errors marked as such.
    QStringList ShownTexts() const;
    QString StateSection() const;
    QString Screenshot(int number, const char* name);

    TForm3& form_;
    ScriptedDialogs& dialogs_;
    SimulatedPorts& ports_;
    QString folder_;
    const StopSignals& stop_;
};
