// SPDX-License-Identifier: GPL-3.0-or-later
// The port list of the demos: the simulated gyro's port, "SIM", alone or after the ports of another
// list. Only the demo and the command line's --demo make one; the tool's own list never shows SIM.
#pragma once

#include "ports/PortList.h"
#include "protocol/Frames.h"
#include "serial/SimulatedLine.h"

#include <memory>

class SimulatedPorts : public PortList {
public:
    // The simulated port's name, as the port row shows it.
    static QString PortName();

    // SIM leads to `gyro`; the ports of `before` (none when null), listed first, open as that list
    // opens them. The scan walks the list from its end, so SIM is tried first.
    explicit SimulatedPorts(std::shared_ptr<SimulatedGyro> gyro, PortList* before = nullptr);

    QStringList Read() override;
    std::unique_ptr<SerialLine> LineFor(const QString& port) override;

    SimulatedGyro& Gyro() { return *gyro_; }

private:
    std::shared_ptr<SimulatedGyro> gyro_;
    PortList* before_;
};
