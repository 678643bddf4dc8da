// SPDX-License-Identifier: GPL-3.0-or-later
// Measures how long a pilot waits for the window and how much memory it takes, on a display of the
// benchmark's own (Xvfb), beside baselines built in the same run: an empty Qt Widgets window, and
// one with a line of text. Each program is started as a process of its own, in interleaved rounds;
// its window counts as there when the display server maps it (a MapNotify on the root window).
// Resident memory is read once the window has been up for a second.
// Usage: bench_start [FOLDER]  (FOLDER holds the programs to measure; by default the build's)
#include "BenchDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

using namespace bench;

constexpr int kRounds = 9;
constexpr int kMapTimeoutMs = 30000;
constexpr int kSettleMs = 1000;

double ResidentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

struct Measured {
    const char* label;
    QString program;
    QStringList arguments;
    std::vector<double> startMs;
    std::vector<double> residentMb;
};

void MeasureOnce(Measured& measured, MapWatch& watch, const std::string& display)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    for (const char* variable : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(variable));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    watch.Forget();
    QElapsedTimer clock;
    clock.start();
    process.start(measured.program, measured.arguments);
    if (!watch.WaitForMap(kMapTimeoutMs))
        Fail(QStringLiteral("%1 showed no window").arg(measured.program));
    measured.startMs.push_back(double(clock.nsecsElapsed()) / 1e6);
    QThread::msleep(kSettleMs);
    if (process.waitForFinished(0) || process.state() == QProcess::NotRunning)
        Fail(QStringLiteral("%1 ended early (exit status %2): %3")
                 .arg(measured.program)
                 .arg(process.exitCode())
                 .arg(QString::fromLocal8Bit(process.readAllStandardError())));
    measured.residentMb.push_back(ResidentMegabytes(process.processId()));
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
}

int Run(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QDir build(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    const QDir programs(argc > 1 ? QString::fromLocal8Bit(argv[1]) : build.path());
    std::vector<Measured> all = {
        {"an empty Qt Widgets window", QCoreApplication::applicationDirPath() + QStringLiteral("/empty_window"), {}, {}, {}},
        {"a Qt window with a line of text", QCoreApplication::applicationDirPath() + QStringLiteral("/empty_window"),
         {QStringLiteral("--text")}, {}, {}},
        {"kelt-setup-demo (window linked in)", programs.filePath(QStringLiteral("kelt-setup-demo")), {}, {}, {}},
        {"kelt-setup (window as a module)", programs.filePath(QStringLiteral("kelt-setup")), {}, {}, {}},
    };
    const PrivateDisplay display;
    MapWatch watch(display.Name());
    std::printf("KELT SETUP start benchmark: start to window and resident memory, %d interleaved rounds on Xvfb\n",
                kRounds);
    std::fflush(stdout);
    for (int round = 0; round < kRounds; ++round) {
        for (Measured& measured : all)
            MeasureOnce(measured, watch, display.Name());
    }
    const double baseStart = Median(all.front().startMs);
    const double baseResident = Median(all.front().residentMb);
    for (const Measured& measured : all) {
        const double start = Median(measured.startMs);
        const double resident = Median(measured.residentMb);
        std::printf("  %-36s: start to window %5.0f ms (%.2f x), resident %5.1f MB (%.2f x)\n", measured.label, start,
                    start / baseStart, resident, resident / baseResident);
    }
    std::printf("  (medians; x: against the empty window; goals for kelt-setup: start < 1.5 x, memory < 1.3 x)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::RunBench("bench_start", Run, argc, argv);
}
