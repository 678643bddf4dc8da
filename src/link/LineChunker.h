// SPDX-License-Identifier: GPL-3.0-or-later
// How the serial line cuts received bytes into chunks, with no I/O: the desktop line does it with
// a timer, a simulated line and the web page (whose reads come in pieces of their own) with this.
// A chunk holds 1 to readSize bytes. It ends when readSize bytes have gathered, or when the line
// has been silent for 50 ms after at least one byte; bytes that arrive together stay together in
// a chunk as far as it has room.
//
// Times are milliseconds from any fixed start. Receive() is called in the order the bytes
// arrive; their times may lie ahead of TakeDue()'s, as when a simulated wire tells in advance when
// each byte will have arrived.
#pragma once

#include "link/DueQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class LineChunker {
public:
    using Time = std::chrono::milliseconds;
    using Bytes = std::vector<std::uint8_t>;

    static constexpr Time kSilence{50};

    // A read size of 0 is taken as 1.
    explicit LineChunker(std::size_t readSize);

    // Bytes that arrived together at `at`.
    void Receive(Time at, const std::uint8_t* data, std::size_t size);

    // The chunks that have ended by `now`, oldest first.
    std::vector<Bytes> TakeDue(Time now);
    // When the next chunk ends as things stand; none while no byte waits.
    std::optional<Time> NextDue() const;

private:
    // Ends the chunk gathering now as one due at `due`.
    void EndChunk(Time due);
    Time SilenceEnd() const { return lastArrival_ + kSilence; }

    std::size_t readSize_;
    Bytes gathering_;
    Time lastArrival_{};
    DueQueue<Bytes> chunks_;
};
