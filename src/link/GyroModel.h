// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated gyro's behaviour, with no I/O, threads or clocks, so that a pseudo-terminal, a
// simulated line inside a program or a web page can each carry it. It sends the beacon AA BB 55 at
// a steady period, keeps its eight settings, and answers each read or modify command frame with a
// state frame after a short delay; it can misbehave on purpose.
//
// Times are milliseconds from any fixed start (a steady clock, performance.now()), given with each
// event and never going backwards. Bytes from the tool go in with Receive(); what the gyro sends
// comes out of TakeDue(), each burst meant for one write at the time of that call. NextDue() says
// when to call it next.
#pragma once

#include "link/DueQueue.h"
#include "protocol/Frames.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

// The demos' gyro starts with settings of its own, unlike the window's "0" everywhere, so that its
// first read visibly fills the state section.
constexpr Payload kDemoGyroSettings = {0x10, 18, 16, 14, 3, 3, 5};

struct GyroModelOptions {
    std::chrono::milliseconds beaconPeriod{100};
    std::chrono::milliseconds replyDelay{20};
    bool silent = false;          // never answers commands (the beacon still comes)
    bool sendBeacon = true;
    bool badChecksum = false;     // answers with a wrong checksum
    bool splitFrame = false;      // sends the answer in two parts, 120 ms apart
    bool clampValues = false;     // stores every setting clamped to the offered range
    bool noise = false;           // sends random bytes between beacons
    std::chrono::milliseconds lateBy{0};  // added to replyDelay
    // The noise comes from a generator with this seed, so that a run can be repeated; a new seed
    // starts the noise afresh.
    std::uint32_t noiseSeed = 1;
};

class GyroModel {
public:
    using Time = std::chrono::milliseconds;
    using Bytes = std::vector<std::uint8_t>;

    // What is kept of what the tool sent: the latest bytes and command frames, however long it
    // talks.
    static constexpr std::size_t kKeptBytes = 4096;
    static constexpr std::size_t kKeptFrames = 64;

    // The first beacon is due at `start`.
    explicit GyroModel(GyroModelOptions options = {}, Time start = Time{0});

    const GyroModelOptions& Options() const { return options_; }
    // Takes effect from the next event: answers already waiting keep their times and bytes.
    void SetOptions(const GyroModelOptions& options);

    // Bytes from the tool, received at `now`. Returns the command frames they completed, oldest
    // first; each is answered (unless silent) and a modify's settings stored.
    std::vector<Frame> Receive(Time now, const std::uint8_t* data, std::size_t size);
    // The line went down or a new one began: a half-received command and the answers not yet sent
    // belonged to the old one.
    void ResetLine();

    // What the gyro sends at `now`: everything due by then, in order, a burst a write.
    std::vector<Bytes> TakeDue(Time now);
    // When TakeDue() next has something to do. There always is a next beacon time, even when the
    // beacon is off, so that options changed meanwhile take effect within a beacon period.
    Time NextDue() const;

    // The settings the gyro holds (payload bytes 2 to 8 of a state frame).
    const Payload& StoredPayload() const { return payload_; }
    void SetStoredPayload(const Payload& payload) { payload_ = payload; }

    // The latest bytes and command frames received (at most kKeptBytes and kKeptFrames), oldest
    // first; the counts are of everything received.
    std::vector<std::uint8_t> ReceivedBytes() const { return {received_.begin(), received_.end()}; }
    std::vector<Frame> ReceivedFrames() const { return {frames_.begin(), frames_.end()}; }
    std::size_t ReceivedByteCount() const { return receivedByteCount_; }
    std::size_t ReceivedFrameCount() const { return frameCount_; }

private:
    void Answer(const Frame& command, Time now);
    Time QuietUntil(Time now) const;
    Bytes Noise();

    GyroModelOptions options_;
    Payload payload_{0x00, 10, 10, 10, 0, 0, 0};
    std::deque<std::uint8_t> received_;
    std::size_t receivedByteCount_ = 0;
    std::vector<std::uint8_t> unparsed_;
    std::deque<Frame> frames_;
    std::size_t frameCount_ = 0;
    DueQueue<Bytes> answers_;
    std::optional<Time> lastAnswerSent_;
    Time nextBeacon_;
    std::optional<Time> noiseDue_;
    std::mt19937 random_;
};
