// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 functions that the Windows serial line calls on a port, behind an interface, so that a
// test can stand in for the driver and make it misbehave as real drivers do: empty reads after a
// pull, reads that never complete, opens refused for a moment, settings refused. Each function
// behaves as the Win32 function of its name, its failure reason in GetLastError(). Events and waits
// stay the system's own: a stand-in completes an overlapped operation by setting its event.
#pragma once

#include "serial/SerialLine.h"

#include <windows.h>

#include <memory>

class Win32Serial {
public:
    // The system's own functions.
    static std::shared_ptr<Win32Serial> System();

    virtual ~Win32Serial() = default;

    virtual HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL SetCommState(HANDLE port, DCB* line) = 0;
    virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL PurgeComm(HANDLE port, DWORD flags) = 0;
    virtual BOOL EscapeCommFunction(HANDLE port, DWORD function) = 0;
    virtual BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) = 0;
    virtual BOOL ReadFile(HANDLE port, void* buffer, DWORD size, DWORD* count, OVERLAPPED* operation) = 0;
    virtual BOOL WriteFile(HANDLE port, const void* bytes, DWORD size, DWORD* count, OVERLAPPED* operation) = 0;
    virtual BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* operation, DWORD* count, BOOL wait) = 0;
    virtual BOOL CancelIoEx(HANDLE port, OVERLAPPED* operation) = 0;
};

// The line settings the gyro needs, as the line hands them to SetCommState: every field set, so
// that nothing another program left in the port's state stays.
DCB GyroLineSettings();

// The Windows serial line, calling `system` for everything it asks of the port.
std::unique_ptr<SerialLine> Win32SerialLine(std::shared_ptr<Win32Serial> system);
