// SPDX-License-Identifier: GPL-3.0-or-later
// A serial line whose far end is a simulated gyro inside the program, so that the tool can be tried
// without a gyro, a pseudo-terminal or a second program, on every system. The gyro's behaviour is
// GyroModel's; the line carries its bytes both ways at 9600 bit/s (SimulatedWire), so that the gyro
// takes a command only once its last byte has crossed, and cuts what arrives into chunks as the
// system's lines do (LineChunker), all on a timer of the line's own thread.
#pragma once

#include "link/GyroModel.h"
#include "protocol/Frames.h"
#include "serial/SerialLine.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

// The simulated gyro: it keeps its settings while lines to it open and close, as a gyro keeps them
// while the tool's search closes and reopens its port. One line at a time holds it; its lines run
// on threads of their own, so everything here is shared under a lock.
class SimulatedGyro {
public:
    explicit SimulatedGyro(const Payload& settings, const GyroModelOptions& options = {});

    // The settings the gyro holds (payload bytes 2 to 8 of a state frame).
    Payload StoredPayload() const;
    void SetStoredPayload(const Payload& payload);
    // The latest command frames it received (at most GyroModel::kKeptFrames), oldest first.
    std::vector<Frame> ReceivedFrames() const;

private:
    friend class SimulatedLine;
    using Clock = std::chrono::steady_clock;

    // The model's time: milliseconds since the gyro was made.
    GyroModel::Time Now() const;

    const Clock::time_point origin_ = Clock::now();
    mutable std::mutex mutex_;
    GyroModel model_;
    bool held_ = false;
};

// A line to `gyro`. Its open is refused as "in use" while another line holds the gyro.
std::unique_ptr<SerialLine> SimulatedLineTo(std::shared_ptr<SimulatedGyro> gyro);
