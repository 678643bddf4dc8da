// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated gyro's behaviour with the times given: what it sends and when, for what the tool
// sends and when.
#include "TimedBytes.h"
#include "link/GyroModel.h"
#include "link/LineChunker.h"
#include "link/SimulatedWire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Time = GyroModel::Time;

// Nine frame bytes and their sum, worked out here independently of the code under test.
Bytes Framed(Bytes nineBytes)
{
    nineBytes.push_back(static_cast<uint8_t>(std::accumulate(nineBytes.begin(), nineBytes.end(), 0)));
    return nineBytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

const Bytes kBeacon = {0xAA, 0xBB, 0x55};
const Bytes kRead = {0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB};
// The answer with the settings a new gyro holds.
const Bytes kState = {0xBB, 0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDC};
const Bytes kOffered = {0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03};

Bytes Modify(const Bytes& payload) { return Framed(Concat({{0xAA, 0x02}, payload})); }
Bytes State(const Bytes& payload) { return Framed(Concat({{0xBB, 0x03}, payload})); }

// Runs the model up to `until`, handing it what the tool sends at its times (before what falls due
// at the same time) and calling TakeDue() exactly when NextDue() names: what it sent, with when.
std::vector<TimedBytes> Exchange(GyroModel& model, const std::vector<TimedBytes>& toolSends, long until)
{
    std::vector<TimedBytes> sent;
    auto next = toolSends.begin();
    for (;;) {
        const Time due = model.NextDue();
        if (next != toolSends.end() && Time(next->at) <= due) {
            model.Receive(Time(next->at), next->bytes.data(), next->bytes.size());
            ++next;
        } else if (due <= Time(until)) {
            for (Bytes& burst : model.TakeDue(due))
                sent.push_back({static_cast<long>(due.count()), std::move(burst)});
        } else {
            return sent;
        }
    }
}

GyroModelOptions WithoutBeacon()
{
    GyroModelOptions options;
    options.sendBeacon = false;
    return options;
}

template <typename Change>
GyroModelOptions With(Change change)
{
    GyroModelOptions options;
    change(options);
    return options;
}

struct ExchangeCase {
    const char* name;
    GyroModelOptions options;
    std::vector<TimedBytes> toolSends;
    long until;
    std::vector<TimedBytes> sent;
};

void PrintTo(const ExchangeCase& exchange, std::ostream* out)
{
    *out << exchange.name;
}

class GyroModelExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(GyroModelExchange, SendsWhatIsDueWhenItIsDue)
{
    GyroModel model(GetParam().options);
    EXPECT_EQ(Texts(Exchange(model, GetParam().toolSends, GetParam().until)), Texts(GetParam().sent));
}

// A beacon keeps 60 ms from an answer on either side, waiting where it would come closer.
INSTANTIATE_TEST_SUITE_P(
    Cases, GyroModelExchange,
    ::testing::Values(
        ExchangeCase{"BeaconEveryPeriod", {}, {}, 350, {{0, kBeacon}, {100, kBeacon}, {200, kBeacon}, {300, kBeacon}}},
        ExchangeCase{"BeaconAtTheGivenPeriod", With([](GyroModelOptions& o) { o.beaconPeriod = Time(250); }), {}, 600,
                     {{0, kBeacon}, {250, kBeacon}, {500, kBeacon}}},
        ExchangeCase{"NoBeacon", WithoutBeacon(), {{30, kRead}}, 400, {{50, kState}}},
        ExchangeCase{"ReadAnsweredAfterTheDelayBeaconWaitsAfterIt", {}, {{30, kRead}}, 250,
                     {{0, kBeacon}, {50, kState}, {110, kBeacon}, {210, kBeacon}}},
        ExchangeCase{"BeaconWaitsForAnAnswerDueSoon", {}, {{90, kRead}}, 300,
                     {{0, kBeacon}, {110, kState}, {170, kBeacon}, {270, kBeacon}}},
        ExchangeCase{"ReplyDelayAsGiven", With([](GyroModelOptions& o) { o.replyDelay = Time(5); }), {{30, kRead}},
                     90, {{0, kBeacon}, {35, kState}}},
        ExchangeCase{"ModifyAnsweredWithItsSettings", WithoutBeacon(), {{30, Modify(kOffered)}}, 400,
                     {{50, State(kOffered)}}},
        ExchangeCase{"EachReadAnswered", {}, {{30, kRead}, {300, kRead}}, 400,
                     {{0, kBeacon}, {50, kState}, {110, kBeacon}, {210, kBeacon}, {320, kState}, {380, kBeacon}}},
        ExchangeCase{"SilentNeverAnswersBeaconStillComes", With([](GyroModelOptions& o) { o.silent = true; }),
                     {{30, kRead}, {130, Modify(kOffered)}}, 250, {{0, kBeacon}, {100, kBeacon}, {200, kBeacon}}},
        ExchangeCase{"BadChecksum", With([](GyroModelOptions& o) { o.sendBeacon = false; o.badChecksum = true; }),
                     {{30, kRead}}, 400,
                     {{50, {0xBB, 0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDD}}}},
        ExchangeCase{"LateAnswer", With([](GyroModelOptions& o) { o.lateBy = Time(500); }), {{30, kRead}}, 650,
                     {{0, kBeacon}, {100, kBeacon}, {200, kBeacon}, {300, kBeacon}, {400, kBeacon}, {550, kState},
                      {610, kBeacon}}},
        ExchangeCase{"SplitAnswerTwoPartsApartBeaconAfterBoth", With([](GyroModelOptions& o) { o.splitFrame = true; }),
                     {{30, kRead}}, 300,
                     {{0, kBeacon},
                      {50, {0xBB, 0x03, 0x00, 0x0A, 0x0A}},
                      {170, {0x0A, 0x00, 0x00, 0x00, 0xDC}},
                      {230, kBeacon}}},
        ExchangeCase{"CommandInPieces", WithoutBeacon(), {{10, {0x00, 0xAA, 0x01, 0x00}}, {40, {0, 0, 0, 0, 0, 0, 0xAB}}},
                     400, {{60, kState}}},
        ExchangeCase{"CommandAmongGarbage", WithoutBeacon(),
                     {{10, Concat({{0x00, 0xAA, 0x07, 0xAA, 0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAC}, kRead, {0x55}})}},
                     400, {{30, kState}}}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

struct ModifyCase {
    bool clampValues;
    Bytes payloadSent;
    Bytes payloadStored;
};

class GyroModelModify : public ::testing::TestWithParam<ModifyCase> {};

TEST_P(GyroModelModify, StoresThePayloadAndAnswersWithIt)
{
    GyroModelOptions options = WithoutBeacon();
    options.clampValues = GetParam().clampValues;
    GyroModel model(options);
    const std::vector<TimedBytes> sent = Exchange(model, {{0, Modify(GetParam().payloadSent)}}, 100);

    const Payload stored = model.StoredPayload();
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), GetParam().payloadStored);
    EXPECT_EQ(Texts(sent), Texts({{20, State(GetParam().payloadStored)}}));
    EXPECT_EQ(Texts(Exchange(model, {{200, kRead}}, 300)), Texts({{220, State(GetParam().payloadStored)}}));
}

// Clamped: gains to 20, stick priorities to 10, position and switch to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, GyroModelModify,
    ::testing::Values(ModifyCase{false, kOffered, kOffered},
                      ModifyCase{false, {0x23, 0x1E, 0xF6, 0x15, 0x0F, 0x0B, 0xFF}, {0x23, 0x1E, 0xF6, 0x15, 0x0F, 0x0B, 0xFF}},
                      ModifyCase{true, {0x23, 0x1E, 0xF6, 0x15, 0x0F, 0x0B, 0xFF}, {0x11, 0x14, 0x14, 0x14, 0x0A, 0x0A, 0x0A}},
                      ModifyCase{true, {0x10, 0x00, 0x14, 0x0A, 0x00, 0x0A, 0x01}, {0x10, 0x00, 0x14, 0x0A, 0x00, 0x0A, 0x01}}));

TEST(GyroModel, ModifyWhileSilentStoresNothing)
{
    GyroModel model(With([](GyroModelOptions& o) { o.silent = true; }));
    const Payload before = model.StoredPayload();
    Exchange(model, {{0, Modify(kOffered)}}, 100);
    EXPECT_EQ(model.StoredPayload(), before);
    EXPECT_EQ(model.ReceivedFrameCount(), 1u);
}

// However long the tool talks, the gyro keeps only the latest of what it received, and answers only
// as many commands as its queue holds: the answers here are due only long after the flood.
TEST(GyroModel, FloodKeepsMemoryBounded)
{
    GyroModelOptions late = WithoutBeacon();
    late.lateBy = std::chrono::minutes(10);
    GyroModel model(late);
    // A read command, then bytes that begin no frame: sixteen bytes, one frame.
    const Bytes block = Concat({kRead, {0x00, 0xAA, 0x07, 0xBB, 0x03, 0x55}});
    constexpr std::size_t kBlocks = 100000;
    std::size_t commands = 0;
    for (std::size_t i = 0; i < kBlocks; ++i)
        commands += model.Receive(Time(0), block.data(), block.size()).size();

    EXPECT_EQ(commands, kBlocks);
    EXPECT_EQ(model.ReceivedByteCount(), kBlocks * block.size());
    EXPECT_EQ(model.ReceivedFrameCount(), kBlocks);
    const Bytes kept = model.ReceivedBytes();
    ASSERT_EQ(kept.size(), GyroModel::kKeptBytes);
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], block[i % block.size()]) << i;
    EXPECT_EQ(model.ReceivedFrames(), std::vector<Frame>(GyroModel::kKeptFrames, Frame{0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB}));

    // The queue holds 64 answers.
    EXPECT_EQ(model.TakeDue(std::chrono::minutes(11)), std::vector<Bytes>(64, kState));
}

TEST(GyroModel, ResetLineDropsHalfACommandAndWaitingAnswers)
{
    GyroModel model(WithoutBeacon());
    EXPECT_EQ(Texts(Exchange(model, {{0, kRead}, {10, {0xAA, 0x01, 0x00}}}, 15)), Texts({}));
    model.ResetLine();
    EXPECT_EQ(Texts(Exchange(model, {{30, {0, 0, 0, 0, 0, 0, 0xAB}}}, 200)), Texts({}));
    EXPECT_EQ(Texts(Exchange(model, {{300, kRead}}, 400)), Texts({{320, kState}}));
}

std::vector<TimedBytes> NoiseRun(std::uint32_t seed)
{
    GyroModelOptions options;
    options.noise = true;
    options.noiseSeed = seed;
    GyroModel model(options);
    return Exchange(model, {}, 4990);
}

TEST(GyroModel, NoiseFollowsEachBeaconAndRepeatsWithItsSeed)
{
    const std::vector<TimedBytes> sent = NoiseRun(7);
    ASSERT_EQ(sent.size(), 2 * 50u);
    for (std::size_t i = 0; i < sent.size(); i += 2) {
        const long beaconAt = static_cast<long>(i / 2 * 100);
        EXPECT_EQ(Text(sent[i].at, sent[i].bytes), Text(beaconAt, kBeacon));
        EXPECT_EQ(sent[i + 1].at, beaconAt + 20);
        EXPECT_GE(sent[i + 1].bytes.size(), 1u);
        EXPECT_LE(sent[i + 1].bytes.size(), 4u);
    }
    EXPECT_EQ(Texts(NoiseRun(7)), Texts(sent));
    EXPECT_NE(Texts(NoiseRun(8)), Texts(sent));
}

TEST(GyroModel, NoiseKeepsClearOfAnAnswer)
{
    GyroModel model(With([](GyroModelOptions& o) { o.noise = true; }));
    const std::vector<TimedBytes> sent = Exchange(model, {{10, kRead}}, 130);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(Text(sent[0].at, sent[0].bytes), Text(0, kBeacon));
    EXPECT_EQ(Text(sent[1].at, sent[1].bytes), Text(30, kState));
    EXPECT_EQ(Text(sent[2].at, sent[2].bytes), Text(100, kBeacon));
    EXPECT_EQ(sent[3].at, 120);
}

// Whenever the tool's read comes, with beacons and noise about, the answer reaches a tool that
// reads 20 bytes at a time, over a line at 9600 bit/s, whole in one chunk and last in it. (A beacon
// and its noise that went out just before the read came may begin that chunk.)
TEST(GyroModel, AnswerComesWholeAndLastInItsChunkWheneverTheReadComes)
{
    for (long readAt = 1000; readAt < 1200; ++readAt) {
        GyroModel model(With([](GyroModelOptions& o) { o.noise = true; }));
        SimulatedWire wire;
        LineChunker tool(20);
        for (const TimedBytes& burst : Exchange(model, {{readAt, kRead}}, 1500)) {
            for (const SimulatedWire::Arrival& arrival : wire.Send(Time(burst.at), burst.bytes))
                tool.Receive(arrival.at, &arrival.byte, 1);
        }
        const std::vector<Bytes> chunks = tool.TakeDue(Time(2000));
        const auto answered = std::find_if(chunks.begin(), chunks.end(), [](const Bytes& chunk) {
            return std::search(chunk.begin(), chunk.end(), kState.begin(), kState.end()) != chunk.end();
        });
        ASSERT_NE(answered, chunks.end()) << "read at " << readAt;
        EXPECT_TRUE(std::equal(kState.rbegin(), kState.rend(), answered->rbegin()))
            << "read at " << readAt << ": " << Text(0, *answered);
    }
}

}  // namespace
