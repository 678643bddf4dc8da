/*
 * Builds the two outgoing command frames and searches received chunks for the beacon or a state
 * frame. Both directions share one checksum routine, and no state is kept between calls, so a
 * beacon or frame split across two chunks is not found.
 */
#include "device/Frames.h"

#include <algorithm>
#include <numeric>

namespace {

// Sum modulo 256 of the nine bytes that a frame's checksum covers, starting at data.
uint8_t ChecksumOf(const uint8_t* data)
{
    // The 0u start value makes the sum unsigned int: nine bytes reach at most 2295, which a
    // uint8_t accumulator could not hold.
    return static_cast<uint8_t>(std::accumulate(data, data + 9, 0u) & 0xFF);
}

}  // namespace

uint8_t FrameChecksum(const Frame& frame) { return ChecksumOf(frame.data()); }

Frame BuildReadFrame()
{
    Frame frame{};
    frame[0] = kCommandStart;
    frame[1] = kCommandRead;
    frame[9] = FrameChecksum(frame);
    return frame;
}

Frame BuildModifyFrame(const GyroSettings& settings)
{
    Frame frame{};
    frame[0] = kCommandStart;
    frame[1] = kCommandModify;
    const std::array<uint8_t, 7> payload = settings.ToPayload();
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    // Must follow the payload copy, since the sum covers bytes 2 to 8.
    frame[9] = FrameChecksum(frame);
    return frame;
}

bool ContainsBeacon(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return false;
    const uint8_t* end = data + size;
    return std::search(data, end, kBeacon.begin(), kBeacon.end()) != end;
}

std::optional<GyroSettings> ParseStateFrame(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return std::nullopt;
    const uint8_t* end = data + size;
    const std::array<uint8_t, 2> stateHeader = {kStateStart, kStateKind};
    const uint8_t* start = std::search(data, end, stateHeader.begin(), stateHeader.end());
    // With no header found, start equals end and the distance is 0, so this length test also
    // rejects that case before start[9] is read.
    if (end - start < 10 || start[9] != ChecksumOf(start))
        return std::nullopt;
    std::array<uint8_t, 7> payload;
    std::copy(start + 2, start + 9, payload.begin());
    return GyroSettings::FromPayload(payload);
}
