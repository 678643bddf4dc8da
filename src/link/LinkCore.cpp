// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/LinkCore.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kScanReadSize = 10;
constexpr int kConnectedReadSize = 20;
// A port whose open outlasts its scan step sits out 1, 3, 7 and then 15 passes before it is tried
// again, one more each time it is slow again.
constexpr int kMostSlowSteps = 4;

}  // namespace

LinkCore::LinkCore(LinkTiming timing) : timing_(timing) {}

void LinkCore::StartSearching(LinkTime now)
{
    SearchAgain(now);
    ReadPortList(Listing::ForTheScan);
}

void LinkCore::ConnectTo(LinkTime, const std::string& port)
{
    LetGo();
    port_ = port;
    state_ = State::Found;
    ConnectToTheGyro();
}

void LinkCore::ReadPortList(Listing purpose)
{
    if (purpose == Listing::ForTheScan) {
        portList_.clear();
        portCountdown_ = 0;
    }
    listing_ = purpose;
    Put(ask::ReadPortList{});
}

void LinkCore::PortsRead(LinkTime now, const std::vector<std::string>& ports)
{
    switch (std::exchange(listing_, Listing::None)) {
    case Listing::ForTheScan:
        portList_ = ports;
        portCountdown_ = portList_.size();
        if (news_.ListedIsNews(ports.empty()))
            Put(news::PortsAbsent{});
        break;
    case Listing::ForTheGyrosPort:
        // Some drivers tell nothing when their adapter is pulled; the system's list does.
        if (state_ == State::Connected && std::find(ports.begin(), ports.end(), port_) == ports.end())
            LoseTheGyro(now);
        break;
    case Listing::None:
        break;
    }
}

void LinkCore::PortListFailed(LinkTime, const std::string& message)
{
    // A list that cannot be read tells nothing of the gyro's port either way.
    if (std::exchange(listing_, Listing::None) == Listing::ForTheScan && news_.FailedIsNews(message))
        Put(news::ListFailure{message});
}

void LinkCore::TimePassed(LinkTime now)
{
    if (replyDue_ && now >= *replyDue_)
        Timer1Timer();
    if (scanDue_ && now >= *scanDue_) {
        scanDue_ = now + timing_.scanTick;
        Timer2Timer(now);
    }
}

std::optional<LinkTime> LinkCore::NextDue() const
{
    if (replyDue_ && scanDue_)
        return std::min(*replyDue_, *scanDue_);
    return replyDue_ ? replyDue_ : scanDue_;
}

void LinkCore::Timer2Timer(LinkTime now)
{
    // The list asked for at the last step has not come yet.
    if (listing_ != Listing::None)
        return;
    if (state_ == State::Connected)
        ReadPortList(Listing::ForTheGyrosPort);
    else if (state_ == State::Connecting)
        // The gyro's port has not opened again within a step: there is no gyro to talk to.
        SearchAgain(now);
    else if (portCountdown_ == 0)
        ReadPortList(Listing::ForTheScan);
    else if (state_ == State::Found)
        ConnectToTheGyro();
    else
        ScanNextPort(now);
}

void LinkCore::ConnectToTheGyro()
{
    LetGo();
    readSize_ = kConnectedReadSize;
    Open(port_);
    portList_.clear();
    state_ = State::Connecting;
}

void LinkCore::ScanNextPort(LinkTime now)
{
    std::string next = portList_[portCountdown_ - 1];
    // A port slow to open sits out some passes: the step goes on to the next port of the pass.
    bool sitsOut = SitsOut(next);
    while (sitsOut && portCountdown_ > 1) {
        next = portList_[--portCountdown_ - 1];
        sitsOut = SitsOut(next);
    }
    if (!sitsOut && opening_ != Opening::None && next == port_) {
        // The only port in the list: it stays open and listening, or goes on opening. Closing and
        // opening it again would gain nothing and cost a lock file written to disk at every step.
        Put(news::SearchingOn{next});
    } else {
        LetGoOfScannedPort(now);
        if (!sitsOut)
            OpenForTheScan(now, next);
    }
    if (portCountdown_ <= 1)
        ReadPortList(Listing::ForTheScan);
    else
        --portCountdown_;
}

bool LinkCore::SitsOut(const std::string& port)
{
    const auto slow = slowPorts_.find(port);
    if (slow == slowPorts_.end() || slow->second.passesLeft == 0)
        return false;
    --slow->second.passesLeft;
    return true;
}

void LinkCore::LetGoOfScannedPort(LinkTime now)
{
    if (opening_ == Opening::Opening && now - openedAt_ >= timing_.slowOpen) {
        // Left to finish opening on its own, and closed then. Tried again less often.
        SlowPort& slow = slowPorts_[port_];
        slow.steps = std::min(slow.steps + 1, kMostSlowSteps);
        slow.passesLeft = (1 << slow.steps) - 1;
        const OpenFailure slowToOpen(OpenFailure::Kind::SlowToOpen);
        if (news_.OpenedIsNews(port_, slowToOpen))
            Put(news::PortUnavailable{port_, slowToOpen});
    }
    LetGo();
}

void LinkCore::OpenForTheScan(LinkTime now, const std::string& port)
{
    Open(port);
    openedAt_ = now;
    Put(news::SearchingOn{port});
}

void LinkCore::Open(const std::string& port)
{
    port_ = port;
    current_ = AskOpen(port, readSize_);
    opening_ = Opening::Opening;
}

void LinkCore::LetGo()
{
    if (opening_ == Opening::None)
        return;
    Put(ask::Close{current_});
    opening_ = Opening::None;
}

void LinkCore::Opened(LinkTime now, OpeningId opening, const OpenFailure& outcome)
{
    // An opening let go of is no longer the link's concern.
    if (opening != current_ || opening_ != Opening::Opening)
        return;
    const bool open = outcome.kind == OpenFailure::Kind::None;
    if (open)
        opening_ = Opening::Open;
    else
        LetGo();
    if (state_ == State::Connecting) {
        if (!open) {
            // Gone between the beacon and this step: there is no gyro to talk to.
            SearchAgain(now);
            return;
        }
        state_ = State::Connected;
        Put(news::ConnectedOn{port_});
        return;
    }
    if (open)
        slowPorts_.erase(port_);
    if (news_.OpenedIsNews(port_, outcome))
        Put(news::PortUnavailable{port_, outcome});
}

void LinkCore::Received(LinkTime, OpeningId opening, const std::vector<uint8_t>& bytes)
{
    if (opening == current_)
        Comm1ReceiveData(bytes);
}

void LinkCore::Comm1ReceiveData(const std::vector<uint8_t>& chunk)
{
    if (state_ == State::Searching) {
        if (ContainsBeacon(chunk.data(), chunk.size()))
            state_ = State::Found;
        return;
    }
    if (const std::optional<GyroSettings> state = ParseStateFrame(chunk.data(), chunk.size())) {
        Put(news::StateReceived{*state});
        replyReceived_ = true;
    }
}

void LinkCore::Lost(LinkTime now, OpeningId opening)
{
    if (opening != current_ || opening_ != Opening::Open)
        return;
    LetGo();
    // A port that fails while the scan merely listens on it is passed over at the next step.
    if (state_ != State::Searching)
        LoseTheGyro(now);
}

void LinkCore::LoseTheGyro(LinkTime now)
{
    const std::string port = port_;
    SearchAgain(now);
    Put(news::Lost{port});
}

void LinkCore::SearchAgain(LinkTime now)
{
    LetGoOfScannedPort(now);
    state_ = State::Searching;
    portCountdown_ = 0;
    readSize_ = kScanReadSize;
    scanDue_ = now + timing_.scanTick;
}

void LinkCore::Read(LinkTime now)
{
    Send(now, BuildReadFrame(), LinkCommand::Read);
}

void LinkCore::Modify(LinkTime now, const GyroSettings& settings)
{
    Send(now, BuildModifyFrame(settings), LinkCommand::Modify);
}

void LinkCore::Send(LinkTime now, const Frame& frame, LinkCommand command)
{
    // Each command is judged only by a reply that came after it: a state frame that arrived
    // earlier must not pass for this command's answer.
    replyReceived_ = false;
    if (state_ == State::Connected && opening_ == Opening::Open)
        Put(ask::Write{current_, std::vector<uint8_t>(frame.begin(), frame.end())});
    lastCommand_ = command;
    replyDue_ = now + timing_.replyCheck;
}

void LinkCore::Timer1Timer()
{
    replyDue_.reset();
    Put(news::ReplyChecked{lastCommand_, replyReceived_});
    replyReceived_ = false;
}

void LinkCore::CloseGyroPort()
{
    if (state_ != State::Searching)
        LetGo();
}
