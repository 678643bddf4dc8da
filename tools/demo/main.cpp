// SPDX-License-Identifier: GPL-3.0-or-later
// The KELT SETUP window on a simulated gyro: without --port it runs its own simulated gyro on a
// pseudo-terminal; with --port PATH it talks to the device at PATH (for example a gyro-sim started
// by hand with options that make it misbehave). With --system-ports the machine's own serial ports
// are searched too, as the real tool searches them. With --tour FOLDER it walks a pilot's journey
// through the window with no one watching, and needs no display.
#include "DemoTour.h"
#include "GyroSim.h"
#include "app/CommandLine.h"
#include "ports/SystemPortList.h"
#include "process/StopSignals.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

namespace {

// The simulated gyro's device (or the devices given), after the machine's own ports when those are
// searched too: the scan walks the list from its end, so the demo's own are tried first.
class DemoPortList : public PortList {
public:
    DemoPortList(QStringList devices, bool withSystemPorts) : devices_(std::move(devices))
    {
        if (withSystemPorts)
            systemPorts_.emplace();
    }
    QStringList Read() override
    {
        QStringList ports = systemPorts_ ? systemPorts_->Read() : QStringList();
        ports.append(devices_);
        return ports;
    }

private:
    QStringList devices_;
    std::optional<SystemPortList> systemPorts_;
};

// The demo's gyro starts with settings of its own, unlike the window's "0" everywhere, so that its
// first read visibly fills the state section.
const Payload kDemoGyroSettings = {0x10, 18, 16, 14, 3, 3, 5};

int Refuse(const char* message)
{
    std::fprintf(stderr, "kelt-setup-demo: %s\n", message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Use the serial device at <path> instead of a built-in simulated gyro (give it again for more)."),
                                        QStringLiteral("path"));
    const QCommandLineOption systemPortsOption(QStringLiteral("system-ports"),
                                               QStringLiteral("Search the machine's own serial ports too."));
    const QCommandLineOption tourOption(
        QStringLiteral("tour"),
        QStringLiteral("Walk a pilot's journey through the window with no one watching (no display needed), print "
                       "each step and save a screenshot of each in <folder>. Ends with 0 when every step went "
                       "right."),
        QStringLiteral("folder"));
    parser.addOption(portOption);
    parser.addOption(systemPortsOption);
    parser.addOption(tourOption);
    ReadCommandLine(argc, argv, parser, QStringLiteral("KELT SETUP on a simulated gyro, to try the tool without one."));

    const bool tour = parser.isSet(tourOption);
    if (tour && parser.isSet(portOption))
        return Refuse("--tour runs its own simulated gyro: leave out --port.");
    if (tour && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString tourFolder = parser.value(tourOption);
    if (tour && !QDir().mkpath(tourFolder))
        return Refuse("cannot create the folder for the tour's screenshots.");
    RequireDisplay();

    KeltApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(KELT_DESKTOP_ENTRY));
    StopSignals stopSignals;
    std::unique_ptr<GyroSim> simulatedGyro;
    QStringList devicePaths = parser.values(portOption);
    if (devicePaths.isEmpty()) {
        simulatedGyro = std::make_unique<GyroSim>();
        simulatedGyro->SetStoredPayload(kDemoGyroSettings);
        try {
            simulatedGyro->Start();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "kelt-setup-demo: the simulated gyro cannot start (%s). Use --port with a serial device instead.\n", failure.what());
            return 1;
        }
        devicePaths = {QString::fromStdString(simulatedGyro->DevicePath())};
        if (!tour)
            std::printf("simulated gyro on %s\n", simulatedGyro->DevicePath().c_str());
        std::fflush(stdout);
    }

    QtDialogs windowDialogs;
    ScriptedDialogs tourDialogs;
    Dialogs& dialogs = tour ? static_cast<Dialogs&>(tourDialogs) : windowDialogs;
    application.SetDialogs(&dialogs);
    DemoPortList ports(devicePaths, parser.isSet(systemPortsOption));
    TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());
    form.setWindowTitle(QStringLiteral("KELT SETUP (demo)"));
    windowDialogs.SetOwner(&form);
    form.show();
    if (tour)
        return DemoTour(form, tourDialogs, *simulatedGyro, tourFolder, stopSignals).Run();

    QObject::connect(&form.Link(), &GyroLink::ConnectedOn, [](const QString& port) {
        std::printf("gyro found on %s\n", qPrintable(port));
        std::fflush(stdout);
    });
    return application.exec();
}
