// SPDX-License-Identifier: GPL-3.0-or-later
// Beacon search, state-frame parsing and command-frame taking on any bytes at any size: once on
// the whole input, and once cut into chunks of 1 to InputLen bytes as the serial port component
// hands them to the gyro link and as the simulated gyro reads them. Each chunk lies in a heap block
// of exactly its size, so reading past it is an error the address sanitizer reports. Every result
// is compared with a plain byte-by-byte reading.
#include "FuzzCheck.h"
#include "protocol/Frames.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The link reads 10 bytes at a time while it searches and 20 once connected; larger and smaller
// read sizes come from the same component.
constexpr std::size_t kLongestInputLen = 64;

uint8_t SumOfNine(const uint8_t* bytes)
{
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += bytes[i];
    return uint8_t(sum);
}

bool ReferenceBeacon(const uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + 3 <= size; ++i) {
        if (data[i] == 0xAA && data[i + 1] == 0xBB && data[i + 2] == 0x55)
            return true;
    }
    return false;
}

// Only the first BB 03 is tried.
std::optional<GyroSettings> ReferenceStateFrame(const uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + 2 <= size; ++i) {
        if (data[i] != 0xBB || data[i + 1] != 0x03)
            continue;
        if (i + 10 > size || SumOfNine(data + i) != data[i + 9])
            return std::nullopt;
        Payload payload;
        for (std::size_t k = 0; k < payload.size(); ++k)
            payload[k] = data[i + 2 + k];
        return GyroSettings::FromPayload(payload);
    }
    return std::nullopt;
}

// Every whole command frame (AA, 01 or 02, right checksum) in order; the bytes of a frame taken are
// not searched again.
std::vector<Frame> ReferenceCommandFrames(const Bytes& stream)
{
    std::vector<Frame> frames;
    for (std::size_t i = 0; i + 10 <= stream.size();) {
        const uint8_t* at = stream.data() + i;
        if (at[0] == 0xAA && (at[1] == 0x01 || at[1] == 0x02) && SumOfNine(at) == at[9]) {
            Frame frame;
            for (std::size_t k = 0; k < frame.size(); ++k)
                frame[k] = at[k];
            frames.push_back(frame);
            i += 10;
        } else {
            ++i;
        }
    }
    return frames;
}

void CheckParsers(const uint8_t* data, std::size_t size)
{
    Require(ContainsBeacon(data, size) == ReferenceBeacon(data, size), "beacon search");
    Require(ParseStateFrame(data, size) == ReferenceStateFrame(data, size), "state frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    CheckParsers(data, size);

    FuzzedDataProvider input(data, size);
    const auto inputLen = input.ConsumeIntegralInRange<std::size_t>(1, kLongestInputLen);
    Bytes unparsed;
    Bytes received;
    std::vector<Frame> taken;
    while (input.remaining_bytes() > 0) {
        // A vector of exactly the chunk's size: its heap block ends where the chunk ends.
        const Bytes chunk = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, inputLen));
        if (chunk.empty())
            break;
        // The link searches each chunk on its own for the beacon, then for the gyro's state.
        CheckParsers(chunk.data(), chunk.size());

        // The simulated gyro: bytes gather until they make a command frame.
        received.insert(received.end(), chunk.begin(), chunk.end());
        unparsed.insert(unparsed.end(), chunk.begin(), chunk.end());
        while (const std::optional<Frame> command = TakeCommandFrame(unparsed))
            taken.push_back(*command);
        Require(unparsed.size() < 10, "no more than an incomplete frame waits");
        Require(unparsed.empty() || unparsed.front() == kCommandStart, "what waits begins a frame");
    }
    Require(taken == ReferenceCommandFrames(received), "chunks yield the frames of the whole stream");
    return 0;
}
