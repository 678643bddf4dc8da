// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SimulatedWire.h"

#include <algorithm>

// Lays the bytes end to end from `at`, or from the end of the previous write if that is later.
// Three bytes sent at 0 on an idle wire end after 50, 100 and 150 ticks of 1/48000 s and arrive at
// 2, 3 and 4 ms. The unrounded end is kept for the next write, so rounding does not add up.
std::vector<SimulatedWire::Arrival> SimulatedWire::Send(Time at, const std::vector<std::uint8_t>& bytes)
{
    std::vector<Arrival> arrivals;
    arrivals.reserve(bytes.size());
    Tick byteEnd = std::max<Tick>(at, freeAt_);
    for (const std::uint8_t byte : bytes) {
        byteEnd += kByteTime;
        arrivals.push_back({std::chrono::ceil<Time>(byteEnd), byte});
    }
    freeAt_ = byteEnd;
    return arrivals;
}
