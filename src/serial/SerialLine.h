// SPDX-License-Identifier: GPL-3.0-or-later
// The system's side of the serial port component: one opening of a port, with the gyro's fixed
// settings (9600 bit/s, 8N1, no flow control, DTR and RTS asserted, both queues purged), cut into
// chunks as the component promises them. Qt SerialPort serves where it can (CommUnix.cpp); on
// Windows the Win32 serial functions do (CommWindows.cpp).
//
// A line may be made on any thread; every call after that comes from one thread, the line's own,
// which the component keeps for it (Comm.cpp), never the receiver's. There a call may take as long
// as the system makes it: a Bluetooth port holds its open up for seconds while it connects, and a
// driver may hold up a write. Close() alone must end in bounded time, whatever the driver does.
#pragma once

#include "link/OpenFailure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;

class SerialLine {
public:
    // Where chunks and a loss go: called on the thread of `context`, from its event loop, in order.
    // `context` outlives the line's thread. chunk() answers whether the receiver still takes
    // chunks (false once it has closed the line), so that a line that holds reading back for a
    // busy receiver knows whether to go on. reached() is called on the line's own thread, during
    // Open(), once the device has answered and before the port is taken (a lock file written):
    // from then on the open ends in bounded time, and the program's end waits for it. When it
    // answers false, the program is ending without waiting, and the open gives up at once.
    struct Receiver {
        QObject* context = nullptr;
        std::function<bool(const QByteArray&)> chunk;
        std::function<void()> loss;
        std::function<bool()> reached;
    };

    static std::unique_ptr<SerialLine> ForSystem();
    virtual ~SerialLine() = default;

    // Opens the port: a short name ("ttyUSB0", "COM3") or a device path. Chunks hold at most
    // readSize bytes and go to `receiver` until Close(). Kind::None when it opened, else why not
    // (Other carries the system's words).
    virtual OpenFailure Open(const QString& name, int readSize, Receiver receiver) = 0;
    // Sends the bytes, all of them unless the line fails.
    virtual void Write(const QByteArray& bytes) = 0;
    // Closes the port opened by Open(), dropping whatever was received but not yet handed over, and
    // stops every thread of the line's own; called once, after an Open() that succeeded.
    virtual void Close() = 0;
};
