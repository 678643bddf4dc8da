// SPDX-License-Identifier: GPL-3.0-or-later
#include "process/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// [0] is written by the handler, [1] is read by the event loop.
int signalSocket[2] = {-1, -1};
// A reader of the output that has gone (kelt-setup read | head -1) raises SIGPIPE at the next
// write, whose default ends the process at once with the port's lock file behind: ignored, the
// write fails and the program ends as it would have. What was there before comes back after.
struct sigaction brokenPipeBefore {};

extern "C" void WriteSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full socket already holds a stop request: losing this one loses nothing.
    [[maybe_unused]] const ssize_t written = write(signalSocket[0], &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSocket) != 0)
        return;
    fcntl(signalSocket[0], F_SETFL, fcntl(signalSocket[0], F_GETFL) | O_NONBLOCK);
    fcntl(signalSocket[1], F_SETFL, fcntl(signalSocket[1], F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(signalSocket[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::TakeSignal);

    struct sigaction action {};
    action.sa_handler = WriteSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &brokenPipeBefore);
}

StopSignals::~StopSignals()
{
    if (notifier_ == nullptr)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kStopSignals)
        sigaction(signalNumber, &action, nullptr);
    sigaction(SIGPIPE, &brokenPipeBefore, nullptr);
    delete notifier_;
    close(signalSocket[0]);
    close(signalSocket[1]);
    signalSocket[0] = signalSocket[1] = -1;
}

void StopSignals::TakeSignal()
{
    unsigned char byte = 0;
    while (read(signalSocket[1], &byte, 1) == 1) {
        if (received_ == 0)
            received_ = byte;
    }
    if (received_ == 0)
        return;
    // Every event loop running, a modal box's included, returns; the program then ends from main.
    QCoreApplication::exit(ExitStatus());
}

#elif defined(Q_OS_WIN)

#include <QMetaObject>

#include <windows.h>

#include <csignal>
#include <mutex>

// The console's events come on a thread of the system's own. Ctrl+C and Ctrl+Break are handled
// once the event loop has been asked to end; for a closed console the system ends the process as
// soon as the handler returns, so the handler waits until the program has let go of its port. A
// logoff and a shutdown reach services alone and are left to the system.
class SystemStopHandler {
public:
    static BOOL WINAPI TakeConsoleEvent(DWORD event)
    {
        const bool closed = event == CTRL_CLOSE_EVENT;
        if (!closed && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
            return FALSE;
        const int signalNumber = closed ? SIGTERM : SIGINT;
        HANDLE released = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (active == nullptr)
                return FALSE;
            StopSignals* stopSignals = active;
            QMetaObject::invokeMethod(
                stopSignals,
                [stopSignals, signalNumber] {
                    if (stopSignals->received_ == 0)
                        stopSignals->received_ = signalNumber;
                    stopSignals->TakeSignal();
                },
                Qt::QueuedConnection);
            released = releasedEvent;
        }
        if (closed)
            WaitForSingleObject(released, kLongestWaitMs);
        return TRUE;
    }

    static constexpr DWORD kLongestWaitMs = 4000;
    static inline std::mutex mutex;
    static inline StopSignals* active = nullptr;
    // Set as the program lets go of the handler, once it has let go of its port.
    static inline HANDLE releasedEvent = nullptr;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent)
{
    const std::lock_guard<std::mutex> lock(SystemStopHandler::mutex);
    SystemStopHandler::active = this;
    if (SystemStopHandler::releasedEvent == nullptr)
        SystemStopHandler::releasedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(SystemStopHandler::releasedEvent);
    SetConsoleCtrlHandler(SystemStopHandler::TakeConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    // A handler waiting for the port to be let go of is released first: taking the handler back
    // waits for a running one to return, so the other order would keep a closed console's program
    // for the handler's whole wait.
    {
        const std::lock_guard<std::mutex> lock(SystemStopHandler::mutex);
        SystemStopHandler::active = nullptr;
        SetEvent(SystemStopHandler::releasedEvent);
    }
    SetConsoleCtrlHandler(SystemStopHandler::TakeConsoleEvent, FALSE);
}

void StopSignals::TakeSignal()
{
    QCoreApplication::exit(ExitStatus());
}

#else

// Elsewhere the window's own close events end the program.
StopSignals::StopSignals(QObject* parent) : QObject(parent) {}
StopSignals::~StopSignals() = default;
void StopSignals::TakeSignal() {}

#endif
