// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SimulatedLineCore.h"

#include <algorithm>
#include <optional>

// Carries bytes both ways between the tool and a gyro model, driven by the times its caller passes
// in. Write() puts the tool's bytes on one wire and queues their arrivals; Pump() hands the due
// ones to the model, sends the model's answers over the other wire and collects the finished
// chunks. NextDue() tells the caller when to pump again.
SimulatedLineCore::SimulatedLineCore(std::size_t readSize) : chunker_(readSize) {}

void SimulatedLineCore::Write(Time now, const Bytes& bytes)
{
    // The wire hands out arrival times that do not go back, even across writes, so adding at the
    // end keeps the queue sorted. Pump() and NextDue() rely on this when they look at the front
    // alone.
    const std::vector<SimulatedWire::Arrival> arrivals = toGyro_.Send(now, bytes);
    toGyroArriving_.insert(toGyroArriving_.end(), arrivals.begin(), arrivals.end());
}

std::vector<SimulatedLineCore::Bytes> SimulatedLineCore::Pump(GyroModel& model, Time now)
{
    // Each byte reaches the gyro at its own time, so that a command is answered from the moment
    // its last byte arrived.
    while (!toGyroArriving_.empty() && toGyroArriving_.front().at <= now) {
        const SimulatedWire::Arrival arrival = toGyroArriving_.front();
        toGyroArriving_.pop_front();
        model.Receive(arrival.at, &arrival.byte, 1);
    }
    // An answer starts over the wire at the time of this pump, so its bytes arrive after `now`;
    // the chunker takes them with these later times. The model must have received its due bytes
    // first, or an answer to them would wait for the next pump.
    for (const GyroModel::Bytes& burst : model.TakeDue(now)) {
        for (const SimulatedWire::Arrival& arrival : toTool_.Send(now, burst))
            chunker_.Receive(arrival.at, &arrival.byte, 1);
    }
    return chunker_.TakeDue(now);
}

SimulatedLineCore::Time SimulatedLineCore::NextDue(const GyroModel& model) const
{
    // The earliest of three times counts: the model's, the chunker's if it has one, and the next
    // byte's arrival at the gyro.
    Time next = model.NextDue();
    if (const std::optional<LineChunker::Time> chunkEnd = chunker_.NextDue())
        next = std::min(next, *chunkEnd);
    if (!toGyroArriving_.empty())
        next = std::min(next, toGyroArriving_.front().at);
    return next;
}
