// SPDX-License-Identifier: GPL-3.0-or-later
// The window of kelt-setup, in a module of its own that the program loads only to open the window,
// so that its commands run without the widget library (over SSH, on a machine without a desktop).
#include "device/StopSignals.h"
#include "device/SystemPortList.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

extern "C" Q_DECL_EXPORT int KeltSetupWindowMain(int argc, char** argv)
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
