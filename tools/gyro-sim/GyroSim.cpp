// SPDX-License-Identifier: GPL-3.0-or-later
#include "GyroSim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// Reading the master pauses this long after it reports a hang-up, instead of polling it in a loop.
constexpr auto kReadPauseAfterHangUp = 100ms;
constexpr auto kLongestPoll = 1000ms;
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

GyroSim::GyroSim(GyroSimOptions options) : model_(options) {}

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
        // The tool's side stays as the kernel makes a new terminal device, cooked and echoing, as a
        // new USB adapter's does: making it raw is the tool's job.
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
    model_.ResetLine();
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
    return model_.ReceivedBytes();
}

std::vector<Frame> GyroSim::ReceivedFrames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.ReceivedFrames();
}

std::size_t GyroSim::ReceivedByteCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.ReceivedByteCount();
}

std::size_t GyroSim::ReceivedFrameCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.ReceivedFrameCount();
}

Payload GyroSim::StoredPayload() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return model_.StoredPayload();
}

void GyroSim::SetStoredPayload(const Payload& payload)
{
    std::lock_guard<std::mutex> lock(mutex_);
    model_.SetStoredPayload(payload);
}

void GyroSim::SetOptions(const GyroSimOptions& options)
{
    std::lock_guard<std::mutex> lock(mutex_);
    model_.SetOptions(options);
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

bool GyroSim::LineOpened() const
{
    std::lock_guard<std::mutex> writeLock(writeMutex_);
    termios settings{};
    if (slave_ < 0 || tcgetattr(slave_, &settings) != 0)
        return true;
    return (settings.c_lflag & ECHO) == 0;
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
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Frame> commands = model_.Receive(Now(), data, size);
    if (observer_)
        observer_(size, commands);
}

GyroSim::Time GyroSim::Now() const
{
    return std::chrono::duration_cast<Time>(Clock::now() - origin_);
}

void GyroSim::Run()
{
    auto readPausedUntil = Time::min();
    uint8_t buffer[256];

    for (;;) {
        const Time now = Now();
        std::vector<GyroModel::Bytes> due;
        Time wakeAt;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            due = model_.TakeDue(now);
            wakeAt = model_.NextDue();
        }
        if (LineOpened()) {
            for (const GyroModel::Bytes& burst : due)
                WriteToTool(burst);
        }

        const bool reading = now >= readPausedUntil;
        if (!reading)
            wakeAt = std::min(wakeAt, readPausedUntil);
        const auto wait = std::clamp(wakeAt - Now(), Time(0), kLongestPoll);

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

void GyroSim::HangUp(Time& readPausedUntil)
{
    if (listener_ < 0) {
        readPausedUntil = Now() + kReadPauseAfterHangUp;
        return;
    }
    {
        std::lock_guard<std::mutex> writeLock(writeMutex_);
        CloseIfOpen(master_);
    }
    // What the last peer half sent, and answers meant for it, must not reach the next peer.
    std::lock_guard<std::mutex> lock(mutex_);
    model_.ResetLine();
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
