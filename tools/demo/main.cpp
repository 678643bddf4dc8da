// The KELT SETUP window on a simulated gyro: without --port it runs its own simulated gyro on a
// pseudo-terminal; with --port PATH it talks to the device at PATH (for example a gyro-sim started
// by hand with options that make it misbehave). With --system-ports the machine's own serial ports
// are searched too, as the real tool searches them.
#include "GyroSim.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit3.h"
#include "device/PortList.h"

#include <QCommandLineParser>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The simulated gyro's device, after the machine's own ports when those are searched too: the
// scan walks the list from its end, so the simulated gyro is tried first.
class DemoPortList : public PortList {
public:
    DemoPortList(QString device, bool withSystemPorts) : device_(std::move(device))
    {
        if (withSystemPorts)
            systemPorts_.emplace();
    }
    QStringList Read() override
    {
        QStringList ports = systemPorts_ ? systemPorts_->Read() : QStringList();
        ports.append(device_);
        return ports;
    }

private:
    QString device_;
    std::optional<SystemPortList> systemPorts_;
};

}  // namespace

int main(int argc, char** argv)
{
    KeltApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KELT SETUP on a simulated gyro"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Use the serial device at <path> instead of a built-in simulated gyro."),
                                        QStringLiteral("path"));
    const QCommandLineOption systemPortsOption(QStringLiteral("system-ports"),
                                               QStringLiteral("Search the machine's own serial ports too."));
    parser.addOption(portOption);
    parser.addOption(systemPortsOption);
    parser.process(application);

    std::unique_ptr<GyroSim> simulatedGyro;
    QString devicePath = parser.value(portOption);
    if (devicePath.isEmpty()) {
        simulatedGyro = std::make_unique<GyroSim>();
        simulatedGyro->Start();
        devicePath = QString::fromStdString(simulatedGyro->DevicePath());
        std::printf("simulated gyro on %s\n", simulatedGyro->DevicePath().c_str());
        std::fflush(stdout);
    }

    QtDialogs dialogs;
    application.SetDialogs(&dialogs);
    DemoPortList ports(devicePath, parser.isSet(systemPortsOption));
    TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());
    dialogs.SetOwner(&form);
    QObject::connect(&form.Link(), &GyroLink::ConnectedOn, [](const QString& port) {
        std::printf("gyro found on %s\n", qPrintable(port));
        std::fflush(stdout);
    });
    form.show();
    return application.exec();
}
