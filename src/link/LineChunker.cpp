// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/LineChunker.h"

#include <algorithm>

LineChunker::LineChunker(std::size_t readSize) : readSize_(std::max<std::size_t>(readSize, 1)) {}

void LineChunker::Receive(Time at, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    // The old chunk is due when its silence ended, not now: bytes at 0 and 70 ms give a chunk due
    // at 50.
    if (!gathering_.empty() && at >= SilenceEnd())
        EndChunk(SilenceEnd());
    for (std::size_t i = 0; i < size; ++i) {
        gathering_.push_back(data[i]);
        // With a read size of 10, 25 bytes end two chunks and leave 5 gathering.
        if (gathering_.size() == readSize_)
            EndChunk(at);
    }
    // Set last, as the silence check above needs the previous arrival.
    lastArrival_ = at;
}

std::vector<LineChunker::Bytes> LineChunker::TakeDue(Time now)
{
    if (!gathering_.empty() && now >= SilenceEnd())
        EndChunk(SilenceEnd());
    return chunks_.TakeDue(now);
}

std::optional<LineChunker::Time> LineChunker::NextDue() const
{
    const std::optional<Time> ended = chunks_.NextDue();
    if (gathering_.empty())
        return ended;
    return ended ? std::min(*ended, SilenceEnd()) : SilenceEnd();
}

void LineChunker::EndChunk(Time due)
{
    chunks_.Add(due, std::move(gathering_));
    // A moved-from vector's content is unspecified.
    gathering_.clear();
}
