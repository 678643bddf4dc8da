// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/AdapterWatch.h"

#include <algorithm>
#include <utility>

namespace {

// A plug is a burst of announcements (the device, its interfaces, each driver's bind); brltty's
// claim follows within a moment. The look waits for a pause this long, well within a second.
constexpr int kSettleMs = 250;
constexpr int kLookAgainMs = 1000;
constexpr std::chrono::milliseconds kGrace{1000};

}  // namespace

std::unique_ptr<AdapterWatch> AdapterWatch::ForUsbAdapters()
{
    std::unique_ptr<DeviceWatch> devices = DeviceWatch::ForUsbDevices();
    if (!devices)
        return nullptr;
    auto watch = std::make_unique<AdapterWatch>(SystemFolders());
    connect(devices.get(), &DeviceWatch::DevicesChanged, watch.get(), &AdapterWatch::Changed);
    watch->devices_ = std::move(devices);
    return watch;
}

AdapterWatch::AdapterWatch(SystemFolders folders, QObject* parent) : QObject(parent), folders_(std::move(folders))
{
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &AdapterWatch::Look);
    lookAgain_.setSingleShot(true);
    lookAgain_.setInterval(kLookAgainMs);
    connect(&lookAgain_, &QTimer::timeout, this, &AdapterWatch::Look);
}

void AdapterWatch::Start()
{
    Look();
}

void AdapterWatch::Changed()
{
    settle_.start();
}

void AdapterWatch::Look()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<AdapterWithoutPort> standing;
    std::vector<std::pair<AdapterWithoutPort, std::chrono::steady_clock::time_point>> waiting;
    for (const AdapterWithoutPort& adapter : AdaptersWithoutPort(folders_)) {
        const bool told = std::find(told_.begin(), told_.end(), adapter) != told_.end();
        if (adapter.waitBeforeTelling && !told) {
            const auto seen = std::find_if(waiting_.begin(), waiting_.end(),
                                           [&](const auto& entry) { return entry.first == adapter; });
            const auto since = seen != waiting_.end() ? seen->second : now;
            if (now - since < kGrace) {
                waiting.emplace_back(adapter, since);
                continue;
            }
        }
        if (!told)
            emit AdapterNote(QString::fromStdString(adapter.note));
        standing.push_back(adapter);
    }
    const bool wereTold = !told_.empty();
    told_ = std::move(standing);
    waiting_ = std::move(waiting);
    if (wereTold && told_.empty())
        emit AdaptersFine();
    if (!told_.empty() || !waiting_.empty())
        lookAgain_.start();
}
