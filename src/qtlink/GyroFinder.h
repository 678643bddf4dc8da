// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's search on Qt's event loop: the finder's logic (link/FinderCore.h), listening
// on every serial port at once, driven by a timer and the serial port component, and what it tells
// as signals.
#pragma once

#include "link/FinderCore.h"
#include "qtlink/MachineDriver.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <map>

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
    std::map<QString, OpenFailure> Tried() const;
    // Whether the last read of the list found no port at all.
    bool NoPorts() const { return core_.NoPorts(); }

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
    void Tell(const LinkOutput& output);

    FinderCore core_;
    MachineDriver driver_;
};
