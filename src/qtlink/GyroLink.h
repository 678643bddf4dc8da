// SPDX-License-Identifier: GPL-3.0-or-later
// The link to the gyro on Qt's event loop, for the window and the command line: the link's logic
// (link/LinkCore.h) driven by a timer and the serial port component, and what it tells as signals.
#pragma once

#include "link/LinkCore.h"
#include "qtlink/MachineDriver.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class PortList;

class GyroLink : public QObject {
    Q_OBJECT
public:
    using Command = LinkCommand;

    explicit GyroLink(PortList& ports, LinkTiming timing = {}, QObject* parent = nullptr);
    ~GyroLink() override;

    // Starts the search from the start: the window's first showing.
    void StartSearching();
    // Opens for good a port whose beacon has identified the gyro, without a scan (the command line
    // finds the gyro by listening on every port at once). Should the port not open, the scan takes
    // over.
    void ConnectTo(const QString& port);
    // Sends the read command and arms the reply check.
    void Read();
    // Sends the modify command for these settings and arms the reply check. Throws ConvertError
    // or SettingRangeError, having sent nothing and armed nothing, for a text that cannot go.
    void Modify(const GyroSettings& settings);
    // Closes the gyro's port if the gyro was found ("Exit"); any other port is left as it is.
    void CloseGyroPort();
    // Takes a chunk as from the port the link holds.
    void Comm1ReceiveData(const QByteArray& chunk);

    // The link's state, for its owner to look at.
    bool GyroFound() const { return core_.GyroFound(); }
    bool Connected() const { return core_.Connected(); }
    bool Searching() const { return core_.Searching(); }
    bool ReplyCheckPending() const { return core_.ReplyCheckPending(); }
    bool ReplyReceived() const { return core_.ReplyReceived(); }
    QString PortName() const { return QString::fromStdString(core_.PortName()); }
    bool PortOpen() const { return core_.PortOpen(); }
    int ReadSize() const { return core_.ReadSize(); }

signals:
    // A scan step opened this port to listen for the beacon.
    void SearchingOn(const QString& port);
    // The gyro's port is open for commands.
    void ConnectedOn(const QString& port);
    // The gyro's port failed, vanished or left the system's list; the search has started again.
    void Lost(const QString& port);
    // The scan could not open this port for a reason the user can mend, or its open outlasted its
    // step (Kind::SlowToOpen). Told once for each port and reason, not at every pass.
    void PortUnavailable(const QString& port, const OpenFailure& reason);
    // The system has no serial port at all. Told once until ports come back.
    void PortsAbsent();
    // A valid state frame arrived.
    void StateReceived(const GyroSettings& state);
    // The reply check of a command: whether a valid state frame came in time.
    void ReplyChecked(GyroLink::Command command, bool replied);
    // A failure the scan met (reading the port list), to be shown as an error.
    void Failure(const QString& message);

private:
    void Tell(const LinkOutput& output);

    LinkCore core_;
    MachineDriver driver_;
};
