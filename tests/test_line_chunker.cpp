// SPDX-License-Identifier: GPL-3.0-or-later
// How the serial line cuts received bytes into chunks, with the times given.
#include "TimedBytes.h"
#include "link/LineChunker.h"
#include "link/SimulatedWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Time = LineChunker::Time;

Bytes Counting(uint8_t first, std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

void Receive(LineChunker& chunker, const TimedBytes& arrival)
{
    chunker.Receive(Time(arrival.at), arrival.bytes.data(), arrival.bytes.size());
}

void TakeDue(LineChunker& chunker, Time now, std::vector<TimedBytes>& chunks)
{
    for (Bytes& chunk : chunker.TakeDue(now))
        chunks.push_back({static_cast<long>(now.count()), std::move(chunk)});
}

// The chunks, each with when it was due, with the arrivals handed over at their times and TakeDue()
// called exactly when NextDue() names.
std::vector<TimedBytes> ChunksAsTheyCome(std::size_t readSize, const std::vector<TimedBytes>& arrivals)
{
    LineChunker chunker(readSize);
    std::vector<TimedBytes> chunks;
    auto next = arrivals.begin();
    for (;;) {
        const std::optional<Time> due = chunker.NextDue();
        if (next != arrivals.end() && (!due || Time(next->at) <= *due))
            Receive(chunker, *next++);
        else if (due)
            TakeDue(chunker, *due, chunks);
        else
            return chunks;
    }
}

// The same with every arrival told in advance, as a simulated wire tells them.
std::vector<TimedBytes> ChunksToldInAdvance(std::size_t readSize, const std::vector<TimedBytes>& arrivals)
{
    LineChunker chunker(readSize);
    for (const TimedBytes& arrival : arrivals)
        Receive(chunker, arrival);
    std::vector<TimedBytes> chunks;
    while (const std::optional<Time> due = chunker.NextDue())
        TakeDue(chunker, *due, chunks);
    return chunks;
}

struct ChunkCase {
    const char* name;
    std::size_t readSize;
    std::vector<TimedBytes> arrivals;
    std::vector<TimedBytes> chunks;
};

class LineChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(LineChunks, AreCutAtTheReadSizeAndBySilence)
{
    EXPECT_EQ(Texts(ChunksAsTheyCome(GetParam().readSize, GetParam().arrivals)), Texts(GetParam().chunks));
    EXPECT_EQ(Texts(ChunksToldInAdvance(GetParam().readSize, GetParam().arrivals)), Texts(GetParam().chunks));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineChunks,
    ::testing::Values(
        ChunkCase{"BurstThatFits", 20, {{0, Counting(1, 10)}}, {{50, Counting(1, 10)}}},
        ChunkCase{"BurstOfTheReadSize", 20, {{0, Counting(1, 20)}}, {{0, Counting(1, 20)}}},
        ChunkCase{"BurstCutAtTheReadSize", 20, {{0, Counting(1, 45)}},
                  {{0, Counting(1, 20)}, {0, Counting(21, 20)}, {50, Counting(41, 5)}}},
        ChunkCase{"BurstFillsWhatEarlierBytesBegan", 5, {{0, Counting(1, 3)}, {10, Counting(4, 4)}},
                  {{10, Counting(1, 5)}, {60, Counting(6, 2)}}},
        ChunkCase{"SilenceOf50msEndsAChunk", 20, {{0, Counting(1, 3)}, {50, Counting(4, 3)}},
                  {{50, Counting(1, 3)}, {100, Counting(4, 3)}}},
        ChunkCase{"SilenceOf49msDoesNot", 20, {{0, Counting(1, 3)}, {49, Counting(4, 3)}}, {{99, Counting(1, 6)}}},
        ChunkCase{"Bytes20msApartJoined", 20, {{0, {1}}, {20, {2}}, {40, {3}}, {60, {4}}}, {{110, {1, 2, 3, 4}}}},
        ChunkCase{"Bytes20msApartUntilTheReadSize", 3, {{0, {1}}, {20, {2}}, {40, {3}}, {60, {4}}},
                  {{40, {1, 2, 3}}, {110, {4}}}},
        ChunkCase{"ReadSize1", 1, {{0, {1, 2, 3}}, {70, {4}}}, {{0, {1}}, {0, {2}}, {0, {3}}, {70, {4}}}},
        ChunkCase{"ReadSize0TakenAs1", 0, {{0, {1, 2}}}, {{0, {1}}, {0, {2}}}},
        ChunkCase{"NothingReceived", 20, {{0, {}}}, {}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// Paced by the wire, bytes written together still arrive close enough to share a chunk.
TEST(LineChunker, BurstPacedAt9600BitsPerSecond)
{
    SimulatedWire wire;
    std::vector<TimedBytes> arrivals;
    for (const SimulatedWire::Arrival& arrival : wire.Send(Time(0), Counting(1, 25)))
        arrivals.push_back({static_cast<long>(arrival.at.count()), {arrival.byte}});
    // The 20th byte has arrived after 20.8 ms, the 25th after 26.0 ms.
    EXPECT_EQ(Texts(ChunksToldInAdvance(20, arrivals)), Texts({{21, Counting(1, 20)}, {77, Counting(21, 5)}}));
}

}  // namespace
