// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes with the time, in milliseconds, at which they were sent, arrived or fell due, and their
// text ("120: bb 03 00"), so that tables read plainly and a failure shows what differs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct TimedBytes {
    long at;
    Bytes bytes;
};

inline std::string Text(long at, const Bytes& bytes)
{
    std::string text = std::to_string(at) + ":";
    for (const uint8_t byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        text += hex;
    }
    return text;
}

inline std::vector<std::string> Texts(const std::vector<TimedBytes>& timed)
{
    std::vector<std::string> texts;
    for (const TimedBytes& entry : timed)
        texts.push_back(Text(entry.at, entry.bytes));
    return texts;
}
