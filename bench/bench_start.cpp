// SPDX-License-Identifier: GPL-3.0-or-later
// Measures how long a pilot waits for the window and how much memory it takes, on a display of the
// benchmark's own (Xvfb), beside baselines built in the same run: an empty Qt Widgets window, and
// one with a line of text. Each program is started as a process of its own, in interleaved rounds;
// its window counts as there when the display server maps it (a MapNotify on the root window).
// Resident memory is read once the window has been up for a second.
// Usage: bench_start [FOLDER]  (FOLDER holds the programs to measure; by default the build's)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 9;
constexpr int kMapTimeoutMs = 30000;
constexpr int kSettleMs = 1000;

// Thrown, so that the display server and the measured program end with the benchmark.
class BenchFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const QString& what)
{
    throw BenchFailure(what.toStdString());
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An X server of the benchmark's own, on the first free display number.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            Fail(QStringLiteral("no pipe"));
        server_.setProgram(QStringLiteral("Xvfb"));
        server_.setArguments({QStringLiteral("-displayfd"), QString::number(pipeEnds[1]), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        // Xvfb names each display number it finds taken on its way to a free one.
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.setChildProcessModifier([fd = pipeEnds[1]] { fcntl(fd, F_SETFD, 0); });
        server_.start();
        close(pipeEnds[1]);
        if (!server_.waitForStarted(10000))
            Fail(QStringLiteral("cannot start Xvfb (Debian's xvfb): %1").arg(server_.errorString()));
        std::string number;
        char c;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeEnds[0]);
        if (number.empty())
            Fail(QStringLiteral("Xvfb told no display number"));
        name_ = ":" + number;
    }
    ~PrivateDisplay()
    {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    const std::string& Name() const { return name_; }

private:
    QProcess server_;
    std::string name_;
};

// Listens for windows mapped on the display's root.
class MapWatch {
public:
    explicit MapWatch(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_))
            Fail(QStringLiteral("cannot connect to display %1").arg(QString::fromStdString(display)));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask));
    }
    ~MapWatch() { xcb_disconnect(connection_); }

    // Drops what came before, so that the next map seen is the next program's.
    void Forget()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // Waits for the next top-level window to be mapped; false after the deadline.
    bool WaitForMap(int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd watched{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&watched, 1, int(left));
        }
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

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
    try {
        return Run(argc, argv);
    } catch (const BenchFailure& failure) {
        std::fprintf(stderr, "bench_start: %s\n", failure.what());
        return 1;
    }
}
