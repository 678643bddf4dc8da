// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the gyro by listening on every serial port at once, with no I/O, for a program that is
// waited for (the command line): the first port whose bytes hold the gyro's beacon is the gyro's.
// Like the window's scan it only listens: nothing is written to any port. Ports that come later, or
// that could not be opened, are tried again while the search goes on; each open is asked for on
// its own, so a port whose open the system holds up (a Bluetooth port connecting) holds up no
// other.
#pragma once

#include "link/PortMachine.h"
#include "link/SearchNews.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class FinderCore : public PortMachine {
public:
    explicit FinderCore(std::chrono::milliseconds rescan = std::chrono::milliseconds(250));

    // Reads the list and opens every port of it to listen, and reads it again every `rescan`.
    void Start(LinkTime now);
    // Lets go of every port it holds, and looks no more.
    void Stop();

    void PortsRead(LinkTime now, const std::vector<std::string>& ports) override;
    void PortListFailed(LinkTime now, const std::string& message) override;
    void Opened(LinkTime now, OpeningId opening, const OpenFailure& outcome) override;
    void Received(LinkTime now, OpeningId opening, const std::vector<uint8_t>& bytes) override;
    void Lost(LinkTime now, OpeningId opening) override;
    void TimePassed(LinkTime now) override;
    std::optional<LinkTime> NextDue() const override;

    // What became of each port tried: Kind::None for one that opened and listened (no beacon came
    // there, so far), Kind::SlowToOpen for one whose open has not returned yet, or why it would not
    // open.
    const std::map<std::string, OpenFailure>& Tried() const { return tried_; }
    // Whether the last read of the list found no port at all.
    bool NoPorts() const { return news_.Absent(); }

private:
    // The port an opening belongs to, or nothing.
    const std::string* PortOf(OpeningId opening) const;
    void Listen(const std::string& port);
    void Release(const std::string& port);

    const std::chrono::milliseconds rescan_;
    std::optional<LinkTime> rescanDue_;
    bool listing_ = false;
    // The ports open or opening to listen.
    std::map<std::string, OpeningId> listening_;
    std::map<std::string, OpenFailure> tried_;
    SearchNews news_;
};
