// SPDX-License-Identifier: GPL-3.0-or-later
// A serial driver that a test scripts, behind the Windows line's Win32 functions: bytes arrive when
// the test says, and a pulled adapter shows as real drivers show it (reads that complete empty, fail
// or never complete; a reader held inside a call), as do opens held up or refused for a moment
// after a close, and settings refused. It completes an overlapped operation as the system does:
// the outcome in the OVERLAPPED (Internal the error, InternalHigh the count), then its event set.
// Every call on a handle that is not open is counted: the line must never make one.
#pragma once

#include "serial/Win32Serial.h"

#include <QByteArray>

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

class FakeSerialDriver final : public Win32Serial {
    // Runs `call` with the driver's state to itself.
    template <typename Call>
    auto Locked(Call call) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return call();
    }

public:
    // What the driver refuses while the port opens; each refusal fails with the error real drivers
    // give for it.
    struct Refusals {
        bool queueSizes = false;     // SetupComm
        bool dtrRtsControl = false;  // SetCommState with DTR or RTS control other than disabled
        bool lineSettings = false;   // SetCommState, whatever it holds
        bool timeouts = false;       // SetCommTimeouts
        bool purge = false;          // PurgeComm
        bool escape = false;         // EscapeCommFunction
    };

    // --- Set up before the port opens. ---

    void Refuse(const Refusals& refusals) { Locked([&] { refusals_ = refusals; }); }
    // Each open takes this long, inside CreateFileW.
    void HoldOpens(DWORD milliseconds) { Locked([&] { openHoldMs_ = milliseconds; }); }
    // After each close, this many opens are refused with "access denied".
    void RefuseOpensAfterClose(int count) { Locked([&] { refusalsAfterClose_ = count; }); }

    // --- What the device and the driver do once it is open. ---

    // Bytes from the device: the pending read takes them, or the next one.
    void Arrive(const QByteArray& bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queued_.append(bytes);
        if (read_.operation != nullptr && !readsNeverEnd_)
            CompleteReadWithQueued();
    }
    // The adapter pulled, on a driver that completes every read at once with no byte; the port
    // answers ClearCommError still or no longer.
    void CompleteReadsEmpty(bool stillAnswers)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        emptyReads_ = true;
        clearCommErrorFails_ = !stillAnswers;
        if (read_.operation != nullptr)
            CompleteRead(ERROR_SUCCESS, 0);
    }
    // The adapter pulled, on a driver that fails every later read at once with `error`, and the
    // pending one too when `pendingReadToo`.
    void FailReads(DWORD error, bool pendingReadToo)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        readError_ = error;
        if (pendingReadToo && read_.operation != nullptr)
            CompleteRead(error, 0);
    }
    // The adapter pulled, on a driver that leaves the pending read, and every later one, pending for
    // ever: cancelled, aborted or its port closed, it still does not complete.
    void LeaveReadsPending() { Locked([&] { readsNeverEnd_ = true; }); }
    // The calls that the driver can hold the reader in: a read, or the look at its outcome.
    enum class Call { ReadFile, GetOverlappedResult };
    // The next such calls do not return until ReleaseCalls(); then each goes on as it would have.
    void HoldCalls(Call call)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = call;
        holding_ = true;
    }
    void ReleaseCalls()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        changed_.notify_all();
    }
    // Writes stay pending for ever, whether cancelled or not.
    void LeaveWritesPending() { Locked([&] { writesNeverEnd_ = true; }); }

    // --- What the line did. ---

    int OpensStarted() const { return Locked([&] { return opensStarted_; }); }
    int OpensInProgress() const { return Locked([&] { return opensInProgress_; }); }
    int OpenPorts() const { return Locked([&] { return int(openPorts_.size()); }); }
    int Closes() const { return Locked([&] { return closes_; }); }
    int ReadCalls() const { return Locked([&] { return readCalls_; }); }
    int HeldCalls() const { return Locked([&] { return heldCalls_; }); }
    // Whether a read is pending in the driver.
    bool ReadPending() const { return Locked([&] { return read_.operation != nullptr; }); }
    int CallsOnClosedHandles() const { return Locked([&] { return callsOnClosedHandles_; }); }
    QByteArray Written() const { return Locked([&] { return written_; }); }
    std::wstring LastPath() const { return Locked([&] { return lastPath_; }); }
    // The line settings last taken, and whether any were.
    bool HasLine() const { return Locked([&] { return hasLine_; }); }
    DCB Line() const { return Locked([&] { return line_; }); }
    COMMTIMEOUTS Timeouts() const { return Locked([&] { return timeouts_; }); }
    // Whether EscapeCommFunction raised DTR and RTS.
    bool DtrRaised() const { return Locked([&] { return dtrRaised_; }); }
    bool RtsRaised() const { return Locked([&] { return rtsRaised_; }); }

    // --- Win32Serial. ---

    HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) override
    {
        DWORD hold = 0;
        Locked([&] {
            ++opensStarted_;
            ++opensInProgress_;
            lastPath_ = path;
            hold = openHoldMs_;
        });
        if (hold > 0)
            Sleep(hold);
        const std::lock_guard<std::mutex> lock(mutex_);
        --opensInProgress_;
        if (refusalsLeft_ > 0) {
            --refusalsLeft_;
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        const HANDLE port = reinterpret_cast<HANDLE>(std::uintptr_t(0x4000 + 4 * ++handlesMade_));
        openPorts_.insert(port);
        return port;
    }

    BOOL CloseHandle(HANDLE handle) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(handle))
            return FALSE;
        openPorts_.erase(handle);
        ++closes_;
        refusalsLeft_ = refusalsAfterClose_;
        if (read_.operation != nullptr && read_.port == handle && !readsNeverEnd_)
            CompleteRead(ERROR_OPERATION_ABORTED, 0);
        return TRUE;
    }

    BOOL SetupComm(HANDLE port, DWORD, DWORD) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return IsOpen(port) && Granted(!refusals_.queueSizes, ERROR_INVALID_PARAMETER);
    }

    BOOL SetCommState(HANDLE port, DCB* line) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port))
            return FALSE;
        const bool lineControl = line->fDtrControl != DTR_CONTROL_DISABLE || line->fRtsControl != RTS_CONTROL_DISABLE;
        if (refusals_.lineSettings || line->XonChar == line->XoffChar || (refusals_.dtrRtsControl && lineControl)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        line_ = *line;
        hasLine_ = true;
        return TRUE;
    }

    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port) || !Granted(!refusals_.timeouts, ERROR_NOT_SUPPORTED))
            return FALSE;
        timeouts_ = *timeouts;
        return TRUE;
    }

    BOOL PurgeComm(HANDLE port, DWORD flags) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port) || !Granted(!refusals_.purge, ERROR_INVALID_FUNCTION))
            return FALSE;
        if ((flags & PURGE_RXCLEAR) != 0)
            queued_.clear();
        if ((flags & PURGE_RXABORT) != 0 && read_.operation != nullptr && !readsNeverEnd_)
            CompleteRead(ERROR_OPERATION_ABORTED, 0);
        return TRUE;
    }

    BOOL EscapeCommFunction(HANDLE port, DWORD function) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port) || !Granted(!refusals_.escape, ERROR_INVALID_FUNCTION))
            return FALSE;
        dtrRaised_ = dtrRaised_ || function == SETDTR;
        rtsRaised_ = rtsRaised_ || function == SETRTS;
        return TRUE;
    }

    BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port) || !Granted(!clearCommErrorFails_, ERROR_BAD_COMMAND))
            return FALSE;
        *errors = 0;
        *status = COMSTAT{};
        return TRUE;
    }

    BOOL ReadFile(HANDLE port, void* buffer, DWORD size, DWORD*, OVERLAPPED* operation) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!IsOpen(port))
            return FALSE;
        ++readCalls_;
        HoldIn(Call::ReadFile, lock);
        if (readError_ != ERROR_SUCCESS) {
            SetLastError(readError_);
            return FALSE;
        }
        read_ = {port, operation, static_cast<char*>(buffer), size};
        operation->Internal = ERROR_IO_PENDING;
        if (!readsNeverEnd_ && !queued_.isEmpty()) {
            CompleteReadWithQueued();
            return TRUE;
        }
        if (!readsNeverEnd_ && emptyReads_) {
            CompleteRead(ERROR_SUCCESS, 0);
            return TRUE;
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    BOOL WriteFile(HANDLE port, const void* bytes, DWORD size, DWORD*, OVERLAPPED* operation) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port))
            return FALSE;
        written_.append(static_cast<const char*>(bytes), int(size));
        if (writesNeverEnd_) {
            operation->Internal = ERROR_IO_PENDING;
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        Complete(operation, ERROR_SUCCESS, size);
        return TRUE;
    }

    BOOL GetOverlappedResult(HANDLE port, OVERLAPPED* operation, DWORD* count, BOOL wait) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!IsOpen(port))
            return FALSE;
        HoldIn(Call::GetOverlappedResult, lock);
        if (operation->Internal == ERROR_IO_PENDING) {
            if (!wait) {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
            lock.unlock();
            WaitForSingleObject(operation->hEvent, INFINITE);
            lock.lock();
        }
        *count = DWORD(operation->InternalHigh);
        if (operation->Internal != ERROR_SUCCESS) {
            SetLastError(DWORD(operation->Internal));
            return FALSE;
        }
        return TRUE;
    }

    BOOL CancelIoEx(HANDLE port, OVERLAPPED* operation) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!IsOpen(port))
            return FALSE;
        if (read_.operation != nullptr && (operation == nullptr || operation == read_.operation) && !readsNeverEnd_) {
            CompleteRead(ERROR_OPERATION_ABORTED, 0);
            return TRUE;
        }
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }

private:
    struct PendingRead {
        HANDLE port = nullptr;
        OVERLAPPED* operation = nullptr;
        char* buffer = nullptr;
        DWORD size = 0;
    };

    // Whether `handle` is an open port; counts and fails the call when not. Called locked.
    bool IsOpen(HANDLE handle)
    {
        if (openPorts_.count(handle) != 0)
            return true;
        ++callsOnClosedHandles_;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }

    void HoldIn(Call call, std::unique_lock<std::mutex>& lock)
    {
        if (!holding_ || held_ != call)
            return;
        ++heldCalls_;
        changed_.wait(lock, [this] { return !holding_; });
        --heldCalls_;
    }

    static bool Granted(bool granted, DWORD refusal)
    {
        if (!granted)
            SetLastError(refusal);
        return granted;
    }

    static void Complete(OVERLAPPED* operation, DWORD error, DWORD count)
    {
        operation->Internal = error;
        operation->InternalHigh = count;
        SetEvent(operation->hEvent);
    }

    // Called locked, with a read pending.
    void CompleteRead(DWORD error, DWORD count)
    {
        Complete(read_.operation, error, count);
        read_ = PendingRead{};
    }

    void CompleteReadWithQueued()
    {
        const DWORD count = std::min(read_.size, DWORD(queued_.size()));
        std::memcpy(read_.buffer, queued_.constData(), count);
        queued_.remove(0, count);
        CompleteRead(ERROR_SUCCESS, count);
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Refusals refusals_;
    DWORD openHoldMs_ = 0;
    int refusalsAfterClose_ = 0;
    int refusalsLeft_ = 0;
    QByteArray queued_;
    PendingRead read_;
    bool emptyReads_ = false;
    bool clearCommErrorFails_ = false;
    DWORD readError_ = ERROR_SUCCESS;
    bool readsNeverEnd_ = false;
    bool holding_ = false;
    Call held_ = Call::ReadFile;
    bool writesNeverEnd_ = false;

    int opensStarted_ = 0;
    int opensInProgress_ = 0;
    int handlesMade_ = 0;
    std::set<HANDLE> openPorts_;
    int closes_ = 0;
    int readCalls_ = 0;
    int heldCalls_ = 0;
    int callsOnClosedHandles_ = 0;
    QByteArray written_;
    std::wstring lastPath_;
    bool hasLine_ = false;
    DCB line_{};
    COMMTIMEOUTS timeouts_{};
    bool dtrRaised_ = false;
    bool rtsRaised_ = false;
};
