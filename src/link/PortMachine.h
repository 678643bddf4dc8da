// SPDX-License-Identifier: GPL-3.0-or-later
// What the link's logic and its shells say to each other. The logic does no I/O and keeps no
// clock: a shell (the Qt event loop of the window and the command line, the page's script) tells
// it what happened on the ports and what time it is, and carries out what it asks for, in order:
// open, close or write a port, read the port list, and tell the front end what there is to tell.
// Opens are asked for and answered later, so no answer is ever waited for.
#pragma once

#include "link/OpenFailure.h"
#include "settings/GyroSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Time in the link's logic: counted from any fixed start, never going back.
using LinkTime = std::chrono::milliseconds;

// One opening of a port, named by the logic that asked for it.
using OpeningId = std::uint64_t;

// The command a reply check judges.
enum class LinkCommand { Read, Modify };

// What the logic asks of its shell.
namespace ask {
// Opens `port` in chunks of at most readSize bytes; Opened() answers.
struct Open {
    OpeningId opening;
    std::string port;
    int readSize;
};
// Lets go of an opening, open or still opening: nothing more is to be told of it.
struct Close {
    OpeningId opening;
};
struct Write {
    OpeningId opening;
    std::vector<uint8_t> bytes;
};
// Reads the port list; PortsRead() or PortListFailed() answers.
struct ReadPortList {};
}  // namespace ask

// What there is to tell the front end.
namespace news {
// A port is being listened on for the beacon (the window's scan shows each step).
struct SearchingOn {
    std::string port;
};
// The gyro's port is open for commands.
struct ConnectedOn {
    std::string port;
};
// The beacon came on this port (the command line's search, which then lets go of every port).
struct Found {
    std::string port;
};
// The gyro's port failed, vanished or left the system's list; the search starts again.
struct Lost {
    std::string port;
};
// A port could not be opened for a reason the user can mend, or was slow to open. Told once for
// each port and reason.
struct PortUnavailable {
    std::string port;
    OpenFailure reason;
};
// The system has no serial port at all. Told once until ports come back.
struct PortsAbsent {};
// The port list could not be read: the message to show. Told once until it changes.
struct ListFailure {
    std::string message;
};
// A valid state frame arrived.
struct StateReceived {
    GyroSettings state;
};
// The reply check of a command: whether a valid state frame came in time.
struct ReplyChecked {
    LinkCommand command;
    bool replied;
};
}  // namespace news

using LinkOutput = std::variant<ask::Open, ask::Close, ask::Write, ask::ReadPortList, news::SearchingOn,
                                news::ConnectedOn, news::Found, news::Lost, news::PortUnavailable,
                                news::PortsAbsent, news::ListFailure, news::StateReceived, news::ReplyChecked>;

// The part every piece of the link's logic shares: the events of ports and time it takes, and the
// outputs it gives.
class PortMachine {
public:
    virtual ~PortMachine() = default;

    virtual void PortsRead(LinkTime now, const std::vector<std::string>& ports) = 0;
    virtual void PortListFailed(LinkTime now, const std::string& message) = 0;
    virtual void Opened(LinkTime now, OpeningId opening, const OpenFailure& outcome) = 0;
    virtual void Received(LinkTime now, OpeningId opening, const std::vector<uint8_t>& bytes) = 0;
    virtual void Lost(LinkTime now, OpeningId opening) = 0;
    // Time has come to at least NextDue().
    virtual void TimePassed(LinkTime now) = 0;
    // When TimePassed() is next wanted; nothing while no time is waited for.
    virtual std::optional<LinkTime> NextDue() const = 0;

    // What the logic has asked and told since the last call, in order.
    std::vector<LinkOutput> TakeOutputs();

protected:
    // Asks for a port to be opened, under an opening id never used before.
    OpeningId AskOpen(const std::string& port, int readSize);
    void Put(LinkOutput output);

private:
    std::vector<LinkOutput> outputs_;
    OpeningId lastOpening_ = 0;
};
