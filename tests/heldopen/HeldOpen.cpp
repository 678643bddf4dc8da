// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port whose open the system holds up, as a Bluetooth port's is while it connects, for
// the tests and the benchmarks of the programs themselves: preloaded (LD_PRELOAD), this library
// makes each open() of the paths in KELT_HELD_OPEN (separated by ':') wait KELT_HELD_OPEN_SECONDS
// (20 unless given) before it goes on as usual (also through a link to such a path, as Wine opens
// its COM ports), unless the process has the device open already
// (connected, it opens at once). Each held open first appends a line to the file KELT_HELD_OPEN_LOG,
// when that is set, with the process's id and the path, so that a test knows the hold has begun.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names one of the files in KELT_HELD_OPEN, by whatever way (a link to it, as
// Wine's COM ports are).
bool IsHeld(const char* path)
{
    const char* held = std::getenv("KELT_HELD_OPEN");
    struct stat opened {};
    if (held == nullptr || path == nullptr || stat(path, &opened) != 0)
        return false;
    const std::string list(held);
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        struct stat heldFile {};
        if (stat(list.substr(start, end - start).c_str(), &heldFile) == 0 && SameFile(heldFile, opened))
            return true;
        start = end + 1;
    }
    return false;
}

// Whether one of the process's descriptors is open on the file at `path`.
bool AlreadyOpen(const char* path)
{
    struct stat wanted {};
    if (stat(path, &wanted) != 0)
        return false;
    DIR* descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return false;
    bool open = false;
    while (const dirent* entry = readdir(descriptors)) {
        struct stat status {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && stat(link.c_str(), &status) == 0 && SameFile(status, wanted)) {
            open = true;
            break;
        }
    }
    closedir(descriptors);
    return open;
}

void HoldUp(const char* path)
{
    if (!IsHeld(path) || AlreadyOpen(path))
        return;
    if (const char* log = std::getenv("KELT_HELD_OPEN_LOG")) {
        using OpenFunction = int (*)(const char*, int, ...);
        static const auto realOpen = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
        const int file = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
            const std::string line = std::to_string(getpid()) + " " + path + "\n";
            const ssize_t written = write(file, line.data(), line.size());
            (void)written;
            close(file);
        }
    }
    const char* seconds = std::getenv("KELT_HELD_OPEN_SECONDS");
    timespec wait{seconds != nullptr ? std::atoi(seconds) : 20, 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(arguments, int)) : 0;
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    HoldUp(path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    HoldUp(path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    HoldUp(path);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    HoldUp(path);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    return next(folder, path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    HoldUp(path);
    static const auto next = Next<int (*)(const char*, int)>("__open_2");
    return next(path, flags);
}

int __open64_2(const char* path, int flags)
{
    HoldUp(path);
    static const auto next = Next<int (*)(const char*, int)>("__open64_2");
    return next(path, flags);
}

}  // extern "C"
