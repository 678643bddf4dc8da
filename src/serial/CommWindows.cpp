// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line on the Win32 serial functions. A reader thread of the line's own keeps one
// overlapped read pending. The port's read timeouts cut the chunks: a read returns once it holds
// the read size, or once the line has been silent for 50 ms after its first byte, and so each
// completed read is one chunk, handed to the receiver's event loop in order.
//
// Drivers differ in how a pulled adapter shows. Most fail the pending read, each with an error of
// its own; some complete reads with no byte, over and over; some leave the read pending for ever.
// A failed read, or an empty one after which the port no longer answers ClearCommError, is the
// device lost, told once, after the chunks before it; after an empty read on a port that still
// answers, the reader pauses. A read left pending is cancelled, aborted and its port closed when
// the line closes, every wait bounded. The reader owns the port's handle and closes it itself, so
// that no call of its ever meets a handle closed, or made anew for something else, under it; a
// reader that a driver holds up inside a call is left to end on its own, and tells nothing more.
// Everything asked of the port goes through Win32Serial, where tests put a driver of their own.
#include "serial/SerialLine.h"
#include "serial/Win32Serial.h"

#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Silence on the line that ends a chunk, in milliseconds.
constexpr DWORD kChunkSilenceMs = 50;
// A write of a command frame takes some 10 ms at 9600 bit/s; this bounds a stuck one.
constexpr DWORD kWriteTimeoutMs = 1000;
// How much longer than its timeout a write is waited for before it is cancelled, for a driver that
// ignores the timeout.
constexpr DWORD kWriteGraceMs = 500;
constexpr DWORD kQueueSize = 4096;
// Software flow control stays off; its characters and limits are still set, since a driver checks
// them (XonChar equal to XoffChar is refused) and another program may have left anything there.
constexpr BYTE kXonChar = 0x11;
constexpr BYTE kXoffChar = 0x13;
constexpr WORD kFlowLimit = 500;
// Some drivers refuse an open for a moment after the port's last close, with the error that a port
// another program holds gets: such an open is tried again this many times, this far apart.
constexpr int kOpenRetries = 5;
constexpr DWORD kOpenRetryPauseMs = 80;
// The pause after an empty read: a driver that completes reads at once with no byte would
// otherwise keep a core busy.
constexpr DWORD kEmptyReadPauseMs = 20;
// How long a read being stopped is waited for after each step: cancelled, aborted, its port closed.
constexpr DWORD kReadEndWaitMs = 150;
// How long Close waits for the reader to end, beyond its three steps; after that it is left to end
// on its own.
constexpr DWORD kReaderEndWaitMs = 1000;

// The system's own words for an error, without the line end it ends them with.
std::string SystemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return message.toStdString();
}

// The device path of a port name: "COM12" is opened as \\.\COM12, which, unlike the bare name,
// reaches ports above COM9; a path stays as it is.
std::wstring DevicePath(const QString& name)
{
    const QString path = name.startsWith(QStringLiteral("\\\\")) ? name : QStringLiteral("\\\\.\\") + name;
    return path.toStdWString();
}

// Another program's port is refused as "access denied" (some drivers say "busy"), since Windows
// lets one program at a time open a serial port.
bool InUse(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY;
}

OpenFailure SystemFailure(DWORD error)
{
    OpenFailure failure(OpenFailure::Kind::Other);
    failure.reason = SystemMessage(error);
    return failure;
}

// A manual-reset event, closed with its owner.
class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event()
    {
        if (handle_ != nullptr)
            CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return handle_; }
    bool WaitFor(DWORD milliseconds) const { return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
};

// One overlapped operation on the port. The system writes into it until the operation completes,
// so one that never completes keeps it for good.
struct Operation {
    explicit Operation(std::size_t size) : bytes(size, 0) { Reset(); }
    void Reset()
    {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.Get();
        ResetEvent(done.Get());
    }

    OVERLAPPED overlapped{};
    Event done;
    std::vector<char> bytes;
};

// What the line and its reader share. The reader keeps it for as long as it runs, which may be
// longer than the line lives.
class ReaderLink {
public:
    ReaderLink(std::shared_ptr<Win32Serial> serial, HANDLE openPort, SerialLine::Receiver receiver)
        : system(std::move(serial)), port(openPort), receiver_(std::move(receiver))
    {
    }

    void TellChunk(QByteArray chunk)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (receiver_.context != nullptr)
            QMetaObject::invokeMethod(
                receiver_.context, [take = receiver_.chunk, chunk = std::move(chunk)] { take(chunk); },
                Qt::QueuedConnection);
    }
    void TellLoss()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (receiver_.context != nullptr)
            QMetaObject::invokeMethod(receiver_.context, receiver_.loss, Qt::QueuedConnection);
    }
    // Nothing is told from now on: the receiver's context may be gone soon after Close.
    void Silence()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        receiver_.context = nullptr;
    }
    bool StopAsked() const { return stop.WaitFor(0); }

    const std::shared_ptr<Win32Serial> system;
    const HANDLE port;
    // Set by Close.
    const Event stop;
    // Set by the reader as its last step.
    const Event ended;

private:
    std::mutex mutex_;
    SerialLine::Receiver receiver_;
};

// Reads chunks until the line asks it to stop (true) or the port fails (false). `read` is left
// pending when the stop came while it was.
bool ReadUntilStopped(ReaderLink& link, Operation& read, bool& pending)
{
    const HANDLE woken[] = {link.stop.Get(), read.done.Get()};
    while (!link.StopAsked()) {
        read.Reset();
        pending = true;
        if (!link.system->ReadFile(link.port, read.bytes.data(), DWORD(read.bytes.size()), nullptr, &read.overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            pending = false;
            return link.StopAsked();
        }
        // A read that completed at once has set its event too.
        const DWORD woke = WaitForMultipleObjects(2, woken, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1)
            return link.StopAsked();
        pending = false;
        DWORD count = 0;
        // A read that Close cancelled is no loss.
        if (!link.system->GetOverlappedResult(link.port, &read.overlapped, &count, FALSE))
            return link.StopAsked();
        if (count > 0) {
            link.TellChunk(QByteArray(read.bytes.data(), int(count)));
            continue;
        }
        // No timeout of the port's ends a read without a byte: some drivers do so over and over
        // once the adapter is pulled, and the port then no longer answers this either.
        DWORD errors = 0;
        COMSTAT status{};
        if (!link.system->ClearCommError(link.port, &errors, &status))
            return link.StopAsked();
        link.stop.WaitFor(kEmptyReadPauseMs);
    }
    return true;
}

// The reader thread: reads until the line closes, then stops its read and closes the port.
void Read(const std::shared_ptr<ReaderLink>& link, int readSize)
{
    auto read = std::make_unique<Operation>(std::size_t(std::max(readSize, 1)));
    bool pending = false;
    if (!ReadUntilStopped(*link, *read, pending)) {
        link->TellLoss();
        // The port stays open until Close: the line may still write to it meanwhile.
        link->stop.WaitFor(INFINITE);
    }
    // Cancelled first; aborted by the driver itself where the cancel did not end it; then the port
    // closes, which ends it on any driver that ends anything.
    if (pending) {
        link->system->CancelIoEx(link->port, &read->overlapped);
        pending = !read->done.WaitFor(kReadEndWaitMs);
    }
    link->system->PurgeComm(link->port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (pending)
        pending = !read->done.WaitFor(kReadEndWaitMs);
    link->system->CloseHandle(link->port);
    if (pending && !read->done.WaitFor(kReadEndWaitMs)) {
        // The system may still write into the read whenever it ends: it stays where it is.
        read.release();
    }
    SetEvent(link->ended.Get());
}

class Win32Line final : public SerialLine {
public:
    explicit Win32Line(std::shared_ptr<Win32Serial> system) : system_(std::move(system)) {}
    ~Win32Line() override { Close(); }

    OpenFailure Open(const QString& name, int readSize, Receiver receiver) override
    {
        const std::wstring path = DevicePath(name);
        HANDLE port = OpenPort(path);
        DWORD error = GetLastError();
        if (receiver.reached && !receiver.reached()) {
            if (port != INVALID_HANDLE_VALUE)
                system_->CloseHandle(port);
            return OpenFailure(OpenFailure::Kind::Other);
        }
        // Each try ends in bounded time now that the device has answered one.
        for (int retry = 0; port == INVALID_HANDLE_VALUE && InUse(error) && retry < kOpenRetries; ++retry) {
            Sleep(kOpenRetryPauseMs);
            port = OpenPort(path);
            error = GetLastError();
        }
        if (port == INVALID_HANDLE_VALUE)
            return InUse(error) ? OpenFailure(OpenFailure::Kind::InUse) : SystemFailure(error);
        error = Configure(port);
        if (error != ERROR_SUCCESS) {
            system_->CloseHandle(port);
            return SystemFailure(error);
        }
        link_ = std::make_shared<ReaderLink>(system_, port, std::move(receiver));
        reader_ = std::thread(Read, link_, readSize);
        return OpenFailure();
    }

    void Close() override
    {
        if (!link_)
            return;
        link_->Silence();
        // A reader that a driver holds up inside a read may be freed by this; the reader closes the
        // port only once it has seen the stop, so the handle is still the port's here.
        system_->CancelIoEx(link_->port, nullptr);
        SetEvent(link_->stop.Get());
        if (link_->ended.WaitFor(kReaderEndWaitMs))
            reader_.join();
        else
            reader_.detach();
        link_.reset();
    }

    void Write(const QByteArray& bytes) override
    {
        if (!link_ || bytes.isEmpty())
            return;
        auto write = std::make_unique<Operation>(std::size_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), write->bytes.begin());
        if (!system_->WriteFile(link_->port, write->bytes.data(), DWORD(write->bytes.size()), nullptr, &write->overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return;
        // The port's write timeout ends a write that the device holds up; one that the driver holds
        // beyond it is cancelled.
        if (write->done.WaitFor(kWriteTimeoutMs + kWriteGraceMs))
            return;
        system_->CancelIoEx(link_->port, &write->overlapped);
        if (!write->done.WaitFor(kReadEndWaitMs)) {
            // The system may still read the bytes and write the outcome: they stay where they are.
            write.release();
        }
    }

private:
    HANDLE OpenPort(const std::wstring& path)
    {
        return system_->CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }

    // ERROR_SUCCESS, or why the port cannot carry the gyro's line. A driver may refuse what the
    // gyro does not need (the queue sizes, a purge, the DTR and RTS lines) and the port still serves.
    DWORD Configure(HANDLE port)
    {
        system_->SetupComm(port, kQueueSize, kQueueSize);
        DCB line = GyroLineSettings();
        if (!system_->SetCommState(port, &line)) {
            const DWORD refused = GetLastError();
            // Some drivers refuse DTR and RTS control in the line settings and raise the two lines
            // on request only; a port without them (a virtual one) works without.
            line.fDtrControl = DTR_CONTROL_DISABLE;
            line.fRtsControl = RTS_CONTROL_DISABLE;
            if (!system_->SetCommState(port, &line))
                return refused;
            system_->EscapeCommFunction(port, SETDTR);
            system_->EscapeCommFunction(port, SETRTS);
        }
        // A read returns once its buffer is full, or once the line has been silent this long after
        // its first byte; until that byte it waits.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = kChunkSilenceMs;
        timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        if (!system_->SetCommTimeouts(port, &timeouts))
            return GetLastError();
        system_->PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        return ERROR_SUCCESS;
    }

    const std::shared_ptr<Win32Serial> system_;
    std::shared_ptr<ReaderLink> link_;
    std::thread reader_;
};

}  // namespace

DCB GyroLineSettings()
{
    DCB line{};
    line.DCBlength = sizeof line;
    line.BaudRate = CBR_9600;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    // Asserted while the port is open: CDC-ACM firmware sends only with DTR up.
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    line.XonLim = kFlowLimit;
    line.XoffLim = kFlowLimit;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.XonChar = char(kXonChar);
    line.XoffChar = char(kXoffChar);
    line.ErrorChar = 0;
    line.EofChar = 0;
    line.EvtChar = 0;
    return line;
}

std::unique_ptr<SerialLine> Win32SerialLine(std::shared_ptr<Win32Serial> system)
{
    return std::make_unique<Win32Line>(std::move(system));
}

std::unique_ptr<SerialLine> SerialLine::ForSystem()
{
    return Win32SerialLine(Win32Serial::System());
}
