// SPDX-License-Identifier: GPL-3.0-or-later
// Why a serial port would not open, in terms the user can act on, and what the user reads about a
// search: the notes that the window, the command line and the page show alike.
#pragma once

#include <string>
#include <tuple>

struct OpenFailure {
    enum class Kind {
        None,            // the port opened
        NoPermission,    // members of `group` may open it; the user is not one of them
        NoGroupMayOpen,  // only root may open the device: no group can help
        InUse,           // another program has it; `holder` and `processId` name it when its lock file tells
        StaleLock,       // the lock file `lockFile` belongs to a program that has ended
        SlowToOpen,      // the open had not returned when the search went on (a Bluetooth port connecting)
        Unreachable,     // the page cannot take this adapter as it is: `reason` says why and what works instead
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

// The kind's name as the code spells it ("InUse"), for machine-readable output and tests.
const char* OpenFailureKindName(OpenFailure::Kind kind);

// What the user reads about a port the search cannot use, with what to do about it; empty for
// Kind::None and Kind::Other. `port` is the name shown for the port ("ttyUSB0"); `bluetooth`
// whether it is known to be a Bluetooth serial port, the one kind whose slow open has a known cause.
std::string OpenFailureNote(const std::string& port, const OpenFailure& failure, bool bluetooth);
// Why a port is slow to open, as a note adds it to "slow to open": that a Bluetooth port connects
// first, for a port known to be one; nothing otherwise, since any driver may be slow.
std::string SlowToOpenCause(bool bluetooth);

// What the user reads when the system has no serial port at all.
std::string NoPortsNote();
// What the user reads when the gyro's port has gone.
std::string UnpluggedNote(const std::string& port);
