// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the tool as pilots run it. Processor time is taken from the real programs, each a
// process of its own, over the same windows of time and beside a baseline measured in the same
// run:
//   - baseline: an idle Qt event loop with no timers and no window (this program, --idle-loop);
//   - searching: kelt-setup on the machine's own serial ports, with no gyro anywhere;
//   - connected: kelt-setup-demo on the machine's own ports plus a gyro-sim process, found and
//     connected, nobody clicking.
// Then, in this process, the delay from the last byte of a state frame to the state section
// showing it, and the resident memory. Last, the time a pilot waits: from `kelt-setup read`'s start
// to its printed settings, beside the window's start to the gyro found and the start and end of
// `kelt-setup --version`, each against one gyro-sim process; then both again with a second port
// beside the gyro's whose open the system holds up for 20 s, as a Bluetooth port's is while it
// connects (a library preloaded into the programs holds it up).
#include "Bench.h"
#include "GyroSim.h"
#include "ports/SystemPortList.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bench::Median;

constexpr int kRounds = 5;
constexpr int kWindowSeconds = 10;
constexpr int kSettleSeconds = 3;
constexpr int kLatencySamples = 60;
constexpr int kStartRuns = 10;

// Message boxes would wait for a person; the benchmark only counts them.
class SilentDialogs : public Dialogs {
public:
    void ShowInformation(const QString&) override {}
    void ShowError(const QString&, const QString& text) override
    {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    }
    QString AskSaveFileName(const QString&) override { return {}; }
    QString AskOpenFileName(const QString&) override { return {}; }
};

// Processor time a process has used so far, in seconds, summed over its threads (nanosecond
// counts from the scheduler, where the tick-based counts would round 0.1 % away).
double ProcessCpuSeconds(qint64 pid)
{
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

QString ProcStatus(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return QString::fromLatin1(line.mid(int(qstrlen(field)))).simplified();
    }
    return QStringLiteral("unknown");
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "bench_link: %s\n", what);
    std::exit(1);
}

QString ProgramBeside(const char* name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../") + QString::fromLatin1(name);
}

// The open of this port, when one is given, is held up for 20 s in the programs started.
QString heldUpPort;

void StartProgram(QProcess& process, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!heldUpPort.isEmpty()) {
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HELD_OPEN_LIBRARY));
        environment.insert(QStringLiteral("KELT_HELD_OPEN"), heldUpPort);
        environment.insert(QStringLiteral("KELT_HELD_OPEN_SECONDS"), QStringLiteral("20"));
    }
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        Fail(qPrintable(QStringLiteral("cannot start ") + program));
}

// Starts gyro-sim as its own process and returns its device path.
QString StartGyroProcess(QProcess& gyro)
{
    StartProgram(gyro, QStringLiteral(GYRO_SIM_PATH), {});
    if (!QTest::qWaitFor([&] { return gyro.canReadLine(); }, 10000))
        Fail("gyro-sim did not start");
    return QString::fromUtf8(gyro.readLine()).trimmed();
}

void Stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(10000))
        process.kill();
}

struct Figures {
    std::vector<double> baseline;
    std::vector<double> searching;
    std::vector<double> connected;
};

// One round: the three programs side by side, measured over the same window.
void MeasureRound(Figures& figures)
{
    QProcess baseline;
    QProcess searching;
    QProcess gyro;
    QProcess connected;
    StartProgram(baseline, QCoreApplication::applicationFilePath(), {QStringLiteral("--idle-loop")});
    StartProgram(searching, ProgramBeside("kelt-setup"), {});
    const QString gyroPort = StartGyroProcess(gyro);
    StartProgram(connected, ProgramBeside("kelt-setup-demo"),
                 {QStringLiteral("--system-ports"), QStringLiteral("--port"), gyroPort});
    if (!QTest::qWaitFor([&] { return connected.readAllStandardOutput().contains("found on"); }, 30000))
        Fail("kelt-setup-demo did not find gyro-sim");
    // Past start-up: fonts, the window, the first port list.
    QTest::qWait(kSettleSeconds * 1000);

    QProcess* const measured[] = {&baseline, &searching, &connected};
    double before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = ProcessCpuSeconds(measured[i]->processId());
    std::this_thread::sleep_for(std::chrono::seconds(kWindowSeconds));
    std::vector<double>* results[] = {&figures.baseline, &figures.searching, &figures.connected};
    for (int i = 0; i < 3; ++i) {
        if (measured[i]->state() != QProcess::Running)
            Fail("a measured program ended early");
        results[i]->push_back((ProcessCpuSeconds(measured[i]->processId()) - before[i]) / kWindowSeconds * 100.0);
    }
    for (QProcess* process : {&connected, &gyro, &searching, &baseline})
        Stop(*process);
}

std::vector<double> MeasureLatency(Dialogs& dialogs)
{
    std::vector<double> delaysMs;
    GyroSim sim;
    sim.Start();
    FixedPortList ports({QString::fromStdString(sim.DevicePath())});
    TForm3 form(dialogs, ports, QStringLiteral("/tmp"));
    form.show();
    if (!QTest::qWaitFor([&] { return form.Link().Connected(); }, 30000))
        Fail("the scan did not find the simulated gyro");
    GyroSimOptions quiet;
    quiet.sendBeacon = false;
    sim.SetOptions(quiet);
    QTest::qWait(300);
    auto* elevatorGain = form.findChild<QLineEdit*>(QStringLiteral("Edit22"));
    // The frame is sent from inside the event loop, which then sleeps until the state section
    // changes: polling would delay the port's events and count its own sleeps.
    QElapsedTimer clock;
    QEventLoop waiting;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &waiting, [&] { waiting.exit(1); });
    QObject::connect(elevatorGain, &QLineEdit::textChanged, &waiting, [&] {
        delaysMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        waiting.quit();
    });
    for (int sample = 0; sample < kLatencySamples; ++sample) {
        const Frame frame = BuildStateFrame({0x00, uint8_t(sample % 2 ? 20 : 0), 10, 10, 0, 0, 0});
        QTimer::singleShot(0, &waiting, [&] {
            sim.SendRaw(std::vector<uint8_t>(frame.begin(), frame.end()));
            clock.start();
        });
        deadline.start(5000);
        if (waiting.exec() != 0)
            Fail("a state frame was not shown");
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    return delaysMs;
}

// Wall time from a program's start until its standard output holds `until`, in milliseconds.
double MillisecondsUntilOutput(const QString& program, const QStringList& arguments, const QByteArray& until)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    StartProgram(process, program, arguments);
    QByteArray output;
    QEventLoop waiting;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &waiting, [&] {
        output += process.readAllStandardOutput();
        if (output.contains(until))
            waiting.quit();
    });
    QObject::connect(&process, &QProcess::finished, &waiting, [&] { waiting.quit(); });
    if (!output.contains(until) && process.state() == QProcess::Running)
        waiting.exec();
    output += process.readAllStandardOutput();
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    if (!output.contains(until))
        Fail(qPrintable(QStringLiteral("%1 %2 did not print %3").arg(program, arguments.join(' '), QString::fromUtf8(until))));
    Stop(process);
    return elapsed;
}

void MeasureStartToSettings()
{
    QProcess gyro;
    const QString gyroPort = StartGyroProcess(gyro);
    // A device that never sends, whose open is held up in the runs that name it.
    QProcess other;
    StartProgram(other, QStringLiteral(GYRO_SIM_PATH), {QStringLiteral("--no-beacon")});
    if (!QTest::qWaitFor([&] { return other.canReadLine(); }, 10000))
        Fail("gyro-sim did not start");
    const QString otherPort = QString::fromUtf8(other.readLine()).trimmed();

    std::vector<double> version;
    std::vector<double> read;
    std::vector<double> window;
    std::vector<double> readBesideHeldUp;
    std::vector<double> windowBesideHeldUp;
    const QStringList readGyro = {QStringLiteral("read"), QStringLiteral("--port"), gyroPort, QStringLiteral("--quiet")};
    const QStringList windowOnGyro = {QStringLiteral("--port"), gyroPort};
    // The window's scan walks the list from its end: the held-up port is tried first.
    const QStringList besideHeldUp = {QStringLiteral("--port"), otherPort};
    for (int run = 0; run < kStartRuns; ++run) {
        version.push_back(MillisecondsUntilOutput(ProgramBeside("kelt-setup"), {QStringLiteral("--version")}, "kelt-setup"));
        read.push_back(MillisecondsUntilOutput(ProgramBeside("kelt-setup"), readGyro, "CH5 SWITCH"));
        window.push_back(MillisecondsUntilOutput(ProgramBeside("kelt-setup-demo"), windowOnGyro, "gyro found on"));
        heldUpPort = otherPort;
        readBesideHeldUp.push_back(
            MillisecondsUntilOutput(ProgramBeside("kelt-setup"), readGyro + besideHeldUp, "CH5 SWITCH"));
        windowBesideHeldUp.push_back(
            MillisecondsUntilOutput(ProgramBeside("kelt-setup-demo"), windowOnGyro + besideHeldUp, "gyro found on"));
        heldUpPort.clear();
    }
    Stop(other);
    Stop(gyro);
    std::printf("  %-38s: median %4.0f ms over %d runs (baseline, kelt-setup --version: %.0f ms; goal < 1000 ms)\n",
                "kelt-setup read, start to settings", Median(read), kStartRuns, Median(version));
    std::printf("  %-38s: median %4.0f ms over %d runs (beside it, without that port: %.0f ms)\n",
                "  the same, a port held up 20 s beside", Median(readBesideHeldUp), kStartRuns, Median(read));
    std::printf("  %-38s: median %4.0f ms over %d runs (the window, for comparison)\n",
                "kelt-setup-demo, start to gyro found", Median(window), kStartRuns);
    std::printf("  %-38s: median %4.0f ms over %d runs (beside it, without that port: %.0f ms)\n",
                "  the same, a port held up 20 s beside", Median(windowBesideHeldUp), kStartRuns, Median(window));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KeltApplication application(argc, argv);
    if (application.arguments().contains(QStringLiteral("--idle-loop")))
        return application.exec();

    SilentDialogs dialogs;
    application.SetDialogs(&dialogs);

    std::printf("KELT SETUP link benchmark: %d rounds of %d s, the three programs side by side\n", kRounds,
                kWindowSeconds);
    std::fflush(stdout);
    Figures figures;
    for (int round = 0; round < kRounds; ++round)
        MeasureRound(figures);
    const double baseline = Median(figures.baseline);
    const auto report = [&](const char* what, const std::vector<double>& values, const char* goal) {
        const double median = Median(values);
        std::printf("  %-38s: %6.3f %% of one core (median; baseline %.3f %%, difference %+.3f %%)%s\n", what,
                    median, baseline, median - baseline, goal);
    };
    std::printf("  %-38s: %6.3f %% of one core (median)\n", "baseline, idle Qt event loop", baseline);
    report("kelt-setup searching, machine's ports", figures.searching, " (goal < 0.2 %)");
    report("kelt-setup-demo connected, idle", figures.connected, "");

    const std::vector<double> delaysMs = MeasureLatency(dialogs);
    const auto percentile = [&](double p) { return delaysMs[std::size_t(p * double(delaysMs.size() - 1))]; };
    std::printf("  %-38s: median %.1f ms, 90th percentile %.1f ms, max %.1f ms over %d frames"
                " (goal: median < 60 ms)\n",
                "state frame to state section", percentile(0.5), percentile(0.9), delaysMs.back(),
                kLatencySamples);
    std::printf("  %-38s: %s now, %s peak\n", "resident memory of this process", qPrintable(ProcStatus("VmRSS:")),
                qPrintable(ProcStatus("VmHWM:")));
    MeasureStartToSettings();
    return 0;
}
