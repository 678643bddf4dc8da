// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/PortAccess.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#if defined(__unix__) || defined(__APPLE__)
#define KELT_HAVE_POSIX_PORTS 1
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

const std::string kDevicePrefix = "/dev/";

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

#ifdef KELT_HAVE_POSIX_PORTS

// A short bounded read: lock files and process names are a few bytes.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string content(256, '\0');
    file.read(content.data(), std::streamsize(content.size()));
    content.resize(std::size_t(file.gcount()));
    return content;
}

// The lock file's name as QSerialPort makes it: "LCK.." and the device path without "/dev/", each
// further "/" as "_".
std::string LockFileName(const std::string& devicePath)
{
    std::string name = StartsWith(devicePath, kDevicePrefix) ? devicePath.substr(kDevicePrefix.size()) : devicePath;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

bool ProcessRuns(long long processId)
{
    // EPERM: the process exists but belongs to another user.
    return processId > 0 && (kill(pid_t(processId), 0) == 0 || errno == EPERM);
}

// The program a running process runs, as the system names it; empty where it does not tell.
std::string ProgramOf(long long processId)
{
    std::string name = ReadSmallFile("/proc/" + std::to_string(processId) + "/comm");
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    return name;
}

// The group whose members may read and write the device, when there is one other than root's.
std::string GroupThatMayOpen(const std::string& devicePath)
{
    struct stat status {};
    if (stat(devicePath.c_str(), &status) != 0)
        return {};
    const bool groupMayOpen = (status.st_mode & S_IRGRP) && (status.st_mode & S_IWGRP);
    if (!groupMayOpen || status.st_gid == 0)
        return {};
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    if (getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return std::to_string(status.st_gid);
}

// A new terminal device starts cooked with echo on, and a USB adapter hands over at once what it
// received while the port was closed: every byte that arrives before the line is raw goes straight
// back to the device, which has not identified itself yet. So the line is made raw the moment it is
// open, and whatever the echo queued for output meanwhile is dropped. The line stays raw after the
// port closes, so that the next open starts raw.
void MakeLineRaw(int handle)
{
    termios line {};
    if (tcgetattr(handle, &line) != 0)
        return;
    cfmakeraw(&line);
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    line.c_cflag |= CLOCAL | CREAD;
    tcsetattr(handle, TCSANOW, &line);
    tcflush(handle, TCOFLUSH);
}

OpenFailure ExplainLock(const std::vector<std::string>& lockFolders, const std::string& devicePath)
{
    OpenFailure failure(OpenFailure::Kind::InUse);
    for (const std::string& folder : lockFolders) {
        const std::string path = folder + "/" + LockFileName(devicePath);
        if (access(path.c_str(), F_OK) != 0)
            continue;
        failure.lockFile = path;
        const long long processId = LockFileProcessId(ReadSmallFile(path));
        if (processId == 0)
            return failure;
        if (!ProcessRuns(processId)) {
            failure.kind = OpenFailure::Kind::StaleLock;
            return failure;
        }
        failure.holder = ProgramOf(processId);
        failure.processId = processId;
        return failure;
    }
    return failure;
}

#endif

}  // namespace

const std::vector<std::string>& SystemLockFolders()
{
    static const std::vector<std::string> folders = {"/run/lock", "/var/lock"};
    return folders;
}

std::string DevicePathOf(const std::string& port)
{
    if (StartsWith(port, "/") || StartsWith(port, "./") || StartsWith(port, "../"))
        return port;
    return kDevicePrefix + port;
}

OpenFailure ExplainRefusedOpen(const std::string& port, const std::vector<std::string>& lockFolders)
{
#ifdef KELT_HAVE_POSIX_PORTS
    const std::string devicePath = DevicePathOf(port);
    // The effective ids are the ones the open was refused for.
    if (faccessat(AT_FDCWD, devicePath.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        // Any other failure: gone since the open, or no device at all; nothing the user could mend.
        if (errno != EACCES)
            return OpenFailure(OpenFailure::Kind::Other);
        OpenFailure failure(OpenFailure::Kind::NoPermission);
        failure.group = GroupThatMayOpen(devicePath);
        if (failure.group.empty())
            failure.kind = OpenFailure::Kind::NoGroupMayOpen;
        return failure;
    }
    return ExplainLock(lockFolders, devicePath);
#else
    (void)port;
    (void)lockFolders;
    return OpenFailure(OpenFailure::Kind::InUse);
#endif
}

ExclusiveHoldCheck::ExclusiveHoldCheck(const std::string& port)
{
#ifdef KELT_HAVE_POSIX_PORTS
    const std::string devicePath = DevicePathOf(port);
    handle_ = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle_ < 0)
        return;
#ifdef TIOCGEXCL
    // Anyone else the system itself keeps out.
    int exclusive = 0;
    heldByAnother_ = geteuid() == 0 && ioctl(handle_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#endif
    // A program that has taken the port through a lock file keeps its line as it set it.
    const OpenFailure lock = ExplainLock(SystemLockFolders(), devicePath);
    if (!heldByAnother_ && !(lock.kind == OpenFailure::Kind::InUse && !lock.lockFile.empty()))
        MakeLineRaw(handle_);
#else
    (void)port;
#endif
}

ExclusiveHoldCheck::~ExclusiveHoldCheck()
{
#ifdef KELT_HAVE_POSIX_PORTS
    if (handle_ >= 0)
        close(handle_);
#endif
}

long long LockFileProcessId(const std::string& content)
{
    std::istringstream words(content);
    std::string first;
    words >> first;
    if (first.empty() || first.size() > 18 || !std::all_of(first.begin(), first.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return 0;
    return std::stoll(first);
}
