// SPDX-License-Identifier: GPL-3.0-or-later
// The link to the gyro, with no window: it searches the serial ports for the gyro's beacon, opens
// the gyro's port for good once found, sends the read and modify commands, checks half a second
// later whether the gyro answered, and goes back to searching when the gyro's port is lost. It
// tells its owner what happened through its signals.
//
// Nothing is written to a port before the gyro has identified itself there with its beacon: a
// port that merely happens to be open while the scan listens may belong to any device.
#pragma once

#include "protocol/Frames.h"
#include "qtlink/SearchNews.h"
#include "serial/Comm.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>

class PortList;

// The link's two periods: a scan step, and the wait for a reply; and how long an open may take
// before the scan, going on without it, counts the port as slow to open. A busy machine may take a
// moment for any open, and a scan with short steps lets go of its ports sooner than a pilot's does.
struct LinkTiming {
    std::chrono::milliseconds scanTick{700};
    std::chrono::milliseconds replyCheck{500};
    std::chrono::milliseconds slowOpen{500};
};

class GyroLink : public QObject {
    Q_OBJECT
public:
    enum class Command { Read, Modify };
    // Searching: the scan listens on one port after another for the beacon. Found: the beacon came
    // on the port the scan holds, and the next scan step opens it for good. Connecting: that open
    // has not finished yet. Connected: the gyro's port is open for commands; the scan is over
    // until the port is lost.
    enum class State { Searching, Found, Connecting, Connected };

    explicit GyroLink(PortList& ports, LinkTiming timing = {}, QObject* parent = nullptr);
    ~GyroLink() override;

    // Starts the search from the start: the window's first showing.
    void StartSearching();
    // Opens for good a port whose beacon has identified the gyro, as the scan does once it has
    // found it, without a scan (the command line finds the gyro by listening on every port at once).
    // Should the port not open, the scan takes over.
    void ConnectTo(const QString& port);
    // Sends the read command and arms the reply check.
    void Read();
    // Sends the modify command for these settings and arms the reply check. Throws ConvertError
    // or SettingRangeError, having sent nothing and armed nothing, for a text that cannot go.
    void Modify(const GyroSettings& settings);
    // Closes the gyro's port if the gyro was found ("Exit"); any other port is left as it is.
    void CloseGyroPort();

    // Handlers of the timers and the port.
    void Timer1Timer();  // reply check
    void Timer2Timer();  // port scan
    void Comm1ReceiveData(const QByteArray& chunk);
    void Comm1PortLost();
    void Comm1OpenDone(const OpenFailure& outcome);

    // The link's state, for its owner to look at.
    bool GyroFound() const { return state_ != State::Searching; }
    bool Connected() const { return state_ == State::Connected; }
    bool Searching() const { return state_ != State::Connected; }
    bool ReplyCheckPending() const { return timer1_.isActive(); }
    bool ReplyReceived() const { return replyReceived_; }
    QString PortName() const { return comm1_.CommName(); }
    bool PortOpen() const { return comm1_.IsOpen(); }
    int ReadSize() const { return comm1_.InputLen(); }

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
    void ReadPortList();
    // The two jobs of a scan step: connect to the gyro the last step found, or listen on the next port.
    void ConnectToTheGyro();
    void ScanNextPort();
    void Send(const Frame& frame, Command command);
    void OpenForTheScan(const QString& port);
    // Lets go of the port the scan holds. One still opening is left to finish on its own, and
    // sits out some passes.
    void LetGoOfScannedPort();
    // Whether a port slow to open sits out this pass; counts the pass.
    bool SitsOut(const QString& port);
    void SearchAgain();
    // While connected, at each step: a gyro's port that has left the system's list is lost.
    void LoseTheGyroIfUnlisted();

    PortList& ports_;
    Comm comm1_;
    QTimer timer1_;
    QTimer timer2_;

    bool replyReceived_ = false;
    Command lastCommand_ = Command::Read;
    State state_ = State::Searching;
    // The ports of the list not yet tried in this pass; the scan walks the list from its end.
    qsizetype portCountdown_ = 0;
    QStringList portList_;
    SearchNews news_;
    // Ports whose open outlasted a scan step: how often in a row, and how many passes they sit out.
    struct SlowPort {
        int steps = 0;
        int passesLeft = 0;
    };
    std::map<QString, SlowPort> slowPorts_;
    // When the scan asked for the port it holds.
    std::chrono::steady_clock::time_point openedAt_;
    std::chrono::milliseconds slowOpen_;
};
