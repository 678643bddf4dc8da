// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Frames.h"

#include <algorithm>
#include <numeric>

namespace {

// Sum modulo 256 of the nine bytes that a frame's checksum covers, starting at data.
uint8_t ChecksumOf(const uint8_t* data)
{
    return static_cast<uint8_t>(std::accumulate(data, data + 9, 0u) & 0xFF);
}

Frame WithChecksum(Frame frame)
{
    frame[9] = ChecksumOf(frame.data());
    return frame;
}

}  // namespace

uint8_t FrameChecksum(const Frame& frame) { return ChecksumOf(frame.data()); }

Frame BuildReadFrame()
{
    Frame frame{};
    frame[0] = kCommandStart;
    frame[1] = kCommandRead;
    return WithChecksum(frame);
}

Frame BuildModifyFrame(const GyroSettings& settings)
{
    Frame frame{};
    frame[0] = kCommandStart;
    frame[1] = kCommandModify;
    const Payload payload = settings.ToCheckedPayload();
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return WithChecksum(frame);
}

Frame BuildStateFrame(const Payload& payload)
{
    Frame frame{};
    frame[0] = kStateStart;
    frame[1] = kStateKind;
    std::copy(payload.begin(), payload.end(), frame.begin() + 2);
    return WithChecksum(frame);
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
    if (end - start < 10 || start[9] != ChecksumOf(start))
        return std::nullopt;
    Payload payload;
    std::copy(start + 2, start + 9, payload.begin());
    return GyroSettings::FromPayload(payload);
}

std::optional<Frame> TakeCommandFrame(std::vector<uint8_t>& stream)
{
    // Resynchronises on anything that is not a whole command frame: drop one byte and look for
    // the next start byte.
    auto start = stream.begin();
    for (;;) {
        start = std::find(start, stream.end(), kCommandStart);
        const auto available = stream.end() - start;
        if (available >= 2 && start[1] != kCommandRead && start[1] != kCommandModify) {
            ++start;
            continue;
        }
        Frame command{};
        if (available < static_cast<std::ptrdiff_t>(command.size())) {
            stream.erase(stream.begin(), start);
            return std::nullopt;
        }
        std::copy_n(start, command.size(), command.begin());
        if (ChecksumOf(command.data()) != command[9]) {
            ++start;
            continue;
        }
        stream.erase(stream.begin(), start + static_cast<std::ptrdiff_t>(command.size()));
        return command;
    }
}
