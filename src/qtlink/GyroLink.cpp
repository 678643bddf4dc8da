// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/GyroLink.h"

#include <QMetaObject>

#include <type_traits>
#include <variant>

// Turns each request into a call on core_, which queues what it wants done, then has driver_ carry
// that queue out. Outputs the driver does not handle itself come back through Tell and leave as
// signals. A request takes effect only through the Drive() after it, which also re-arms the timer.
// core_ is declared before driver_, so it exists when the driver takes its reference and outlives
// it.
GyroLink::GyroLink(PortList& ports, LinkTiming timing, QObject* parent)
    : QObject(parent), core_(timing), driver_(core_, ports, [this](const LinkOutput& output) { Tell(output); }, this)
{
}

GyroLink::~GyroLink() = default;

void GyroLink::StartSearching()
{
    core_.StartSearching(MachineDriver::Now());
    driver_.Drive();
}

void GyroLink::ConnectTo(const QString& port)
{
    core_.ConnectTo(MachineDriver::Now(), port.toStdString());
    driver_.Drive();
}

void GyroLink::Read()
{
    core_.Read(MachineDriver::Now());
    driver_.Drive();
}

void GyroLink::Modify(const GyroSettings& settings)
{
    // When this throws, Drive() is skipped and the exception goes on to the caller.
    core_.Modify(MachineDriver::Now(), settings);
    driver_.Drive();
}

void GyroLink::CloseGyroPort()
{
    core_.CloseGyroPort();
    driver_.Drive();
}

void GyroLink::Comm1ReceiveData(const QByteArray& chunk)
{
    // Stamped with the opening held at this moment, so the chunk passes as one from the current
    // port.
    core_.Received(MachineDriver::Now(), core_.CurrentOpening(), std::vector<uint8_t>(chunk.begin(), chunk.end()));
    driver_.Drive();
}

void GyroLink::Tell(const LinkOutput& output)
{
    std::visit(
        [this](const auto& told) {
            using News = std::decay_t<decltype(told)>;
            // The chain has no final else: an output type without a branch here is dropped
            // silently, with no compile error.
            if constexpr (std::is_same_v<News, news::SearchingOn>) {
                emit SearchingOn(QString::fromStdString(told.port));
            } else if constexpr (std::is_same_v<News, news::ConnectedOn>) {
                emit ConnectedOn(QString::fromStdString(told.port));
            } else if constexpr (std::is_same_v<News, news::Lost>) {
                emit Lost(QString::fromStdString(told.port));
            } else if constexpr (std::is_same_v<News, news::PortUnavailable>) {
                emit PortUnavailable(QString::fromStdString(told.port), told.reason);
            } else if constexpr (std::is_same_v<News, news::PortsAbsent>) {
                emit PortsAbsent();
            } else if constexpr (std::is_same_v<News, news::ListFailure>) {
                // Told from the event loop, outside the scan step, so that its error box cannot
                // hold the step up halfway.
                const QString message = QString::fromStdString(told.message);
                // The message is captured by value because `told` is gone when the call runs; with
                // `this` as context, Qt drops the call if the link is destroyed first.
                QMetaObject::invokeMethod(this, [this, message] { emit Failure(message); }, Qt::QueuedConnection);
            } else if constexpr (std::is_same_v<News, news::StateReceived>) {
                emit StateReceived(told.state);
            } else if constexpr (std::is_same_v<News, news::ReplyChecked>) {
                emit ReplyChecked(told.command, told.replied);
            }
        },
        output);
}
