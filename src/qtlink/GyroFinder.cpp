// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/GyroFinder.h"

#include "ports/PortList.h"
#include "protocol/Frames.h"
#include "serial/Comm.h"

namespace {

// As the scan listens: reads of at most 10 bytes.
constexpr int kListenReadSize = 10;

}  // namespace

GyroFinder::GyroFinder(PortList& ports, std::chrono::milliseconds rescan, QObject* parent)
    : QObject(parent), ports_(ports)
{
    rescan_.setInterval(rescan);
    connect(&rescan_, &QTimer::timeout, this, &GyroFinder::Rescan);
}

GyroFinder::~GyroFinder() = default;

void GyroFinder::Start()
{
    rescan_.start();
    Rescan();
}

void GyroFinder::Stop()
{
    rescan_.stop();
    while (!listening_.empty())
        Release(listening_.begin()->first);
}

void GyroFinder::Release(const QString& port)
{
    const auto found = listening_.find(port);
    if (found == listening_.end())
        return;
    Comm* comm = found->second;
    listening_.erase(found);
    comm->disconnect(this);
    comm->Close();
    comm->deleteLater();
}

void GyroFinder::Rescan()
{
    const SearchNews::Reading reading = news_.Read(ports_);
    if (!reading.newFailure.isEmpty())
        emit Failure(reading.newFailure);
    if (!reading.ports)
        return;
    if (reading.newlyAbsent)
        emit PortsAbsent();
    // From the list's end, as the window's scan walks it: the wired ports first.
    for (auto port = reading.ports->crbegin(); port != reading.ports->crend(); ++port) {
        if (listening_.count(*port) == 0)
            Listen(*port);
    }
}

void GyroFinder::Listen(const QString& port)
{
    auto* comm = new Comm([this](const QString& name) { return ports_.LineFor(name); }, this);
    comm->SetCommName(port);
    comm->SetInBufferSize(kListenReadSize);
    comm->SetInputLen(kListenReadSize);
    connect(comm, &Comm::OpenDone, this, [this, port](const OpenFailure& outcome) { TakeOpened(port, outcome); });
    connect(comm, &Comm::ReceiveData, this, [this, port](const QByteArray& chunk) { TakeChunk(port, chunk); });
    // A port that fails is tried again at the next look at the list.
    connect(comm, &Comm::PortLost, this, [this, port] { Release(port); });
    listening_[port] = comm;
    // Until its first open returns, the port counts as slow to open.
    tried_.emplace(port, OpenFailure(OpenFailure::Kind::SlowToOpen));
    comm->Open();
}

void GyroFinder::TakeOpened(const QString& port, const OpenFailure& outcome)
{
    tried_[port] = outcome;
    if (news_.OpenedIsNews(port, outcome))
        emit PortUnavailable(port, outcome);
    if (outcome.kind != OpenFailure::Kind::None) {
        // Tried again at the next look at the list.
        Release(port);
        return;
    }
    emit Searching(port);
}

void GyroFinder::TakeChunk(const QString& port, const QByteArray& chunk)
{
    if (!rescan_.isActive() || !ContainsBeacon(reinterpret_cast<const uint8_t*>(chunk.constData()), std::size_t(chunk.size())))
        return;
    Stop();
    emit Found(port);
}
