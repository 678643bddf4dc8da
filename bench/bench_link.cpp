// Measures the tool against a simulated gyro: processor time while idle (scanning, then connected),
// the delay from the last byte of a state frame to the state section showing it, and the resident
// memory. The gyro runs as its own process while processor time is measured, so only the tool's
// time is counted.
#include "GyroSim.h"
#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit3.h"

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
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kIdleSeconds = 10;
constexpr int kLatencySamples = 60;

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

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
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

// Starts gyro-sim as its own process and returns its device path.
QString StartGyroProcess(QProcess& gyro, const QStringList& options)
{
    gyro.start(QStringLiteral(GYRO_SIM_PATH), options);
    if (!gyro.waitForStarted(10000) || !QTest::qWaitFor([&] { return gyro.canReadLine(); }, 10000)) {
        std::fprintf(stderr, "gyro-sim did not start\n");
        std::exit(1);
    }
    return QString::fromUtf8(gyro.readLine()).trimmed();
}

std::unique_ptr<TForm3> ShowWindow(Dialogs& dialogs, const QStringList& ports)
{
    auto form = std::make_unique<TForm3>(dialogs, [ports] { return ports; }, QStringLiteral("/tmp"));
    form->show();
    return form;
}

double IdleCpuPercent()
{
    // A plain event loop: QTest::qWait would wake every 10 ms and count its own polling.
    QEventLoop idle;
    QTimer::singleShot(kIdleSeconds * 1000, &idle, &QEventLoop::quit);
    const double before = ProcessCpuSeconds();
    idle.exec();
    return (ProcessCpuSeconds() - before) / kIdleSeconds * 100.0;
}

bool WaitUntilConnected(TForm3& form)
{
    return QTest::qWaitFor([&] { return !form.Timer2().isActive(); }, 30000);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KeltApplication application(argc, argv);
    SilentDialogs dialogs;
    application.SetDialogs(&dialogs);

    // Scanning: two ports, neither of which ever sends the beacon.
    double scanningPercent = 0;
    {
        QProcess quietGyro;
        const QString quietPort = StartGyroProcess(quietGyro, {QStringLiteral("--no-beacon")});
        auto form = ShowWindow(dialogs, {QStringLiteral("/nonexistent/ttyUSB0"), quietPort});
        scanningPercent = IdleCpuPercent();
        form.reset();
        quietGyro.terminate();
        quietGyro.waitForFinished();
    }

    // Connected: the gyro found, its beacon arriving, nobody clicking.
    double connectedPercent = 0;
    {
        QProcess gyro;
        const QString port = StartGyroProcess(gyro, {});
        auto form = ShowWindow(dialogs, {port});
        if (!WaitUntilConnected(*form)) {
            std::fprintf(stderr, "the scan did not find gyro-sim\n");
            return 1;
        }
        connectedPercent = IdleCpuPercent();
        form.reset();
        gyro.terminate();
        gyro.waitForFinished();
    }

    // Latency: a state frame written in one burst, timed until the state section shows it.
    std::vector<double> delaysMs;
    {
        GyroSim sim;
        sim.Start();
        auto form = ShowWindow(dialogs, {QString::fromStdString(sim.DevicePath())});
        if (!WaitUntilConnected(*form)) {
            std::fprintf(stderr, "the scan did not find the simulated gyro\n");
            return 1;
        }
        GyroSimOptions quiet;
        quiet.sendBeacon = false;
        sim.SetOptions(quiet);
        QTest::qWait(300);
        auto* elevatorGain = form->findChild<QLineEdit*>(QStringLiteral("Edit22"));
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
            Frame frame{kStateStart, kStateKind, 0x00, uint8_t(sample % 2 ? 20 : 0), 10, 10, 0, 0, 0, 0};
            frame[9] = FrameChecksum(frame);
            QTimer::singleShot(0, &waiting, [&] {
                sim.SendRaw(std::vector<uint8_t>(frame.begin(), frame.end()));
                clock.start();
            });
            deadline.start(5000);
            if (waiting.exec() != 0) {
                std::fprintf(stderr, "state frame %d was not shown\n", sample);
                return 1;
            }
        }
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    const auto percentile = [&](double p) { return delaysMs[std::size_t(p * double(delaysMs.size() - 1))]; };

    std::printf("KELT SETUP link benchmark\n");
    std::printf("  idle processor time, scanning   : %6.3f %% of one core over %d s (goal < 0.5 %%)\n",
                scanningPercent, kIdleSeconds);
    std::printf("  idle processor time, connected  : %6.3f %% of one core over %d s (goal < 0.5 %%)\n",
                connectedPercent, kIdleSeconds);
    std::printf("  state frame to state section    : median %.1f ms, 90th percentile %.1f ms, max %.1f ms"
                " over %d frames (goal: median < 60 ms)\n",
                percentile(0.5), percentile(0.9), delaysMs.back(), kLatencySamples);
    std::printf("  resident memory                 : %s now, %s peak\n", qPrintable(ProcStatus("VmRSS:")),
                qPrintable(ProcStatus("VmHWM:")));
    return 0;
}
