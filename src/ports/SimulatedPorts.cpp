// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/SimulatedPorts.h"

#include <utility>

QString SimulatedPorts::PortName()
{
    return QStringLiteral("SIM");
}

SimulatedPorts::SimulatedPorts(std::shared_ptr<SimulatedGyro> gyro, PortList* before)
    : gyro_(std::move(gyro)), before_(before)
{
}

QStringList SimulatedPorts::Read()
{
    QStringList ports = before_ != nullptr ? before_->Read() : QStringList();
    ports.append(PortName());
    return ports;
}

std::unique_ptr<SerialLine> SimulatedPorts::LineFor(const QString& port)
{
    if (port == PortName())
        return SimulatedLineTo(gyro_);
    return before_ != nullptr ? before_->LineFor(port) : PortList::LineFor(port);
}
