// SPDX-License-Identifier: GPL-3.0-or-later
// How the tests wait: for events, with a deadline generous enough that only a test that would hang
// reaches it, never for a machine's speed.
#pragma once

#include "qtlink/GyroLink.h"
#include "serial/Comm.h"

#include <QTest>

#include <chrono>
#include <functional>

constexpr int kDeadlineMs = 10000;

inline bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, kDeadlineMs); }

// Opens the port and waits until its open has finished; whether it is open.
inline bool OpenAndWait(Comm& comm)
{
    comm.Open();
    return WaitFor([&] { return !comm.IsOpening(); }) && comm.IsOpen();
}

// Scan steps long enough for the simulated gyro's beacon (every 100 ms) and the 50 ms of silence
// that ends its chunk to reach the port before the next step; the reply check keeps its 500 ms.
inline LinkTiming TestTiming()
{
    LinkTiming timing;
    timing.scanTick = std::chrono::milliseconds(250);
    return timing;
}
