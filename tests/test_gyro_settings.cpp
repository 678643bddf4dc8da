// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/GyroSettings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>
#include <vector>

namespace {

// "-3.05"-style text of hundredths / 100 with exactly the given number of fraction digits,
// built with integer arithmetic only.
std::string HundredthsText(int hundredths, int fractionDigits, char separator)
{
    // The sign is written apart from the digits because -5 / 100 is 0 and would lose it: -5 with
    // two fraction digits has to become "-0.05".
    const int magnitude = hundredths < 0 ? -hundredths : hundredths;
    std::string text = hundredths < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    if (fractionDigits > 0) {
        char fraction[3];
        std::snprintf(fraction, sizeof fraction, "%02d", magnitude % 100);
        text += separator;
        // Takes the leading digits only, so one digit of 35 would give ".3". Callers ask for fewer
        // digits only where the dropped ones are zero, and never for more than the two the buffer
        // holds.
        text.append(fraction, static_cast<std::size_t>(fractionDigits));
    }
    return text;
}

// The mask keeps the low 8 bits of negative values too: -10 becomes 246, and 266 becomes 10.
uint8_t LowByte(int value) { return static_cast<uint8_t>(value & 0xFF); }

// Turns the outcome of a conversion into text that can be compared. A text that is wrongly
// accepted yields "no error", which then shows up in the failed comparison; an exception of
// another type passes through and fails the test.
std::string ConvertMessage(uint8_t (*convert)(const std::string&), const std::string& text)
{
    try {
        convert(text);
    } catch (const ConvertError& error) {
        return error.what();
    }
    return "no error";
}

// The same for ParseInteger, which returns a 32-bit integer and so does not fit the function
// pointer that ConvertMessage takes.
std::string IntegerMessage(const std::string& text)
{
    try {
        ParseInteger(text);
    } catch (const ConvertError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

// The byte of each offered choice is its index, and that byte prints as the choice again: the
// modify check compares texts and relies on it.
TEST(GyroChoices, EveryChoiceEncodesToItsIndexAndDecodesBack)
{
    // One row for each tenths encoding, with its functions as pointers, so that the same loop
    // checks both. A gain is stored as ten times its value plus 10, a stick priority as ten times
    // its value.
    struct Kind {
        const char* name;
        const std::vector<std::string>& choices;
        std::size_t count;
        const char* first;
        uint8_t (*toByte)(const std::string&);
        std::string (*toText)(uint8_t);
    };
    const Kind kinds[] = {
        {"gain", GainChoices(), 21, "-1", GainTextToByte, GainByteToText},
        {"stick", StickChoices(), 11, "0", StickTextToByte, StickByteToText},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Fatal on purpose: front() and back() below need a list that is not empty.
        ASSERT_EQ(kind.choices.size(), kind.count);
        EXPECT_EQ(kind.choices.front(), kind.first);
        EXPECT_EQ(kind.choices.back(), "1");
        // For a gain, index 0 is "-1", index 10 is "0" and index 20 is "1"; for a stick priority,
        // index 10 is already "1".
        for (std::size_t i = 0; i < kind.choices.size(); ++i) {
            EXPECT_EQ(kind.toByte(kind.choices[i]), i) << kind.choices[i];
            EXPECT_EQ(kind.toText(static_cast<uint8_t>(i)), kind.choices[i]);
        }
    }
}

TEST(GyroChoices, SwitchChoicesAreZeroAndOne)
{
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(SwitchChoices(), (std::vector<std::string>{"0", "1"}));
}

// Every text with up to two decimals from -30 to 30, typed with "." or ",", with or without
// trailing zeros: the byte is the truncation toward zero computed here in integers.
TEST(TenthsTextToByte, EveryTypedDecimalTruncatesExactly)
{
    // Counting in whole hundredths keeps binary rounding out of the expected values. The range
    // goes well past one byte on both sides, so wrapping is covered too: 30 as a gain is 310,
    // stored as 54.
    for (int hundredths = -3000; hundredths <= 3000; ++hundredths) {
        // x * 10 + 10 = (hundredths + 100) / 10; integer division truncates toward zero.
        const uint8_t gain = LowByte((hundredths + 100) / 10);
        // No offset here, and that changes the truncation: for -0.35 the stick value -3.5 becomes
        // -3, stored as 253, while the gain adds 10 first and 6.5 becomes 6. Truncating a gain
        // before adding 10 would give 7.
        const uint8_t stick = LowByte(hundredths / 10);
        for (int fractionDigits = 0; fractionDigits <= 2; ++fractionDigits) {
            // A value is written with fewer digits only if that loses nothing: 50 is tried as
            // "0.50" and "0.5", but not as "0".
            if (fractionDigits == 0 && hundredths % 100 != 0)
                continue;
            if (fractionDigits == 1 && hundredths % 10 != 0)
                continue;
            for (char separator : {'.', ','}) {
                const std::string text = HundredthsText(hundredths, fractionDigits, separator);
                ASSERT_EQ(GainTextToByte(text), gain) << text;
                ASSERT_EQ(StickTextToByte(text), stick) << text;
            }
        }
    }
}

TEST(TenthsTextToByte, ListedValues)
{
    // Expected bytes written out by hand, as a check that does not share the formula above. They
    // include wrapped results: "25.6" as a gain is 256 + 10 = 266, stored as 10, and "-1.1" is -11
    // + 10 = -1, stored as 255.
    struct Case {
        const char* text;
        int gain;
        int stick;
    };
    const Case cases[] = {
        {"0,5", 15, 5},    {"0.35", 13, 3},  {"-0.35", 6, 253}, {"2", 30, 20},
        {"-2", 246, 236},  {"1.5", 25, 15},  {"-1", 0, 246},    {"-0.9", 1, 247},
        {"0", 10, 0},      {"0.3", 13, 3},   {"1", 20, 10},     {"0.7", 17, 7},
        {"0.50", 15, 5},   {"-0", 10, 0},    {"-1.05", 0, 246}, {"-0.95", 0, 247},
        {"-1.1", 255, 245}, {"24.5", 255, 245}, {"25.6", 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GainTextToByte(c.text), c.gain) << c.text;
        EXPECT_EQ(StickTextToByte(c.text), c.stick) << c.text;
    }
    // The byte does not remember how the text was typed, so a trailing zero is gone after a round
    // trip.
    EXPECT_EQ(GainByteToText(GainTextToByte("0.50")), "0.5");
}

TEST(TenthsTextToByte, AcceptsEveryFormTheGrammarAllows)
{
    // A lone separator counts as zero, with or without a sign or exponent, hence 10 for ".", "-."
    // and ".e5". Spaces are allowed at both ends. "-0.0001" gives 9 because 9.999 is truncated,
    // not rounded.
    struct Case {
        const char* text;
        int gain;
    };
    const Case cases[] = {
        {".", 10},         {"-.", 10},         {" +1.5e0 ", 25},  {"1E1", 110},
        {".5", 15},        {"5.", 60},         {",5", 15},        {"   0.3", 13},
        {"0.3   ", 13},    {"15e-1", 25},      {"0.015E+2", 25},  {".e5", 10},
        {"1e+0", 20},      {"-0.0001", 9},     {"0.0001", 10},    {"000.3000", 13},
        {"12.34e1", 1244 % 256},
        // Exponents of two digits, each digit in its place: 0.5 either way.
        {"0.00000000005e10", 15}, {"500000000000e-12", 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GainTextToByte(c.text), c.gain) << "'" << c.text << "'";
}

// Exponents far beyond any number type: 10^k is 0 modulo 256 for k >= 8, and a tiny value
// only leaves a fraction behind.
TEST(TenthsTextToByte, HugeExponentsAreExactAndFinishAtOnce)
{
    // Ten times this number is a multiple of 256, so only the gain's offset of 10 is left in the
    // byte.
    EXPECT_EQ(GainTextToByte("1e999999999"), 10);
    EXPECT_EQ(StickTextToByte("1e999999999"), 0);
    // This exponent does not fit a 64-bit integer either.
    EXPECT_EQ(GainTextToByte("1e99999999999999999999999"), 10);
    EXPECT_EQ(GainTextToByte("1e-999999999"), 10);
    // Just below 10 truncates to 9, whereas the stick value on the next line, just below 0,
    // truncates to 0.
    EXPECT_EQ(GainTextToByte("-1e-999999999"), 9);
    EXPECT_EQ(StickTextToByte("-1e-999999999"), 0);
    EXPECT_EQ(GainTextToByte("-1e999999999"), 10);
    // 25.6 * 10^7 * 10 = 2560000000, whose low 8 bits are 0; one power less is not a multiple.
    EXPECT_EQ(StickTextToByte("25.6e7"), 0);
    // 30000000 is an odd multiple of 128, so its low byte is 128 and not 0.
    EXPECT_EQ(StickTextToByte("3e6"), LowByte(30000000));
    EXPECT_EQ(StickTextToByte("0.3e-1"), 0);
    EXPECT_EQ(StickTextToByte("5e-1"), 5);
}

TEST(TenthsTextToByte, RefusesWithTheTextAsTyped)
{
    // Only spaces may surround a number, so a tab is refused at either end. An exponent needs
    // digits of its own and something before it: "e5" is refused although ".e5" is accepted.
    const char* const refused[] = {
        "", " ", "abc", "1.2.3", "0,5,1", "1e", "1e+", "--1", "+-1", "1 2", "e5", "+", "-",
        "\t1", "1\t", "1,2.3", "0x10", "1f", "1 e5", "1e 5", "inf", "nan", "1e1.5",
    };
    for (const char* text : refused) {
        // The message quotes the whole text unchanged, including its spaces and tabs.
        const std::string expected = std::string("'") + text + "' is not a valid floating point value";
        EXPECT_EQ(ConvertMessage(GainTextToByte, text), expected);
        EXPECT_EQ(ConvertMessage(StickTextToByte, text), expected);
    }
    // A text is a byte string: an embedded NUL does not end it early.
    EXPECT_THROW(GainTextToByte(std::string("1\0", 2)), ConvertError);
}

TEST(TenthsByteToText, PrintsShortestDecimal)
{
    // A gain prints as byte / 10 - 1 and a stick priority as byte / 10, without a fraction when it
    // is zero: 13 gives "0.3" and "1.3", 20 gives "1" and "2".
    struct Case {
        int byte;
        const char* gain;
        const char* stick;
    };
    const Case cases[] = {
        {0, "-1", "0"},      {3, "-0.7", "0.3"}, {7, "-0.3", "0.7"}, {10, "0", "1"},
        {13, "0.3", "1.3"},  {20, "1", "2"},     {25, "1.5", "2.5"}, {100, "9", "10"},
        {105, "9.5", "10.5"}, {255, "24.5", "25.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GainByteToText(static_cast<uint8_t>(c.byte)), c.gain) << c.byte;
        EXPECT_EQ(StickByteToText(static_cast<uint8_t>(c.byte)), c.stick) << c.byte;
    }
}

// Each byte printed as a text and read back is the same byte.
TEST(TenthsByteToText, EveryByteRoundTrips)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Since parsing truncates, a result even slightly below the whole number would come back one
    // too low.
    for (int byte = 0; byte <= 255; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        EXPECT_EQ(StickTextToByte(StickByteToText(b)), b);
        EXPECT_EQ(GainTextToByte(GainByteToText(b)), b);
    }
}

TEST(ParseInteger, AcceptedTexts)
{
    // Hexadecimal digits after "$", "x" or "0x" give a 32-bit pattern, so "$FFFFFFFF" is -1, and a
    // sign comes before the prefix. The lowest value is written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"  +7", 7},
        {"-15", -15},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"$FFFFFFFF", -1},
        {"$ff", 255},
        {"0x10", 16},
        {"0X1f", 31},
        {"x10", 16},
        {"X7FFFFFFF", 2147483647},
        {"-$10", -16},
        {"  -0x1", -1},
        {"$80000000", -2147483647 - 1},
        {"$00000001", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.value) << "'" << c.text << "'";
}

TEST(ParseInteger, RefusesWithTheTextAsTyped)
{
    // Decimals just outside the 32-bit range are refused instead of wrapped. Hexadecimal is
    // limited by its digit count, not its value: "$000000001" has nine digits and is refused,
    // though it means 1. Unlike the decimal texts, an integer may not have a space after it.
    const char* const refused[] = {
        "", " ", "-", "+", "2147483648", "-2147483649", "99999999999999999999", "$123456789",
        "$000000001", "1 ", "0x", "$", "x", "1.0", "1e2", "$G", "0xFFFFFFFFF", "- 1", "+-1",
        "1a", "\t1", "0,0", "0b1",
    };
    for (const char* text : refused)
        EXPECT_EQ(IntegerMessage(text), std::string("'") + text + "' is not a valid integer value");
}

TEST(ModeByte, PositionInLowHalfSwitchInHighHalf)
{
    // The byte is the low 8 bits of position + 16 * switch, added and not merged bit by bit:
    // "$FFFFFFFF" with "1" is -1 + 16 = 0x0F, where a bitwise OR would give 0xFF. Values outside 0
    // to 15 spill over, so position 17 also sets the switch half.
    struct Case {
        const char* position;
        const char* channel5;
        int byte;
    };
    const Case cases[] = {
        {"0", "0", 0x00}, {"1", "0", 0x01}, {"0", "1", 0x10}, {"1", "1", 0x11},
        {"0", "16", 0x00}, {"17", "0", 0x11}, {"15", "15", 0xFF}, {"-1", "0", 0xFF},
        {"0", "-1", 0xF0}, {"$FFFFFFFF", "1", 0x0F}, {"2147483647", "2147483647", 0xEF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModeTextsToByte(c.position, c.channel5), c.byte) << c.position << " " << c.channel5;

    // Decoding splits the byte into its halves, so each text comes back as 0 to 15.
    EXPECT_EQ(PositionByteToText(0x10), "0");
    EXPECT_EQ(SwitchByteToText(0x10), "1");
    EXPECT_EQ(PositionByteToText(0x11), "1");
    EXPECT_EQ(SwitchByteToText(0x11), "1");
    EXPECT_EQ(PositionByteToText(0xFF), "15");
    EXPECT_EQ(SwitchByteToText(0xFF), "15");
}

TEST(ModeByte, PositionIsConvertedBeforeSwitch)
{
    // Both texts are bad, so the message tells which one was converted first.
    try {
        ModeTextsToByte("p", "s");
        FAIL() << "no error";
    } catch (const ConvertError& error) {
        EXPECT_STREQ(error.what(), "'p' is not a valid integer value");
    }
}

TEST(GyroSettingsPayload, EncodesInFrameOrderAndDecodesBack)
{
    // A different value in every field, so that two swapped fields show; fields in declaration
    // order: gains, sticks (elevator, aileron, rudder), position, channel 5.
    const GyroSettings settings{"-0.5", "0.2", "0.9", "0.1", "0.4", "0.8", "1", "2"};
    // The mode byte comes first: position 1 and switch 2 give 1 + 2 * 16 = 0x21. The gains follow
    // as 5, 12 and 19, then the stick priorities as 1, 4 and 8.
    const std::array<uint8_t, 7> expected = {0x21, 5, 12, 19, 1, 4, 8};
    EXPECT_EQ(settings.ToPayload(), expected);
    // Holds because the texts above are already in the form that decoding prints; "0.50" would
    // come back as "0.5" and compare unequal.
    EXPECT_EQ(GyroSettings::FromPayload(expected), settings);
}

TEST(GyroSettingsPayload, FirstBadTextInFrameOrderThrows)
{
    GyroSettings settings;
    settings.channel5 = "on";
    settings.elevatorGain = "high";
    settings.rudderStick = "low";
    struct Step {
        // A pointer to member, so that the loop can mend the field named by each step.
        std::string GyroSettings::*field;
        const char* message;
    };
    // Each step mends the text that threw, uncovering the next bad one in frame order.
    const Step steps[] = {
        {&GyroSettings::channel5, "'on' is not a valid integer value"},
        {&GyroSettings::elevatorGain, "'high' is not a valid floating point value"},
        {&GyroSettings::rudderStick, "'low' is not a valid floating point value"},
    };
    for (const Step& step : steps) {
        try {
            settings.ToPayload();
            FAIL() << "no error, expected " << step.message;
        } catch (const ConvertError& error) {
            EXPECT_STREQ(error.what(), step.message);
        }
        // "0" is valid for every kind of setting, so the next call gets past this field. Without
        // it the same error would be thrown again.
        settings.*step.field = "0";
    }
    EXPECT_NO_THROW(settings.ToPayload());
}

TEST(GyroSettingsPayload, EqualityComparesEveryTextExactly)
{
    std::string GyroSettings::*const fields[] = {
        &GyroSettings::elevatorGain, &GyroSettings::aileronGain,   &GyroSettings::rudderGain,
        &GyroSettings::elevatorStick, &GyroSettings::aileronStick, &GyroSettings::rudderStick,
        &GyroSettings::position,     &GyroSettings::channel5,
    };
    EXPECT_EQ(GyroSettings(), GyroSettings());
    for (auto field : fields) {
        GyroSettings changed;
        // Equality looks at the text and converts nothing: "0.0" is not even a valid integer for
        // the position and the switch, and still only has to differ from the default.
        changed.*field = "0.0";
        EXPECT_NE(changed, GyroSettings());
        EXPECT_FALSE(changed == GyroSettings());
    }
}

namespace {

#ifdef _WIN32
// The Windows C runtime's name of a German locale.
const char* const kCommaLocale = "German_Germany.1252";

// mingw's C++ library has no named locale but "C": a classic one with a comma stands in for it.
struct CommaDecimalPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// The new locale takes ownership of the facet and deletes it with its last copy, so nothing here
// frees it.
std::locale CommaCppLocale() { return std::locale(std::locale::classic(), new CommaDecimalPoint); }
#else
const char* const kCommaLocale = "de_DE.UTF-8";

std::locale CommaCppLocale() { return std::locale(kCommaLocale); }
#endif

}  // namespace

// A comma locale for both the C library and the C++ global locale, restored afterwards.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Calling with a null pointer only asks for the current name. It is copied into a string
        // because a later setlocale call may overwrite the returned buffer.
        savedCLocale_ = std::setlocale(LC_ALL, nullptr);
        // A failed setlocale changes nothing, and the skip leaves SetUp before the C++ locale is
        // touched. TearDown still runs after a skip.
        if (!std::setlocale(LC_ALL, kCommaLocale))
            GTEST_SKIP() << "locale " << kCommaLocale << " is not installed";
        savedGlobal_ = std::locale::global(CommaCppLocale());
        // Set only once savedGlobal_ holds the previous locale, as TearDown relies on it.
        switched_ = true;
        // Confirms that both libraries really use a comma now; otherwise the test would pass
        // without having tried anything.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');
    }
    void TearDown() override
    {
        // The C++ locale is restored first, because setting a named global locale also sets the C
        // locale. The C locale's own saved name therefore has to be applied last.
        if (switched_)
            std::locale::global(savedGlobal_);
        std::setlocale(LC_ALL, savedCLocale_.c_str());
    }

private:
    std::string savedCLocale_;
    std::locale savedGlobal_;
    bool switched_ = false;
};

TEST_F(CommaLocale, ParsingAndPrintingStillUsePoint)
{
    // Point and comma are both accepted as typed, whatever the locale, while printing below uses a
    // point only.
    EXPECT_EQ(GainTextToByte("0.3"), 13);
    EXPECT_EQ(GainTextToByte("0,5"), 15);
    EXPECT_EQ(StickTextToByte("1.5"), 15);
    EXPECT_EQ(GainTextToByte("-0.35"), 6);
    EXPECT_EQ(ConvertMessage(GainTextToByte, "1.2.3"), "'1.2.3' is not a valid floating point value");
    EXPECT_EQ(ParseInteger("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(GainByteToText(3), "-0.7");
    EXPECT_EQ(StickByteToText(255), "25.5");
    EXPECT_EQ(GainChoices()[11], "0.1");
}

TEST(GyroSettingsIndex, IndexesFollowTheDeclarationOrderAndNameEachSetting)
{
    // The letters are not valid settings, but access by index converts nothing, and a different
    // text in each field shows any swap.
    GyroSettings settings{"a", "b", "c", "d", "e", "f", "g", "h"};
    const std::pair<std::string, const char*> expected[GyroSettings::kCount] = {
        {"a", "ELE GAIN"}, {"b", "AIL GAIN"}, {"c", "RUD GAIN"}, {"d", "ELE STICK PRIORITY"},
        {"e", "AIL STICK PRIORITY"}, {"f", "RUD STICK PRIORITY"}, {"g", "PCB POSITION"}, {"h", "CH5 SWITCH"},
    };
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i) {
        EXPECT_EQ(settings[i], expected[i].first) << i;
        EXPECT_STREQ(kSettings[i].name, expected[i].second) << i;
    }
    // The index operator gives access to the field itself, so writing through index 6 changes the
    // position.
    settings[6] = "1";
    EXPECT_EQ(settings.position, "1");
}

// The range the window offers, which the command line holds values to unless forced: judged by
// what reaches the gyro, so a text that truncates to an offered value is within it.
TEST(OfferedRange, FromTheFirstToTheLastChoice)
{
    const std::size_t gain = SettingIndexOf(SettingKind::Gain);
    const std::size_t stick = SettingIndexOf(SettingKind::StickPriority);
    const std::size_t position = SettingIndexOf(SettingKind::Position);
    const std::size_t channel5 = SettingIndexOf(SettingKind::Channel5Switch);
    // "1.09" as a gain is 20.9, truncated to 20, the byte of the last choice "1", so it is within
    // the range; "1.1" gives 21 and is not. For the switch, "15" fits its half of the byte but is
    // not an offered choice.
    const struct {
        std::size_t setting;
        const char* text;
        bool within;
    } cases[] = {
        {gain, "-1", true},    {gain, "1", true},       {gain, "0,5", true},   {gain, "1.09", true},
        {gain, "1.1", false},  {gain, "10", false},     {gain, "24.5", false}, {gain, "-1.05", false},
        {gain, "-2", false},   {stick, "0", true},      {stick, "1", true},    {stick, "1.1", false},
        {stick, "25.5", false}, {stick, "-0.1", false}, {position, "1", true}, {position, "$1", true},
        {position, "2", false}, {position, "-1", false}, {channel5, "0", true}, {channel5, "15", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithinOfferedRange(kSettings[c.setting], c.text), c.within) << kSettings[c.setting].name << " " << c.text;
    // A text that cannot be converted throws instead of counting as out of range, so callers have
    // to handle both outcomes.
    EXPECT_THROW(WithinOfferedRange(kSettings[gain], "x"), ConvertError);
    EXPECT_EQ(OfferedRangeText(kSettings[gain]), "-1 to 1");
    EXPECT_EQ(OfferedRangeText(kSettings[stick]), "0 to 1");
    EXPECT_EQ(OfferedRangeText(kSettings[position]), "0 to 1");
}
