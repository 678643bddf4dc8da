// SPDX-License-Identifier: GPL-3.0-or-later
// KELT SETUP: finds the gyro on the machine's serial ports and configures it.
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Dialogs.h"
#include "app/StopSignals.h"
#include "app/Unit3.h"
#include "device/SystemPortList.h"

#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    ReadCommandLine(argc, argv, parser,
                    QStringLiteral("Finds the gyro on the machine's serial ports by itself and configures it."));
    RequireDisplay();
    KeltApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(KELT_DESKTOP_ENTRY));
    QtDialogs dialogs;
    application.SetDialogs(&dialogs);
    // Declared before the window, so that the window (and with it the serial port and its lock file)
    // is gone before the signals are given back.
    StopSignals stopSignals;
    SystemPortList ports;
    TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());
    dialogs.SetOwner(&form);
    form.show();
    return application.exec();
}
