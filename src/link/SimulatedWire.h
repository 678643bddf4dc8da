// SPDX-License-Identifier: GPL-3.0-or-later
// One direction of the serial line at its own pace, with no I/O: at 9600 bit/s with 8N1 a byte
// takes ten bit times (start, eight data, stop), 1.0417 ms, so the bytes of a write reach the far
// end one by one, and a write made while earlier bytes are still on their way follows them.
#pragma once

#include <chrono>
#include <cstdint>
#include <ratio>
#include <vector>

class SimulatedWire {
public:
    using Time = std::chrono::milliseconds;

    struct Arrival {
        Time at;
        std::uint8_t byte;
    };

    // When each byte written at `at` will have arrived, to the whole millisecond.
    std::vector<Arrival> Send(Time at, const std::vector<std::uint8_t>& bytes);

private:
    // Exact for whole milliseconds and for bit times at 9600 bit/s alike.
    using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 48000>>;
    static constexpr Tick kByteTime = std::chrono::duration<std::int64_t, std::ratio<10, 9600>>{1};

    Tick freeAt_ = Tick::min();
};
