// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/SystemPortList.h"

#include "ports/SerialPorts.h"

SystemPortList::SystemPortList(Lister listPorts, std::unique_ptr<DeviceWatch> watch)
    : listPorts_(std::move(listPorts)), watch_(std::move(watch))
{
    if (watch_)
        connect(watch_.get(), &DeviceWatch::DevicesChanged, this, [this] { stale_ = true; });
}

SystemPortList::SystemPortList() : SystemPortList(ListSerialPorts, DeviceWatch::ForSerialPorts()) {}

QStringList SystemPortList::Read()
{
    if (!stale_)
        return ports_;
    // A failed read throws before the list counts as fresh.
    ports_ = listPorts_();
    stale_ = watch_ == nullptr;
    return ports_;
}
