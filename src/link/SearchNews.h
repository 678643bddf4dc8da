// SPDX-License-Identifier: GPL-3.0-or-later
// What a search that goes on and on finds worth telling the user: a port list that cannot be read,
// no serial port at all, a port that would not open. Each is told once, not at every step of the
// search, until it changes. The window's scan and the command line's search share it.
#pragma once

#include "link/OpenFailure.h"

#include <map>
#include <set>
#include <string>

class SearchNews {
public:
    // The list was read: whether its being empty is news.
    bool ListedIsNews(bool empty);
    // The list could not be read: whether that failure is news.
    bool FailedIsNews(const std::string& message);
    // Whether the last list read was empty.
    bool Absent() const { return absent_; }

    // Whether the outcome of opening this port is worth telling: a failure the user can mend, not
    // told since the port last opened. A port that opens makes its next failure news again.
    bool OpenedIsNews(const std::string& port, const OpenFailure& outcome);

private:
    std::string toldFailure_;
    bool absent_ = false;
    std::map<std::string, std::set<OpenFailure>> toldUnavailable_;
};
