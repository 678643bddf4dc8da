// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows programs' speed under Wine, each beside a baseline measured in the same run, in a
// Wine prefix of the benchmark's own with a simulated gyro on COM5 (a pseudo-terminal that the
// prefix maps as that port and lists in the registry's port list, where the search finds it):
//   - kelt-setup.com read: from its start to the printed settings (it searches every port the
//     registry lists), beside the start and end of kelt-setup.com --version;
//   - kelt-setup.exe: from its start to its window mapped on an Xvfb display of the benchmark's
//     own, beside an empty Qt Widgets window built with the same static Qt;
//   - the sizes of the programs, and of the ZIP and the installer where PACKAGE_FOLDER holds them.
// Usage: bench_wine WINDOWS_BUILD_FOLDER [PACKAGE_FOLDER]
#include "BenchDisplay.h"
#include "GyroSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace bench;

constexpr int kCommandRuns = 10;
constexpr int kWindowRounds = 9;
constexpr int kDeadlineMs = 60000;
const QString kWine = QStringLiteral("/usr/lib/wine/wine64");
const QString kWineServer = QStringLiteral("/usr/lib/wine/wineserver64");

// A Wine prefix of the run's own, with one server kept up while it lives.
class WinePrefix {
public:
    // Its programs show their windows on `display`: Wine's own desktop process, which the first
    // program starts, keeps the display it was started with.
    explicit WinePrefix(const std::string& display)
    {
        if (!folder_.isValid())
            Fail(QStringLiteral("no temporary folder"));
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("WINEPREFIX"), folder_.path());
        environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        environment_.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml,winemenubuilder.exe="));
        for (const char* variable : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment_.remove(QLatin1String(variable));
        environment_.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        server_.setProcessEnvironment(environment_);
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(kWineServer, {QStringLiteral("-p")});
        if (!server_.waitForStarted(10000))
            Fail(QStringLiteral("cannot start Wine's server (Debian's wine64)"));
        Run({QStringLiteral("wineboot"), QStringLiteral("-i")});
    }
    ~WinePrefix()
    {
        QProcess stop;
        stop.setProcessEnvironment(environment_);
        stop.start(kWineServer, {QStringLiteral("-k")});
        stop.waitForFinished(30000);
        server_.waitForFinished(30000);
    }

    // Runs a Wine command to its end; its output, which goes nowhere else.
    QByteArray Run(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(kWine, arguments);
        if (!process.waitForFinished(kDeadlineMs))
            Fail(QStringLiteral("wine64 %1 did not end").arg(arguments.join(QLatin1Char(' '))));
        return process.readAllStandardOutput();
    }

    // Maps a device as COM<number> and lists it among the registry's serial ports.
    void AddPort(int number, const QString& device)
    {
        const QString link = folder_.filePath(QStringLiteral("dosdevices/com%1").arg(number));
        QFile::remove(link);
        if (!QFile::link(device, link))
            Fail(QStringLiteral("cannot map %1 as COM%2").arg(device).arg(number));
        Run({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
             QStringLiteral("/v"), QStringLiteral("\\Device\\Serial%1").arg(number), QStringLiteral("/d"),
             QStringLiteral("COM%1").arg(number), QStringLiteral("/f")});
    }

    QProcessEnvironment Environment() const { return environment_; }

private:
    QTemporaryDir folder_;
    QProcessEnvironment environment_;
    QProcess server_;
};

// Wall time from a Windows program's start until its standard output holds `until`.
double MillisecondsUntilOutput(const WinePrefix& wine, const QStringList& arguments, const QByteArray& until)
{
    QProcess process;
    process.setProcessEnvironment(wine.Environment());
    QElapsedTimer clock;
    clock.start();
    process.start(kWine, arguments);
    QByteArray output;
    while (!output.contains(until) && process.waitForReadyRead(kDeadlineMs))
        output += process.readAllStandardOutput();
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (!output.contains(until))
        Fail(QStringLiteral("%1 did not print %2").arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(until)));
    process.waitForFinished(kDeadlineMs);
    return elapsed;
}

double MillisecondsToWindow(const WinePrefix& wine, MapWatch& watch, const QString& program)
{
    QProcess process;
    process.setProcessEnvironment(wine.Environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    watch.Forget();
    QElapsedTimer clock;
    clock.start();
    process.start(kWine, {program});
    if (!watch.WaitForMap(kDeadlineMs))
        Fail(QStringLiteral("%1 showed no window").arg(program));
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
    process.waitForFinished(10000);
    return elapsed;
}

QString Megabytes(const QString& path)
{
    const QFileInfo file(path);
    return file.exists() ? QStringLiteral("%1 MB").arg(double(file.size()) / 1e6, 0, 'f', 1) : QStringLiteral("not built");
}

int Run(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        Fail(QStringLiteral("usage: bench_wine WINDOWS_BUILD_FOLDER [PACKAGE_FOLDER]"));
    const QDir programs(QString::fromLocal8Bit(argv[1]));
    const QString console = programs.absoluteFilePath(QStringLiteral("kelt-setup.com"));
    const QString window = programs.absoluteFilePath(QStringLiteral("kelt-setup.exe"));
    const QString emptyWindow = programs.absoluteFilePath(QStringLiteral("bench/empty_window.exe"));
    for (const QString& program : {console, window, emptyWindow}) {
        if (!QFileInfo::exists(program))
            Fail(QStringLiteral("%1 is not built (make build-windows-gui)").arg(program));
    }

    std::printf("KELT SETUP under Wine: a simulated gyro on COM5, found by the search\n");
    std::fflush(stdout);
    const PrivateDisplay display;
    MapWatch watch(display.Name());
    WinePrefix wine(display.Name());
    GyroSim gyro;
    gyro.Start();
    wine.AddPort(5, QString::fromStdString(gyro.DevicePath()));

    std::vector<double> version;
    std::vector<double> read;
    for (int run = 0; run < kCommandRuns; ++run) {
        version.push_back(MillisecondsUntilOutput(wine, {console, QStringLiteral("--version")}, "kelt-setup"));
        read.push_back(MillisecondsUntilOutput(wine, {console, QStringLiteral("read"), QStringLiteral("--quiet")}, "CH5 SWITCH"));
    }
    std::printf("  %-40s: median %5.0f ms over %d runs (baseline, kelt-setup.com --version: %.0f ms; goal < 1500 ms)\n",
                "kelt-setup.com read, start to settings", Median(read), kCommandRuns, Median(version));
    std::fflush(stdout);

    std::vector<double> empty;
    std::vector<double> tool;
    for (int round = 0; round < kWindowRounds; ++round) {
        empty.push_back(MillisecondsToWindow(wine, watch, emptyWindow));
        tool.push_back(MillisecondsToWindow(wine, watch, window));
    }
    std::printf("  %-40s: median %5.0f ms over %d rounds, %.2f x the empty window's %.0f ms (goal < 2 x)\n",
                "kelt-setup.exe, start to window", Median(tool), kWindowRounds, Median(tool) / Median(empty),
                Median(empty));

    std::printf("  %-40s: kelt-setup.exe %s, kelt-setup.com %s\n", "programs", qPrintable(Megabytes(window)),
                qPrintable(Megabytes(console)));
    if (argc > 2) {
        const QDir packages(QString::fromLocal8Bit(argv[2]));
        const QString version = QStringLiteral(KELT_VERSION);
        std::printf("  %-40s: installer %s (goal < 30 MB), ZIP %s\n", "packages",
                    qPrintable(Megabytes(packages.filePath(QStringLiteral("kelt-setup-%1-windows-x64-setup.exe").arg(version)))),
                    qPrintable(Megabytes(packages.filePath(QStringLiteral("kelt-setup-%1-windows-x64.zip").arg(version)))));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::RunBench("bench_wine", Run, argc, argv);
}
