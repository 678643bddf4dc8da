// SPDX-License-Identifier: GPL-3.0-or-later
#include "GyroSim.h"
#include "MemoryBound.h"
#include "StateFrames.h"
#include "Waiting.h"
#include "serial/Comm.h"

#include <QTest>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Nine frame bytes and their sum, worked out here independently of the code under test.
Bytes Framed(Bytes nineBytes)
{
    nineBytes.push_back(
        static_cast<uint8_t>(std::accumulate(nineBytes.begin(), nineBytes.end(), 0)));
    return nineBytes;
}

const Bytes kRead = {0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB};

std::vector<std::string> Hex(const std::vector<Bytes>& chunks)
{
    std::vector<std::string> texts;
    for (const Bytes& chunk : chunks)
        texts.push_back(
            QByteArray(reinterpret_cast<const char*>(chunk.data()), static_cast<int>(chunk.size()))
                .toHex(' ')
                .toStdString());
    return texts;
}

bool Contains(const Bytes& chunk, const Bytes& part)
{
    return std::search(chunk.begin(), chunk.end(), part.begin(), part.end()) != chunk.end();
}

// The tool's side of the line, connected the way the tool is once it has found the gyro.
class GyroSimTest : public ::testing::Test {
protected:
    void StartSim(GyroSimOptions options)
    {
        sim_ = std::make_unique<GyroSim>(options);
        sim_->Start();
        tool_.SetCommName(QString::fromStdString(sim_->DevicePath()));
        tool_.SetInBufferSize(20);
        tool_.SetInputLen(20);
        QObject::connect(&tool_, &Comm::ReceiveData, [this](const QByteArray& chunk) {
            chunks_.emplace_back(chunk.begin(), chunk.end());
        });
        OpenAndWait(tool_);
        ASSERT_TRUE(tool_.IsOpen()) << tool_.PortOpenError().toStdString();
    }

    static GyroSimOptions WithoutBeacon()
    {
        GyroSimOptions options;
        options.sendBeacon = false;
        return options;
    }

    void Send(const Bytes& bytes)
    {
        ASSERT_TRUE(tool_.Write(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<int>(bytes.size())));
    }

    bool WaitForChunks(std::size_t count)
    {
        return QTest::qWaitFor([&] { return chunks_.size() >= count; });
    }

    // Waits long enough for any answer to have come; used where none may come.
    void LetAnswersArrive() { QTest::qWait(500); }

    std::unique_ptr<GyroSim> sim_;
    Comm tool_;
    std::vector<Bytes> chunks_;
};

TEST_F(GyroSimTest, AnswersAReadWithItsStoredSettingsInOneChunk)
{
    StartSim(WithoutBeacon());
    sim_->SetStoredPayload({0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03});
    Send(kRead);
    ASSERT_TRUE(WaitForChunks(1));
    LetAnswersArrive();
    EXPECT_EQ(Hex(chunks_), Hex({{0xBB, 0x03, 0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03, 0xFF}}));
    const std::vector<Frame> frames = sim_->ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].end()), kRead);
}

struct ModifyCase {
    bool clampValues;
    Bytes payloadSent;
    Bytes payloadStored;
};

class GyroSimModify : public GyroSimTest, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(GyroSimModify, StoresThePayloadAndAnswersWithIt)
{
    GyroSimOptions options = WithoutBeacon();
    options.clampValues = GetParam().clampValues;
    StartSim(options);
    Bytes modify = {0xAA, 0x02};
    modify.insert(modify.end(), GetParam().payloadSent.begin(), GetParam().payloadSent.end());
    Send(Framed(modify));
    ASSERT_TRUE(WaitForChunks(1));

    const auto stored = sim_->StoredPayload();
    EXPECT_EQ(Hex({Bytes(stored.begin(), stored.end())}), Hex({GetParam().payloadStored}));
    Bytes state = {0xBB, 0x03};
    state.insert(state.end(), GetParam().payloadStored.begin(), GetParam().payloadStored.end());
    EXPECT_EQ(Hex(chunks_), Hex({Framed(state)}));
}

const Bytes kOffered = {0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03};
const Bytes kBeyondOffered = {0x23, 0x1E, 0xF6, 0x15, 0x0F, 0x0B, 0xFF};
const Bytes kBeyondOfferedClamped = {0x11, 0x14, 0x14, 0x14, 0x0A, 0x0A, 0x0A};
const Bytes kOfferedLimits = {0x10, 0x00, 0x14, 0x0A, 0x00, 0x0A, 0x01};

INSTANTIATE_TEST_SUITE_P(Cases, GyroSimModify,
                         ::testing::Values(ModifyCase{false, kOffered, kOffered},
                                           ModifyCase{false, kBeyondOffered, kBeyondOffered},
                                           ModifyCase{true, kBeyondOffered, kBeyondOfferedClamped},
                                           ModifyCase{true, kOfferedLimits, kOfferedLimits}));

struct AnswerCase {
    bool badChecksum;
    bool splitFrame;
    std::vector<Bytes> chunks;
};

class GyroSimAnswer : public GyroSimTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GyroSimAnswer, MisbehavesAsAsked)
{
    GyroSimOptions options = WithoutBeacon();
    options.badChecksum = GetParam().badChecksum;
    options.splitFrame = GetParam().splitFrame;
    StartSim(options);
    sim_->SetStoredPayload({0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00});
    Send(kRead);
    ASSERT_TRUE(WaitForChunks(GetParam().chunks.size()));
    LetAnswersArrive();
    EXPECT_EQ(Hex(chunks_), Hex(GetParam().chunks));
}

// A split answer comes in two parts far enough apart that the tool sees two chunks.
INSTANTIATE_TEST_SUITE_P(
    Cases, GyroSimAnswer,
    ::testing::Values(
        AnswerCase{false, false, {{0xBB, 0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDC}}},
        AnswerCase{true, false, {{0xBB, 0x03, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0xDD}}},
        AnswerCase{false, true, {{0xBB, 0x03, 0x00, 0x0A, 0x0A}, {0x0A, 0x00, 0x00, 0x00, 0xDC}}},
        AnswerCase{true, true, {{0xBB, 0x03, 0x00, 0x0A, 0x0A}, {0x0A, 0x00, 0x00, 0x00, 0xDD}}}));

TEST_F(GyroSimTest, FindsCommandsAmongGarbage)
{
    StartSim(WithoutBeacon());
    Bytes line = {0x00, 0xAA, 0x07, 0xAA, 0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAC};
    line.insert(line.end(), kRead.begin(), kRead.end());
    line.push_back(0x55);
    Send(line);
    ASSERT_TRUE(WaitForChunks(1));
    LetAnswersArrive();
    EXPECT_EQ(chunks_.size(), 1u);
    const std::vector<Frame> frames = sim_->ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].end()), kRead);
    EXPECT_EQ(sim_->ReceivedBytes(), line);
}

// However long the tool talks, the simulator keeps only the latest of what it received.
TEST_F(GyroSimTest, KeepsOnlyTheLatestOfWhatItReceived)
{
    StartSim(WithoutBeacon());
    Bytes many;
    const std::size_t reads = 2 * GyroSim::kKeptBytes / kRead.size();
    for (std::size_t i = 0; i < reads; ++i)
        many.insert(many.end(), kRead.begin(), kRead.end());
    Send(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->ReceivedFrameCount() == reads; }, 10000));
    EXPECT_EQ(sim_->ReceivedByteCount(), many.size());
    EXPECT_EQ(sim_->ReceivedFrames().size(), GyroSim::kKeptFrames);
    const Bytes kept = sim_->ReceivedBytes();
    ASSERT_EQ(kept.size(), GyroSim::kKeptBytes);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), many.end() - std::ptrdiff_t(kept.size())));
}

// A tool that floods the simulated gyro with commands and noise leaves its memory flat: it keeps the
// latest bytes and frames only, and no more answers wait than its queue holds. The answers are due
// only long after the flood, so without that cap every one of them would wait.
TEST_F(GyroSimTest, FloodOfCommandsAndNoiseLeavesMemoryFlat)
{
    GyroSimOptions late = WithoutBeacon();
    late.lateBy = std::chrono::minutes(10);
    GyroSim sim(late);
    sim.Start();
    const int tool = open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tool, 0);
    HeldMemory memory;
    ASSERT_TRUE(memory.Measuring());

    // A read command, then noise that begins no frame: sixteen bytes, one frame.
    const Bytes noise = {0x00, 0xAA, 0x07, 0xBB, 0x03, 0x55};
    Bytes block;
    for (int i = 0; i < 4096; ++i) {
        block.insert(block.end(), kRead.begin(), kRead.end());
        block.insert(block.end(), noise.begin(), noise.end());
    }
    constexpr std::size_t kFloodBytes = 20u * 1024 * 1024;
    {
        Flood flood(tool, block, kFloodBytes);
        EXPECT_TRUE(QTest::qWaitFor([&] { memory.Sample(); return sim.ReceivedByteCount() == kFloodBytes; },
                                    kFloodDeadlineMs))
            << sim.ReceivedByteCount() << " of " << kFloodBytes << " bytes received";
    }
    EXPECT_EQ(sim.ReceivedFrameCount(), kFloodBytes / 16);
    EXPECT_EQ(sim.ReceivedBytes().size(), GyroSim::kKeptBytes);
    EXPECT_EQ(sim.ReceivedFrames().size(), GyroSim::kKeptFrames);
    EXPECT_LT(memory.GrowthKiB(), 4u * 1024);
    sim.Stop();
    close(tool);
}

TEST_F(GyroSimTest, SendsTheBeacon)
{
    StartSim({});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !chunks_.empty() && Contains(chunks_.back(), {0xAA, 0xBB, 0x55});
    }));
}

TEST_F(GyroSimTest, AnswerBetweenBeaconsStaysWholeInOneChunk)
{
    StartSim({});
    sim_->SetStoredPayload({0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00});
    const Bytes state = kAllZeroState;
    for (int command = 0; command < 8; ++command) {
        chunks_.clear();
        Send(kRead);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return std::any_of(chunks_.begin(), chunks_.end(),
                               [&](const Bytes& chunk) { return Contains(chunk, state); });
        })) << ::testing::PrintToString(Hex(chunks_));
    }
}

TEST_F(GyroSimTest, NoiseOptionSendsBytesBesideTheBeacon)
{
    GyroSimOptions options;
    options.noise = true;
    StartSim(options);
    const Bytes beacon = {0xAA, 0xBB, 0x55};
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (Bytes chunk : chunks_) {
            for (auto at = std::search(chunk.begin(), chunk.end(), beacon.begin(), beacon.end());
                 at != chunk.end();
                 at = std::search(chunk.begin(), chunk.end(), beacon.begin(), beacon.end()))
                chunk.erase(at, at + 3);
            if (!chunk.empty())
                return true;
        }
        return false;
    }));
}

TEST(GyroSimLifecycle, StopIsHarmlessBeforeStartAndTwice)
{
    GyroSim sim;
    EXPECT_NO_THROW(sim.Stop());
    sim.Start();
    EXPECT_FALSE(sim.DevicePath().empty());
    sim.Stop();
    EXPECT_NO_THROW(sim.Stop());
    EXPECT_TRUE(sim.LineSettings().empty());
}

// The far end of the line on a socket, as QEMU's socket character device connects to it.
class SocketPeer {
public:
    explicit SocketPeer(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~SocketPeer() { close(fd_); }

    bool Connected() const { return connected_; }
    void Send(const Bytes& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // Reads until the bytes received contain part, for up to five seconds.
    bool ReceiveUntil(const Bytes& part)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Contains(received_, part)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0)
                return false;
            uint8_t buffer[64];
            const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
            if (count <= 0)
                return false;
            received_.insert(received_.end(), buffer, buffer + count);
        }
        return true;
    }

private:
    int fd_;
    bool connected_ = false;
    Bytes received_;
};

TEST(GyroSimOnSocket, ServesEachPeerInTurnAndTellsWhatItReceived)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("gyro.sock")).toStdString();
    std::mutex seenMutex;
    std::size_t bytesSeen = 0;
    std::vector<Bytes> commandsSeen;
    GyroSim sim;
    sim.SetStoredPayload({0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03});
    sim.SetReceiveObserver([&](std::size_t byteCount, const std::vector<Frame>& commands) {
        std::lock_guard<std::mutex> lock(seenMutex);
        bytesSeen += byteCount;
        for (const Frame& command : commands)
            commandsSeen.emplace_back(command.begin(), command.end());
    });
    sim.StartOnSocket(path);
    EXPECT_EQ(sim.DevicePath(), path);
    const Bytes state = {0xBB, 0x03, 0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03, 0xFF};
    {
        SocketPeer first(path);
        ASSERT_TRUE(first.Connected());
        EXPECT_TRUE(first.ReceiveUntil({0xAA, 0xBB, 0x55}));
        // Half a frame, then the peer hangs up: it must not join the next peer's bytes.
        first.Send({0xAA, 0x01, 0x00});
    }
    SocketPeer second(path);
    ASSERT_TRUE(second.Connected());
    second.Send({0x00, 0x00, 0x00});
    second.Send(kRead);
    EXPECT_TRUE(second.ReceiveUntil(state));
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_EQ(bytesSeen, 16u);
        EXPECT_EQ(commandsSeen, std::vector<Bytes>{kRead});
    }
    sim.Stop();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

}  // namespace
