// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/GyroLink.h"

#include "ports/PortList.h"

#include <QMetaObject>

#include <algorithm>

namespace {

constexpr int kScanReadSize = 10;
constexpr int kConnectedReadSize = 20;
// A port whose open outlasts its scan step sits out 1, 3, 7 and then 15 passes before it is tried
// again, one more each time it is slow again.
constexpr int kMostSlowSteps = 4;

}  // namespace

GyroLink::GyroLink(PortList& ports, LinkTiming timing, QObject* parent)
    : QObject(parent), ports_(ports), comm1_([&ports](const QString& port) { return ports.LineFor(port); }), slowOpen_(timing.slowOpen)
{
    timer1_.setInterval(timing.replyCheck);
    timer2_.setInterval(timing.scanTick);
    connect(&timer1_, &QTimer::timeout, this, &GyroLink::Timer1Timer);
    connect(&timer2_, &QTimer::timeout, this, &GyroLink::Timer2Timer);
    connect(&comm1_, &Comm::ReceiveData, this, &GyroLink::Comm1ReceiveData);
    connect(&comm1_, &Comm::PortLost, this, &GyroLink::Comm1PortLost);
    connect(&comm1_, &Comm::OpenDone, this, &GyroLink::Comm1OpenDone);
}

GyroLink::~GyroLink() = default;

void GyroLink::StartSearching()
{
    SearchAgain();
    ReadPortList();
}

void GyroLink::ConnectTo(const QString& port)
{
    comm1_.Close();
    comm1_.SetCommName(port);
    state_ = State::Found;
    ConnectToTheGyro();
}

void GyroLink::ReadPortList()
{
    portList_.clear();
    portCountdown_ = 0;
    const SearchNews::Reading reading = news_.Read(ports_);
    if (!reading.newFailure.isEmpty()) {
        // Told from the event loop, outside the scan step, so that its error box cannot hold the
        // step up halfway.
        const QString message = reading.newFailure;
        QMetaObject::invokeMethod(this, [this, message] { emit Failure(message); }, Qt::QueuedConnection);
    }
    if (!reading.ports)
        return;
    portList_ = *reading.ports;
    portCountdown_ = portList_.size();
    if (reading.newlyAbsent)
        emit PortsAbsent();
}

void GyroLink::Timer2Timer()
{
    if (state_ == State::Connected)
        LoseTheGyroIfUnlisted();
    else if (state_ == State::Connecting)
        // The gyro's port has not opened again within a step: there is no gyro to talk to.
        SearchAgain();
    else if (portCountdown_ == 0)
        ReadPortList();
    else if (state_ == State::Found)
        ConnectToTheGyro();
    else
        ScanNextPort();
}

void GyroLink::ConnectToTheGyro()
{
    comm1_.Close();
    comm1_.SetInBufferSize(kConnectedReadSize);
    comm1_.SetInputLen(kConnectedReadSize);
    comm1_.Open();
    portList_.clear();
    state_ = State::Connecting;
}

void GyroLink::ScanNextPort()
{
    QString next = portList_.value(portCountdown_ - 1);
    // A port slow to open sits out some passes: the step goes on to the next port of the pass.
    bool sitsOut = SitsOut(next);
    while (sitsOut && portCountdown_ > 1) {
        next = portList_.value(--portCountdown_ - 1);
        sitsOut = SitsOut(next);
    }
    if (!sitsOut && (comm1_.IsOpen() || comm1_.IsOpening()) && next == comm1_.CommName()) {
        // The only port in the list: it stays open and listening, or goes on opening. Closing and
        // opening it again would gain nothing and cost a lock file written to disk at every step.
        emit SearchingOn(next);
    } else {
        LetGoOfScannedPort();
        if (!sitsOut)
            OpenForTheScan(next);
    }
    if (portCountdown_ <= 1)
        ReadPortList();
    else
        --portCountdown_;
}

bool GyroLink::SitsOut(const QString& port)
{
    const auto slow = slowPorts_.find(port);
    if (slow == slowPorts_.end() || slow->second.passesLeft == 0)
        return false;
    --slow->second.passesLeft;
    return true;
}

void GyroLink::LetGoOfScannedPort()
{
    if (comm1_.IsOpening() && std::chrono::steady_clock::now() - openedAt_ >= slowOpen_) {
        // Left to finish opening on its own, and closed then. Tried again less often.
        const QString port = comm1_.CommName();
        SlowPort& slow = slowPorts_[port];
        slow.steps = std::min(slow.steps + 1, kMostSlowSteps);
        slow.passesLeft = (1 << slow.steps) - 1;
        if (news_.OpenedIsNews(port, OpenFailure(OpenFailure::Kind::SlowToOpen)))
            emit PortUnavailable(port, OpenFailure(OpenFailure::Kind::SlowToOpen));
    }
    comm1_.Close();
}

void GyroLink::OpenForTheScan(const QString& port)
{
    comm1_.SetCommName(port);
    comm1_.Open();
    openedAt_ = std::chrono::steady_clock::now();
    emit SearchingOn(comm1_.CommName());
}

void GyroLink::Comm1OpenDone(const OpenFailure& outcome)
{
    if (state_ == State::Connecting) {
        if (outcome.kind != OpenFailure::Kind::None) {
            // Gone between the beacon and this step: there is no gyro to talk to.
            SearchAgain();
            return;
        }
        state_ = State::Connected;
        emit ConnectedOn(comm1_.CommName());
        return;
    }
    const QString port = comm1_.CommName();
    if (outcome.kind == OpenFailure::Kind::None)
        slowPorts_.erase(port);
    if (news_.OpenedIsNews(port, outcome))
        emit PortUnavailable(port, outcome);
}

void GyroLink::Comm1ReceiveData(const QByteArray& chunk)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.constData());
    const auto size = std::size_t(chunk.size());
    if (state_ == State::Searching) {
        if (ContainsBeacon(bytes, size))
            state_ = State::Found;
        return;
    }
    if (const std::optional<GyroSettings> state = ParseStateFrame(bytes, size)) {
        emit StateReceived(*state);
        replyReceived_ = true;
    }
}

void GyroLink::LoseTheGyroIfUnlisted()
{
    // Some drivers tell nothing when their adapter is pulled; the system's list does. A list that
    // cannot be read tells nothing either way.
    try {
        if (ports_.Read().contains(comm1_.CommName()))
            return;
    } catch (const PortListError&) {
        return;
    }
    Comm1PortLost();
}

void GyroLink::Comm1PortLost()
{
    // A port that fails while the scan merely listens on it is passed over at the next step.
    if (state_ == State::Searching)
        return;
    const QString port = comm1_.CommName();
    SearchAgain();
    emit Lost(port);
}

void GyroLink::SearchAgain()
{
    LetGoOfScannedPort();
    state_ = State::Searching;
    portCountdown_ = 0;
    comm1_.SetInBufferSize(kScanReadSize);
    comm1_.SetInputLen(kScanReadSize);
    timer2_.start();
}

void GyroLink::Read()
{
    Send(BuildReadFrame(), Command::Read);
}

void GyroLink::Modify(const GyroSettings& settings)
{
    Send(BuildModifyFrame(settings), Command::Modify);
}

void GyroLink::Send(const Frame& frame, Command command)
{
    // Each command is judged only by a reply that came after it: a state frame that arrived
    // earlier must not pass for this command's answer.
    replyReceived_ = false;
    if (state_ == State::Connected)
        comm1_.Write(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
    lastCommand_ = command;
    timer1_.start();
}

void GyroLink::Timer1Timer()
{
    timer1_.stop();
    emit ReplyChecked(lastCommand_, replyReceived_);
    replyReceived_ = false;
}

void GyroLink::CloseGyroPort()
{
    if (state_ != State::Searching)
        comm1_.Close();
}
