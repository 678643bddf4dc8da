// SPDX-License-Identifier: GPL-3.0-or-later
// State frames the tests send as the gyro would.
#pragma once

#include <cstdint>
#include <vector>

// BB 03, every setting "0" (gains 0A, the rest 00), checksum DC.
inline const std::vector<uint8_t> kAllZeroState = {0xBB, 0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDC};
