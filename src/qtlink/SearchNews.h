// SPDX-License-Identifier: GPL-3.0-or-later
// What a search that goes on and on finds worth telling the user: a port list that cannot be read,
// no serial port at all, a port that would not open. Each is told once, not at every step of the
// search, until it changes. The window's scan and the command line's search share it.
#pragma once

#include "link/OpenFailure.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <set>

class PortList;

class SearchNews {
public:
    struct Reading {
        std::optional<QStringList> ports;  // nothing when the list could not be read
        QString newFailure;                // why not, when that was not told before
        bool newlyAbsent = false;          // an empty list, when that was not told before
    };
    // Reads the list.
    Reading Read(PortList& ports);
    // Whether the last list read was empty.
    bool Absent() const { return absent_; }

    // Whether the outcome of opening this port is worth telling: a failure the user can mend, not
    // told since the port last opened. A port that opens makes its next failure news again.
    bool OpenedIsNews(const QString& port, const OpenFailure& outcome);

private:
    QString toldFailure_;
    bool absent_ = false;
    std::map<QString, std::set<OpenFailure>> toldUnavailable_;
};
