// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/FinderCore.h"

#include "protocol/Frames.h"

#include <utility>

namespace {

// As the scan listens: reads of at most 10 bytes.
constexpr int kListenReadSize = 10;

}  // namespace

FinderCore::FinderCore(std::chrono::milliseconds rescan) : rescan_(rescan) {}

void FinderCore::Start(LinkTime now)
{
    rescanDue_ = now + rescan_;
    listing_ = true;
    Put(ask::ReadPortList{});
}

void FinderCore::Stop()
{
    rescanDue_.reset();
    listing_ = false;
    while (!listening_.empty())
        Release(listening_.begin()->first);
}

void FinderCore::TimePassed(LinkTime now)
{
    if (!rescanDue_ || now < *rescanDue_)
        return;
    rescanDue_ = now + rescan_;
    if (!listing_) {
        listing_ = true;
        Put(ask::ReadPortList{});
    }
}

std::optional<LinkTime> FinderCore::NextDue() const
{
    return rescanDue_;
}

void FinderCore::PortsRead(LinkTime, const std::vector<std::string>& ports)
{
    if (!std::exchange(listing_, false))
        return;
    if (news_.ListedIsNews(ports.empty()))
        Put(news::PortsAbsent{});
    // From the list's end, as the window's scan walks it: the wired ports first.
    for (auto port = ports.crbegin(); port != ports.crend(); ++port) {
        if (listening_.count(*port) == 0)
            Listen(*port);
    }
}

void FinderCore::PortListFailed(LinkTime, const std::string& message)
{
    if (std::exchange(listing_, false) && news_.FailedIsNews(message))
        Put(news::ListFailure{message});
}

void FinderCore::Listen(const std::string& port)
{
    listening_[port] = AskOpen(port, kListenReadSize);
    // Until its first open returns, the port counts as slow to open.
    tried_.emplace(port, OpenFailure(OpenFailure::Kind::SlowToOpen));
}

const std::string* FinderCore::PortOf(OpeningId opening) const
{
    for (const auto& [port, listening] : listening_) {
        if (listening == opening)
            return &port;
    }
    return nullptr;
}

void FinderCore::Opened(LinkTime, OpeningId opening, const OpenFailure& outcome)
{
    const std::string* found = PortOf(opening);
    if (found == nullptr)
        return;
    const std::string port = *found;
    tried_[port] = outcome;
    if (news_.OpenedIsNews(port, outcome))
        Put(news::PortUnavailable{port, outcome});
    if (outcome.kind != OpenFailure::Kind::None) {
        // Tried again at the next look at the list.
        Release(port);
        return;
    }
    Put(news::SearchingOn{port});
}

void FinderCore::Received(LinkTime, OpeningId opening, const std::vector<uint8_t>& bytes)
{
    const std::string* found = PortOf(opening);
    if (found == nullptr || !rescanDue_ || !ContainsBeacon(bytes.data(), bytes.size()))
        return;
    const std::string port = *found;
    Stop();
    Put(news::Found{port});
}

void FinderCore::Lost(LinkTime, OpeningId opening)
{
    // A port that fails is tried again at the next look at the list.
    if (const std::string* port = PortOf(opening))
        Release(std::string(*port));
}

void FinderCore::Release(const std::string& port)
{
    const auto listening = listening_.find(port);
    if (listening == listening_.end())
        return;
    Put(ask::Close{listening->second});
    listening_.erase(listening);
}
