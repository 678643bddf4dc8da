// The 10-byte frames exchanged with the gyro and the beacon it sends while connected.
#pragma once

#include "settings/GyroSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

using Frame = std::array<uint8_t, 10>;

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
// AA 02, the seven payload bytes of the settings, checksum. Throws ConvertError for a bad text.
Frame BuildModifyFrame(const GyroSettings& settings);

// True when the three beacon bytes lie consecutively inside this chunk.
bool ContainsBeacon(const uint8_t* data, std::size_t size);

// The settings of the state frame at the first BB 03 of the chunk, when the ten bytes from there
// lie inside the chunk and the checksum matches; a later BB 03 is not tried.
std::optional<GyroSettings> ParseStateFrame(const uint8_t* data, std::size_t size);
