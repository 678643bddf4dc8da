// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/SearchNews.h"

// Remembers what the user has been told, so that a search can report at each step and have repeats
// held back. A list that was read forgets the last read failure, and a port that opened forgets
// its own failures, so either is news when it comes back.
bool SearchNews::ListedIsNews(bool empty)
{
    toldFailure_.clear();
    // Must come before absent_ is overwritten: only the change from ports (or the start) to none
    // is news.
    const bool news = empty && !absent_;
    absent_ = empty;
    return news;
}

bool SearchNews::FailedIsNews(const std::string& message)
{
    if (message == toldFailure_)
        return false;
    toldFailure_ = message;
    return true;
}

bool SearchNews::OpenedIsNews(const std::string& port, const OpenFailure& outcome)
{
    if (outcome.kind == OpenFailure::Kind::None) {
        toldUnavailable_.erase(port);
        return false;
    }
    // The kind is tested first, so Other is not recorded. insert() reports false for a failure
    // already in the port's set; one that differs in any field, such as the process id, counts as
    // new.
    return outcome.kind != OpenFailure::Kind::Other && toldUnavailable_[port].insert(outcome).second;
}
