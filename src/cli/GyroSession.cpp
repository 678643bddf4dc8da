// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/GyroSession.h"

#include "ports/SerialPorts.h"

#include <QEventLoop>
#include <QTimer>

GyroSession::GyroSession(PortList& ports, QObject* parent)
    : QObject(parent), finder_(ports), link_(ports)
{
    connect(&finder_, &GyroFinder::Searching, this,
            [this](const QString& port) { emit Progress(QStringLiteral("Searching %1").arg(PortLabel(port))); });
    connect(&finder_, &GyroFinder::PortUnavailable, this, [this](const QString& port, const OpenFailure& reason) {
        emit Progress(
            QString::fromStdString(OpenFailureNote(PortLabel(port).toStdString(), reason, IsBluetoothPort(port))));
    });
    connect(&finder_, &GyroFinder::PortsAbsent, this,
            [this] { emit Progress(QString::fromStdString(NoPortsNote())); });
    connect(&finder_, &GyroFinder::Failure, this, &GyroSession::Progress);
    connect(&link_, &GyroLink::ConnectedOn, this,
            [this](const QString& port) { emit Progress(QStringLiteral("Found the gyro on %1").arg(ShortPortName(port))); });
    connect(&link_, &GyroLink::Lost, this, [this](const QString& port) {
        emit Progress(QString::fromStdString(UnpluggedNote(PortLabel(port).toStdString())));
    });
}

GyroSession::~GyroSession() = default;

bool GyroSession::RunUntil(const std::function<bool()>& done)
{
    while (!done()) {
        QEventLoop loop;
        waiting_ = &loop;
        // A stop signal ends every running event loop with its exit status, never with 0, and any
        // loop started after it at once.
        const int status = loop.exec();
        waiting_ = nullptr;
        if (status != 0)
            return false;
    }
    return true;
}

void GyroSession::Wake()
{
    if (waiting_ != nullptr)
        waiting_->quit();
}

std::optional<QString> GyroSession::Connect(std::chrono::milliseconds timeout)
{
    std::optional<QString> port;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &GyroSession::Wake);
    const auto found = connect(&finder_, &GyroFinder::Found, this, [this](const QString& gyroPort) { link_.ConnectTo(gyroPort); });
    const auto connected = connect(&link_, &GyroLink::ConnectedOn, this, [&](const QString& gyroPort) {
        port = gyroPort;
        Wake();
    });
    deadline.start(timeout);
    finder_.Start();
    const bool ran = RunUntil([&] { return port.has_value() || !deadline.isActive(); });
    disconnect(found);
    disconnect(connected);
    finder_.Stop();
    if (!ran)
        return std::nullopt;
    return port;
}

GyroSession::Outcome GyroSession::Read(GyroSettings& state)
{
    return Await([this] { link_.Read(); }, state);
}

GyroSession::Outcome GyroSession::Modify(const GyroSettings& settings, GyroSettings& state)
{
    return Await([&] { link_.Modify(settings); }, state);
}

GyroSession::Outcome GyroSession::Await(const std::function<void()>& send, GyroSettings& state)
{
    // The first state frame after the command is its answer; the link's reply check says when
    // none came in time, and a lost port is no answer either.
    bool answered = false;
    bool unanswered = false;
    const auto received = connect(&link_, &GyroLink::StateReceived, this, [&](const GyroSettings& settings) {
        if (!answered)
            state = settings;
        answered = true;
        Wake();
    });
    const auto checked = connect(&link_, &GyroLink::ReplyChecked, this, [&](GyroLink::Command, bool replied) {
        unanswered = !replied;
        Wake();
    });
    const auto lost = connect(&link_, &GyroLink::Lost, this, [&] {
        unanswered = true;
        Wake();
    });
    send();
    const bool ran = RunUntil([&] { return answered || unanswered; });
    disconnect(received);
    disconnect(checked);
    disconnect(lost);
    if (!ran)
        return Outcome::Stopped;
    return answered ? Outcome::Answered : Outcome::NoAnswer;
}
