// SPDX-License-Identifier: GPL-3.0-or-later
// The system's side of the serial port component: one open line, with the gyro's fixed settings
// (9600 bit/s, 8N1, no flow control, DTR and RTS asserted, both queues purged), cut into chunks as
// the component promises them. Qt SerialPort serves where it can (CommUnix.cpp); on Windows the
// Win32 serial functions do (CommWindows.cpp).
#pragma once

#include "device/PortAccess.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QObject;

class SerialLine {
public:
    // Where chunks and a loss go: called on the thread of `context`, from its event loop, and
    // never once `context` is gone or the line has been closed.
    struct Receiver {
        QObject* context = nullptr;
        std::function<void(const QByteArray&)> chunk;
        std::function<void()> loss;
    };

    static std::unique_ptr<SerialLine> ForSystem(Receiver receiver);
    virtual ~SerialLine() = default;

    // Opens the port: a short name ("ttyUSB0", "COM3") or a device path. Chunks hold at most
    // readSize bytes. Kind::None when it opened, else why not (Other carries the system's words).
    virtual OpenFailure Open(const QString& name, int readSize) = 0;
    // Closes the line and drops whatever was received but not yet handed over.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Queues the bytes; false when they could not go.
    virtual bool Write(const char* data, int count) = 0;
};
