// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/GyroSettings.h"

#include "settings/HexDigit.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// A number read from its text exactly: the value is digits × 10^exponent, negated when negative.
// Binary floating point would turn "0.3" × 10 into 2.9999…, whose truncation lands on the wrong
// byte; digits keep every typed tenth exact.
struct DecimalNumber {
    bool negative = false;
    std::string digits;
    int64_t exponent = 0;
};

// Any typed exponent beyond this already pushes every digit out of (or far past) the low 8 bits,
// so capping it keeps the arithmetic in range without changing a result.
constexpr int64_t kExponentCap = 1'000'000'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpaces(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && text[pos] == ' ')
        ++pos;
    return pos;
}

// Reads an optional "+" or "-" at pos; true when it was "-".
bool ReadSign(const std::string& text, std::size_t& pos)
{
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        return text[pos++] == '-';
    return false;
}

std::optional<DecimalNumber> ParseDecimal(const std::string& text)
{
    DecimalNumber number;
    std::size_t pos = SkipSpaces(text, 0);
    number.negative = ReadSign(text, pos);

    bool hasPoint = false;
    int64_t fractionDigits = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (IsDigit(c)) {
            number.digits += c;
            if (hasPoint)
                ++fractionDigits;
        } else if (c == '.' && !hasPoint) {
            hasPoint = true;
        } else {
            break;
        }
    }
    if (number.digits.empty() && !hasPoint)
        return std::nullopt;

    int64_t exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        const bool exponentNegative = ReadSign(text, pos);
        const std::size_t exponentStart = pos;
        for (; pos < text.size() && IsDigit(text[pos]); ++pos)
            exponent = std::min(exponent * 10 + (text[pos] - '0'), kExponentCap);
        if (pos == exponentStart)
            return std::nullopt;
        if (exponentNegative)
            exponent = -exponent;
    }
    if (SkipSpaces(text, pos) != text.size())
        return std::nullopt;

    number.exponent = exponent - fractionDigits;
    return number;
}

// number × 10 = ±(whole + fraction), with whole an integer and 0 <= fraction < 1.
struct Tenths {
    bool negative = false;
    uint32_t wholeLow = 0;        // the low 8 bits of whole
    uint64_t wholeSaturated = 0;  // whole, or kSaturation when whole is at least that
    bool hasFraction = false;
    static constexpr uint64_t kSaturation = 1000;
};

Tenths TenthsOf(const DecimalNumber& number)
{
    Tenths tenths;
    tenths.negative = number.negative;
    const int64_t shift = number.exponent + 1;
    std::size_t wholeDigits = number.digits.size();
    if (shift < 0) {
        const auto dropped = static_cast<std::size_t>(
            std::min<int64_t>(-shift, static_cast<int64_t>(number.digits.size())));
        wholeDigits -= dropped;
        tenths.hasFraction = number.digits.find_first_not_of('0', wholeDigits) != std::string::npos;
    }
    // Only the low 8 bits of whole matter for a byte, and comparisons only need small values, so
    // a saturated copy is enough.
    for (std::size_t i = 0; i < wholeDigits; ++i) {
        const uint32_t digit = static_cast<uint32_t>(number.digits[i] - '0');
        tenths.wholeLow = (tenths.wholeLow * 10 + digit) & 0xFF;
        tenths.wholeSaturated = std::min<uint64_t>(tenths.wholeSaturated * 10 + digit, Tenths::kSaturation);
    }
    // 10^8 is a multiple of 256: further powers of ten leave the low 8 bits at 0.
    for (int64_t i = 0; i < std::min<int64_t>(shift, 8); ++i) {
        tenths.wholeLow = (tenths.wholeLow * 10) & 0xFF;
        tenths.wholeSaturated = std::min<uint64_t>(tenths.wholeSaturated * 10, Tenths::kSaturation);
    }
    return tenths;
}

// Low 8 bits of trunc-toward-zero(number × 10 + offset), offset >= 0.
uint8_t TruncatedTenthsByte(const Tenths& tenths, uint32_t offset)
{
    if (!tenths.negative)
        return static_cast<uint8_t>(tenths.wholeLow + offset);
    // offset - whole - fraction: while that is still positive, truncation drops one more unit
    // whenever a fraction remains; once negative, truncation toward zero just drops the fraction.
    const uint32_t borrow = (tenths.hasFraction && tenths.wholeSaturated < offset) ? 1 : 0;
    return static_cast<uint8_t>(offset - tenths.wholeLow - borrow);
}

// Whether lowest <= number × 10 <= highest, exactly; lowest <= 0 <= highest < kSaturation.
bool TenthsWithin(const Tenths& tenths, uint64_t lowestMagnitude, uint64_t highest)
{
    const uint64_t limit = tenths.negative ? lowestMagnitude : highest;
    return tenths.wholeSaturated < limit || (tenths.wholeSaturated == limit && !tenths.hasFraction);
}

Tenths ParseTenthsText(const std::string& text)
{
    std::string decimalText = text;
    const std::size_t comma = decimalText.find(',');
    if (comma != std::string::npos)
        decimalText[comma] = '.';
    const std::optional<DecimalNumber> number = ParseDecimal(decimalText);
    if (!number)
        throw ConvertError("'" + text + "' is not a valid floating point value");
    return TenthsOf(*number);
}

// Shortest decimal text of tenths / 10, e.g. -7 -> "-0.7", 15 -> "1.5", 20 -> "2".
std::string TenthsToText(int tenths)
{
    const int magnitude = tenths < 0 ? -tenths : tenths;
    std::string text = tenths < 0 ? "-" : "";
    text += std::to_string(magnitude / 10);
    if (magnitude % 10 != 0) {
        text += '.';
        text += static_cast<char>('0' + magnitude % 10);
    }
    return text;
}

std::vector<std::string> TenthsChoices(int firstTenths, int lastTenths)
{
    std::vector<std::string> choices;
    for (int tenths = firstTenths; tenths <= lastTenths; ++tenths)
        choices.push_back(TenthsToText(tenths));
    return choices;
}

// Length of the hexadecimal prefix ("$", "x", "X", "0x", "0X") at pos, or 0 when there is none.
std::size_t HexPrefixLength(const std::string& text, std::size_t pos)
{
    if (pos >= text.size())
        return 0;
    if (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')
        return 1;
    if (text[pos] == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
        return 2;
    return 0;
}

std::optional<int32_t> ParseIntegerText(const std::string& text)
{
    std::size_t pos = SkipSpaces(text, 0);
    const bool negative = ReadSign(text, pos);

    if (const std::size_t prefix = HexPrefixLength(text, pos)) {
        pos += prefix;
        const std::size_t digitCount = text.size() - pos;
        if (digitCount < 1 || digitCount > 8)
            return std::nullopt;
        uint32_t pattern = 0;
        for (; pos < text.size(); ++pos) {
            const int value = HexDigitValue(text[pos]);
            if (value < 0)
                return std::nullopt;
            pattern = (pattern << 4) | static_cast<uint32_t>(value);
        }
        if (negative)
            pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }

    if (pos == text.size())
        return std::nullopt;
    // Accumulated as a magnitude so that -2147483648 fits while 2147483648 does not.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDigit(text[pos]))
            return std::nullopt;
        magnitude = magnitude * 10 + (text[pos] - '0');
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

int32_t ParseInteger(const std::string& text)
{
    const std::optional<int32_t> value = ParseIntegerText(text);
    if (!value)
        throw ConvertError("'" + text + "' is not a valid integer value");
    return *value;
}

FieldValue ReadSettingText(const SettingDescription& setting, const std::string& text)
{
    if (IsDecimal(setting.kind)) {
        // A decimal field holds the tenths counted from its lowest value.
        const auto offset = static_cast<uint32_t>(-setting.lowest);
        const Tenths tenths = ParseTenthsText(text);
        return {TruncatedTenthsByte(tenths, offset), TenthsWithin(tenths, offset, uint64_t(setting.highest))};
    }
    const int32_t value = ParseInteger(text);
    return {static_cast<uint8_t>(value & 0xFF), value >= setting.lowest && value <= setting.highest};
}

uint8_t GainTextToByte(const std::string& text)
{
    return ReadSettingText(kSettings[SettingIndexOf(SettingKind::Gain)], text).bits;
}

uint8_t StickTextToByte(const std::string& text)
{
    return ReadSettingText(kSettings[SettingIndexOf(SettingKind::StickPriority)], text).bits;
}

uint8_t ModeTextsToByte(const std::string& position, const std::string& channel5)
{
    const uint8_t low = ReadSettingText(kSettings[SettingIndexOf(SettingKind::Position)], position).bits;
    const uint8_t high = ReadSettingText(kSettings[SettingIndexOf(SettingKind::Channel5Switch)], channel5).bits;
    return static_cast<uint8_t>(low + (high << 4));
}

std::string GainByteToText(uint8_t byte) { return TenthsToText(static_cast<int>(byte) - 10); }

std::string StickByteToText(uint8_t byte) { return TenthsToText(byte); }

std::string PositionByteToText(uint8_t byte2) { return std::to_string(byte2 & 15); }

std::string SwitchByteToText(uint8_t byte2) { return std::to_string(byte2 >> 4); }

const std::vector<std::string>& GainChoices()
{
    static const std::vector<std::string> choices = TenthsChoices(-10, 10);
    return choices;
}

const std::vector<std::string>& StickChoices()
{
    static const std::vector<std::string> choices = TenthsChoices(0, 10);
    return choices;
}

const std::vector<std::string>& SwitchChoices()
{
    static const std::vector<std::string> choices = {"0", "1"};
    return choices;
}

namespace {

// The settings in frame order: byte 2 (position, then switch), then bytes 3 to 8.
constexpr std::array<std::size_t, GyroSettings::kCount> FrameOrder()
{
    std::array<std::size_t, GyroSettings::kCount> order{};
    std::size_t next = 0;
    for (std::size_t byte = 2; byte <= 8; ++byte) {
        for (std::size_t i = 0; i < kSettings.size(); ++i) {
            if (kSettings[i].frameByte == byte)
                order[next++] = i;
        }
    }
    return order;
}
constexpr std::array<std::size_t, GyroSettings::kCount> kFrameOrder = FrameOrder();

// Every text read once, in frame order, so that the first text that does not convert is the one
// that throws.
std::array<FieldValue, GyroSettings::kCount> ReadAll(const GyroSettings& settings)
{
    std::array<FieldValue, GyroSettings::kCount> values{};
    for (const std::size_t i : kFrameOrder)
        values[i] = ReadSettingText(kSettings[i], settings[i]);
    return values;
}

std::array<uint8_t, 7> PayloadOf(const std::array<FieldValue, GyroSettings::kCount>& values)
{
    std::array<uint8_t, 7> payload{};
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const unsigned shift = kSettings[i].kind == SettingKind::Channel5Switch ? 4 : 0;
        uint8_t& byte = payload[kSettings[i].frameByte - 2];
        byte = static_cast<uint8_t>(byte + (values[i].bits << shift));
    }
    return payload;
}

}  // namespace

std::array<uint8_t, 7> GyroSettings::ToPayload() const { return PayloadOf(ReadAll(*this)); }

namespace {

SettingRangeError OutOfRange(std::size_t index, const std::string& text)
{
    return SettingRangeError("'" + text + "' is out of range for " + kSettings[index].name +
                             ": enter a value from " + RangeText(kSettings[index]) + ".");
}

}  // namespace

std::array<uint8_t, 7> GyroSettings::ToCheckedPayload() const
{
    const std::array<FieldValue, kCount> values = ReadAll(*this);
    for (const std::size_t i : kFrameOrder) {
        if (!values[i].fits)
            throw OutOfRange(i, (*this)[i]);
    }
    return PayloadOf(values);
}

void CheckSettingText(std::size_t index, const std::string& text)
{
    if (!ReadSettingText(kSettings[index], text).fits)
        throw OutOfRange(index, text);
}

bool WithinOfferedRange(const SettingDescription& setting, const std::string& text)
{
    // The field's bits keep the values' order wherever the field carries the value.
    const FieldValue value = ReadSettingText(setting, text);
    const std::vector<std::string>& choices = setting.choices();
    return value.fits && value.bits >= ReadSettingText(setting, choices.front()).bits &&
           value.bits <= ReadSettingText(setting, choices.back()).bits;
}

std::string OfferedRangeText(const SettingDescription& setting)
{
    return setting.choices().front() + " to " + setting.choices().back();
}

std::size_t FindSetting(const std::string& name)
{
    std::string wanted;
    for (const char c : name)
        wanted += (c == '-' || c == '_') ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t index = 0;
    while (index < kSettings.size() && wanted != kSettings[index].name)
        ++index;
    return index;
}

GyroSettings GyroSettings::FromPayload(const std::array<uint8_t, 7>& payload)
{
    GyroSettings settings;
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const SettingDescription& setting = kSettings[i];
        const uint8_t byte = payload[setting.frameByte - 2];
        switch (setting.kind) {
        case SettingKind::Gain:
        case SettingKind::StickPriority:
            settings[i] = TenthsToText(int(byte) + setting.lowest);
            break;
        case SettingKind::Position:
            settings[i] = PositionByteToText(byte);
            break;
        case SettingKind::Channel5Switch:
            settings[i] = SwitchByteToText(byte);
            break;
        }
    }
    return settings;
}

std::string RangeText(const SettingDescription& setting)
{
    if (IsDecimal(setting.kind))
        return TenthsToText(setting.lowest) + " to " + TenthsToText(setting.highest);
    return std::to_string(setting.lowest) + " to " + std::to_string(setting.highest);
}

namespace {

// Declaration order: the order of the window's columns and rows.
std::string GyroSettings::*const kFields[GyroSettings::kCount] = {
    &GyroSettings::elevatorGain,  &GyroSettings::aileronGain,  &GyroSettings::rudderGain,
    &GyroSettings::elevatorStick, &GyroSettings::aileronStick, &GyroSettings::rudderStick,
    &GyroSettings::position,      &GyroSettings::channel5,
};

}  // namespace

std::string& GyroSettings::operator[](std::size_t index) { return this->*kFields[index]; }

const std::string& GyroSettings::operator[](std::size_t index) const { return this->*kFields[index]; }

bool GyroSettings::operator==(const GyroSettings& other) const
{
    return elevatorGain == other.elevatorGain && aileronGain == other.aileronGain &&
           rudderGain == other.rudderGain && elevatorStick == other.elevatorStick &&
           aileronStick == other.aileronStick && rudderStick == other.rudderStick &&
           position == other.position && channel5 == other.channel5;
}
