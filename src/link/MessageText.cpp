// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/MessageText.h"

// Judges the message by its last byte alone, compared as unsigned so that a UTF-8 byte above 0x7F,
// negative where char is signed, does not pass for punctuation.
std::string WithFullStop(const std::string& message)
{
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.')
        return message;
    return message + '.';
}
