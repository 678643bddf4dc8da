// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WindowMain.h"

#include "ports/SystemPortList.h"
#include "process/StopSignals.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

int KeltSetupWindowMain(int argc, char** argv)
{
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
