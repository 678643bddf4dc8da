// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port component: opens a named port with the gyro's fixed line settings, queues
// writes, and hands received bytes to its owner as chunks, on the owner's (user-interface) thread.
//
// A chunk holds 1 to InputLen() bytes: it ends when InputLen() bytes have gathered or when the line
// has been silent for more than 50 ms after at least one byte. Chunks are delivered from the event
// loop, never from inside the system's own notification of received bytes, so a receiver may open
// a modal dialog. Receivers must not throw: Qt leaves an exception that unwinds out of a slot
// undefined (the window's handlers catch their failures themselves).
//
// The line itself is the system's: Qt SerialPort where it serves (Linux, macOS), the Win32 serial
// functions on Windows, where Qt's backend cannot read under Wine.
#pragma once

#include "device/PortAccess.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class SerialLine;

class Comm : public QObject {
    Q_OBJECT
public:
    explicit Comm(QObject* parent = nullptr);
    ~Comm() override;

    // The port to open: a short name such as "ttyUSB0" or "COM3", or a full device path.
    void SetCommName(const QString& name);
    QString CommName() const;

    // Buffer size and read size, taken when the port is opened. A buffer size of 0 is taken as 1;
    // a read size above the buffer size is refused (the old value stays), so set the buffer first;
    // a read size of 0 means the whole buffer.
    void SetInBufferSize(int size);
    int InBufferSize() const;
    void SetInputLen(int length);
    int InputLen() const;

    // Opens CommName() at 9600 bit/s, 8N1, no flow control, DTR and RTS asserted, both queues
    // purged. A port that cannot be opened raises nothing: it simply yields no bytes, and
    // PortOpenError() tells why.
    void Open();
    // Stops reading and writing and closes the port; harmless when nothing is open.
    void Close();
    bool IsOpen() const;
    QString PortOpenError() const;
    // Why the last Open() failed, as far as the user can do something about it.
    const OpenFailure& LastOpenFailure() const;

    // Copies and queues the bytes; returns at once. False, with nothing sent, when no port is open
    // or the count is 0.
    bool Write(const char* data, int count);

signals:
    // One received chunk.
    void ReceiveData(const QByteArray& chunk);
    // The open port failed (the device vanished or broke) and has been closed. Delivered through
    // a queued call, after any chunk received before it.
    void PortLost();

private:
    int EffectiveInputLen() const;

    // The open line, the system's own (device/SerialLine.h).
    std::unique_ptr<SerialLine> line_;
    QString commName_;
    QString portOpenError_;
    OpenFailure openFailure_;
    int inBufferSize_ = 4096;
    int inputLen_ = 0;
};
