// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's own serial ports as the port scan's list.
#pragma once

#include "ports/DeviceWatch.h"
#include "ports/PortList.h"

#include <functional>
#include <memory>

// The system's list is read again only when the watch has announced a change of devices since the
// last read; without a watch, at every read.
class SystemPortList : public QObject, public PortList {
public:
    using Lister = std::function<QStringList()>;

    SystemPortList(Lister listPorts, std::unique_ptr<DeviceWatch> watch);
    // ListSerialPorts() with the system's own watch.
    SystemPortList();

    QStringList Read() override;

private:
    Lister listPorts_;
    std::unique_ptr<DeviceWatch> watch_;
    QStringList ports_;
    bool stale_ = true;
};
