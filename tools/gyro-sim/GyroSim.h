// SPDX-License-Identifier: GPL-3.0-or-later
// A simulated gyro on a pseudo-terminal (or a Unix socket), for tests and the demo: the gyro's
// behaviour (GyroModel: the beacon, the answers, the misbehaviours) on a thread of its own that
// carries the model's bytes to and from the device at the times the model gives.
#pragma once

#include "link/GyroModel.h"
#include "protocol/Frames.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using GyroSimOptions = GyroModelOptions;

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
    static constexpr std::size_t kKeptBytes = GyroModel::kKeptBytes;
    static constexpr std::size_t kKeptFrames = GyroModel::kKeptFrames;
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
    using Time = GyroModel::Time;

    void StartThread(int line, int slave, const std::string& devicePath);
    void Run();
    void AcceptConnection();
    void HangUp(Time& readPausedUntil);
    void TakeIncoming(const uint8_t* data, std::size_t size);
    // The model's time: milliseconds since the simulator was made.
    Time Now() const;
    void WriteToTool(const std::vector<uint8_t>& bytes);
    // Whether the tool has opened its side of the pseudo-terminal and made the line raw. A
    // pseudo-terminal echoes what the gyro sends even while nobody has the device open, which a USB
    // adapter never does (its driver reads nothing while the port is closed); so until then the
    // gyro keeps its own bytes back. Always true on a socket.
    bool LineOpened() const;
    void CloseDevice();

    const Clock::time_point origin_ = Clock::now();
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
    // Guards the model and the observer, which the simulation thread and the callers share.
    mutable std::mutex mutex_;
    // Serialises writes to the master, so frames from different threads never interleave.
    mutable std::mutex writeMutex_;
    ReceiveObserver observer_;
    GyroModel model_;
    bool running_ = false;
};
