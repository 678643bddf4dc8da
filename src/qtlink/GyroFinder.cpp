// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/GyroFinder.h"

#include <type_traits>
#include <variant>

GyroFinder::GyroFinder(PortList& ports, std::chrono::milliseconds rescan, QObject* parent)
    : QObject(parent), core_(rescan), driver_(core_, ports, [this](const LinkOutput& output) { Tell(output); }, this)
{
}

GyroFinder::~GyroFinder() = default;

void GyroFinder::Start()
{
    core_.Start(MachineDriver::Now());
    driver_.Drive();
}

void GyroFinder::Stop()
{
    core_.Stop();
    driver_.Drive();
}

std::map<QString, OpenFailure> GyroFinder::Tried() const
{
    std::map<QString, OpenFailure> tried;
    for (const auto& [port, outcome] : core_.Tried())
        tried.emplace(QString::fromStdString(port), outcome);
    return tried;
}

void GyroFinder::Tell(const LinkOutput& output)
{
    std::visit(
        [this](const auto& told) {
            using News = std::decay_t<decltype(told)>;
            if constexpr (std::is_same_v<News, news::SearchingOn>)
                emit Searching(QString::fromStdString(told.port));
            else if constexpr (std::is_same_v<News, news::PortUnavailable>)
                emit PortUnavailable(QString::fromStdString(told.port), told.reason);
            else if constexpr (std::is_same_v<News, news::PortsAbsent>)
                emit PortsAbsent();
            else if constexpr (std::is_same_v<News, news::Found>)
                emit Found(QString::fromStdString(told.port));
            else if constexpr (std::is_same_v<News, news::ListFailure>)
                emit Failure(QString::fromStdString(told.message));
        },
        output);
}
