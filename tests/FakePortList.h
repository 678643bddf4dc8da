// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the machine's port list: hands out whatever the test put in it, counts the reads,
// and fails with a port list error when told to. The ports named in heldUpPorts open on lines whose
// open the system holds up, as a Bluetooth port's is while it connects, those in quietPorts on
// lines that open at once and never send; every other port opens on the system's own line.
#pragma once

#include "ports/PortList.h"
#include "serial/SerialLine.h"

#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// Lines whose open waits until the test lets it return (Release()), and then succeeds. What they
// were asked to do is counted, from any thread.
class HeldUpLines {
public:
    explicit HeldUpLines(bool released = false) : released_(released) {}

    // Every open held up, and every later one, returns.
    void Release()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int OpensStarted() const { return Count(opensStarted_); }
    int Opened() const { return Count(opened_); }
    int BytesWritten() const { return Count(bytesWritten_); }
    int Closed() const { return Count(closed_); }

    std::unique_ptr<SerialLine> MakeLine(const std::shared_ptr<HeldUpLines>& lines)
    {
        return std::make_unique<Line>(lines);
    }

private:
    class Line final : public SerialLine {
    public:
        explicit Line(std::shared_ptr<HeldUpLines> lines) : lines_(std::move(lines)) {}
        OpenFailure Open(const QString&, int, Receiver) override
        {
            std::unique_lock<std::mutex> lock(lines_->mutex_);
            ++lines_->opensStarted_;
            lines_->changed_.notify_all();
            lines_->changed_.wait(lock, [this] { return lines_->released_; });
            ++lines_->opened_;
            return OpenFailure();
        }
        void Write(const QByteArray& bytes) override
        {
            const std::lock_guard<std::mutex> lock(lines_->mutex_);
            lines_->bytesWritten_ += int(bytes.size());
        }
        void Close() override
        {
            const std::lock_guard<std::mutex> lock(lines_->mutex_);
            ++lines_->closed_;
        }

    private:
        std::shared_ptr<HeldUpLines> lines_;
    };

    int Count(const int& counter) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return counter;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool released_;
    int opensStarted_ = 0;
    int opened_ = 0;
    int bytesWritten_ = 0;
    int closed_ = 0;
};

class FakePortList : public PortList {
public:
    // Lines held up at the end of a test return, so that their threads end.
    ~FakePortList() override { heldUp->Release(); }

    QStringList Read() override
    {
        ++reads;
        if (!failure.empty())
            throw PortListError(failure);
        return ports;
    }

    std::unique_ptr<SerialLine> LineFor(const QString& port) override
    {
        if (heldUpPorts.contains(port))
            return heldUp->MakeLine(heldUp);
        if (quietPorts.contains(port))
            return quiet->MakeLine(quiet);
        return PortList::LineFor(port);
    }

    QStringList ports;
    int reads = 0;
    std::string failure;  // thrown by Read() when not empty
    QStringList heldUpPorts;
    std::shared_ptr<HeldUpLines> heldUp = std::make_shared<HeldUpLines>();
    QStringList quietPorts;
    std::shared_ptr<HeldUpLines> quiet = std::make_shared<HeldUpLines>(true);
};
