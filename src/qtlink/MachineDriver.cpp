// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/MachineDriver.h"

#include "ports/PortList.h"
#include "serial/Comm.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

// Stands between a logic that only queues outputs and the ports, list and timer that act on them.
// Drive() takes the queue and CarryOut() performs each request or hands it to the teller. Port
// signals, list results and the timer go back into the logic, stamped with Now(). Port and timer
// handlers then call Drive() again, while a list result is picked up by the Drive() already
// running.
MachineDriver::MachineDriver(PortMachine& machine, PortList& ports, Teller tell, QObject* parent)
    : QObject(parent), machine_(machine), ports_(ports), tell_(std::move(tell))
{
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, [this] {
        machine_.TimePassed(Now());
        Drive();
    });
}

MachineDriver::~MachineDriver() = default;

LinkTime MachineDriver::Now()
{
    return std::chrono::duration_cast<LinkTime>(std::chrono::steady_clock::now().time_since_epoch());
}

// Takes outputs until none are left, because carrying one out can queue more: reading the port
// list answers the logic on the spot.
void MachineDriver::Drive()
{
    // What is told may run an event loop of its own (a message box), from which this is called
    // again; each call carries out what it took.
    for (std::vector<LinkOutput> outputs = machine_.TakeOutputs(); !outputs.empty(); outputs = machine_.TakeOutputs()) {
        for (const LinkOutput& output : outputs)
            CarryOut(output);
    }
    // Armed after the queue is empty, since the outputs may have moved the due time. Due at 1200
    // with the clock at 1150 waits 50 ms; due at 1100 would give -50, raised to 0, and fires on
    // the next turn of the event loop.
    if (const std::optional<LinkTime> due = machine_.NextDue())
        due_.start(std::chrono::milliseconds(std::max<LinkTime::rep>(0, (*due - Now()).count())));
    else
        due_.stop();
}

void MachineDriver::CarryOut(const LinkOutput& output)
{
    std::visit(
        [this, &output](const auto& what) {
            using What = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<What, ask::Open>) {
                Open(what);
            } else if constexpr (std::is_same_v<What, ask::Close>) {
                const auto comm = comms_.find(what.opening);
                // An opening already closed has no entry, so a second close does nothing.
                if (comm == comms_.end())
                    return;
                // The component may be the one whose signal is being handled: it goes once control
                // is back in the event loop.
                comm->second->disconnect(this);
                comm->second->Close();
                comm->second->deleteLater();
                // From here on, writes for this opening find no component and are dropped.
                comms_.erase(comm);
            } else if constexpr (std::is_same_v<What, ask::Write>) {
                if (const auto comm = comms_.find(what.opening); comm != comms_.end())
                    comm->second->Write(reinterpret_cast<const char*>(what.bytes.data()), int(what.bytes.size()));
            } else if constexpr (std::is_same_v<What, ask::ReadPortList>) {
                try {
                    std::vector<std::string> ports;
                    for (const QString& port : ports_.Read())
                        ports.push_back(port.toStdString());
                    machine_.PortsRead(Now(), ports);
                } catch (const PortListError& failure) {
                    machine_.PortListFailed(Now(), failure.what());
                }
            } else {
                // Whatever is not a request to the driver goes on whole, as the variant.
                tell_(output);
            }
        },
        output);
}

void MachineDriver::Open(const ask::Open& open)
{
    // Copied for the handlers, which outlive `open`; the id tells the logic which opening an event
    // belongs to.
    const OpeningId opening = open.opening;
    auto* comm = new Comm([this](const QString& port) { return ports_.LineFor(port); }, this);
    comm->SetCommName(QString::fromStdString(open.port));
    // Set before the read size, which Comm refuses when it exceeds the buffer: 5000 against the
    // default 4096 would leave the old value.
    comm->SetInBufferSize(open.readSize);
    comm->SetInputLen(open.readSize);
    connect(comm, &Comm::OpenDone, this, [this, opening](const OpenFailure& outcome) {
        machine_.Opened(Now(), opening, outcome);
        Drive();
    });
    connect(comm, &Comm::ReceiveData, this, [this, opening](const QByteArray& chunk) {
        machine_.Received(Now(), opening, std::vector<uint8_t>(chunk.begin(), chunk.end()));
        Drive();
    });
    // Comm has let go of its line by now, but the entry stays in comms_ until the logic asks for
    // the close.
    connect(comm, &Comm::PortLost, this, [this, opening] {
        machine_.Lost(Now(), opening);
        Drive();
    });
    comms_[opening] = comm;
    comm->Open();
}
