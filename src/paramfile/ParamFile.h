// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter file: 15 lines, each the upper-case hexadecimal DES encryption of one value under
// a key of its own. Line 0 holds a fixed check text by which the tool knows its own files.
#pragma once

#include "settings/SettingDescription.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A file that is not one of this tool's parameter files. what() is "Data Error!".
class ParamFileRejected : public std::runtime_error {
public:
    ParamFileRejected() : std::runtime_error("Data Error!") {}
};

constexpr int kParamFileLineCount = 15;
static_assert(kDecimalSettingCount == 6 && SettingIndexOf(SettingKind::Position) == kDecimalSettingCount,
              "the file keeps six texts, lines 1 to 6 and again 8 to 13: the decimal settings, which come first");
// No parameter file comes near this size (settings of a few characters give about 270 bytes), so
// a longer file is refused before it is read whole.
constexpr std::size_t kParamFileSizeLimit = 64 * 1024;

// What a parameter file carries: the texts of the decimal settings (the gains and stick
// priorities, first in GyroSettings order) and the selected-choice indexes of the board position
// and channel-5 switch boxes (-1 when no choice is selected).
struct ParamFileValues {
    std::array<std::string, kDecimalSettingCount> texts;
    int32_t positionIndex = 0;
    int32_t switchIndex = 0;
};

// The key of a line (0 to 14) and the text line 0 holds: constants of the file format.
const std::string& ParamFileKey(int line);
const std::string& ParamFileCheckText();

// The 15 encrypted lines, without line ends.
std::vector<std::string> BuildParamFileLines(const ParamFileValues& values);

// Reads back the values of the lines of a file. Every line used is decrypted before anything is
// returned, so a refused file yields nothing. A missing line reads as an empty text. Throws
// ParamFileRejected when the check line does not match, DesError for a bad hexadecimal line and
// ConvertError when line 7 is not an integer. Indexes outside the two choices come back as -1.
ParamFileValues ReadParamFileLines(const std::vector<std::string>& lines);

// The file's lines: CR LF, a lone CR or a lone LF ends a line.
std::vector<std::string> SplitParamFileText(const std::string& content);
// The lines of a file read from its start, no further than one byte past kParamFileSizeLimit:
// throws ParamFileRejected for content past the limit, which no parameter file reaches.
std::vector<std::string> ParamFileContentLines(const std::string& content);
// The lines, each ended by CR LF.
std::string JoinParamFileLines(const std::vector<std::string>& lines);
