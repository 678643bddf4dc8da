// SPDX-License-Identifier: GPL-3.0-or-later
#include "paramfile/ParamFile.h"

#include "paramfile/DES.h"
#include "settings/GyroSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

ParamFileValues Values(const std::array<std::string, 6>& texts, int32_t positionIndex, int32_t switchIndex)
{
    ParamFileValues values;
    values.texts = texts;
    values.positionIndex = positionIndex;
    values.switchIndex = switchIndex;
    return values;
}

const ParamFileValues kStartupValues = Values({"0", "0", "0", "0", "0", "0"}, 0, 0);

std::string LoadOutcome(const std::vector<std::string>& lines)
{
    try {
        ReadParamFileLines(lines);
        return "loaded";
    } catch (const ParamFileRejected& error) {
        return "rejected: "s + error.what();
    } catch (const DesError& error) {
        return "DesError: "s + error.what();
    } catch (const ConvertError& error) {
        return "ConvertError: "s + error.what();
    }
}

const std::string kRejected = "rejected: Data Error!";
const std::string kNotHex = "DesError: Error: not a Hex String";

TEST(ParamFileTest, StartupValuesGiveFifteenLinesOfSixteenHexDigits)
{
    const std::vector<std::string> lines = BuildParamFileLines(kStartupValues);
    ASSERT_EQ(lines.size(), 15u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.size(), 16u) << line;
        EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    }
}

TEST(ParamFileTest, SavedValuesLoadBack)
{
    struct Row {
        const char* name;
        ParamFileValues values;
        std::string choicesLine;  // plaintext of line 7
        int32_t loadedPosition;
        int32_t loadedSwitch;
    };
    const auto indexes = [](int32_t position, int32_t switchIndex) {
        return Values(kStartupValues.texts, position, switchIndex);
    };
    const Row rows[] = {
        {"startup", kStartupValues, "0", 0, 0},
        {"both second choices", Values({"-1", "0.5", "1", "0", "0.1", "1"}, 1, 1), "17", 1, 1},
        {"position only", Values({"-0.3", "0", "0.2", "1", "0.9", "0.4"}, 1, 0), "1", 1, 0},
        {"switch only", indexes(0, 1), "16", 0, 1},
        {"empty texts", Values({"", "", "", "", "", ""}, 0, 1), "16", 0, 1},
        {"non-ASCII texts", Values({"\xC3\xA9", "0,5", "\xFF\x80", "a\0b"s, "\xE2\x82\xAC", "1"}, 0, 0), "0", 0, 0},
        {"texts of two blocks", Values({"0.123456789", "1234567890123456", "9 bytes!!", "0", "0", "0"}, 0, 0),
         "0", 0, 0},
        {"no position", indexes(-1, 0), "-1", -1, -1},
        {"no position, switch on", indexes(-1, 1), "15", -1, 0},
        {"no switch", indexes(0, -1), "-16", 0, -1},
        {"no switch, position on", indexes(1, -1), "-15", 1, -1},
        {"no choice at all", indexes(-1, -1), "-17", -1, -1},
        // Indexes past the two choices name none of them.
        {"position past the choices", indexes(2, 1), "18", -1, 1},
        {"switch past the choices", indexes(1, 2), "33", 1, -1},
        {"both as far as the line reaches", indexes(15, 15), "255", -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ParamFileValues& saved = row.values;

        const std::vector<std::string> lines = BuildParamFileLines(saved);
        ASSERT_EQ(lines.size(), 15u);
        EXPECT_EQ(DesDecryptTextHex(lines[0], ParamFileKey(0)), ParamFileCheckText());
        for (int i = 0; i < 6; ++i) {
            const std::string& text = saved.texts[i];
            EXPECT_EQ(DesDecryptTextHex(lines[1 + i], ParamFileKey(1 + i)), text);
            EXPECT_EQ(DesDecryptTextHex(lines[8 + i], ParamFileKey(8 + i)), text);
            EXPECT_EQ(lines[1 + i].size(), (text.size() + 7) / 8 * 16);
        }
        EXPECT_EQ(DesDecryptTextHex(lines[7], ParamFileKey(7)), row.choicesLine);
        EXPECT_EQ(DesDecryptTextHex(lines[14], ParamFileKey(14)), std::to_string(saved.positionIndex));

        const ParamFileValues loaded = ReadParamFileLines(SplitParamFileText(JoinParamFileLines(lines)));
        EXPECT_EQ(loaded.texts, saved.texts);
        EXPECT_EQ(loaded.positionIndex, row.loadedPosition);
        EXPECT_EQ(loaded.switchIndex, row.loadedSwitch);
    }
}

TEST(ParamFileTest, ForeignAndDamagedFilesAreRefused)
{
    const std::vector<std::string> good = BuildParamFileLines(kStartupValues);
    const auto with = [&good](std::size_t line, const std::string& content) {
        std::vector<std::string> lines = good;
        lines[line] = content;
        return lines;
    };
    const auto firstLines = [&good](std::size_t count) {
        return std::vector<std::string>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(count));
    };

    struct Row {
        const char* name;
        std::vector<std::string> lines;
        std::string outcome;
    };
    const Row rows[] = {
        {"check line under another key", with(0, DesEncryptTextHex(ParamFileCheckText(), "otherkey")), kRejected},
        {"another check text", with(0, DesEncryptTextHex("zzzzzz", ParamFileKey(0))), kRejected},
        {"check text with more after it", with(0, DesEncryptTextHex(ParamFileCheckText() + "x", ParamFileKey(0))),
         kRejected},
        {"empty file", {}, kRejected},
        {"empty first line", with(0, ""), kRejected},
        {"non-hex first line", with(0, "Kelt parameter file"), kNotHex},
        {"non-hex digit late in the first line", with(0, good[0] + "0g"), kNotHex},
        {"four lines", firstLines(4), "ConvertError: '' is not a valid integer value"},
        {"bad hex in a text line", with(3, good[3].substr(0, 15) + "G"), kNotHex},
        {"bad hex in the last text line", with(6, "-" + good[6]), kNotHex},
        {"bad hex in the choices line", with(7, good[7] + "zz"), kNotHex},
        {"choices line not a number", with(7, DesEncryptTextHex("one", ParamFileKey(7))),
         "ConvertError: 'one' is not a valid integer value"},
        {"damaged lines 8 to 14 are not read", {good[0], good[1], good[2], good[3], good[4], good[5], good[6],
                                                good[7], "zz", "zz", "zz", "zz", "zz", "zz", "zz"},
         "loaded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LoadOutcome(row.lines), row.outcome);
    }
}

TEST(ParamFileTest, LinesEndAtCrLfLoneCrOrLoneLf)
{
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\r\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\nb\r\n", {"a", "", "b"}},
        {"\xC3\xA9\0x\r\n"s, {"\xC3\xA9\0x"s}},
    };
    for (const auto& [content, lines] : rows) {
        SCOPED_TRACE(testing::PrintToString(content));
        EXPECT_EQ(SplitParamFileText(content), lines);
    }
}

TEST(ParamFileTest, JoinEndsEveryLineWithCrLf)
{
    EXPECT_EQ(JoinParamFileLines({}), "");
    EXPECT_EQ(JoinParamFileLines({""}), "\r\n");
    EXPECT_EQ(JoinParamFileLines({"A1", "", "B2"}), "A1\r\n\r\nB2\r\n");
}

TEST(ParamFileTest, KeysAndCheckTextFitTheFileFormat)
{
    const std::size_t lengths[] = {8, 10, 11, 12, 12, 13, 12, 13, 12, 9, 8, 10, 12, 8, 11};
    for (int line = 0; line < kParamFileLineCount; ++line) {
        SCOPED_TRACE(line);
        const std::string& key = ParamFileKey(line);
        EXPECT_EQ(key.size(), lengths[line]);
        for (std::size_t i = 0; i < key.size(); ++i) {
            const auto byte = static_cast<unsigned char>(key[i]);
            if (line == 9 && (i == 2 || i == 3))
                continue;
            EXPECT_TRUE(byte >= 0x20 && byte <= 0x7E) << "byte " << i;
        }
        // DES ignores the least significant bit of each key byte, so the lines must differ elsewhere.
        for (int other = 0; other < line; ++other) {
            bool differ = false;
            for (std::size_t i = 0; i < 8; ++i)
                differ = differ || ((key[i] ^ ParamFileKey(other)[i]) & 0xFE) != 0;
            EXPECT_TRUE(differ) << "same DES key as line " << other;
        }
    }

    // Line 9's third and fourth bytes are one two-byte UTF-8 character.
    const auto lead = static_cast<unsigned char>(ParamFileKey(9)[2]);
    const auto trail = static_cast<unsigned char>(ParamFileKey(9)[3]);
    EXPECT_TRUE(lead >= 0xC2 && lead <= 0xDF);
    EXPECT_TRUE(trail >= 0x80 && trail <= 0xBF);

    const std::string& check = ParamFileCheckText();
    EXPECT_EQ(check.size(), 6u);
    EXPECT_EQ(check.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

// Large or random contents must end in a refusal or an error, not hang or crash.
TEST(ParamFileTest, HostileContentIsRefused)
{
    const std::vector<std::string> good = BuildParamFileLines(kStartupValues);
    const std::string megabytesOfHex(4 << 20, 'A');

    std::mt19937 random(20240601);
    std::string noise(1 << 20, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    std::string manyLineEnds;
    for (int i = 0; i < (1 << 20); ++i)
        manyLineEnds += "\r\n";

    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> outcomes;
    };
    const Row rows[] = {
        {"multi-megabyte hex first line", megabytesOfHex + "\r\n" + JoinParamFileLines(good), {kRejected}},
        {"multi-megabyte first line, bad last digit", megabytesOfHex + "Z0", {kNotHex}},
        {"multi-megabyte text line", good[0] + "\r\n" + megabytesOfHex,
         {"ConvertError: '' is not a valid integer value"}},
        {"binary noise", noise, {kRejected, kNotHex}},
        {"only line ends", manyLineEnds, {kRejected}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string outcome = LoadOutcome(SplitParamFileText(row.content));
        EXPECT_NE(std::find(row.outcomes.begin(), row.outcomes.end(), outcome), row.outcomes.end()) << outcome;
    }
}

}  // namespace
