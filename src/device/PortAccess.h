// SPDX-License-Identifier: GPL-3.0-or-later
// Why a serial port would not open, in terms the user can act on, and the note that tells them.
// A refused open says little by itself: missing rights, another program's lock file, a lock left by
// a program that has ended and a device another program holds exclusively all look alike. What
// the system shows afterwards (the device's owner and mode, the lock file and whether its process
// still runs) tells them apart.
#pragma once

#include <string>
#include <tuple>
#include <vector>

struct OpenFailure {
    enum class Kind {
        None,            // the port opened
        NoPermission,    // members of `group` may open it; the user is not one of them
        NoGroupMayOpen,  // only root may open the device: no group can help
        InUse,           // another program has it; `holder` and `processId` name it when its lock file tells
        StaleLock,       // the lock file `lockFile` belongs to a program that has ended
        SlowToOpen,      // the open had not returned when the search went on (a Bluetooth port connecting)
        Other,           // no such device, or nothing the user can mend
    };
    OpenFailure() = default;
    explicit OpenFailure(Kind failureKind) : kind(failureKind) {}

    Kind kind = Kind::None;
    std::string group;
    std::string holder;
    long long processId = 0;
    std::string lockFile;
    std::string reason;  // Other: the system's own words

    bool operator==(const OpenFailure& other) const
    {
        return std::tie(kind, group, holder, processId, lockFile, reason) ==
               std::tie(other.kind, other.group, other.holder, other.processId, other.lockFile, other.reason);
    }
    bool operator!=(const OpenFailure& other) const { return !(*this == other); }
    bool operator<(const OpenFailure& other) const
    {
        return std::tie(kind, group, holder, processId, lockFile, reason) <
               std::tie(other.kind, other.group, other.holder, other.processId, other.lockFile, other.reason);
    }
};

// The folders where serial port lock files ("LCK..ttyUSB0") are kept, in the order they are looked
// in.
const std::vector<std::string>& SystemLockFolders();

// The device path of a port name: "ttyUSB0" and "pts/3" lie under /dev; a path stays as it is.
std::string DevicePathOf(const std::string& port);

// Explains an open of `port` that the system refused for permission (QSerialPort reports missing
// rights, a lock file and an exclusively held device all as one error). Never Kind::None.
OpenFailure ExplainRefusedOpen(const std::string& port,
                               const std::vector<std::string>& lockFolders = SystemLockFolders());

// The system lets the superuser into a port that another program holds for itself alone (in
// exclusive mode), and closing the port afterwards would end that program's hold. So where the
// superuser opens a port, it looks first. The look opens the device before anything else does, so
// that a device whose open the system holds up (a Bluetooth port connecting) holds up the look,
// before a lock file is written; it keeps the device open until it ends, after the port has been
// opened for real, so that the look's own close does not hang up the line.
class ExclusiveHoldCheck {
public:
    explicit ExclusiveHoldCheck(const std::string& port);
    ~ExclusiveHoldCheck();
    ExclusiveHoldCheck(const ExclusiveHoldCheck&) = delete;
    ExclusiveHoldCheck& operator=(const ExclusiveHoldCheck&) = delete;

    // Whether another program holds the port in exclusive mode.
    bool HeldByAnother() const { return heldByAnother_; }

private:
    int handle_ = -1;
    bool heldByAnother_ = false;
};

// The process id a lock file holds: its first word, in decimal (both the lock files of Qt and the
// older UUCP ones begin so), or 0 when it holds none.
long long LockFileProcessId(const std::string& content);

// What the user reads about a port the search cannot use, with what to do about it; empty for
// Kind::None and Kind::Other. `port` is the name shown for the port ("ttyUSB0").
std::string OpenFailureNote(const std::string& port, const OpenFailure& failure);

// What the user reads when the system has no serial port at all.
std::string NoPortsNote();
// What the user reads when the gyro's port has gone.
std::string UnpluggedNote(const std::string& port);
