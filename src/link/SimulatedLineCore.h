// SPDX-License-Identifier: GPL-3.0-or-later
// One opening of a line to the simulated gyro, with no I/O: the tool's bytes cross to the gyro at
// 9600 bit/s (SimulatedWire), the gyro takes a command only once its last byte has arrived, and
// what the gyro sends crosses back and is cut into chunks as the system's lines cut them
// (LineChunker). The desktop's simulated port and the page's demo both run their line on it.
#pragma once

#include "link/GyroModel.h"
#include "link/LineChunker.h"
#include "link/SimulatedWire.h"

#include <cstddef>
#include <deque>
#include <vector>

class SimulatedLineCore {
public:
    using Time = GyroModel::Time;
    using Bytes = GyroModel::Bytes;

    // Chunks of at most readSize bytes (0 is taken as 1).
    explicit SimulatedLineCore(std::size_t readSize);

    // Bytes the tool wrote at `now`.
    void Write(Time now, const Bytes& bytes);
    // Carries out everything due by `now` between the tool and `model`: returns the chunks the tool
    // receives, oldest first.
    std::vector<Bytes> Pump(GyroModel& model, Time now);
    // When Pump() next has something to do.
    Time NextDue(const GyroModel& model) const;

private:
    SimulatedWire toGyro_;
    SimulatedWire toTool_;
    std::deque<SimulatedWire::Arrival> toGyroArriving_;
    LineChunker chunker_;
};
