// SPDX-License-Identifier: GPL-3.0-or-later
// The link to the gyro as the window runs it, with no I/O: it searches the serial ports for the
// gyro's beacon, opens the gyro's port for good once found, sends the read and modify commands,
// checks half a second later whether the gyro answered, and goes back to searching when the gyro's
// port is lost.
//
// The scan opens one port per step (every 700 ms), from the end of the list to its start, and
// listens on it for one step; the first chunk that holds the beacon AA BB 55 marks the gyro found,
// and the next step opens that port again with larger reads. A port whose open has not returned
// when its step ends is let go of (its shell closes it once the open returns) and sits out some
// passes. Nothing is written to a port before the gyro has identified itself there with its
// beacon: a port that merely happens to be open while the scan listens may belong to any device.
#pragma once

#include "link/PortMachine.h"
#include "link/SearchNews.h"
#include "protocol/Frames.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The link's two periods: a scan step, and the wait for a reply; and how long an open may take
// before the scan, going on without it, counts the port as slow to open. A busy machine may take a
// moment for any open, and a scan with short steps lets go of its ports sooner than a pilot's does.
struct LinkTiming {
    std::chrono::milliseconds scanTick{700};
    std::chrono::milliseconds replyCheck{500};
    std::chrono::milliseconds slowOpen{500};
};

class LinkCore : public PortMachine {
public:
    // Searching: the scan listens on one port after another for the beacon. Found: the beacon came
    // on the port the scan holds, and the next scan step opens it for good. Connecting: that open
    // has not finished yet. Connected: the gyro's port is open for commands; the scan is over
    // until the port is lost.
    enum class State { Searching, Found, Connecting, Connected };

    explicit LinkCore(LinkTiming timing = {});

    // Starts the search from the start: the window's first showing.
    void StartSearching(LinkTime now);
    // Opens for good a port whose beacon has identified the gyro, as the scan does once it has
    // found it, without a scan (the command line finds the gyro by listening on every port at once).
    // Should the port not open, the scan takes over.
    void ConnectTo(LinkTime now, const std::string& port);
    // Sends the read command and arms the reply check.
    void Read(LinkTime now);
    // Sends the modify command for these settings and arms the reply check. Throws ConvertError
    // or SettingRangeError, having sent nothing and armed nothing, for a text that cannot go.
    void Modify(LinkTime now, const GyroSettings& settings);
    // Closes the gyro's port if the gyro was found ("Exit"); any other port is left as it is.
    void CloseGyroPort();

    void PortsRead(LinkTime now, const std::vector<std::string>& ports) override;
    void PortListFailed(LinkTime now, const std::string& message) override;
    void Opened(LinkTime now, OpeningId opening, const OpenFailure& outcome) override;
    void Received(LinkTime now, OpeningId opening, const std::vector<uint8_t>& bytes) override;
    void Lost(LinkTime now, OpeningId opening) override;
    void TimePassed(LinkTime now) override;
    std::optional<LinkTime> NextDue() const override;

    // The link's state, for its owner to look at.
    bool GyroFound() const { return state_ != State::Searching; }
    bool Connected() const { return state_ == State::Connected; }
    bool Searching() const { return state_ != State::Connected; }
    bool ReplyCheckPending() const { return replyDue_.has_value(); }
    bool ReplyReceived() const { return replyReceived_; }
    // The port of the latest opening, its read size, and whether it is open.
    const std::string& PortName() const { return port_; }
    int ReadSize() const { return readSize_; }
    bool PortOpen() const { return opening_ == Opening::Open; }
    // The latest opening, whose chunks the link takes.
    OpeningId CurrentOpening() const { return current_; }

private:
    enum class Opening { None, Opening, Open };
    // Why the port list is being read.
    enum class Listing { None, ForTheScan, ForTheGyrosPort };

    void Timer1Timer();                // reply check
    void Timer2Timer(LinkTime now);    // port scan
    void Comm1ReceiveData(const std::vector<uint8_t>& chunk);
    void ReadPortList(Listing purpose);
    // The two jobs of a scan step: connect to the gyro the last step found, or listen on the next port.
    void ConnectToTheGyro();
    void ScanNextPort(LinkTime now);
    void OpenForTheScan(LinkTime now, const std::string& port);
    // Lets go of the port the scan holds. One still opening is left to finish on its own, and
    // sits out some passes.
    void LetGoOfScannedPort(LinkTime now);
    // Whether a port slow to open sits out this pass; counts the pass.
    bool SitsOut(const std::string& port);
    void Open(const std::string& port);
    void LetGo();
    void LoseTheGyro(LinkTime now);
    void SearchAgain(LinkTime now);
    void Send(LinkTime now, const Frame& frame, LinkCommand command);

    const LinkTiming timing_;
    State state_ = State::Searching;
    bool replyReceived_ = false;
    LinkCommand lastCommand_ = LinkCommand::Read;
    std::optional<LinkTime> replyDue_;
    std::optional<LinkTime> scanDue_;

    // The latest opening: its id, port, read size and how far it has come.
    OpeningId current_ = 0;
    std::string port_;
    int readSize_ = 10;
    Opening opening_ = Opening::None;
    // When the scan asked for the port it holds.
    LinkTime openedAt_{};

    // The ports of the list not yet tried in this pass; the scan walks the list from its end.
    std::size_t portCountdown_ = 0;
    std::vector<std::string> portList_;
    Listing listing_ = Listing::None;
    SearchNews news_;
    // Ports whose open outlasted a scan step: how often in a row, and how many passes they sit out.
    struct SlowPort {
        int steps = 0;
        int passesLeft = 0;
    };
    std::map<std::string, SlowPort> slowPorts_;
};
