// SPDX-License-Identifier: GPL-3.0-or-later
// The gyro as a command on the command line meets it: found (listening on every port at once,
// writing nothing before the beacon), then read and written one command at a time, each waited for.
// Built on the same link as the window; every wait runs the event loop, so that a stop signal ends
// it at once.
#pragma once

#include "qtlink/GyroFinder.h"
#include "qtlink/GyroLink.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class PortList;
class QEventLoop;

class GyroSession : public QObject {
    Q_OBJECT
public:
    // What became of a command sent to the gyro.
    enum class Outcome { Answered, NoAnswer, Stopped };

    // Finds the gyro among the ports of the list.
    explicit GyroSession(PortList& ports, QObject* parent = nullptr);
    ~GyroSession() override;

    // Waits at most `timeout` for the gyro and connects to it; the gyro's port, or nothing when
    // none was found in time or the program was told to stop.
    std::optional<QString> Connect(std::chrono::milliseconds timeout);
    // What the search saw, for telling why no gyro was found.
    const GyroFinder& Finder() const { return finder_; }

    // Reads the gyro's settings into `state`.
    Outcome Read(GyroSettings& state);
    // Writes the settings and puts what the gyro answers it now holds into `state`. Throws what
    // GyroLink::Modify throws, having sent nothing.
    Outcome Modify(const GyroSettings& settings, GyroSettings& state);

signals:
    // Progress, one event a line: ports searched, the gyro found, ports that would not open.
    void Progress(const QString& line);

private:
    Outcome Await(const std::function<void()>& send, GyroSettings& state);
    // Runs the event loop until `done` holds or the program is told to stop; false when stopped.
    // `done` is looked at again after each Wake().
    bool RunUntil(const std::function<bool()>& done);
    void Wake();

    GyroFinder finder_;
    GyroLink link_;
    QEventLoop* waiting_ = nullptr;
};
