// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated gyro on a pseudo-terminal (or a Unix socket), for tests and the demo. It sends the
// beacon AA BB 55 at a steady period, keeps its eight settings, and answers each read or modify
// command frame with a state frame after a short delay. It can misbehave on purpose.
#pragma once

#include "protocol/Frames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct GyroSimOptions {
    std::chrono::milliseconds beaconPeriod{100};
    std::chrono::milliseconds replyDelay{20};
    bool silent = false;          // never answers commands (the beacon still comes)
    bool sendBeacon = true;
    bool badChecksum = false;     // answers with a wrong checksum
    bool splitFrame = false;      // sends the answer in two parts, 120 ms apart
    bool clampValues = false;     // stores every setting clamped to the offered range
    bool noise = false;           // sends random bytes between beacons
    std::chrono::milliseconds lateBy{0};  // added to replyDelay
};

class GyroSim {
public:
    explicit GyroSim(GyroSimOptions options = {});
    ~GyroSim();
    GyroSim(const GyroSim&) = delete;
    GyroSim& operator=(const GyroSim&) = delete;

    // Opens the pseudo-terminal and starts the simulation thread. Throws std::runtime_error when
    // no pseudo-terminal can be had.
    void Start();
    // Serves the line on a Unix socket listening at path instead, as the far end of QEMU's
    // emulated USB-serial adapter (its socket character device connects here): whoever connects is
    // the tool's side of the line, and when it hangs up the next connection is awaited. Throws
    // std::runtime_error when the socket cannot be made.
    void StartOnSocket(const std::string& path);
    // Stops the thread and closes the master side: to the tool this is an unplugged adapter.
    void Stop();

    // The device path the tool opens, such as /dev/pts/3, or the socket's path.
    std::string DevicePath() const;

    // Told on the simulation thread of each chunk of bytes that comes from the tool, with the
    // command frames that chunk completed. Set it before starting; it must not call back into the
    // simulator.
    using ReceiveObserver = std::function<void(std::size_t byteCount, const std::vector<Frame>& commands)>;
    void SetReceiveObserver(ReceiveObserver observer);

    // The latest bytes the tool has sent (at most kKeptBytes) and the latest complete command
    // frames seen (at most kKeptFrames), oldest first; memory stays bounded however long the tool
    // talks. The counts are of everything received.
    static constexpr std::size_t kKeptBytes = 4096;
    static constexpr std::size_t kKeptFrames = 64;
    std::vector<uint8_t> ReceivedBytes() const;
    std::vector<Frame> ReceivedFrames() const;
    std::size_t ReceivedByteCount() const;
    std::size_t ReceivedFrameCount() const;
    // The settings the gyro holds now (payload bytes 2 to 8).
    Payload StoredPayload() const;
    void SetStoredPayload(const Payload& payload);
    void SetOptions(const GyroSimOptions& options);

    // Sends raw bytes to the tool at once, in one write (for tests that need an exact chunk).
    void SendRaw(const std::vector<uint8_t>& bytes);

    // The line settings the tool has set on the device, such as "9600 8N1" (with " rtscts" or
    // " xonxoff" when flow control is on); empty when not started.
    std::string LineSettings() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Transmission {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };

    void StartThread(int line, int slave, const std::string& devicePath);
    void Run();
    void AcceptConnection();
    void HangUp(Clock::time_point& readPausedUntil);
    void TakeIncoming(const uint8_t* data, std::size_t size);
    void Answer(const Frame& command, Clock::time_point now);
    std::vector<Transmission> TakeDue(Clock::time_point now);
    Clock::time_point NextDue() const;
    Clock::time_point QuietUntil(Clock::time_point now) const;
    void WriteToTool(const std::vector<uint8_t>& bytes);
    void CloseDevice();

    GyroSimOptions options_;
    int master_ = -1;
    // The simulator holds the device side open too, so the tool closing it never hangs up the
    // master.
    int slave_ = -1;
    // On a socket: the listening socket; master_ is the connection, -1 while there is none.
    int listener_ = -1;
    std::string socketPath_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string devicePath_;
    std::thread thread_;
    mutable std::mutex mutex_;
    // Serialises writes to the master, so frames from different threads never interleave.
    mutable std::mutex writeMutex_;
    ReceiveObserver observer_;
    std::deque<uint8_t> received_;
    std::size_t receivedByteCount_ = 0;
    std::vector<uint8_t> unparsed_;
    std::deque<Frame> frames_;
    std::size_t frameCount_ = 0;
    Payload payload_{0x00, 10, 10, 10, 0, 0, 0};
    std::vector<Transmission> replies_;
    Clock::time_point lastReplySent_{};
    bool running_ = false;
};
