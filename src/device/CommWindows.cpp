// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line on the Win32 serial functions. A reader thread of the line's own keeps one
// overlapped read pending. The port's read timeouts cut the chunks: a read returns once it holds
// the read size, or once the line has been silent for 50 ms after its first byte, and so each
// completed read is one chunk, handed to the receiver's event loop in order. A read that fails is
// the device gone (an unplugged adapter fails its reads, whatever the driver's error); it is
// reported once, after the chunks before it.
#include "device/SerialLine.h"

#include <QMetaObject>
#include <QObject>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Silence on the line that ends a chunk, in milliseconds.
constexpr DWORD kChunkSilenceMs = 50;
// A write of a command frame takes some 10 ms at 9600 bit/s; this bounds a stuck one.
constexpr DWORD kWriteTimeoutMs = 1000;
constexpr DWORD kQueueSize = 4096;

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

// An event for one overlapped operation, closed with it.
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

private:
    HANDLE handle_;
};

class Win32SerialLine final : public SerialLine {
public:
    OpenFailure Open(const QString& name, int readSize, Receiver receiver) override
    {
        receiver_ = std::move(receiver);
        HANDLE port = CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        receiver_.reached();
        if (port == INVALID_HANDLE_VALUE)
            return FailureOf(GetLastError());
        if (!Configure(port)) {
            const DWORD error = GetLastError();
            CloseHandle(port);
            return FailureOf(error);
        }
        port_ = port;
        stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        reader_ = std::thread([this, readSize] { Read(readSize); });
        return OpenFailure();
    }

    void Close() override
    {
        if (port_ == INVALID_HANDLE_VALUE)
            return;
        SetEvent(stop_);
        reader_.join();
        CloseHandle(stop_);
        stop_ = nullptr;
        PurgeComm(port_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    void Write(const QByteArray& bytes) override
    {
        Event done;
        OVERLAPPED operation{};
        operation.hEvent = done.Get();
        DWORD written = 0;
        if (!WriteFile(port_, bytes.constData(), DWORD(bytes.size()), nullptr, &operation) &&
            GetLastError() != ERROR_IO_PENDING)
            return;
        // The port's write timeout ends the wait.
        GetOverlappedResult(port_, &operation, &written, TRUE);
    }

private:
    // Another program's port is refused as "access denied" (some drivers say "busy"), since
    // Windows lets one program at a time open a serial port.
    static OpenFailure FailureOf(DWORD error)
    {
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_BUSY)
            return OpenFailure(OpenFailure::Kind::InUse);
        OpenFailure failure(OpenFailure::Kind::Other);
        failure.reason = SystemMessage(error);
        return failure;
    }

    static bool Configure(HANDLE port)
    {
        DCB line{};
        line.DCBlength = sizeof line;
        if (!SetupComm(port, kQueueSize, kQueueSize) || !GetCommState(port, &line))
            return false;
        line.BaudRate = CBR_9600;
        line.ByteSize = 8;
        line.Parity = NOPARITY;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fParity = FALSE;
        line.fOutxCtsFlow = FALSE;
        line.fOutxDsrFlow = FALSE;
        line.fDsrSensitivity = FALSE;
        line.fOutX = FALSE;
        line.fInX = FALSE;
        line.fNull = FALSE;
        line.fAbortOnError = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        // A read returns once its buffer is full, or once the line has been silent this long after
        // its first byte; until that byte it waits.
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = kChunkSilenceMs;
        timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
        return SetCommState(port, &line) && SetCommTimeouts(port, &timeouts) &&
               PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    }

    // The reader thread: one read pending at a time until the stop event or a failed read.
    void Read(int readSize)
    {
        Event readDone;
        std::vector<char> buffer(std::size_t(readSize > 0 ? readSize : 1));
        for (;;) {
            OVERLAPPED operation{};
            operation.hEvent = readDone.Get();
            ResetEvent(readDone.Get());
            DWORD count = 0;
            bool ok = ReadFile(port_, buffer.data(), DWORD(buffer.size()), nullptr, &operation) ||
                      GetLastError() == ERROR_IO_PENDING;
            if (ok) {
                const HANDLE waited[] = {readDone.Get(), stop_};
                if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIo(port_);
                    GetOverlappedResult(port_, &operation, &count, TRUE);
                    return;
                }
                ok = GetOverlappedResult(port_, &operation, &count, FALSE);
            }
            if (!ok) {
                QMetaObject::invokeMethod(receiver_.context, receiver_.loss, Qt::QueuedConnection);
                return;
            }
            if (count > 0)
                QMetaObject::invokeMethod(
                    receiver_.context,
                    [take = receiver_.chunk, chunk = QByteArray(buffer.data(), int(count))] { take(chunk); },
                    Qt::QueuedConnection);
        }
    }

    Receiver receiver_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<SerialLine> SerialLine::ForSystem()
{
    return std::make_unique<Win32SerialLine>();
}
