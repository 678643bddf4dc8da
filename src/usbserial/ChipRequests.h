// SPDX-License-Identifier: GPL-3.0-or-later
// What the chips' drivers build alike: their control transfers, CDC's line coding (which the
// PL2303 takes too) and the bulk endpoints of the interface that carries the line.
#pragma once

#include "usbserial/UsbSerial.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbserial {

// The gyro's line.
constexpr std::uint32_t kLineBaud = 9600;
constexpr std::uint8_t kLineDataBits = 8;

// USB's communications device class: CDC-ACM's interface, and the legacy PL2303's device class.
constexpr std::uint8_t kCommunicationsClass = 0x02;

ControlTransfer VendorOut(Recipient recipient, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::vector<std::uint8_t> data = {});
ControlTransfer VendorIn(Recipient recipient, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint16_t length);
// A class request to an interface.
ControlTransfer ClassOut(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::vector<std::uint8_t> data = {});

// CDC's 7-byte line coding: the rate (little-endian), the stop bits (0: one), the parity (0: none)
// and the data bits.
std::vector<std::uint8_t> LineCoding(std::uint32_t baud, std::uint8_t stopBits, std::uint8_t parity,
                                     std::uint8_t dataBits);

// A value as the chips take it in a data stage: little-endian.
std::vector<std::uint8_t> LittleEndian32(std::uint32_t value);

// The interface with this number, in its first alternate setting; none where the device has none.
const Interface* FindInterface(const DeviceFacts& device, std::uint8_t number);

// The line on this interface's first bulk IN and bulk OUT endpoints, claiming it alone; none where
// it lacks either.
std::optional<LineLayout> BulkLayout(const Interface& interface);

// The line on the first interface the device lists, in its first alternate setting: where vendor
// chips carry their (first) line.
std::optional<LineLayout> FirstInterfaceLayout(const DeviceFacts& device);

// A driver's name and layout, which it knows from the start.
class NamedChipDriver : public ChipDriver {
public:
    NamedChipDriver(std::string family, LineLayout layout) : family_(std::move(family)), layout_(std::move(layout)) {}
    std::string Family() const override { return family_; }
    LineLayout Layout() const override { return layout_; }

private:
    std::string family_;
    LineLayout layout_;
};

}  // namespace usbserial
