// SPDX-License-Identifier: GPL-3.0-or-later
// The parameter-file load path from a file's raw bytes, as the window loads a file, and the round
// trip "what BuildParamFileLines writes, ReadParamFileLines reads back equal".
#include "FuzzCheck.h"
#include "paramfile/DES.h"
#include "paramfile/ParamFile.h"
#include "settings/GyroSettings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

namespace {

std::string Describe(const ParamFileValues& values)
{
    std::string text;
    for (const std::string& value : values.texts)
        text += "[" + value + "] ";
    return text + "position " + std::to_string(values.positionIndex) + ", switch " +
           std::to_string(values.switchIndex);
}

// What the window's two-choice boxes can hold: a choice, or none (-1).
bool IsChoiceIndex(int32_t index) { return index >= -1 && index <= 1; }

void RequireChoiceIndexes(const ParamFileValues& loaded)
{
    Require(IsChoiceIndex(loaded.positionIndex) && IsChoiceIndex(loaded.switchIndex),
            "indexes read back name a choice or none", Describe(loaded));
}

// Line 7 holds position + 16 × switch as one integer, so an unselected position (-1) borrows from
// the switch: beside it, a selected switch reads back one lower. The window's own files (both boxes
// on a choice) always come back whole.
bool SwitchBorrowedFrom(const ParamFileValues& values)
{
    return values.positionIndex < 0 && values.switchIndex >= 0;
}

// Saves the values as the window does and loads them back from the file's bytes.
void RequireRoundTrip(const ParamFileValues& values)
{
    bool textEndsInZero = false;
    for (const std::string& text : values.texts)
        textEndsInZero = textEndsInZero || (!text.empty() && text.back() == '\0');

    std::vector<std::string> lines;
    try {
        lines = BuildParamFileLines(values);
    } catch (const DesError& refusal) {
        Require(textEndsInZero, "only a text ending in a zero byte is refused", Describe(values));
        RequireMessage(refusal, "Error: the last char is NULL char.");
        return;
    }
    Require(!textEndsInZero, "a text ending in a zero byte is refused", Describe(values));
    Require(lines.size() == std::size_t(kParamFileLineCount), "fifteen lines");

    const ParamFileValues loaded = ReadParamFileLines(SplitParamFileText(JoinParamFileLines(lines)));
    Require(loaded.texts == values.texts, "texts read back equal", Describe(values));
    RequireChoiceIndexes(loaded);
    if (!IsChoiceIndex(values.positionIndex) || !IsChoiceIndex(values.switchIndex))
        return;
    Require(loaded.positionIndex == values.positionIndex, "position read back equal", Describe(values));
    const int32_t switchIndex = SwitchBorrowedFrom(values) ? values.switchIndex - 1 : values.switchIndex;
    Require(loaded.switchIndex == switchIndex, "switch read back", Describe(values) + "\nread: " + Describe(loaded));
}

// The window refuses a file above the size limit before reading it whole; what it reads goes
// through these two functions, and every failure they raise is shown with its own message.
void LoadAsTheWindowDoes(const uint8_t* data, std::size_t size)
{
    if (size > kParamFileSizeLimit)
        return;
    const std::vector<std::string> lines = SplitParamFileText(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::string& line : lines)
        Require(line.find_first_of("\r\n") == std::string::npos, "no line holds a line end");

    ParamFileValues loaded;
    try {
        loaded = ReadParamFileLines(lines);
    } catch (const ParamFileRejected& refusal) {
        RequireMessage(refusal, "Data Error!");
        return;
    } catch (const DesError& failure) {
        RequireMessage(failure, "Error: not a Hex String");
        return;
    } catch (const ConvertError& failure) {
        // Line 7 decrypted, and it is no integer.
        const std::string choices = lines.size() > 7 ? DesDecryptTextHex(lines[7], ParamFileKey(7)) : std::string();
        RequireMessage(failure, "'" + choices + "' is not a valid integer value");
        return;
    }
    RequireChoiceIndexes(loaded);
    // An accepted file saved again loads back the same.
    RequireRoundTrip(loaded);
}

ParamFileValues ValuesFrom(FuzzedDataProvider& input)
{
    ParamFileValues values;
    // The window's boxes give -1 to 1; a file may carry any index that half a byte of line 7 holds,
    // and one beyond.
    values.positionIndex = input.ConsumeIntegralInRange<int32_t>(-2, 16);
    values.switchIndex = input.ConsumeIntegralInRange<int32_t>(-2, 16);
    for (std::string& text : values.texts)
        text = input.ConsumeRandomLengthString(64);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    LoadAsTheWindowDoes(data, size);
    FuzzedDataProvider input(data, size);
    RequireRoundTrip(ValuesFrom(input));
    return 0;
}
