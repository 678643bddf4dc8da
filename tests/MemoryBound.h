// SPDX-License-Identifier: GPL-3.0-or-later
// Tools for the tests that show outside input above a bound is refused or dropped with memory flat:
// a flood written from a thread of its own, and the memory the process takes meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#if defined(KELT_SANITIZE)
#include <sanitizer/allocator_interface.h>
#endif

// A flood takes seconds even under the sanitizers; the deadline only ends a test that would hang.
constexpr int kFloodDeadlineMs = 240000;

// Writes the same block to a descriptor again and again until `total` bytes are written, as a
// device that never stops sending would. Writes wait for room, so nothing is lost on the way. The
// descriptor is made non-blocking, so that the destructor can stop a flood that has not finished.
class Flood {
public:
    Flood(int fd, std::vector<uint8_t> block, std::size_t total)
        : fd_(fd), block_(std::move(block)), total_(total)
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread(&Flood::Run, this);
    }
    ~Flood()
    {
        stop_ = true;
        thread_.join();
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    std::size_t Written() const { return written_; }

private:
    void Run()
    {
        std::size_t offset = 0;
        while (written_ < total_ && !stop_) {
            pollfd writable = {fd_, POLLOUT, 0};
            if (poll(&writable, 1, 100) <= 0)
                continue;
            const std::size_t count = std::min(block_.size() - offset, total_ - written_);
            const ssize_t done = write(fd_, block_.data() + offset, count);
            if (done <= 0)
                continue;
            written_ += std::size_t(done);
            offset = (offset + std::size_t(done)) % block_.size();
        }
    }

    int fd_;
    std::vector<uint8_t> block_;
    std::size_t total_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> written_{0};
    std::thread thread_;
};

// The kernel's high-water mark of this process's resident memory, reset when this is made so that
// only what follows counts.
class ResidentPeak {
public:
    ResidentPeak()
    {
        std::ofstream clearRefs("/proc/self/clear_refs");
        clearRefs << "5" << std::flush;
        reset_ = clearRefs.good();
        start_ = StatusKiB("VmHWM:");
    }

    // Whether the growth can be told: the mark could be reset.
    bool Measuring() const { return reset_; }

    std::size_t GrowthKiB() const
    {
        const std::size_t peak = StatusKiB("VmHWM:");
        return peak > start_ ? peak - start_ : 0;
    }

private:
    static std::size_t StatusKiB(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        std::string word;
        while (status >> word) {
            if (word == field) {
                std::size_t kib = 0;
                status >> kib;
                return kib;
            }
        }
        return 0;
    }

    bool reset_ = false;
    std::size_t start_ = 0;
};

// The memory a flood makes the process hold: the resident peak, except under AddressSanitizer. Its
// quarantine keeps freed blocks resident (up to 256 MB), so the churn of a flood would look like
// growth; there the live heap is sampled instead, at each Sample() while the flood runs.
class HeldMemory {
public:
    HeldMemory() { Sample(); start_ = peak_; }

    bool Measuring() const { return resident_.Measuring(); }

    void Sample()
    {
#if defined(KELT_SANITIZE)
        peak_ = std::max(peak_, __sanitizer_get_current_allocated_bytes() / 1024);
#endif
    }

    std::size_t GrowthKiB()
    {
        Sample();
#if defined(KELT_SANITIZE)
        return peak_ - start_;
#else
        return resident_.GrowthKiB();
#endif
    }

private:
    ResidentPeak resident_;
    std::size_t start_ = 0;
    std::size_t peak_ = 0;
};
