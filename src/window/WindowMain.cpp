// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/WindowMain.h"

#include "ports/AdapterWatch.h"
#include "ports/SystemPortList.h"
#include "process/StopSignals.h"
#include "serial/Comm.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

int KeltSetupWindowMain(int argc, char** argv)
{
    KeltApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(KELT_DESKTOP_ENTRY));
    QtDialogs dialogs;
    application.SetDialogs(&dialogs);
    // Declared before the window, and the window's ports closed before the signals are given
    // back: a stop signal while they close would leave a port's lock file behind.
    StopSignals stopSignals;
    int status = 0;
    {
        SystemPortList ports;
        TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());
        dialogs.SetOwner(&form);
        const std::unique_ptr<AdapterWatch> adapters = AdapterWatch::ForUsbAdapters();
        if (adapters) {
            form.WatchAdapters(*adapters);
            QMetaObject::invokeMethod(adapters.get(), &AdapterWatch::Start, Qt::QueuedConnection);
        }
        form.show();
        status = application.exec();
    }
    Comm::CloseLinesLetGo();
    return status;
}
