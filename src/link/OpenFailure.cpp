// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/OpenFailure.h"

// Words an open failure in two ways: as a fixed name for programs to read, and as a note that
// tells the user what to do. The notes are put together from the fields that belong to the
// failure's kind, so whoever reports a failure must fill these in first. An empty note means that
// there is nothing to show.
const char* OpenFailureKindName(OpenFailure::Kind kind)
{
    switch (kind) {
    case OpenFailure::Kind::None:
        return "None";
    case OpenFailure::Kind::NoPermission:
        return "NoPermission";
    case OpenFailure::Kind::NoGroupMayOpen:
        return "NoGroupMayOpen";
    case OpenFailure::Kind::InUse:
        return "InUse";
    case OpenFailure::Kind::StaleLock:
        return "StaleLock";
    case OpenFailure::Kind::SlowToOpen:
        return "SlowToOpen";
    case OpenFailure::Kind::Unreachable:
        return "Unreachable";
    case OpenFailure::Kind::Other:
        return "Other";
    }
    // Reached by a value that is no enumerator, such as one cast from a number. The switch has no
    // default label, so a compiler that checks enum switches can report a kind added without a
    // name.
    return "?";
}

std::string SlowToOpenCause(bool bluetooth)
{
    // The text starts with a blank because the note adds it straight after "slow to open".
    return bluetooth ? " (a Bluetooth port connects first)" : "";
}

std::string OpenFailureNote(const std::string& port, const OpenFailure& failure, bool bluetooth)
{
    switch (failure.kind) {
    case OpenFailure::Kind::NoPermission:
        return "No permission to open " + port + ". Run: sudo usermod -aG " + failure.group +
               " $USER, then log in again.";
    case OpenFailure::Kind::NoGroupMayOpen:
        return "No permission to open " + port +
               ", and no group can open it on this machine. A udev rule must give it a group: see man kelt-setup.";
    case OpenFailure::Kind::InUse:
        // A process id of 0 stands for an unknown holder, and `holder` is then not used even if
        // set. With process 4242 and no holder name the note reads "in use by another program
        // (process 4242)".
        if (failure.processId != 0) {
            const std::string holder = failure.holder.empty() ? "another program" : failure.holder;
            return port + " is in use by " + holder + " (process " + std::to_string(failure.processId) +
                   "). Close it so that " + port + " can be searched.";
        }
        return port + " is in use by another program. Close that program so that " + port + " can be searched.";
    case OpenFailure::Kind::StaleLock:
        return port + " is locked by a program that has ended. Remove the stale lock: sudo rm " + failure.lockFile;
    case OpenFailure::Kind::SlowToOpen:
        return port + " is slow to open" + SlowToOpenCause(bluetooth) +
               ": the search goes on and tries it less often.";
    case OpenFailure::Kind::Unreachable:
        return port + ": " + failure.reason;
    case OpenFailure::Kind::None:
    case OpenFailure::Kind::Other:
        break;
    }
    // The kinds without advice end here, and so does a value outside the enumeration.
    return {};
}

std::string NoPortsNote()
{
    return "No serial port found. Plug in the gyro's USB adapter.";
}

std::string UnpluggedNote(const std::string& port)
{
    return "The gyro on " + port + " was unplugged. The search goes on: plug it in again.";
}
