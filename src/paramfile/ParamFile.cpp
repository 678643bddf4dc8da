// SPDX-License-Identifier: GPL-3.0-or-later
#include "paramfile/ParamFile.h"

#include "paramfile/DES.h"
#include "settings/GyroSettings.h"

#include <cstddef>

namespace {

// The check text and the line keys are what makes a file readable by this tool: constants of the
// file format, not secrets that guard anything, so they stay built in. A changed value makes every
// file saved before unreadable.
struct FileFormat {
    std::string checkText;
    std::array<std::string, kParamFileLineCount> lineKeys;
};

const FileFormat kFormat = {
    "gyrset",
    {
        "Kx7#Lm2Q",
        "pR4!wZ9tBv",
        "Hd8@nC3yFq1",
        "tE6$uJ0kWs5M",
        "Gb2%rV7xNe4L",
        "zA9^hT1mYc8Pd",
        "Qw3&jK6oUf0S",
        "mN5*eX2gRa7Vb",
        "Ys1(iD4lOp9H",
        "cF" "\xC3\xA9" "vB6)k",
        "Lu0-qG3z",
        "Ij7+aW5nTr",
        "Ox8=dZ1fKh6E",
        "Sv4[yM9c",
        "Ra2]bP8wJg3",
    },
};

// Lines 1 to 6 and again 8 to 13 carry the six texts.
constexpr int kFirstTextLine = 1;
constexpr int kSecondTextLine = 8;
constexpr int kChoicesLine = 7;
constexpr int kPositionLine = 14;

// A selected-choice index read back from a file, or -1 when it names none of the two choices.
int32_t ChoiceIndex(uint32_t index)
{
    return index < SwitchChoices().size() ? static_cast<int32_t>(index) : -1;
}

}  // namespace

const std::string& ParamFileKey(int line)
{
    return kFormat.lineKeys.at(static_cast<std::size_t>(line));
}

const std::string& ParamFileCheckText()
{
    return kFormat.checkText;
}

std::vector<std::string> BuildParamFileLines(const ParamFileValues& values)
{
    // Wraps like the signed 32-bit sum it stands for, without overflowing.
    const auto choices = static_cast<int32_t>(static_cast<uint32_t>(values.positionIndex) +
                                              16u * static_cast<uint32_t>(values.switchIndex));

    std::array<std::string, kParamFileLineCount> plaintexts;
    plaintexts[0] = kFormat.checkText;
    for (std::size_t i = 0; i < values.texts.size(); ++i) {
        plaintexts[kFirstTextLine + i] = values.texts[i];
        plaintexts[kSecondTextLine + i] = values.texts[i];
    }
    plaintexts[kChoicesLine] = std::to_string(choices);
    plaintexts[kPositionLine] = std::to_string(values.positionIndex);

    std::vector<std::string> lines;
    lines.reserve(kParamFileLineCount);
    for (int line = 0; line < kParamFileLineCount; ++line)
        lines.push_back(DesEncryptTextHex(plaintexts[line], ParamFileKey(line)));
    return lines;
}

ParamFileValues ReadParamFileLines(const std::vector<std::string>& lines)
{
    const auto decryptLine = [&lines](int line) {
        const auto index = static_cast<std::size_t>(line);
        return index < lines.size() ? DesDecryptTextHex(lines[index], ParamFileKey(line)) : std::string();
    };

    if (decryptLine(0) != kFormat.checkText)
        throw ParamFileRejected();

    ParamFileValues values;
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        values.texts[i] = decryptLine(kFirstTextLine + static_cast<int>(i));
    const auto choices = static_cast<uint32_t>(ParseInteger(decryptLine(kChoicesLine)));
    values.positionIndex = ChoiceIndex(choices & 15u);
    values.switchIndex = ChoiceIndex(choices >> 4);
    return values;
}

std::vector<std::string> SplitParamFileText(const std::string& content)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.emplace_back(content, start);
            break;
        }
        lines.emplace_back(content, start, end - start);
        start = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> ParamFileContentLines(const std::string& content)
{
    if (content.size() > kParamFileSizeLimit)
        throw ParamFileRejected();
    return SplitParamFileText(content);
}

std::string JoinParamFileLines(const std::vector<std::string>& lines)
{
    std::string content;
    for (const std::string& line : lines)
        content.append(line).append("\r\n");
    return content;
}
