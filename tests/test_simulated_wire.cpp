// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line's pace: 9600 bit/s, ten bits a byte (8N1), 1.0417 ms a byte.
#include "link/SimulatedWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Time = SimulatedWire::Time;

// A write of count bytes, made at the given millisecond.
struct Write {
    long at;
    std::size_t count;
};

struct WireCase {
    const char* name;
    std::vector<Write> writes;
    // When each byte has arrived, in the order written.
    std::vector<long> arrivals;
};

class SimulatedWirePace : public ::testing::TestWithParam<WireCase> {};

TEST_P(SimulatedWirePace, BytesArriveOneByOneInTheOrderWritten)
{
    // One wire serves all writes of a case, so that a later write meets the bytes still under way
    // from earlier ones.
    SimulatedWire wire;
    std::vector<SimulatedWire::Arrival> arrived;
    // Numbers the bytes on across the writes, so each value equals its place in the whole
    // sequence. A case can have at most 256 bytes before the number wraps.
    uint8_t byte = 0;
    for (const Write& write : GetParam().writes) {
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < write.count; ++i)
            bytes.push_back(byte++);
        const std::vector<SimulatedWire::Arrival> arrivals = wire.Send(Time(write.at), bytes);
        arrived.insert(arrived.end(), arrivals.begin(), arrivals.end());
    }
    // Has to stop the test on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(GetParam().arrivals.size(), arrived.size());
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        EXPECT_EQ(arrived[i].byte, i) << i;
        // Times are rounded up: the first byte sent at 0 is through after 1.04 ms, so at 2, and
        // the 24th after exactly 25. Two bytes written at 10 behind those 24 wait until 25, then
        // end at 26.04 and 27.08, so at 27 and 28.
        EXPECT_EQ(arrived[i].at.count(), GetParam().arrivals[i]) << "byte " << i;
    }
}

// Each time is the whole millisecond by which the byte has arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedWirePace,
    ::testing::Values(WireCase{"OneByte", {{0, 1}}, {2}},
                      WireCase{"ABeacon", {{100, 3}}, {102, 103, 104}},
                      WireCase{"TwentyFourBytesTakeExactly25ms", {{0, 24}},
                               {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}},
                      WireCase{"WriteWhileEarlierBytesAreOnTheirWayFollowsThem", {{0, 24}, {10, 2}},
                               {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                27, 28}},
                      WireCase{"WriteAfterTheLineWentQuietStartsAtOnce", {{0, 2}, {50, 1}}, {2, 3, 52}},
                      WireCase{"NothingWritten", {{0, 0}, {5, 1}}, {7}}),
    [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

}  // namespace
