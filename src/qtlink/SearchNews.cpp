// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtlink/SearchNews.h"

#include "ports/PortList.h"

// Compares each outcome with what was told last, so repeats stay quiet; a failed read leaves
// absent_ as it was.
SearchNews::Reading SearchNews::Read(PortList& ports)
{
    Reading reading;
    try {
        reading.ports = ports.Read();
    } catch (const PortListError& failure) {
        const QString message = QString::fromUtf8(failure.what());
        if (message != toldFailure_)
            reading.newFailure = toldFailure_ = message;
        return reading;
    }
    // A good read makes the same failure news again.
    toldFailure_.clear();
    // Needs the old absent_: two empty reads running give true, then false.
    reading.newlyAbsent = reading.ports->isEmpty() && !absent_;
    absent_ = reading.ports->isEmpty();
    return reading;
}

bool SearchNews::OpenedIsNews(const QString& port, const OpenFailure& outcome)
{
    if (outcome.kind == OpenFailure::Kind::None) {
        toldUnavailable_.erase(port);
        return false;
    }
    // insert() reports true only for a reason not yet in this port's set.
    return outcome.kind != OpenFailure::Kind::Other && toldUnavailable_[port].insert(outcome).second;
}
