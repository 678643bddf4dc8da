// SPDX-License-Identifier: GPL-3.0-or-later
// The gyro's eight settings and the exact conversions between the texts the window holds and the
// bytes that travel in a frame. Nothing here depends on the process locale: "." is always the
// decimal separator.
#pragma once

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

    // The settings by index, in the order above: the order of the window's columns and rows.
    static constexpr std::size_t kCount = 8;
    // Where each kind of setting starts: three gains from 0, three stick priorities, then the
    // board position and the channel-5 switch.
    static constexpr std::size_t kFirstStick = 3;
    static constexpr std::size_t kPosition = 6;
    static constexpr std::size_t kChannel5 = 7;
    std::string& operator[](std::size_t index);
    const std::string& operator[](std::size_t index) const;

    // Frame bytes 2 to 8, converted in frame order; the first text that does not convert throws.
    std::array<uint8_t, 7> ToPayload() const;
    // The texts that frame bytes 2 to 8 stand for.
    static GyroSettings FromPayload(const std::array<uint8_t, 7>& payload);

    bool operator==(const GyroSettings& other) const;
    bool operator!=(const GyroSettings& other) const { return !(*this == other); }
};

// A setting's name as the window's captions give it: "ELE GAIN", ..., "PCB POSITION", "CH5 SWITCH".
const char* SettingName(std::size_t index);

// The choices the configure boxes offer, in order.
const std::vector<std::string>& GainChoices();      // "-1", "-0.9", ..., "1"
const std::vector<std::string>& StickChoices();     // "0", "0.1", ..., "1"
const std::vector<std::string>& SwitchChoices();    // "0", "1" (board position and channel-5 switch)

// Text to byte. Throw ConvertError with "'<text>' is not a valid floating point value" or
// "'<text>' is not a valid integer value".
uint8_t GainTextToByte(const std::string& text);
uint8_t StickTextToByte(const std::string& text);
uint8_t ModeTextsToByte(const std::string& position, const std::string& channel5);

// Whether a text's value lies inside what its frame field carries without wrapping: a gain from
// -1 to 24.5, a stick priority from 0 to 25.5. Throw ConvertError as the conversions do.
bool GainFitsField(const std::string& text);
bool StickFitsField(const std::string& text);

// Byte to text.
std::string GainByteToText(uint8_t byte);
std::string StickByteToText(uint8_t byte);
std::string PositionByteToText(uint8_t byte2);
std::string SwitchByteToText(uint8_t byte2);

// A signed 32-bit integer: optional leading spaces, optional sign, then decimal digits that fit,
// or "$", "x", "X", "0x" or "0X" followed by one to eight hexadecimal digits (a 32-bit pattern).
int32_t ParseInteger(const std::string& text);
