// The KELT SETUP window on a simulated gyro: without arguments it runs its own simulated gyro on a
// pseudo-terminal; with --port PATH it talks to the device at PATH (for example a gyro-sim started
// by hand with options that make it misbehave).
#include "GyroSim.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit3.h"

#include <QCommandLineParser>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    KeltApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("KELT SETUP on a simulated gyro"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Use the serial device at <path> instead of a built-in simulated gyro."),
                                        QStringLiteral("path"));
    parser.addOption(portOption);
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
    TForm3 form(dialogs, [devicePath] { return QStringList{devicePath}; },
                KeltApplication::applicationDirPath());
    dialogs.SetOwner(&form);
    form.show();
    return application.exec();
}
