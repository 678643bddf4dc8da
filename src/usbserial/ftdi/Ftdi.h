// SPDX-License-Identifier: GPL-3.0-or-later
// FTDI chips (FT232R, FT-X, FT232BM, FT232H, and the first line of the FT2232 and FT4232), as
// Linux's ftdi_sio driver opens them.
#pragma once

#include "usbserial/UsbSerial.h"

#include <cstdint>
#include <memory>
#include <string>

namespace usbserial::ftdi {

// How a chip, known by its bcdDevice, makes its baud rate.
enum class BaudClock {
    Am,     // FT232A/FT8U232AM: 3 MHz divided, eighths in fewer steps
    Bm,     // FT232B and later full-speed chips: 3 MHz divided, in eighths
    High,   // the high-speed chips: 12 MHz divided, in eighths
};

// The SET_BAUDRATE divisor as Linux's ftdi_*_baud_to_divisor compute it: bits 0-15 go in the
// request's value, bits 16-23 in its index.
std::uint32_t Divisor(std::uint32_t baud, BaudClock clock);

// None where the device has no interface with bulk endpoints both ways.
std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family);

}  // namespace usbserial::ftdi
