// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated port SIM keeps the rules of a serial line, so that the demo feels like the gyro:
// answers come once the command and the answer have crossed the wire at 9600 bit/s, chunks are cut
// by the read size and by 50 ms of silence, beacons come on their own, nothing comes after a close,
// the port opens once at a time, and the gyro keeps its settings across openings.
#include "FakePortList.h"
#include "Waiting.h"
#include "ports/SimulatedPorts.h"
#include "protocol/Frames.h"
#include "serial/Comm.h"
#include "serial/SimulatedLine.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const Payload kHeld = {0x01, 13, 7, 10, 4, 5, 6};

QByteArray Bytes(const Frame& frame) { return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size())); }

std::vector<std::string> Hex(const QList<QByteArray>& chunks)
{
    std::vector<std::string> texts;
    for (const QByteArray& chunk : chunks)
        texts.push_back(chunk.toHex(' ').toStdString());
    return texts;
}

// A gyro that sends no beacon answers alone: every byte that comes is part of an answer.
GyroModelOptions WithoutBeacon()
{
    GyroModelOptions options;
    options.sendBeacon = false;
    return options;
}

// One opening of SIM through the serial port component, as the programs open it: on a thread of
// its own, with the line the port list gives. Each chunk is kept with the time it came, in
// milliseconds since the opening was made.
class Opening {
public:
    Opening(SimulatedPorts& ports, int readSize) : comm_([&ports](const QString& port) { return ports.LineFor(port); })
    {
        comm_.SetCommName(SimulatedPorts::PortName());
        comm_.SetInBufferSize(readSize);
        comm_.SetInputLen(readSize);
        clock_.start();
        QObject::connect(&comm_, &Comm::ReceiveData, [this](const QByteArray& chunk) {
            chunks.append(chunk);
            chunkTimes.push_back(clock_.elapsed());
        });
        QObject::connect(&comm_, &Comm::OpenDone, [this](const OpenFailure& outcome) { opened = outcome; });
    }

    // Whether the open has finished, as it did.
    bool Open()
    {
        comm_.Open();
        return WaitFor([this] { return !comm_.IsOpening(); });
    }
    void Write(const QByteArray& bytes)
    {
        writtenAt = clock_.elapsed();
        comm_.Write(bytes.constData(), int(bytes.size()));
    }
    void Close() { comm_.Close(); }
    bool AwaitBytes(qsizetype count)
    {
        return Await([&] { return chunks.join().size() >= count; });
    }
    bool AwaitChunks(qsizetype count)
    {
        return Await([&] { return chunks.size() >= count; });
    }

    OpenFailure opened{OpenFailure::Kind::Other};
    QList<QByteArray> chunks;
    std::vector<qint64> chunkTimes;
    qint64 writtenAt = 0;

private:
    // Runs the event loop until `done` holds, looked at after each chunk, so that each chunk's time
    // is taken as it comes; false when the deadline came first.
    bool Await(const std::function<bool()>& done)
    {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&comm_, &Comm::ReceiveData, &loop, [&] {
            if (done())
                loop.quit();
        });
        deadline.start(kDeadlineMs);
        if (!done())
            loop.exec();
        return done();
    }

    Comm comm_;
    QElapsedTimer clock_;
};

struct AnswerCase {
    const char* name;
    int readSize;
    int commands;                 // read commands sent in one write
    std::vector<int> chunkSizes;  // how the answers come
    qint64 lastChunkAfterMs;      // at the earliest, from the write
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class SimulatedAnswers : public ::testing::TestWithParam<AnswerCase> {};

// A command of 10 bytes takes 10.4 ms to reach the gyro, which answers 20 ms later with 10 bytes
// that take 10.4 ms more: a full read ends its chunk at once, else 50 ms of silence ends it.
TEST_P(SimulatedAnswers, ComeAfterTheWireAndTheGyrosDelayCutAsOnARealLine)
{
    const AnswerCase& c = GetParam();
    SimulatedPorts ports(std::make_shared<SimulatedGyro>(kHeld, WithoutBeacon()));
    Opening opening(ports, c.readSize);
    ASSERT_TRUE(opening.Open());
    ASSERT_EQ(opening.opened.kind, OpenFailure::Kind::None);

    QByteArray commands;
    for (int i = 0; i < c.commands; ++i)
        commands += Bytes(BuildReadFrame());
    opening.Write(commands);
    ASSERT_TRUE(opening.AwaitBytes(10 * c.commands)) << ::testing::PrintToString(Hex(opening.chunks));

    QByteArray answers;
    for (int i = 0; i < c.commands; ++i)
        answers += Bytes(BuildStateFrame(kHeld));
    QList<QByteArray> expected;
    qsizetype offset = 0;
    for (const int size : c.chunkSizes) {
        expected.append(answers.mid(offset, size));
        offset += size;
    }
    EXPECT_EQ(Hex(opening.chunks), Hex(expected));
    EXPECT_GE(opening.chunkTimes.back() - opening.writtenAt, c.lastChunkAfterMs);
}

INSTANTIATE_TEST_SUITE_P(
    ReadSizes, SimulatedAnswers,
    ::testing::Values(AnswerCase{"OneFrameFillsATenByteRead", 10, 1, {10}, 40},
                      AnswerCase{"OneFrameEndedBySilence", 64, 1, {10}, 90},
                      AnswerCase{"OneFrameInFourByteReads", 4, 1, {4, 4, 2}, 90},
                      AnswerCase{"TwoFramesInTenByteReads", 10, 2, {10, 10}, 50},
                      AnswerCase{"TwoFramesBackToBackInOneRead", 64, 2, {20}, 100}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(SimulatedPort, BeaconsComeEvery100MsInChunksOfTheirOwn)
{
    SimulatedPorts ports(std::make_shared<SimulatedGyro>(kHeld));
    Opening opening(ports, 10);
    ASSERT_TRUE(opening.Open());
    constexpr int kBeacons = 6;
    ASSERT_TRUE(opening.AwaitChunks(kBeacons));

    const QByteArray beacon(reinterpret_cast<const char*>(kBeacon.data()), int(kBeacon.size()));
    for (const QByteArray& chunk : opening.chunks.mid(0, kBeacons))
        EXPECT_EQ(chunk.toHex(' ').toStdString(), beacon.toHex(' ').toStdString());
    const double meanGapMs = double(opening.chunkTimes[kBeacons - 1] - opening.chunkTimes[0]) / (kBeacons - 1);
    EXPECT_GE(meanGapMs, 95);
    // Generous: timers run late on a busy machine, never early.
    EXPECT_LE(meanGapMs, 250);
}

// The line itself, driven on the test's thread: once closed, it hands over nothing, and it lets go
// of the gyro for the next line. The answer the gyro had not sent yet belonged to the closed line:
// the next line gets only the answer to its own command.
TEST(SimulatedPort, NothingArrivesAfterClose)
{
    auto gyro = std::make_shared<SimulatedGyro>(kHeld, WithoutBeacon());
    QObject context;
    QList<QByteArray> first;
    QList<QByteArray> second;
    const auto receiver = [&context](QList<QByteArray>& chunks) {
        return SerialLine::Receiver{&context,
                                    [&chunks](const QByteArray& chunk) {
                                        chunks.append(chunk);
                                        return true;
                                    },
                                    [] {}, [] { return true; }};
    };

    const std::unique_ptr<SerialLine> closed = SimulatedLineTo(gyro);
    ASSERT_EQ(closed->Open(SimulatedPorts::PortName(), 10, receiver(first)).kind, OpenFailure::Kind::None);
    closed->Write(Bytes(BuildReadFrame()));
    // Closed after the command has reached the gyro, before its answer is due.
    ASSERT_TRUE(WaitFor([&] { return gyro->ReceivedFrames().size() == 1; }));
    closed->Close();
    const Payload changed = {0x00, 20, 0, 10, 10, 0, 1};
    gyro->SetStoredPayload(changed);

    const std::unique_ptr<SerialLine> next = SimulatedLineTo(gyro);
    ASSERT_EQ(next->Open(SimulatedPorts::PortName(), 10, receiver(second)).kind, OpenFailure::Kind::None);
    next->Write(Bytes(BuildReadFrame()));
    // The first line's answer would have come before the second's.
    ASSERT_TRUE(WaitFor([&] { return !second.isEmpty(); }));
    next->Close();
    EXPECT_EQ(Hex(second), Hex({Bytes(BuildStateFrame(changed))}));
    EXPECT_TRUE(first.isEmpty()) << ::testing::PrintToString(Hex(first));
}

TEST(SimulatedPort, ASecondOpenIsRefusedAsInUse)
{
    SimulatedPorts ports(std::make_shared<SimulatedGyro>(kHeld));
    Opening holder(ports, 10);
    ASSERT_TRUE(holder.Open());
    ASSERT_EQ(holder.opened.kind, OpenFailure::Kind::None);

    Opening refused(ports, 10);
    ASSERT_TRUE(refused.Open());
    EXPECT_EQ(refused.opened.kind, OpenFailure::Kind::InUse);

    holder.Close();
    Opening after(ports, 10);
    ASSERT_TRUE(after.Open());
    EXPECT_EQ(after.opened.kind, OpenFailure::Kind::None);
}

// The search closes and reopens ports: what was written to the gyro is still there at the next
// opening, as on a gyro that stays powered.
TEST(SimulatedPort, TheGyroKeepsItsSettingsAcrossOpenings)
{
    SimulatedPorts ports(std::make_shared<SimulatedGyro>(kHeld, WithoutBeacon()));
    const Payload written = {0x10, 15, 5, 0, 2, 4, 10};
    {
        Opening writing(ports, 10);
        ASSERT_TRUE(writing.Open());
        writing.Write(Bytes(BuildModifyFrame(GyroSettings::FromPayload(written))));
        ASSERT_TRUE(writing.AwaitBytes(10));
        writing.Close();
    }
    Opening reading(ports, 10);
    ASSERT_TRUE(reading.Open());
    ASSERT_EQ(reading.opened.kind, OpenFailure::Kind::None);
    reading.Write(Bytes(BuildReadFrame()));
    ASSERT_TRUE(reading.AwaitBytes(10));
    EXPECT_EQ(Hex(reading.chunks), Hex({Bytes(BuildStateFrame(written))}));
}

// The search hands the port over from inside the chunk that found the gyro: it closes its opening
// and opens another. SIM closes at once, so the first opening's thread may have ended while its
// chunk is still being told, and must outlive that telling (the sanitizers see it when it does not).
TEST(SimulatedPort, IsHandedOverFromInsideItsOwnChunk)
{
    SimulatedPorts ports(std::make_shared<SimulatedGyro>(kHeld));
    const auto lineFor = [&ports](const QString& port) { return ports.LineFor(port); };
    std::vector<std::unique_ptr<Comm>> openings;
    int handedOver = 0;
    std::function<void()> openNext = [&] {
        openings.push_back(std::make_unique<Comm>(lineFor));
        Comm& comm = *openings.back();
        comm.SetCommName(SimulatedPorts::PortName());
        QObject::connect(&comm, &Comm::ReceiveData, [&comm, &handedOver, &openNext] {
            if (!comm.IsOpen())
                return;
            comm.Close();
            ++handedOver;
            openNext();
        });
        comm.Open();
    };
    openNext();
    constexpr int kHandovers = 20;
    ASSERT_TRUE(WaitFor([&] { return handedOver >= kHandovers; })) << handedOver << " handed over";
}

// SIM comes last, so that the scan, which walks the list from its end, tries it first; the other
// list's ports open on that list's lines.
TEST(SimulatedPorts, ListSimAfterTheOtherListsPortsWhichOpenAsThatListOpensThem)
{
    FakePortList machine;
    machine.ports = {"ttyS0", "ttyUSB0"};
    machine.quietPorts = {"ttyUSB0"};
    SimulatedPorts alone(std::make_shared<SimulatedGyro>(kHeld));
    SimulatedPorts after(std::make_shared<SimulatedGyro>(kHeld), &machine);
    EXPECT_EQ(alone.Read(), QStringList({"SIM"}));
    EXPECT_EQ(after.Read(), QStringList({"ttyS0", "ttyUSB0", "SIM"}));

    Comm comm([&after](const QString& port) { return after.LineFor(port); });
    comm.SetCommName("ttyUSB0");
    ASSERT_TRUE(OpenAndWait(comm));
    EXPECT_EQ(machine.quiet->Opened(), 1);
}

}  // namespace
