// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a piece of the link's logic on Qt's event loop: carries out what it asks (a serial port
// component for each opening, the port list, one timer for the next time it wants) and tells it
// what the ports did, with the time. What it has to tell the front end goes to `tell`.
#pragma once

#include "link/PortMachine.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

class Comm;
class PortList;

class MachineDriver : public QObject {
public:
    using Teller = std::function<void(const LinkOutput&)>;

    // `machine` and `ports` outlive the driver.
    MachineDriver(PortMachine& machine, PortList& ports, Teller tell, QObject* parent = nullptr);
    ~MachineDriver() override;

    // Carries out what the logic has asked since the last call, and waits for the next time it
    // wants. Called after every event given to the logic.
    void Drive();

    // The time the logic is told: a steady clock's, in milliseconds.
    static LinkTime Now();

private:
    void CarryOut(const LinkOutput& output);
    void Open(const ask::Open& open);

    PortMachine& machine_;
    PortList& ports_;
    Teller tell_;
    QTimer due_;
    // The serial port component of each opening, children of the driver.
    std::map<OpeningId, Comm*> comms_;
};
