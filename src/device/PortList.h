// SPDX-License-Identifier: GPL-3.0-or-later
// Where the port scan gets the names of the ports to try.
#pragma once

#include "device/DeviceWatch.h"

#include <QStringList>

#include <functional>
#include <memory>

class PortList {
public:
    virtual ~PortList() = default;
    // The port names in a stable order; the scan walks them from the end. May throw
    // PortListError.
    virtual QStringList Read() = 0;
};

// The machine's own serial ports. The system's list is read again only when the watch has
// announced a change of devices since the last read; without a watch, at every read.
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
