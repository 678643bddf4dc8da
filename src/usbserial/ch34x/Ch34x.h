// SPDX-License-Identifier: GPL-3.0-or-later
// WCH CH340 and CH341, as Linux's ch341 driver opens them.
#pragma once

#include "usbserial/UsbSerial.h"

#include <cstdint>
#include <memory>
#include <string>

namespace usbserial::ch34x {

// The prescaler and divisor register pair (0x12, 0x13) for a rate, as ch341_get_divisor computes
// it: (256 - divisor) << 8 | fact << 2 | prescaler. Rates outside 46 to 3000000 take the nearest end.
std::uint16_t Divisor(std::uint32_t baud);

// None where the device has no interface with bulk endpoints both ways.
std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family);

}  // namespace usbserial::ch34x
