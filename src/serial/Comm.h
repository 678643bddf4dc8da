// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port component: opens a named port with the gyro's fixed line settings, queues
// writes, and hands received bytes to its owner as chunks, on the owner's (user-interface) thread.
//
// The owner never waits on the port. Opening, writing and closing run on a thread of the line's
// own, a new one for each opening: a Bluetooth port may hold its open up for seconds while it
// connects, and a driver may hold up a write. Open() returns at once and OpenDone() tells how it
// went; Close() returns at once, and a port whose open has not returned yet is closed as soon as it
// does, with nothing written to it.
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

#include "link/OpenFailure.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>


class LineThread;
class SerialLine;

class Comm : public QObject {
    Q_OBJECT
public:
    // Makes the line that opens a port.
    using LineMaker = std::function<std::unique_ptr<SerialLine>(const QString& port)>;

    // Opens the system's own lines.
    explicit Comm(QObject* parent = nullptr);
    // Opens the lines that `makeLine` makes.
    explicit Comm(LineMaker makeLine, QObject* parent = nullptr);
    ~Comm() override;

    // The program's end: waits up to 3 s for the ports let go of that have reached their device to
    // close, and makes those whose open the system still holds up give up once it returns. Called
    // while the stop signals are still taken, after the last Comm is gone: a stop signal arriving
    // meanwhile would otherwise end the process with a port half closed and its lock file behind.
    // The process's own end does the same for programs that do not call it.
    static void CloseLinesLetGo();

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

    // Starts opening CommName() at 9600 bit/s, 8N1, no flow control, DTR and RTS asserted, both
    // queues purged, and returns at once; OpenDone() follows. A port that cannot be opened raises
    // nothing: it simply yields no bytes, and PortOpenError() tells why. While a port is open or
    // opening, refused: PortOpenError() says so, and nothing follows.
    void Open();
    // Stops reading and writing and lets go of the port, whether open or still opening; returns at
    // once and is harmless when nothing is open. Nothing is told of the port afterwards.
    void Close();
    // Whether the port has opened and is not closed.
    bool IsOpen() const;
    // Whether an Open() has not finished yet.
    bool IsOpening() const;
    QString PortOpenError() const;
    // Why the last finished Open() failed, as far as the user can do something about it.
    const OpenFailure& LastOpenFailure() const;

    // Copies and queues the bytes; returns at once. False, with nothing sent, when no port is open
    // or the count is 0.
    bool Write(const char* data, int count);

signals:
    // An Open() has finished: Kind::None when the port is open, else why it is not.
    void OpenDone(const OpenFailure& outcome);
    // One received chunk.
    void ReceiveData(const QByteArray& chunk);
    // The open port failed (the device vanished or broke) and has been closed. Delivered through
    // a queued call, after any chunk received before it.
    void PortLost();

private:
    int EffectiveInputLen() const;
    void Finish(const OpenFailure& outcome);
    // Lets go of the current opening, open or not; its line closes on its own thread.
    void LetGoOfLine();

    LineMaker makeLine_;
    // The thread of the current opening, while there is one.
    LineThread* line_ = nullptr;
    bool open_ = false;
    QString commName_;
    QString portOpenError_;
    OpenFailure openFailure_;
    int inBufferSize_ = 4096;
    int inputLen_ = 0;
};
