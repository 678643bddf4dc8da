// SPDX-License-Identifier: GPL-3.0-or-later
#include "GyroSim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace {

using namespace std::chrono_literals;

// A second part of a split answer comes this long after the first: well over the 50 ms of
// silence that ends a chunk, so the tool sees two pieces.
constexpr auto kSplitGap = 120ms;
constexpr std::size_t kSplitFirstPart = 5;
// Beacons and noise keep this far from an answer, so that they never share its chunk beyond what
// the tool's 20-byte reads hold.
constexpr auto kQuietAroundAnswer = 60ms;
// Reading the master pauses this long after it reports a hang-up, instead of polling it in a loop.
constexpr auto kReadPauseAfterHangUp = 100ms;
constexpr auto kNoiseAfterBeacon = 20ms;
constexpr int kMaxNoiseBytes = 4;
constexpr auto kLongestPoll = 1000ms;
// A flood of commands is answered only as far as this many answers wait to be sent, as a gyro
// that cannot keep up would; it keeps the simulator's memory bounded.
constexpr std::size_t kMostPendingAnswers = 64;
#ifdef MSG_NOSIGNAL
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

void ThrowSystemError(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void SetFlags(int fd, int descriptorFlags, int statusFlags)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | descriptorFlags);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | statusFlags);
}

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Bytes pass unchanged both ways: no echo, no line editing, no CR/LF translation.
void MakeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        ThrowSystemError("Cannot read the pseudo-terminal settings");
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        ThrowSystemError("Cannot set the pseudo-terminal raw");
}

uint8_t Clamped(uint8_t value, uint8_t highest)
{
    return std::min(value, highest);
}

// The gyro keeps only what it offers: gains 0..20, stick priorities 0..10, position and switch
// 0 or 1.
Payload ClampedPayload(Payload payload)
{
    const uint8_t position = Clamped(payload[0] & 0x0F, 1);
    const uint8_t channel5 = Clamped(payload[0] >> 4, 1);
    payload[0] = static_cast<uint8_t>(position | (channel5 << 4));
    for (std::size_t i = 1; i <= 3; ++i)
        payload[i] = Clamped(payload[i], 20);
    for (std::size_t i = 4; i <= 6; ++i)
        payload[i] = Clamped(payload[i], 10);
    return payload;
}

std::vector<uint8_t> Noise(std::mt19937& random)
{
    std::vector<uint8_t> noise(std::uniform_int_distribution<int>(1, kMaxNoiseBytes)(random));
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
    return noise;
}

std::string SpeedText(speed_t speed)
{
    struct Known {
        speed_t code;
        const char* text;
    };
    static const Known known[] = {{B1200, "1200"},   {B2400, "2400"},    {B4800, "4800"},
                                  {B9600, "9600"},   {B19200, "19200"},  {B38400, "38400"},
                                  {B57600, "57600"}, {B115200, "115200"}};
    for (const Known& entry : known) {
        if (entry.code == speed)
            return entry.text;
    }
    return "other";
}

std::string LineSettingsText(const termios& settings)
{
    std::string text = SpeedText(cfgetospeed(&settings)) + " ";
    switch (settings.c_cflag & CSIZE) {
    case CS5: text += '5'; break;
    case CS6: text += '6'; break;
    case CS7: text += '7'; break;
    default: text += '8'; break;
    }
    if (settings.c_cflag & PARENB)
        text += (settings.c_cflag & PARODD) ? 'O' : 'E';
    else
        text += 'N';
    text += (settings.c_cflag & CSTOPB) ? '2' : '1';
    if (settings.c_cflag & CRTSCTS)
        text += " rtscts";
    if (settings.c_iflag & (IXON | IXOFF))
        text += " xonxoff";
    return text;
}

}  // namespace

GyroSim::GyroSim(GyroSimOptions options) : options_(options) {}

GyroSim::~GyroSim()
{
    Stop();
}

void GyroSim::Start()
{
    if (thread_.joinable())
        return;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        ThrowSystemError("Cannot open a pseudo-terminal");
    char path[256] = {};
    try {
        MakeRaw(slave);
        MakeRaw(master);
        if (ttyname_r(slave, path, sizeof path) != 0)
            ThrowSystemError("Cannot name the pseudo-terminal");
    } catch (...) {
        close(master);
        close(slave);
        throw;
    }
    SetFlags(master, FD_CLOEXEC, O_NONBLOCK);
    SetFlags(slave, FD_CLOEXEC, 0);
    StartThread(master, slave, path);
}

void GyroSim::StartOnSocket(const std::string& path)
{
    if (thread_.joinable())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw std::runtime_error("Cannot listen on \"" + path + "\": a socket path takes 1 to " +
                                 std::to_string(sizeof address.sun_path - 1) + " bytes");
    std::copy(path.begin(), path.end(), address.sun_path);
    // A socket left behind by an earlier run would make the path unusable; anything else there
    // is not ours to remove.
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0)
        ThrowSystemError("Cannot create a socket");
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
        const int error = errno;
        close(listener);
        errno = error;
        ThrowSystemError("Cannot listen on \"" + path + "\"");
    }
    SetFlags(listener, FD_CLOEXEC, O_NONBLOCK);
    {
        std::lock_guard<std::mutex> writeLock(writeMutex_);
        listener_ = listener;
        socketPath_ = path;
    }
    StartThread(-1, -1, path);
}

void GyroSim::StartThread(int line, int slave, const std::string& devicePath)
{
    int wake[2] = {-1, -1};
    if (pipe(wake) != 0) {
        const int error = errno;
        CloseIfOpen(line);
        CloseIfOpen(slave);
        CloseDevice();
        errno = error;
        ThrowSystemError("Cannot create the wake-up pipe");
    }
    SetFlags(wake[0], FD_CLOEXEC, O_NONBLOCK);
    SetFlags(wake[1], FD_CLOEXEC, O_NONBLOCK);

    {
        std::lock_guard<std::mutex> writeLock(writeMutex_);
        master_ = line;
        slave_ = slave;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    devicePath_ = devicePath;
    unparsed_.clear();
    replies_.clear();
    running_ = true;
    thread_ = std::thread(&GyroSim::Run, this);
}

void GyroSim::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_)
            return;
        running_ = false;
    }
    const char wakeUp = 1;
    while (write(wakeWrite_, &wakeUp, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    CloseDevice();
}

void GyroSim::CloseDevice()
{
    {
        std::lock_guard<std::mutex> writeLock(writeMutex_);
        CloseIfOpen(master_);
        CloseIfOpen(slave_);
        if (listener_ >= 0)
            unlink(socketPath_.c_str());
        CloseIfOpen(listener_);
    }
    CloseIfOpen(wakeRead_);
    CloseIfOpen(wakeWrite_);
}

std::string GyroSim::DevicePath() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return devicePath_;
}

std::vector<uint8_t> GyroSim::ReceivedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::vector<Frame> GyroSim::ReceivedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

std::size_t GyroSim::ReceivedByteCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return receivedByteCount_;
}

std::size_t GyroSim::ReceivedFrameCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frameCount_;
}

Payload GyroSim::StoredPayload() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return payload_;
}

void GyroSim::SetStoredPayload(const Payload& payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    payload_ = payload;
}

void GyroSim::SetOptions(const GyroSimOptions& options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
}

void GyroSim::SetReceiveObserver(ReceiveObserver observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void GyroSim::SendRaw(const std::vector<uint8_t>& bytes)
{
    WriteToTool(bytes);
}

std::string GyroSim::LineSettings() const
{
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    termios settings{};
    if (slave_ < 0 || tcgetattr(slave_, &settings) != 0)
        return {};
    return LineSettingsText(settings);
}

void GyroSim::WriteToTool(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    if (master_ < 0)
        return;
    // Nobody may be reading the device: when its queue is full the bytes are lost, as on a line
    // without a listener.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A peer that has hung up must not end the simulator with SIGPIPE.
        const ssize_t written = listener_ >= 0
                                    ? send(master_, bytes.data() + sent, bytes.size() - sent, kNoSignal)
                                    : write(master_, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        sent += static_cast<std::size_t>(written);
    }
}

void GyroSim::TakeIncoming(const uint8_t* data, std::size_t size)
{
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), data, data + size);
    receivedByteCount_ += size;
    if (received_.size() > kKeptBytes)
        received_.erase(received_.begin(), received_.end() - kKeptBytes);
    unparsed_.insert(unparsed_.end(), data, data + size);
    std::vector<Frame> commands;
    while (const std::optional<Frame> command = TakeCommandFrame(unparsed_)) {
        Answer(*command, now);
        commands.push_back(*command);
    }
    if (observer_)
        observer_(size, commands);
}

// Called with mutex_ held.
void GyroSim::Answer(const Frame& command, Clock::time_point now)
{
    frames_.push_back(command);
    ++frameCount_;
    if (frames_.size() > kKeptFrames)
        frames_.pop_front();
    if (options_.silent || replies_.size() >= kMostPendingAnswers)
        return;
    if (command[1] == kCommandModify) {
        Payload payload{};
        std::copy_n(command.begin() + 2, payload.size(), payload.begin());
        payload_ = options_.clampValues ? ClampedPayload(payload) : payload;
    }
    Frame state = BuildStateFrame(payload_);
    if (options_.badChecksum)
        ++state[9];

    const auto due = now + options_.replyDelay + options_.lateBy;
    if (options_.splitFrame) {
        replies_.push_back({due, {state.begin(), state.begin() + kSplitFirstPart}});
        replies_.push_back({due + kSplitGap, {state.begin() + kSplitFirstPart, state.end()}});
    } else {
        replies_.push_back({due, {state.begin(), state.end()}});
    }
}

std::vector<GyroSim::Transmission> GyroSim::TakeDue(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::stable_sort(replies_.begin(), replies_.end(),
                     [](const Transmission& a, const Transmission& b) { return a.due < b.due; });
    const auto firstLater =
        std::find_if(replies_.begin(), replies_.end(),
                     [now](const Transmission& reply) { return reply.due > now; });
    std::vector<Transmission> due(replies_.begin(), firstLater);
    replies_.erase(replies_.begin(), firstLater);
    return due;
}

GyroSim::Clock::time_point GyroSim::NextDue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = Clock::time_point::max();
    for (const Transmission& reply : replies_)
        next = std::min(next, reply.due);
    return next;
}

GyroSim::Clock::time_point GyroSim::QuietUntil(Clock::time_point now) const
{
    auto quiet = lastReplySent_ + kQuietAroundAnswer;
    const auto next = NextDue();
    if (next != Clock::time_point::max() && next <= now + kQuietAroundAnswer)
        quiet = std::max(quiet, next + kQuietAroundAnswer);
    return quiet;
}

void GyroSim::Run()
{
    std::mt19937 random{std::random_device{}()};
    auto nextBeacon = Clock::now();
    constexpr auto kNever = Clock::time_point::max();
    auto noiseDue = kNever;
    auto readPausedUntil = Clock::time_point::min();
    uint8_t buffer[256];

    for (;;) {
        const auto now = Clock::now();
        GyroSimOptions options;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            options = options_;
        }
        for (const Transmission& reply : TakeDue(now)) {
            WriteToTool(reply.bytes);
            lastReplySent_ = Clock::now();
        }
        if (now >= nextBeacon) {
            const auto quiet = QuietUntil(now);
            if (now < quiet) {
                nextBeacon = quiet;
            } else {
                if (options.sendBeacon)
                    WriteToTool({kBeacon.begin(), kBeacon.end()});
                if (options.noise)
                    noiseDue = now + kNoiseAfterBeacon;
                nextBeacon = now + std::max(options.beaconPeriod, std::chrono::milliseconds(1));
            }
        }
        if (now >= noiseDue) {
            if (now >= QuietUntil(now)) {
                WriteToTool(Noise(random));
            }
            noiseDue = kNever;
        }

        auto wakeAt = std::min({nextBeacon, NextDue(), noiseDue});
        const bool reading = now >= readPausedUntil;
        if (!reading)
            wakeAt = std::min(wakeAt, readPausedUntil);
        const auto wait =
            std::clamp(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now()),
                       std::chrono::milliseconds(0), std::chrono::milliseconds(kLongestPoll));

        const bool awaitingConnection = listener_ >= 0 && master_ < 0;
        pollfd watched[3] = {{wakeRead_, POLLIN, 0},
                             {reading ? master_ : -1, POLLIN, 0},
                             {awaitingConnection ? listener_ : -1, POLLIN, 0}};
        if (poll(watched, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0) {
            while (read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_)
                return;
        }
        if (watched[1].revents & POLLIN) {
            const ssize_t count = read(master_, buffer, sizeof buffer);
            if (count > 0)
                TakeIncoming(buffer, static_cast<std::size_t>(count));
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                HangUp(readPausedUntil);
        } else if (watched[1].revents & (POLLHUP | POLLERR)) {
            HangUp(readPausedUntil);
        }
        if (watched[2].revents & POLLIN)
            AcceptConnection();
    }
}

void GyroSim::HangUp(Clock::time_point& readPausedUntil)
{
    if (listener_ < 0) {
        readPausedUntil = Clock::now() + kReadPauseAfterHangUp;
        return;
    }
    {
        std::lock_guard<std::mutex> writeLock(writeMutex_);
        CloseIfOpen(master_);
    }
    // A half-received frame from the last peer must not join the next peer's bytes.
    std::lock_guard<std::mutex> lock(mutex_);
    unparsed_.clear();
}

void GyroSim::AcceptConnection()
{
    const int connection = accept(listener_, nullptr, nullptr);
    if (connection < 0)
        return;
    SetFlags(connection, FD_CLOEXEC, O_NONBLOCK);
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    master_ = connection;
}
