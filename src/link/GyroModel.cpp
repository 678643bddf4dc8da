// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/GyroModel.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// A second part of a split answer comes this long after the first: well over the 50 ms of
// silence that ends a chunk, so the tool sees two pieces.
constexpr auto kSplitGap = 120ms;
constexpr std::size_t kSplitFirstPart = 5;
// Beacons and noise keep this far from an answer, so that they never share its chunk beyond what
// the tool's 20-byte reads hold.
constexpr auto kQuietAroundAnswer = 60ms;
constexpr auto kNoiseAfterBeacon = 20ms;
constexpr unsigned kMostNoiseBytes = 4;
// A flood of commands is answered only as far as this many answers wait to be sent, as a gyro
// that cannot keep up would; it keeps the gyro's memory bounded.
constexpr std::size_t kMostPendingAnswers = 64;

uint8_t Clamped(uint8_t value, uint8_t highest)
{
    return std::min(value, highest);
}

// The gyro keeps only what it offers: gains 0..20, stick priorities 0..10, position and switch
// 0 or 1.
Payload ClampedPayload(Payload payload)
{
    const uint8_t position = Clamped(payload[0] & 0x0F, 1);
    const uint8_t channel5 = Clamped(payload[0] >> 4, 1);
    payload[0] = static_cast<uint8_t>(position | (channel5 << 4));
    for (std::size_t i = 1; i <= 3; ++i)
        payload[i] = Clamped(payload[i], 20);
    for (std::size_t i = 4; i <= 6; ++i)
        payload[i] = Clamped(payload[i], 10);
    return payload;
}

template <typename Container>
void KeepLatest(Container& container, std::size_t most)
{
    if (container.size() > most)
        container.erase(container.begin(), container.end() - static_cast<std::ptrdiff_t>(most));
}

}  // namespace

GyroModel::GyroModel(GyroModelOptions options, Time start)
    : options_(options), nextBeacon_(start), random_(options.noiseSeed)
{
}

void GyroModel::SetOptions(const GyroModelOptions& options)
{
    if (options.noiseSeed != options_.noiseSeed)
        random_.seed(options.noiseSeed);
    options_ = options;
}

std::vector<Frame> GyroModel::Receive(Time now, const std::uint8_t* data, std::size_t size)
{
    received_.insert(received_.end(), data, data + size);
    receivedByteCount_ += size;
    KeepLatest(received_, kKeptBytes);
    unparsed_.insert(unparsed_.end(), data, data + size);
    std::vector<Frame> commands;
    while (const std::optional<Frame> command = TakeCommandFrame(unparsed_)) {
        Answer(*command, now);
        commands.push_back(*command);
    }
    return commands;
}

void GyroModel::ResetLine()
{
    unparsed_.clear();
    answers_.Clear();
}

void GyroModel::Answer(const Frame& command, Time now)
{
    frames_.push_back(command);
    ++frameCount_;
    KeepLatest(frames_, kKeptFrames);
    if (options_.silent || answers_.Size() >= kMostPendingAnswers)
        return;
    if (command[1] == kCommandModify) {
        Payload payload{};
        std::copy_n(command.begin() + 2, payload.size(), payload.begin());
        payload_ = options_.clampValues ? ClampedPayload(payload) : payload;
    }
    Frame state = BuildStateFrame(payload_);
    if (options_.badChecksum)
        ++state[9];

    const Time due = now + options_.replyDelay + options_.lateBy;
    if (options_.splitFrame) {
        answers_.Add(due, {state.begin(), state.begin() + kSplitFirstPart});
        answers_.Add(due + kSplitGap, {state.begin() + kSplitFirstPart, state.end()});
    } else {
        answers_.Add(due, {state.begin(), state.end()});
    }
}

std::vector<GyroModel::Bytes> GyroModel::TakeDue(Time now)
{
    std::vector<Bytes> bursts = answers_.TakeDue(now);
    if (!bursts.empty())
        lastAnswerSent_ = now;
    if (now >= nextBeacon_) {
        const Time quiet = QuietUntil(now);
        if (now < quiet) {
            nextBeacon_ = quiet;
        } else {
            if (options_.sendBeacon)
                bursts.emplace_back(kBeacon.begin(), kBeacon.end());
            if (options_.noise)
                noiseDue_ = now + kNoiseAfterBeacon;
            nextBeacon_ = now + std::max(options_.beaconPeriod, Time{1});
        }
    }
    if (noiseDue_ && now >= *noiseDue_) {
        if (now >= QuietUntil(now))
            bursts.push_back(Noise());
        noiseDue_.reset();
    }
    return bursts;
}

GyroModel::Time GyroModel::NextDue() const
{
    Time next = nextBeacon_;
    if (const std::optional<Time> answer = answers_.NextDue())
        next = std::min(next, *answer);
    if (noiseDue_)
        next = std::min(next, *noiseDue_);
    return next;
}

GyroModel::Time GyroModel::QuietUntil(Time now) const
{
    Time quiet = lastAnswerSent_ ? *lastAnswerSent_ + kQuietAroundAnswer : Time::min();
    const std::optional<Time> nextAnswer = answers_.NextDue();
    if (nextAnswer && *nextAnswer <= now + kQuietAroundAnswer)
        quiet = std::max(quiet, *nextAnswer + kQuietAroundAnswer);
    return quiet;
}

// Drawn from the generator's own output, which the standard fixes, rather than through a
// distribution, which each standard library implements its own way: the same seed gives the same
// noise in every build, the WebAssembly one included.
GyroModel::Bytes GyroModel::Noise()
{
    Bytes noise(1 + random_() % kMostNoiseBytes);
    for (std::uint8_t& byte : noise)
        byte = static_cast<std::uint8_t>(random_() & 0xFF);
    return noise;
}
