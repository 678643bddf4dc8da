// SPDX-License-Identifier: GPL-3.0-or-later
// The KELT SETUP window on a simulated gyro: without --port it opens on the simulated port "SIM",
// whose gyro runs inside the program; with --port PATH it talks to the device at PATH (for example
// a gyro-sim started by hand with options that make it misbehave). With --system-ports the
// machine's own serial ports are searched too, as the real tool searches them. With --tour FOLDER
// it walks a pilot's journey through the window on SIM with no one watching, and needs no display.
#include "DemoTour.h"
#include "app/CommandLine.h"
#include "ports/SimulatedPorts.h"
#include "ports/SystemPortList.h"
#include "process/StopSignals.h"
#include "serial/Comm.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The devices given with --port, after the machine's own ports when those are searched too: the
// scan walks the list from its end, so the devices given are tried first.
class DevicePortList : public PortList {
public:
    DevicePortList(QStringList devices, PortList* before) : devices_(std::move(devices)), before_(before) {}
    QStringList Read() override
    {
        QStringList ports = before_ != nullptr ? before_->Read() : QStringList();
        ports.append(devices_);
        return ports;
    }

private:
    QStringList devices_;
    PortList* before_;
};

#ifdef Q_OS_WIN
constexpr char kHeadlessPlatform[] = "minimal:enable_fonts";
#else
constexpr char kHeadlessPlatform[] = "offscreen";
#endif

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
    // Headless. On Windows the offscreen platform finds none of the system's fonts, and its
    // screenshots would show no text: there the minimal one, told to use them, serves.
    if (tour && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", kHeadlessPlatform);
    const QString tourFolder = parser.value(tourOption);
    if (tour && !QDir().mkpath(tourFolder))
        return Refuse("cannot create the folder for the tour's screenshots.");
    RequireDisplay();

    KeltApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(KELT_DESKTOP_ENTRY));
    // The window's ports close before the signals are given back: a stop signal while they close
    // would leave a port's lock file behind.
    StopSignals stopSignals;
    int status = 0;
    {
        std::optional<SystemPortList> systemPorts;
        if (parser.isSet(systemPortsOption))
            systemPorts.emplace();
        PortList* const machinePorts = systemPorts ? &*systemPorts : nullptr;
        SimulatedPorts simulatedPorts(std::make_shared<SimulatedGyro>(kDemoGyroSettings), machinePorts);
        DevicePortList devicePorts(parser.values(portOption), machinePorts);
        PortList& ports = parser.isSet(portOption) ? static_cast<PortList&>(devicePorts) : simulatedPorts;

        QtDialogs windowDialogs;
        ScriptedDialogs tourDialogs;
        Dialogs& dialogs = tour ? static_cast<Dialogs&>(tourDialogs) : windowDialogs;
        application.SetDialogs(&dialogs);
        TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());
        form.setWindowTitle(QStringLiteral("KELT SETUP (demo)"));
        windowDialogs.SetOwner(&form);
        form.show();
        if (tour) {
            status = DemoTour(form, tourDialogs, simulatedPorts, tourFolder, stopSignals).Run();
        } else {
            QObject::connect(&form.Link(), &GyroLink::ConnectedOn, [](const QString& port) {
                std::printf("gyro found on %s\n", qPrintable(port));
                std::fflush(stdout);
            });
            status = application.exec();
        }
    }
    Comm::CloseLinesLetGo();
    return status;
}
