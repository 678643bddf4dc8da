// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortMachine.h"

#include <utility>

// Keeps requests and news in one queue, so that a shell that drains it meets them in the order
// they were put, and leaves the queue empty for the next events.
std::vector<LinkOutput> PortMachine::TakeOutputs()
{
    return std::exchange(outputs_, {});
}

OpeningId PortMachine::AskOpen(const std::string& port, int readSize)
{
    // Counting up before use makes the first id 1, so an id of 0 matches no opening.
    const OpeningId opening = ++lastOpening_;
    Put(ask::Open{opening, port, readSize});
    return opening;
}

void PortMachine::Put(LinkOutput output)
{
    outputs_.push_back(std::move(output));
}
