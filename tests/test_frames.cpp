// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateFrames.h"
#include "protocol/Frames.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::optional<GyroSettings> Parse(const Bytes& chunk)
{
    return ParseStateFrame(chunk.data(), chunk.size());
}

GyroSettings MixedSettings()
{
    GyroSettings settings;
    settings.elevatorGain = "1";
    settings.aileronGain = "-1";
    settings.rudderGain = "0.5";
    settings.elevatorStick = "1";
    settings.aileronStick = "0";
    settings.rudderStick = "0.3";
    settings.position = "1";
    settings.channel5 = "1";
    return settings;
}

}  // namespace

TEST(Frames, ChecksumIsSumOfFirstNineBytesModulo256)
{
    EXPECT_EQ(FrameChecksum(Frame{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x12}), 0xF7);
    EXPECT_EQ(FrameChecksum(Frame{0x01, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x80}), 0x03);
}

TEST(Frames, ReadFrameIsFixed)
{
    const Frame expected = {0xAA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAB};
    EXPECT_EQ(BuildReadFrame(), expected);
}

TEST(Frames, ModifyFrameCarriesTheSettings)
{
    const Frame allZero = {0xAA, 0x02, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xCA};
    EXPECT_EQ(BuildModifyFrame(GyroSettings()), allZero);

    const Frame mixed = {0xAA, 0x02, 0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03, 0xED};
    EXPECT_EQ(BuildModifyFrame(MixedSettings()), mixed);
}

TEST(Frames, ModifyFrameThrowsForTheFirstBadTextInFrameOrder)
{
    GyroSettings settings;
    settings.position = "up";
    settings.elevatorGain = "x";
    try {
        BuildModifyFrame(settings);
        FAIL() << "no error";
    } catch (const ConvertError& error) {
        EXPECT_STREQ(error.what(), "'up' is not a valid integer value");
    }
}

// What the gyro would answer to a modify is read back as the settings that were sent.
TEST(Frames, StateFrameOfAModifyGivesBackTheSettings)
{
    Frame frame = BuildModifyFrame(MixedSettings());
    frame[0] = kStateStart;
    frame[1] = kStateKind;
    frame[9] = FrameChecksum(frame);
    const std::optional<GyroSettings> parsed = ParseStateFrame(frame.data(), frame.size());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, MixedSettings());
}

TEST(Frames, StateFrameInChunks)
{
    Bytes badChecksum = kAllZeroState;
    badChecksum[9] = 0xDD;
    const Bytes nineBytes(kAllZeroState.begin(), kAllZeroState.end() - 1);
    const Bytes oneByte(kAllZeroState.begin(), kAllZeroState.begin() + 1);

    struct Case {
        const char* name;
        Bytes chunk;
        bool found;
    };
    const Case cases[] = {
        {"exact frame", kAllZeroState, true},
        {"bad checksum", badChecksum, false},
        {"nine bytes", nineBytes, false},
        {"empty", {}, false},
        {"single start byte", oneByte, false},
        {"bytes before and after", Concat({{0x00, 0xAA, 0xBB, 0x55, 0xBB}, kAllZeroState, {0x55, 0xBB}}), true},
        {"start without kind before frame", Concat({{0xBB, 0x01}, kAllZeroState}), true},
        {"first BB 03 begins a broken frame", Concat({{0xBB, 0x03}, kAllZeroState}), false},
        {"first BB 03 too near the end", Concat({{0x00, 0x00, 0x00}, nineBytes}), false},
        {"later frame not tried", Concat({badChecksum, kAllZeroState}), false},
        {"only the first of two good frames", Concat({kAllZeroState, kAllZeroState}), true},
        {"no start", {0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDC, 0x00, 0x00}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<GyroSettings> parsed = Parse(c.chunk);
        ASSERT_EQ(parsed.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(*parsed, GyroSettings());
        }
    }
}

TEST(Frames, StateFrameDecodesEveryField)
{
    // Checksum: BB + 03 + 10 + 00 + 0D + FF + 07 + 0A + FF = 0x2EA.
    const Bytes chunk = {0xBB, 0x03, 0x10, 0x00, 0x0D, 0xFF, 0x07, 0x0A, 0xFF, 0xEA};
    const std::optional<GyroSettings> parsed = Parse(chunk);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->position, "0");
    EXPECT_EQ(parsed->channel5, "1");
    EXPECT_EQ(parsed->elevatorGain, "-1");
    EXPECT_EQ(parsed->aileronGain, "0.3");
    EXPECT_EQ(parsed->rudderGain, "24.5");
    EXPECT_EQ(parsed->elevatorStick, "0.7");
    EXPECT_EQ(parsed->aileronStick, "1");
    EXPECT_EQ(parsed->rudderStick, "25.5");
}

TEST(Frames, BeaconMustBeConsecutiveInsideTheChunk)
{
    struct Case {
        Bytes chunk;
        bool found;
    };
    const Case cases[] = {
        {{0xAA, 0xBB, 0x55}, true},
        {{0x00, 0xAA, 0xBB, 0x55, 0x00}, true},
        {{0xAA, 0xAA, 0xBB, 0x55}, true},
        {{0xAA, 0xBB}, false},
        {{0x55}, false},
        {{0xAA, 0xBB, 0x00, 0x55}, false},
        {{0xBB, 0x55, 0xAA}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContainsBeacon(c.chunk.data(), c.chunk.size()), c.found)
            << ::testing::PrintToString(c.chunk);
    }
}

// Values the frame cannot carry are refused where the frame is built; values inside the field
// but outside the offered choices still go as they convert.
TEST(Frames, ModifyFrameRefusesValuesOutsideTheirField)
{
    struct Case {
        std::size_t setting;
        const char* text;
        const char* refusal;  // nullptr: the frame is built
    };
    const Case cases[] = {
        {0, "-1", nullptr},
        {0, "24.5", nullptr},
        {0, "2", nullptr},
        {0, "-1,0", nullptr},
        {0, "-0.05", nullptr},
        {0, "-1.01", "'-1.01' is out of range for ELE GAIN: enter a value from -1 to 24.5."},
        {1, "-2", "'-2' is out of range for AIL GAIN: enter a value from -1 to 24.5."},
        {2, "24.51", "'24.51' is out of range for RUD GAIN: enter a value from -1 to 24.5."},
        {2, "1e9", "'1e9' is out of range for RUD GAIN: enter a value from -1 to 24.5."},
        {3, "25.5", nullptr},
        {3, "-0", nullptr},
        {3, "-0.01", "'-0.01' is out of range for ELE STICK PRIORITY: enter a value from 0 to 25.5."},
        {4, "25.6", "'25.6' is out of range for AIL STICK PRIORITY: enter a value from 0 to 25.5."},
        {5, "-1", "'-1' is out of range for RUD STICK PRIORITY: enter a value from 0 to 25.5."},
        {6, "15", nullptr},
        {6, "16", "'16' is out of range for PCB POSITION: enter a value from 0 to 15."},
        {7, "$F", nullptr},
        {7, "-1", "'-1' is out of range for CH5 SWITCH: enter a value from 0 to 15."},
        {7, "$FFFFFFFF", "'$FFFFFFFF' is out of range for CH5 SWITCH: enter a value from 0 to 15."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kSettings[c.setting].name) + " " + c.text);
        GyroSettings settings;
        settings[c.setting] = c.text;
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(BuildModifyFrame(settings));
            continue;
        }
        try {
            BuildModifyFrame(settings);
            ADD_FAILURE() << "built";
        } catch (const SettingRangeError& error) {
            EXPECT_STREQ(error.what(), c.refusal);
        }
    }
}

TEST(Frames, ModifyFrameReportsTextsThatAreNoNumberBeforeRangesAndRangesInFrameOrder)
{
    GyroSettings settings;
    settings.rudderStick = "-5";
    settings.aileronGain = "30";
    settings.channel5 = "16";
    EXPECT_THROW(
        {
            try {
                BuildModifyFrame(settings);
            } catch (const SettingRangeError& error) {
                EXPECT_STREQ(error.what(), "'16' is out of range for CH5 SWITCH: enter a value from 0 to 15.");
                throw;
            }
        },
        SettingRangeError);
    settings.elevatorStick = "x";
    EXPECT_THROW(BuildModifyFrame(settings), ConvertError);
}

TEST(Frames, StateFrameBuiltForAPayloadParsesBackToIt)
{
    const Payload payload = {0x10, 0x00, 0x0D, 0xFF, 0x07, 0x0A, 0xFF};
    const Frame frame = BuildStateFrame(payload);
    EXPECT_EQ(frame, (Frame{0xBB, 0x03, 0x10, 0x00, 0x0D, 0xFF, 0x07, 0x0A, 0xFF, 0xEA}));
    const std::optional<GyroSettings> parsed = ParseStateFrame(frame.data(), frame.size());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, GyroSettings::FromPayload(payload));
}

TEST(Frames, CommandFramesAreTakenFromAStreamAsTheyComplete)
{
    const Frame read = BuildReadFrame();
    const Frame modify = BuildModifyFrame(MixedSettings());
    Frame badChecksum = modify;
    ++badChecksum[9];

    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Frame> frames;
        Bytes left;
    };
    const Case cases[] = {
        {"one read", Bytes(read.begin(), read.end()), {read}, {}},
        {"read then modify", Concat({Bytes(read.begin(), read.end()), Bytes(modify.begin(), modify.end())}),
         {read, modify}, {}},
        {"noise and a wrong kind before", Concat({{0x00, 0x55, 0xAA, 0x07}, Bytes(read.begin(), read.end())}),
         {read}, {}},
        {"a bad checksum resynchronises inside it",
         Concat({Bytes(badChecksum.begin(), badChecksum.end()), Bytes(read.begin(), read.end())}), {read}, {}},
        {"an incomplete frame waits", Concat({{0x01, 0x02}, Bytes(read.begin(), read.begin() + 6)}), {},
         Bytes(read.begin(), read.begin() + 6)},
        {"a lone start byte waits", {0x00, 0xAA}, {}, {0xAA}},
        {"nothing that can start a frame", {0x00, 0xBB, 0x03, 0x55}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.stream;
        std::vector<Frame> taken;
        while (const std::optional<Frame> frame = TakeCommandFrame(stream))
            taken.push_back(*frame);
        EXPECT_EQ(taken, c.frames);
        EXPECT_EQ(stream, c.left);
    }
}
