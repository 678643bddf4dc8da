// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/GyroLink.h"

#include "device/PortList.h"

#include <QMetaObject>
#include <QThread>

namespace {

constexpr int kScanReadSize = 10;
constexpr int kConnectedReadSize = 20;

// The port is given a moment between close and open, as the serial driver expects.
void SettlePort() { QThread::msleep(1); }

}  // namespace

GyroLink::GyroLink(PortList& ports, LinkTiming timing, QObject* parent)
    : QObject(parent), ports_(ports)
{
    timer1_.setInterval(timing.replyCheck);
    timer2_.setInterval(timing.scanTick);
    connect(&timer1_, &QTimer::timeout, this, &GyroLink::Timer1Timer);
    connect(&timer2_, &QTimer::timeout, this, &GyroLink::Timer2Timer);
    connect(&comm1_, &Comm::ReceiveData, this, &GyroLink::Comm1ReceiveData);
    connect(&comm1_, &Comm::PortLost, this, &GyroLink::Comm1PortLost);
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
    if (portCountdown_ == 0)
        ReadPortList();
    else if (state_ == State::Found)
        ConnectToTheGyro();
    else
        ScanNextPort();
}

void GyroLink::ConnectToTheGyro()
{
    timer2_.stop();
    comm1_.Close();
    comm1_.SetInBufferSize(kConnectedReadSize);
    comm1_.SetInputLen(kConnectedReadSize);
    SettlePort();
    comm1_.Open();
    portList_.clear();
    if (!comm1_.IsOpen()) {
        // Gone between the beacon and this step: there is no gyro to talk to.
        SearchAgain();
        return;
    }
    state_ = State::Connected;
    emit ConnectedOn(comm1_.CommName());
}

void GyroLink::ScanNextPort()
{
    const QString next = portList_.value(portCountdown_ - 1);
    if (comm1_.IsOpen() && next == comm1_.CommName()) {
        // The only port in the list: it stays open and listening. Closing and opening it again
        // would gain nothing and cost a lock file written to disk at every step.
        emit SearchingOn(next);
    } else {
        if (comm1_.IsOpen()) {
            comm1_.Close();
            SettlePort();
        }
        OpenForTheScan(next);
    }
    if (portCountdown_ <= 1)
        ReadPortList();
    else
        --portCountdown_;
}

void GyroLink::OpenForTheScan(const QString& port)
{
    comm1_.SetCommName(port);
    SettlePort();
    comm1_.Open();
    emit SearchingOn(comm1_.CommName());
    ReportUnavailable();
}

void GyroLink::ReportUnavailable()
{
    const OpenFailure& outcome = comm1_.LastOpenFailure();
    if (news_.OpenedIsNews(comm1_.CommName(), outcome))
        emit PortUnavailable(comm1_.CommName(), outcome);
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
    comm1_.Close();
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
