// SPDX-License-Identifier: GPL-3.0-or-later
// The gyro link with no window: the scan over the port list, detection of the beacon, commands
// and their reply check, the lost port, and ports that cannot be opened. Ports are simulated
// gyros on pseudo-terminals and names of devices that do not exist.
#include "FakePortList.h"
#include "GyroSim.h"
#include "StateFrames.h"
#include "Waiting.h"
#include "qtlink/GyroLink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QByteArray kAllZeroChunk(reinterpret_cast<const char*>(kAllZeroState.data()), qsizetype(kAllZeroState.size()));

using Verdict = std::pair<GyroLink::Command, bool>;

class GyroLinkTest : public ::testing::Test {
protected:
    void StartLink(std::chrono::milliseconds scanTick = TestTiming().scanTick,
                   std::chrono::milliseconds slowOpen = TestTiming().slowOpen)
    {
        LinkTiming timing = TestTiming();
        timing.scanTick = scanTick;
        timing.slowOpen = slowOpen;
        link = std::make_unique<GyroLink>(ports, timing);
        QObject::connect(link.get(), &GyroLink::SearchingOn, [this](const QString& port) { searched << port; });
        QObject::connect(link.get(), &GyroLink::ConnectedOn, [this](const QString& port) { connected << port; });
        QObject::connect(link.get(), &GyroLink::Lost, [this](const QString& port) { lost << port; });
        QObject::connect(link.get(), &GyroLink::PortUnavailable, [this](const QString& port, const OpenFailure& why) {
            unavailable.emplace_back(port, why.kind);
        });
        QObject::connect(link.get(), &GyroLink::StateReceived, [this](const GyroSettings& state) { states.push_back(state); });
        QObject::connect(link.get(), &GyroLink::ReplyChecked, [this](GyroLink::Command command, bool replied) {
            verdicts.emplace_back(command, replied);
        });
        QObject::connect(link.get(), &GyroLink::Failure, [this](const QString& message) { failures << message; });
        QObject::connect(link.get(), &GyroLink::PortsAbsent, [this] { ++absent; });
        link->StartSearching();
    }

    std::unique_ptr<GyroSim> StartGyro(GyroSimOptions options = {})
    {
        auto sim = std::make_unique<GyroSim>(options);
        sim->Start();
        return sim;
    }
    static QString PathOf(const GyroSim& sim) { return QString::fromStdString(sim.DevicePath()); }

    void ConnectTo(GyroSim& sim)
    {
        ports.ports = {PathOf(sim)};
        StartLink();
        ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    }

    bool WaitForVerdicts(std::size_t count)
    {
        return WaitFor([&] { return verdicts.size() >= count; });
    }

    FakePortList ports;
    std::unique_ptr<GyroLink> link;
    QStringList searched;
    QStringList connected;
    QStringList lost;
    std::vector<std::pair<QString, OpenFailure::Kind>> unavailable;
    std::vector<GyroSettings> states;
    std::vector<Verdict> verdicts;
    QStringList failures;
    int absent = 0;
};

GyroSimOptions WithoutBeacon()
{
    GyroSimOptions options;
    options.sendBeacon = false;
    return options;
}

}  // namespace

TEST_F(GyroLinkTest, TriesThePortsFromTheEndAndReadsTheListOncePerPass)
{
    ports.ports = {"/nonexistent/A", "/nonexistent/B", "/nonexistent/C"};
    StartLink(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([this] { return searched.size() >= 6; }));
    EXPECT_EQ(searched.mid(0, 6), QStringList({"/nonexistent/C", "/nonexistent/B", "/nonexistent/A",
                                               "/nonexistent/C", "/nonexistent/B", "/nonexistent/A"}));
    // Once at the start, then at the end of each pass.
    EXPECT_GE(ports.reads, 3);
    EXPECT_LE(ports.reads, 1 + int(searched.size()) / 3);
    EXPECT_TRUE(unavailable.empty());
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(GyroLinkTest, EmptyListOpensNothingAndAPortAddedLaterIsTried)
{
    StartLink(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([this] { return ports.reads >= 4; }));
    EXPECT_TRUE(searched.isEmpty());
    EXPECT_FALSE(link->PortOpen());

    EXPECT_EQ(absent, 1);

    ports.ports = {"/nonexistent/ttyUSB7"};
    ASSERT_TRUE(WaitFor([this] { return !searched.isEmpty(); }));
    EXPECT_EQ(searched.front(), "/nonexistent/ttyUSB7");
    EXPECT_EQ(absent, 1);

    // Gone again: that is news again.
    ports.ports.clear();
    ASSERT_TRUE(WaitFor([this] { return absent == 2; }));
}

TEST_F(GyroLinkTest, GyroFoundOnOnePortIsReopenedForGoodWithLargerReads)
{
    auto sim = StartGyro();
    ports.ports = {"/nonexistent/A", PathOf(*sim), "/nonexistent/C"};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    EXPECT_EQ(searched.mid(0, 2), QStringList({"/nonexistent/C", PathOf(*sim)}));
    EXPECT_EQ(connected, QStringList{PathOf(*sim)});
    EXPECT_EQ(link->PortName(), PathOf(*sim));
    EXPECT_TRUE(link->PortOpen());
    EXPECT_EQ(link->ReadSize(), 20);
    EXPECT_FALSE(link->Searching());

    // The scan is over: no port is tried any more (the list is still read, to see the gyro's
    // port leave it).
    const qsizetype triesWhenConnected = searched.size();
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    EXPECT_EQ(searched.size(), triesWhenConnected);
}

TEST_F(GyroLinkTest, BeaconMustLieWithinOneChunk)
{
    StartLink();
    link->Comm1ReceiveData(QByteArray("\x00\xAA\xBB", 3));
    link->Comm1ReceiveData(QByteArray("\x55\x00", 2));
    EXPECT_FALSE(link->GyroFound());
    link->Comm1ReceiveData(QByteArray("\x00\xAA\xBB\x55\x00", 5));
    EXPECT_TRUE(link->GyroFound());
}

TEST_F(GyroLinkTest, StateFrameCountsOnlyOnceTheGyroIsFound)
{
    StartLink();
    link->Comm1ReceiveData(kAllZeroChunk);
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(link->ReplyReceived());
    link->Comm1ReceiveData(QByteArray("\xAA\xBB\x55", 3));
    link->Comm1ReceiveData(kAllZeroChunk);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.front(), GyroSettings());
    EXPECT_TRUE(link->ReplyReceived());
}

// A port the scan listens on may belong to any device: until the gyro has identified itself,
// commands send nothing there, and their check finds no reply.
TEST_F(GyroLinkTest, CommandsBeforeTheGyroIsFoundWriteNothing)
{
    auto device = StartGyro(WithoutBeacon());
    ports.ports = {PathOf(*device)};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->PortOpen(); }));
    link->Read();
    link->Modify(GyroSettings());
    ASSERT_TRUE(WaitForVerdicts(1));
    EXPECT_EQ(verdicts, (std::vector<Verdict>{{GyroLink::Command::Modify, false}}));
    EXPECT_EQ(device->ReceivedByteCount(), 0u);
}

TEST_F(GyroLinkTest, CommandsAreJudgedByTheReplyThatCameAfterThem)
{
    auto sim = StartGyro();
    ConnectTo(*sim);
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    link->Modify(GyroSettings());
    ASSERT_TRUE(WaitForVerdicts(2));
    EXPECT_EQ(verdicts, (std::vector<Verdict>{{GyroLink::Command::Read, true}, {GyroLink::Command::Modify, true}}));
    EXPECT_EQ(sim->ReceivedFrames(), (std::vector<Frame>{BuildReadFrame(), BuildModifyFrame(GyroSettings())}));

    // A state frame that arrived before a command is not that command's answer.
    GyroSimOptions silent;
    silent.silent = true;
    sim->SetOptions(silent);
    sim->SendRaw(kAllZeroState);
    ASSERT_TRUE(WaitFor([this] { return link->ReplyReceived(); }));
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(3));
    EXPECT_EQ(verdicts.back(), Verdict(GyroLink::Command::Read, false));

    // Nor does the answer to a read count for a modify sent before the read's check.
    link->Read();
    sim->SendRaw(kAllZeroState);
    ASSERT_TRUE(WaitFor([this] { return link->ReplyReceived(); }));
    link->Modify(GyroSettings());
    ASSERT_TRUE(WaitForVerdicts(4));
    EXPECT_EQ(verdicts.back(), Verdict(GyroLink::Command::Modify, false));
    EXPECT_EQ(verdicts.size(), 4u);
}

TEST_F(GyroLinkTest, ModifyThatCannotGoSendsNothingAndArmsNothing)
{
    auto sim = StartGyro();
    ConnectTo(*sim);
    GyroSettings settings;
    settings.aileronGain = "-2";
    EXPECT_THROW(link->Modify(settings), SettingRangeError);
    settings.aileronGain = "zero";
    EXPECT_THROW(link->Modify(settings), ConvertError);
    EXPECT_FALSE(link->ReplyCheckPending());
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    EXPECT_EQ(sim->ReceivedFrames(), std::vector<Frame>{BuildReadFrame()});
}

TEST_F(GyroLinkTest, LostPortSendsNothingAndTheGyroIsFoundAgainWhenItReturns)
{
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    const QString adapter = devices.filePath(QStringLiteral("ttyUSB0"));
    auto sim = StartGyro();
    ASSERT_TRUE(QFile::link(PathOf(*sim), adapter));
    ports.ports = {adapter};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));

    const qsizetype triesWhenConnected = searched.size();
    sim->Stop();
    ASSERT_TRUE(WaitFor([this] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost, QStringList{adapter});
    EXPECT_FALSE(link->Connected());
    EXPECT_TRUE(link->Searching());
    EXPECT_EQ(link->ReadSize(), 10);

    // Another device comes under the same name before the gyro is back: it gets nothing.
    auto stranger = StartGyro(WithoutBeacon());
    ASSERT_TRUE(QFile::remove(adapter));
    ASSERT_TRUE(QFile::link(PathOf(*stranger), adapter));
    const qsizetype triesBefore = searched.size();
    ASSERT_TRUE(WaitFor([&] { return searched.size() > triesBefore && link->PortOpen(); }));
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    EXPECT_EQ(verdicts.back(), Verdict(GyroLink::Command::Read, false));
    EXPECT_EQ(stranger->ReceivedByteCount(), 0u);

    stranger->Stop();
    auto replugged = StartGyro();
    ASSERT_TRUE(QFile::remove(adapter));
    ASSERT_TRUE(QFile::link(PathOf(*replugged), adapter));
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    EXPECT_EQ(connected, QStringList({adapter, adapter}));
    // Every port the search named after the loss is the one the list holds.
    const QStringList searchedAfterLoss = searched.mid(triesWhenConnected);
    ASSERT_FALSE(searchedAfterLoss.isEmpty());
    EXPECT_EQ(searchedAfterLoss, QStringList(searchedAfterLoss.size(), adapter));
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(2));
    EXPECT_EQ(verdicts.back(), Verdict(GyroLink::Command::Read, true));
    EXPECT_EQ(replugged->ReceivedFrames(), std::vector<Frame>{BuildReadFrame()});
}

TEST_F(GyroLinkTest, GyroThatFallsSilentIsNotLost)
{
    auto sim = StartGyro();
    ConnectTo(*sim);
    sim->SetOptions(WithoutBeacon());
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(2));
    EXPECT_EQ(verdicts, (std::vector<Verdict>{{GyroLink::Command::Read, true}, {GyroLink::Command::Read, true}}));
    EXPECT_TRUE(lost.isEmpty());
    EXPECT_TRUE(link->Connected());
}

TEST_F(GyroLinkTest, PortHeldByAnotherIsToldOncePerPortAndReason)
{
    auto first = StartGyro(WithoutBeacon());
    auto second = StartGyro(WithoutBeacon());
    Comm firstHolder;
    Comm secondHolder;
    for (auto [holder, sim] : {std::pair{&firstHolder, first.get()}, std::pair{&secondHolder, second.get()}}) {
        holder->SetCommName(PathOf(*sim));
        OpenAndWait(*holder);
        ASSERT_TRUE(holder->IsOpen());
    }
    ports.ports = {PathOf(*first), PathOf(*second), "/nonexistent/C"};
    // On a busy machine a refusal may come back after its step has ended, and is then not the
    // scan's concern: the test waits for the reports, not for a number of steps. Nor does a step
    // that the machine held up make a port slow to open here. Steps of 50 ms keep a port the scan
    // opened open long enough to be seen.
    StartLink(std::chrono::milliseconds(50), std::chrono::milliseconds(kDeadlineMs));
    ASSERT_TRUE(WaitFor([this] { return unavailable.size() >= 2; }));
    const qsizetype tries = searched.size();
    ASSERT_TRUE(WaitFor([&] { return searched.size() >= tries + 9; }));
    using Report = std::pair<QString, OpenFailure::Kind>;
    std::vector<Report> told = unavailable;
    std::sort(told.begin(), told.end());
    std::vector<Report> held = {{PathOf(*first), OpenFailure::Kind::InUse},
                                {PathOf(*second), OpenFailure::Kind::InUse}};
    std::sort(held.begin(), held.end());
    EXPECT_EQ(told, held);

    // Let go, opened by the scan, and taken again: that is news again.
    firstHolder.Close();
    ASSERT_TRUE(WaitFor([&] { return link->PortOpen() && link->PortName() == PathOf(*first); }));
    // The scan holds the port for one step of each pass; the other program gets it between.
    ASSERT_TRUE(WaitFor([&] { return OpenAndWait(firstHolder); }));
    ASSERT_TRUE(WaitFor([this] { return unavailable.size() >= 3; }));
    EXPECT_EQ(unavailable.back(), Report(PathOf(*first), OpenFailure::Kind::InUse));
}

TEST_F(GyroLinkTest, PortListFailureIsToldOnceAndTheScanGoesOn)
{
    ports.failure = "Invalid data type for 'Serial0'";
    StartLink(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitFor([this] { return ports.reads >= 5; }));
    EXPECT_EQ(failures, QStringList{"Invalid data type for 'Serial0'"});
    EXPECT_TRUE(link->Searching());

    ports.failure.clear();
    ports.ports = {"/nonexistent/A"};
    ASSERT_TRUE(WaitFor([this] { return !searched.isEmpty(); }));
    ports.failure = "Invalid data type for 'Serial0'";
    ASSERT_TRUE(WaitFor([this] { return failures.size() >= 2; }));
}

TEST_F(GyroLinkTest, ExitClosesOnlyTheGyrosPort)
{
    auto device = StartGyro(WithoutBeacon());
    ports.ports = {PathOf(*device)};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->PortOpen(); }));
    link->CloseGyroPort();
    EXPECT_TRUE(link->PortOpen());

    auto sim = StartGyro();
    ports.ports = {PathOf(*sim)};
    link = nullptr;
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    link->CloseGyroPort();
    EXPECT_FALSE(link->PortOpen());
}

// A port whose open the system holds up (a Bluetooth port connecting) holds up nothing else: the
// scan goes on to the gyro's port in the usual steps, and once the held-up open returns, that port
// is closed at once with nothing written to it. Were the open made on this thread, nothing here
// would run until the test let it return at the end.
TEST_F(GyroLinkTest, AnOpenHeldUpCostsTheScanNothing)
{
    auto gyro = StartGyro();
    ports.ports = {PathOf(*gyro), "held"};
    ports.heldUpPorts = {"held"};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    EXPECT_EQ(searched, QStringList({"held", PathOf(*gyro)}));
    EXPECT_EQ(connected, QStringList{PathOf(*gyro)});
    EXPECT_EQ(ports.heldUp->OpensStarted(), 1);
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(1));
    EXPECT_EQ(verdicts.back(), Verdict(GyroLink::Command::Read, true));

    ports.heldUp->Release();
    ASSERT_TRUE(WaitFor([this] { return ports.heldUp->Closed() == 1; }));
    EXPECT_EQ(ports.heldUp->Opened(), 1);
    EXPECT_EQ(ports.heldUp->BytesWritten(), 0);
    EXPECT_TRUE(link->Connected());
    EXPECT_EQ(connected.size(), 1);
}

// The only port of the list, held up in its open, keeps its step; commands before and after its
// open returns write nothing to it, since no beacon came there.
TEST_F(GyroLinkTest, NothingIsWrittenToAPortHeldUpInItsOpen)
{
    ports.ports = {"held"};
    ports.heldUpPorts = {"held"};
    StartLink();
    ASSERT_TRUE(WaitFor([this] { return ports.heldUp->OpensStarted() == 1; }));
    link->Read();
    link->Modify(GyroSettings());
    ASSERT_TRUE(WaitForVerdicts(1));
    ports.heldUp->Release();
    ASSERT_TRUE(WaitFor([this] { return link->PortOpen(); }));
    const qsizetype steps = searched.size();
    ASSERT_TRUE(WaitFor([&] { return searched.size() >= steps + 2; }));
    link->Read();
    ASSERT_TRUE(WaitForVerdicts(2));
    EXPECT_EQ(verdicts, (std::vector<Verdict>{{GyroLink::Command::Modify, false}, {GyroLink::Command::Read, false}}));
    EXPECT_EQ(ports.heldUp->OpensStarted(), 1);
    EXPECT_EQ(ports.heldUp->BytesWritten(), 0);
    EXPECT_TRUE(link->Searching());
}

// A port whose open outlasts its step is told once as slow to open, and sits out more and more
// passes: tried at the 1st, 3rd, 7th and 15th of 16 passes rather than at each. Passes are counted
// by the list's reads, one at the start and one at each pass's end: on a busy machine the quiet
// port's open, too, may outlast a step, and that port then sits out a pass of its own.
TEST_F(GyroLinkTest, APortSlowToOpenIsToldOnceAndTriedLessOften)
{
    ports.ports = {"held", "quiet"};
    ports.heldUpPorts = {"held"};
    ports.quietPorts = {"quiet"};
    LinkTiming timing = TestTiming();
    timing.scanTick = std::chrono::milliseconds(100);
    timing.slowOpen = std::chrono::milliseconds(50);
    link = std::make_unique<GyroLink>(ports, timing);
    QObject::connect(link.get(), &GyroLink::SearchingOn, [this](const QString& port) { searched << port; });
    QObject::connect(link.get(), &GyroLink::PortUnavailable, [this](const QString& port, const OpenFailure& why) {
        unavailable.emplace_back(port, why.kind);
    });
    link->StartSearching();
    ASSERT_TRUE(WaitFor([&] { return ports.reads >= 1 + 16; }));
    EXPECT_EQ(searched.count("held"), 4) << searched.join(' ').toStdString();
    std::vector<std::pair<QString, OpenFailure::Kind>> heldTold;
    std::copy_if(unavailable.begin(), unavailable.end(), std::back_inserter(heldTold),
                 [](const auto& told) { return told.first == "held"; });
    EXPECT_EQ(heldTold, (std::vector<std::pair<QString, OpenFailure::Kind>>{{"held", OpenFailure::Kind::SlowToOpen}}));
}

// Some drivers tell nothing when their adapter is pulled; the port leaving the system's list does.
TEST_F(GyroLinkTest, AGyroPortThatLeavesTheSystemsListIsLost)
{
    auto sim = StartGyro();
    ConnectTo(*sim);
    ports.failure = "Invalid data type for 'Serial0'";
    const int reads = ports.reads;
    ASSERT_TRUE(WaitFor([&] { return ports.reads >= reads + 2; }));
    EXPECT_TRUE(link->Connected());

    ports.failure.clear();
    ports.ports = {};
    ASSERT_TRUE(WaitFor([this] { return !lost.isEmpty(); }));
    EXPECT_EQ(lost, QStringList{PathOf(*sim)});
    EXPECT_FALSE(link->PortOpen());
    ports.ports = {PathOf(*sim)};
    ASSERT_TRUE(WaitFor([this] { return link->Connected(); }));
    EXPECT_EQ(connected.size(), 2);
}
