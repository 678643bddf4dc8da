// SPDX-License-Identifier: GPL-3.0-or-later
// Silicon Labs CP210x (CP2102, CP2104, ...), as Linux's cp210x driver opens them; their requests go
// to the interface (AN571).
#pragma once

#include "usbserial/UsbSerial.h"

#include <memory>
#include <string>

namespace usbserial::cp210x {

// None where the device has no interface with bulk endpoints both ways.
std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family);

}  // namespace usbserial::cp210x
