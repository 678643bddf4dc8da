// SPDX-License-Identifier: GPL-3.0-or-later
// The gyro's eight settings and the exact conversions between the texts the window holds and the
// bytes that travel in a frame. Nothing here depends on the process locale: "." is always the
// decimal separator.
#pragma once

#include "settings/SettingDescription.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A text that is not a number of the expected kind. what() is the message the user sees.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The eight settings as texts, exactly as the controls hold them (a text need not be one of the
// offered choices).
struct GyroSettings {
    std::string elevatorGain = "0";
    std::string aileronGain = "0";
    std::string rudderGain = "0";
    std::string elevatorStick = "0";
    std::string aileronStick = "0";
    std::string rudderStick = "0";
    std::string position = "0";
    std::string channel5 = "0";

    // The settings by index, in the order above, which is the order of kSettings.
    static constexpr std::size_t kCount = kSettings.size();
    std::string& operator[](std::size_t index);
    const std::string& operator[](std::size_t index) const;

    // Frame bytes 2 to 8, each text read once, in frame order; the first text that does not
    // convert throws.
    std::array<uint8_t, 7> ToPayload() const;
    // The same bytes for a frame to send: after the conversions, the first value (in frame order)
    // that its field cannot carry throws SettingRangeError, naming the setting and its range.
    std::array<uint8_t, 7> ToCheckedPayload() const;
    // The texts that frame bytes 2 to 8 stand for.
    static GyroSettings FromPayload(const std::array<uint8_t, 7>& payload);

    bool operator==(const GyroSettings& other) const;
    bool operator!=(const GyroSettings& other) const { return !(*this == other); }
};

// One setting's text read once for its frame field: the bits it puts there (the whole byte, or
// for the position and the switch the low 8 bits of the integer, which byte 2 joins as p + 16 × s),
// and whether the value lies within the field's limits. Throws ConvertError as below.
struct FieldValue {
    uint8_t bits;
    bool fits;
};
FieldValue ReadSettingText(const SettingDescription& setting, const std::string& text);
// Throws, for a text that cannot go to the gyro as the setting at this index, what the conversion
// or the frame would: ConvertError, or SettingRangeError naming the setting and its range.
void CheckSettingText(std::size_t index, const std::string& text);

// Whether the value lies within the choices the window offers for the setting (a gain from -1 to
// 1), rather than only within what its frame field can carry. Throws ConvertError as above.
bool WithinOfferedRange(const SettingDescription& setting, const std::string& text);

// Text to byte. Throw ConvertError with "'<text>' is not a valid floating point value" or
// "'<text>' is not a valid integer value".
uint8_t GainTextToByte(const std::string& text);
uint8_t StickTextToByte(const std::string& text);
uint8_t ModeTextsToByte(const std::string& position, const std::string& channel5);

// Byte to text.
std::string GainByteToText(uint8_t byte);
std::string StickByteToText(uint8_t byte);
std::string PositionByteToText(uint8_t byte2);
std::string SwitchByteToText(uint8_t byte2);

// A signed 32-bit integer: optional leading spaces, optional sign, then decimal digits that fit,
// or "$", "x", "X", "0x" or "0X" followed by one to eight hexadecimal digits (a 32-bit pattern).
int32_t ParseInteger(const std::string& text);
