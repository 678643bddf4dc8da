// SPDX-License-Identifier: GPL-3.0-or-later
// Items waiting for their time: handed out in time order, and in the order added where times are
// equal. Times are milliseconds from any fixed start.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

template <typename T>
class DueQueue {
public:
    using Time = std::chrono::milliseconds;

    void Add(Time due, T item)
    {
        const auto firstLater = std::upper_bound(
            entries_.begin(), entries_.end(), due, [](Time time, const Entry& entry) { return time < entry.due; });
        entries_.insert(firstLater, Entry{due, std::move(item)});
    }

    // The items due by `now`, earliest first.
    std::vector<T> TakeDue(Time now)
    {
        std::vector<T> due;
        while (!entries_.empty() && entries_.front().due <= now) {
            due.push_back(std::move(entries_.front().item));
            entries_.pop_front();
        }
        return due;
    }

    std::optional<Time> NextDue() const
    {
        if (entries_.empty())
            return std::nullopt;
        return entries_.front().due;
    }

    std::size_t Size() const { return entries_.size(); }
    void Clear() { entries_.clear(); }

private:
    struct Entry {
        Time due;
        T item;
    };
    std::deque<Entry> entries_;
};
