// SPDX-License-Identifier: GPL-3.0-or-later
// Prolific PL2303 (types HX, HXD, TA, TB and the G types Linux calls HXN), as Linux's pl2303 driver
// opens them.
#pragma once

#include "usbserial/UsbSerial.h"

#include <memory>
#include <string>

namespace usbserial::pl2303 {

enum class Type { H, HX, HXD, TA, TB, HXN, Unknown };

// Whether telling the type takes the HX status read: the TA and TB answer it, the G types with
// the same bcdDevice stall it.
bool NeedsStatusRead(const DeviceFacts& device);

// The type as Linux's pl2303_detect_type tells it from the device descriptor and, where
// NeedsStatusRead, from whether the status read went through.
Type DetectType(const DeviceFacts& device, bool statusReadWorks);

// None where the device has no interface with bulk endpoints both ways.
std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family);

}  // namespace usbserial::pl2303
