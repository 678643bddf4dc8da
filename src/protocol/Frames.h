// SPDX-License-Identifier: GPL-3.0-or-later
// The 10-byte frames exchanged with the gyro and the beacon it sends while connected.
#pragma once

#include "settings/GyroSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

using Frame = std::array<uint8_t, 10>;
using Payload = std::array<uint8_t, 7>;

constexpr uint8_t kCommandStart = 0xAA;
constexpr uint8_t kCommandRead = 0x01;
constexpr uint8_t kCommandModify = 0x02;
constexpr uint8_t kStateStart = 0xBB;
constexpr uint8_t kStateKind = 0x03;
constexpr std::array<uint8_t, 3> kBeacon = {0xAA, 0xBB, 0x55};

// Sum of bytes 0 to 8 modulo 256.
uint8_t FrameChecksum(const Frame& frame);

// AA 01 00 00 00 00 00 00 00 AB.
Frame BuildReadFrame();
// AA 02, the seven payload bytes of the settings, checksum. Throws ConvertError for a text that
// is not a number, then SettingRangeError for a value outside its field (a gain outside -1 to
// 24.5, a stick priority outside 0 to 25.5, a position or switch outside 0 to 15), each for the
// first such text in frame order.
Frame BuildModifyFrame(const GyroSettings& settings);
// BB 03, the payload, checksum: the gyro's answer to a command.
Frame BuildStateFrame(const Payload& payload);

// True when the three beacon bytes lie consecutively inside this chunk.
bool ContainsBeacon(const uint8_t* data, std::size_t size);

// The settings of the state frame at the first BB 03 of the chunk, when the ten bytes from there
// lie inside the chunk and the checksum matches; a later BB 03 is not tried.
std::optional<GyroSettings> ParseStateFrame(const uint8_t* data, std::size_t size);

// Takes the first whole command frame (AA, 01 or 02, right checksum) out of a stream of received
// bytes, as the gyro reads them. Bytes that cannot begin a command frame before it are dropped
// with it; an incomplete frame at the end stays for more bytes to complete it.
std::optional<Frame> TakeCommandFrame(std::vector<uint8_t>& stream);
