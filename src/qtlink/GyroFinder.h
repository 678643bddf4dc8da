// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the gyro by listening on every serial port at once, for a program that is waited for (the
// command line): the first port whose bytes hold the gyro's beacon is the gyro's. Like the window's
// scan it only listens: nothing is written to any port. Ports that come later, or that could not be
// opened, are tried again while the search goes on. Every open runs on a thread of its own, so a
// port whose open the system holds up (a Bluetooth port connecting) holds up no other.
#pragma once

#include "link/OpenFailure.h"
#include "qtlink/SearchNews.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>

class Comm;
class PortList;

class GyroFinder : public QObject {
    Q_OBJECT
public:
    explicit GyroFinder(PortList& ports, std::chrono::milliseconds rescan = std::chrono::milliseconds(250),
                        QObject* parent = nullptr);
    ~GyroFinder() override;

    // Opens every port of the list to listen, and keeps the list watched.
    void Start();
    // Closes every port it holds.
    void Stop();

    // What became of each port tried: Kind::None for one that opened and listened (no beacon came
    // there, so far), Kind::SlowToOpen for one whose open has not returned yet, or why it would not
    // open.
    const std::map<QString, OpenFailure>& Tried() const { return tried_; }
    // Whether the last read of the list found no port at all.
    bool NoPorts() const { return news_.Absent(); }

signals:
    // A port opened to listen for the beacon.
    void Searching(const QString& port);
    // A port would not open for a reason the user can mend. Told once for each port and reason.
    void PortUnavailable(const QString& port, const OpenFailure& reason);
    // The system has no serial port at all. Told once until ports come.
    void PortsAbsent();
    // The beacon came on this port. The finder has let go of every port, this one included.
    void Found(const QString& port);
    // The port list could not be read.
    void Failure(const QString& message);

private:
    void Rescan();
    // Starts opening a port to listen on; its open runs on the line's own thread.
    void Listen(const QString& port);
    void TakeOpened(const QString& port, const OpenFailure& outcome);
    void TakeChunk(const QString& port, const QByteArray& chunk);
    // Lets go of a port. Its Comm may be the one whose signal is being handled, so it goes once
    // control is back in the event loop.
    void Release(const QString& port);

    PortList& ports_;
    QTimer rescan_;
    // The ports open or opening to listen; each Comm is a child of the finder.
    std::map<QString, Comm*> listening_;
    std::map<QString, OpenFailure> tried_;
    SearchNews news_;
};
