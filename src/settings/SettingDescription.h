// SPDX-License-Identifier: GPL-3.0-or-later
// What each of the gyro's eight settings is, in one table: its name as the window shows it, its
// kind, the choices the window offers, the frame byte that carries it and the limits of that
// field. The window builds its boxes from it, the frames refuse what a field cannot carry with it,
// the parameter file knows from it which settings it keeps as texts, and the command line finds
// and prints names with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

enum class SettingKind {
    Gain,           // a decimal number; its field holds (value + 1) × 10
    StickPriority,  // a decimal number; its field holds value × 10
    Position,       // an integer in the low half of frame byte 2
    Channel5Switch, // an integer in the high half of frame byte 2
};

// A setting whose value its frame field cannot carry: sent, it would wrap or spill into another
// setting. what() names the setting and the range it takes.
class SettingRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SettingDescription {
    const char* name;  // as the window's captions give it: "ELE GAIN", ..., "CH5 SWITCH"
    SettingKind kind;
    const std::vector<std::string>& (*choices)();  // offered by the configure box, in order
    std::size_t frameByte;                         // 2 to 8 in a frame
    // What the field carries without wrapping: in tenths for a decimal setting, else the integer.
    int lowest;
    int highest;
};

// The choices the configure boxes offer, in order.
const std::vector<std::string>& GainChoices();    // "-1", "-0.9", ..., "1"
const std::vector<std::string>& StickChoices();   // "0", "0.1", ..., "1"
const std::vector<std::string>& SwitchChoices();  // "0", "1" (board position and channel-5 switch)

// In GyroSettings order: the order of the window's columns and rows.
inline constexpr std::array<SettingDescription, 8> kSettings = {{
    {"ELE GAIN", SettingKind::Gain, GainChoices, 3, -10, 245},
    {"AIL GAIN", SettingKind::Gain, GainChoices, 4, -10, 245},
    {"RUD GAIN", SettingKind::Gain, GainChoices, 5, -10, 245},
    {"ELE STICK PRIORITY", SettingKind::StickPriority, StickChoices, 6, 0, 255},
    {"AIL STICK PRIORITY", SettingKind::StickPriority, StickChoices, 7, 0, 255},
    {"RUD STICK PRIORITY", SettingKind::StickPriority, StickChoices, 8, 0, 255},
    {"PCB POSITION", SettingKind::Position, SwitchChoices, 2, 0, 15},
    {"CH5 SWITCH", SettingKind::Channel5Switch, SwitchChoices, 2, 0, 15},
}};

// Whether the setting is a decimal number, held as the text typed (the gains and stick
// priorities), rather than one of two choices held by its index.
constexpr bool IsDecimal(SettingKind kind) { return kind == SettingKind::Gain || kind == SettingKind::StickPriority; }

// Where the first setting of a kind stands in GyroSettings order.
constexpr std::size_t SettingIndexOf(SettingKind kind)
{
    std::size_t index = 0;
    while (index < kSettings.size() && kSettings[index].kind != kind)
        ++index;
    return index;
}

constexpr std::size_t CountDecimalSettings()
{
    std::size_t count = 0;
    for (const SettingDescription& setting : kSettings)
        count += IsDecimal(setting.kind) ? 1 : 0;
    return count;
}
inline constexpr std::size_t kDecimalSettingCount = CountDecimalSettings();

// The range a setting's field carries, as its messages say it: "-1 to 24.5", "0 to 15".
std::string RangeText(const SettingDescription& setting);

// The range of the choices the window offers for a setting, from its first to its last choice, as
// messages say it: "-1 to 1", "0 to 1".
std::string OfferedRangeText(const SettingDescription& setting);

// The setting a name means: the window's name in any case, with "-" or "_" for a blank
// ("ele-gain", "ELE GAIN"); kSettings.size() when it means none.
std::size_t FindSetting(const std::string& name);
