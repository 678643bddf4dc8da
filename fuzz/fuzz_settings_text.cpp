// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the window holds turned into frame bytes: both number grammars, the conversions and the
// range checks. Every failure carries its exact message; short texts are compared with an exact
// reference built on regular expressions and 128-bit integers; the offered choices come back
// unchanged through text -> byte -> text.
#include "FuzzCheck.h"
#include "settings/GyroSettings.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>

namespace {

// Longer texts are checked for consistency only: the reference's regular expressions recurse per
// character.
constexpr std::size_t kReferenceLength = 40;

__extension__ typedef __int128 Int128;

Int128 PowerOfTen(int exponent)
{
    Int128 power = 1;
    for (int i = 0; i < exponent; ++i)
        power *= 10;
    return power;
}

std::string WithoutLeadingZeros(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string() : digits.substr(first);
}

// A decimal text's value times ten as the exact fraction numerator / denominator.
struct Tenths {
    Int128 numerator = 0;
    Int128 denominator = 1;
};

enum class Outcome { Invalid, Valid, BeyondReference };

// The floating-point grammar: blanks, a sign, digits with at most one point (a point alone is
// zero), an exponent, blanks; the first comma stands for the point.
Outcome ReferenceTenths(std::string text, Tenths& tenths)
{
    if (text.size() > kReferenceLength)
        return Outcome::BeyondReference;
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos)
        text[comma] = '.';
    static const std::regex grammar(R"( *([+-]?)([0-9]*)(\.([0-9]*))?(?:[eE]([+-]?[0-9]+))? *)");
    std::smatch parts;
    if (!std::regex_match(text, parts, grammar) || (parts[2].length() == 0 && !parts[3].matched))
        return Outcome::Invalid;

    const std::string fraction = parts[4].str();
    const std::string digits = WithoutLeadingZeros(parts[2].str() + fraction);
    if (digits.empty())
        return Outcome::Valid;  // zero, whatever its exponent
    std::string exponentDigits = parts[5].str();
    const bool exponentNegative = !exponentDigits.empty() && exponentDigits[0] == '-';
    if (!exponentDigits.empty() && (exponentDigits[0] == '+' || exponentDigits[0] == '-'))
        exponentDigits.erase(0, 1);
    exponentDigits = WithoutLeadingZeros(exponentDigits);
    if (digits.size() > 18 || exponentDigits.size() > 4)
        return Outcome::BeyondReference;
    const int exponent = (exponentNegative ? -1 : 1) * (exponentDigits.empty() ? 0 : std::stoi(exponentDigits));
    // value × 10 = digits × 10^shift; with at most 18 digits and 255 × 10^35, everything stays
    // inside 128 bits.
    const int shift = exponent - int(fraction.size()) + 1;
    if (shift > 19 || shift < -35)
        return Outcome::BeyondReference;
    const Int128 magnitude = std::stoll(digits);
    tenths.numerator = shift >= 0 ? magnitude * PowerOfTen(shift) : magnitude;
    tenths.denominator = shift >= 0 ? 1 : PowerOfTen(-shift);
    if (parts[1].str() == "-")
        tenths.numerator = -tenths.numerator;
    return Outcome::Valid;
}

// The low eight bits of trunc-toward-zero(value × 10 + offset).
uint8_t TruncatedByte(const Tenths& tenths, int offset)
{
    const Int128 truncated = (tenths.numerator + offset * tenths.denominator) / tenths.denominator;
    return uint8_t(int((truncated % 256 + 256) % 256));
}

bool Within(const Tenths& tenths, int lowest, int highest)
{
    return lowest * tenths.denominator <= tenths.numerator && tenths.numerator <= highest * tenths.denominator;
}

// The integer grammar: blanks, a sign, then decimal digits that fit 32 signed bits, or a
// hexadecimal prefix and one to eight digits taken as a 32-bit pattern.
Outcome ReferenceInteger(const std::string& text, int32_t& value)
{
    if (text.size() > kReferenceLength)
        return Outcome::BeyondReference;
    static const std::regex grammar(R"( *([+-]?)(?:([0-9]+)|(?:\$|x|X|0x|0X)([0-9a-fA-F]{1,8})))");
    std::smatch parts;
    if (!std::regex_match(text, parts, grammar))
        return Outcome::Invalid;
    const bool negative = parts[1].str() == "-";
    if (parts[2].matched) {
        const std::string digits = WithoutLeadingZeros(parts[2].str());
        if (digits.size() > 10)
            return Outcome::Invalid;
        const long long magnitude = digits.empty() ? 0 : std::stoll(digits);
        if (magnitude > (negative ? 2147483648LL : 2147483647LL))
            return Outcome::Invalid;
        value = int32_t(negative ? -magnitude : magnitude);
        return Outcome::Valid;
    }
    const auto pattern = uint32_t(std::stoul(parts[3].str(), nullptr, 16));
    value = int32_t(negative ? 0u - pattern : pattern);
    return Outcome::Valid;
}

// Runs a conversion; its failure must carry exactly the message of its kind.
template <typename Result>
std::optional<Result> Converted(const std::function<Result()>& convert, const std::string& message)
{
    try {
        return convert();
    } catch (const ConvertError& failure) {
        RequireMessage(failure, message);
        return std::nullopt;
    }
}

std::string FloatMessage(const std::string& text) { return "'" + text + "' is not a valid floating point value"; }
std::string IntegerMessage(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

bool Offered(const std::vector<std::string>& choices, const std::string& text)
{
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

void CheckTenthsTexts(const std::string& text)
{
    const std::string message = FloatMessage(text);
    const auto gain = Converted<uint8_t>([&] { return GainTextToByte(text); }, message);
    const auto stick = Converted<uint8_t>([&] { return StickTextToByte(text); }, message);
    const auto gainFits = Converted<bool>(
        [&] { return ReadSettingText(kSettings[SettingIndexOf(SettingKind::Gain)], text).fits; }, message);
    const auto stickFits = Converted<bool>(
        [&] { return ReadSettingText(kSettings[SettingIndexOf(SettingKind::StickPriority)], text).fits; }, message);
    Require(gain.has_value() == stick.has_value() && gain.has_value() == gainFits.has_value() &&
                gain.has_value() == stickFits.has_value(),
            "one grammar for gains and sticks", text);

    Tenths tenths;
    const Outcome reference = ReferenceTenths(text, tenths);
    if (reference != Outcome::BeyondReference) {
        Require(gain.has_value() == (reference == Outcome::Valid), "the reference grammar", text);
        if (gain) {
            Require(*gain == TruncatedByte(tenths, 10), "gain byte: exact truncation", text);
            Require(*stick == TruncatedByte(tenths, 0), "stick byte: exact truncation", text);
            Require(*gainFits == Within(tenths, -10, 245), "gain fits from -1 to 24.5", text);
            Require(*stickFits == Within(tenths, 0, 255), "stick fits from 0 to 25.5", text);
        }
    }
    if (!gain)
        return;
    // Each byte's text is the text of that same byte.
    Require(GainTextToByte(GainByteToText(*gain)) == *gain, "gain byte -> text -> byte", text);
    Require(StickTextToByte(StickByteToText(*stick)) == *stick, "stick byte -> text -> byte", text);
    if (Offered(GainChoices(), text))
        Require(GainByteToText(*gain) == text, "an offered gain comes back unchanged", text);
    if (Offered(StickChoices(), text))
        Require(StickByteToText(*stick) == text, "an offered stick priority comes back unchanged", text);
}

std::optional<int32_t> CheckInteger(const std::string& text)
{
    const auto value = Converted<int32_t>([&] { return ParseInteger(text); }, IntegerMessage(text));
    int32_t expected = 0;
    const Outcome reference = ReferenceInteger(text, expected);
    if (reference != Outcome::BeyondReference) {
        Require(value.has_value() == (reference == Outcome::Valid), "the reference integer grammar", text);
        Require(!value || *value == expected, "the reference integer value", text);
    }
    return value;
}

// Board position and channel-5 switch share a byte; the first text that is no integer is named.
void CheckModeTexts(const std::string& position, const std::string& channel5)
{
    const std::optional<int32_t> p = CheckInteger(position);
    const std::optional<int32_t> s = CheckInteger(channel5);
    const auto byte = Converted<uint8_t>([&] { return ModeTextsToByte(position, channel5); },
                                         IntegerMessage(p ? channel5 : position));
    Require(byte.has_value() == (p && s), "both texts are integers", position + "|" + channel5);
    if (!byte)
        return;
    Require(*byte == uint8_t((uint32_t(*p) + 16u * uint32_t(*s)) & 0xFF), "position + 16 × switch");
    if (Offered(SwitchChoices(), position) && Offered(SwitchChoices(), channel5)) {
        Require(PositionByteToText(*byte) == position, "an offered position comes back unchanged");
        Require(SwitchByteToText(*byte) == channel5, "an offered switch comes back unchanged");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckTenthsTexts(text);
    // The same bytes as two texts, position and switch, split at the first line end.
    const std::size_t split = text.find('\n');
    if (split == std::string::npos)
        CheckModeTexts(text, text);
    else
        CheckModeTexts(text.substr(0, split), text.substr(split + 1));
    return 0;
}
