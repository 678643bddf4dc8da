// SPDX-License-Identifier: GPL-3.0-or-later
// CDC-ACM devices (the USB class of serial ports), as Linux's cdc-acm driver opens them: the
// requests go to the communication interface, the bytes through the data interface.
#pragma once

#include "usbserial/UsbSerial.h"

#include <memory>
#include <string>

namespace usbserial::cdcacm {

// None where the device has no communication interface of the abstract control model (class 2,
// subclass 2) with a data interface (class 0x0a) that has bulk endpoints both ways.
std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family);

}  // namespace usbserial::cdcacm
