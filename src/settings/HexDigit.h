// SPDX-License-Identifier: GPL-3.0-or-later
// The value of one hexadecimal digit, upper or lower case, for the number texts and the cipher's
// hexadecimal lines alike.
#pragma once

// 0 to 15, or -1 for a character that is no hexadecimal digit.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
