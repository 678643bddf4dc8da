// SPDX-License-Identifier: GPL-3.0-or-later
// Why the system refused to open a serial port. A refused open says little by itself: missing
// rights, another program's lock file, a lock left by a program that has ended and a device
// another program holds exclusively all look alike. What the system shows afterwards (the device's
// owner and mode, the lock file and whether its process still runs) tells them apart.
#pragma once

#include "link/OpenFailure.h"

#include <string>
#include <vector>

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
// Being the first to open the device, the look also makes its line raw at once (no echo, no line
// editing), unless another program holds the port, exclusively or through a lock file: a new
// terminal device echoes every byte it receives until then, back to a device that has not
// identified itself.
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

