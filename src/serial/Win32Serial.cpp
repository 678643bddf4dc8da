// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/Win32Serial.h"

namespace {

// Hands each port call straight to the global Win32 function of the same name and returns its
// result untouched, so the caller finds the reason for a failure still in GetLastError(). The
// leading :: matters: without it each name would find the member itself and recurse without end.
// The class holds no state, so System() can give one shared instance to every caller.
class SystemSerial final : public Win32Serial {
public:
    HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override
    {
        return ::CreateFileW(path, access, shareMode, security, disposition, flags, templateFile);
    }
    BOOL CloseHandle(HANDLE handle) override { return ::CloseHandle(handle); }
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override { return ::SetupComm(port, inQueue, outQueue); }
    BOOL SetCommState(HANDLE port, DCB* line) override { return ::SetCommState(port, line); }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override { return ::SetCommTimeouts(port, timeouts); }
    BOOL PurgeComm(HANDLE port, DWORD flags) override { return ::PurgeComm(port, flags); }
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override { return ::EscapeCommFunction(port, function); }
    BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) override
    {
        return ::ClearCommError(port, errors, status);
    }
    // An overlapped read still under way comes back as FALSE with ERROR_IO_PENDING, which is no
    // failure; buffer and operation must outlive it.
    BOOL ReadFile(HANDLE port, void* buffer, DWORD size, DWORD* count, OVERLAPPED* operation) override
    {
        return ::ReadFile(port, buffer, size, count, operation);
    }
    BOOL WriteFile(HANDLE port, const void* bytes, DWORD size, DWORD* count, OVERLAPPED* operation) override
    {
        return ::WriteFile(port, bytes, size, count, operation);
    }
    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* operation, DWORD* count, BOOL wait) override
    {
        return ::GetOverlappedResult(port, operation, count, wait);
    }
    // Only requests cancellation: the operation's memory stays in use until it completes.
    BOOL CancelIoEx(HANDLE port, OVERLAPPED* operation) override { return ::CancelIoEx(port, operation); }
};

}  // namespace

std::shared_ptr<Win32Serial> Win32Serial::System()
{
    // Built once, on the first call, even if threads race; this reference keeps it alive after
    // callers drop theirs.
    static const std::shared_ptr<Win32Serial> system = std::make_shared<SystemSerial>();
    return system;
}
