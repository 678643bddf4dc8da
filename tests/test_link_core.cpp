// SPDX-License-Identifier: GPL-3.0-or-later
// The link's logic with no ports, no timers and no waiting: each case is a table of events, each
// given at its time, and what the logic must ask and tell in answer, in order.
#include "link/FinderCore.h"
#include "link/LinkCore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string HexOf(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (uint8_t byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", byte);
        text += hex;
    }
    return text;
}

std::vector<uint8_t> BytesOf(std::istringstream& words)
{
    std::vector<uint8_t> bytes;
    std::string word;
    while (words >> word)
        bytes.push_back(uint8_t(std::stoul(word, nullptr, 16)));
    return bytes;
}

OpenFailure::Kind KindNamed(const std::string& name)
{
    for (OpenFailure::Kind kind :
         {OpenFailure::Kind::NoPermission, OpenFailure::Kind::NoGroupMayOpen, OpenFailure::Kind::InUse,
          OpenFailure::Kind::StaleLock, OpenFailure::Kind::SlowToOpen, OpenFailure::Kind::Other}) {
        if (name == OpenFailureKindName(kind))
            return kind;
    }
    ADD_FAILURE() << "no kind " << name;
    return OpenFailure::Kind::Other;
}

// An output as a line of the tables below.
std::string Described(const LinkOutput& output)
{
    return std::visit(
        [](const auto& what) -> std::string {
            using What = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<What, ask::Open>)
                return "open " + std::to_string(what.opening) + " " + what.port + " " + std::to_string(what.readSize);
            else if constexpr (std::is_same_v<What, ask::Close>)
                return "close " + std::to_string(what.opening);
            else if constexpr (std::is_same_v<What, ask::Write>)
                return "write " + std::to_string(what.opening) + " " + HexOf(what.bytes);
            else if constexpr (std::is_same_v<What, ask::ReadPortList>)
                return "list?";
            else if constexpr (std::is_same_v<What, news::SearchingOn>)
                return "searching " + what.port;
            else if constexpr (std::is_same_v<What, news::ConnectedOn>)
                return "connected " + what.port;
            else if constexpr (std::is_same_v<What, news::Found>)
                return "found " + what.port;
            else if constexpr (std::is_same_v<What, news::Lost>)
                return "lost " + what.port;
            else if constexpr (std::is_same_v<What, news::PortUnavailable>)
                return "unavailable " + what.port + " " + OpenFailureKindName(what.reason.kind);
            else if constexpr (std::is_same_v<What, news::PortsAbsent>)
                return "absent";
            else if constexpr (std::is_same_v<What, news::ListFailure>)
                return "failure " + what.message;
            else if constexpr (std::is_same_v<What, news::StateReceived>)
                return "state " + what.state.elevatorGain + " " + what.state.position;
            else
                return std::string("checked ") + (what.command == LinkCommand::Read ? "read" : "modify") +
                       (what.replied ? " replied" : " silent");
        },
        output);
}

// One row: at `time` ms, an event, and every output it gives.
//   list A B C | list (none) | list-fails MESSAGE   the port list, as read
//   opened N | refused N KIND | bytes N HEX... | lost N   what opening N did
//   tick                                                 only the time passes
//   start | connect PORT | read | modify GAIN | exit     (the window's link) the user and the program
//   stop                                                 (the finder) the search is given up
struct Row {
    int time;
    std::string event;
    std::vector<std::string> outputs;
};

void GiveToMachine(PortMachine& machine, LinkTime now, const std::string& verb, std::istringstream& words)
{
    OpeningId opening = 0;
    if (verb == "list") {
        std::vector<std::string> ports;
        for (std::string port; words >> port;) {
            if (port != "(none)")
                ports.push_back(port);
        }
        machine.PortsRead(now, ports);
    } else if (verb == "list-fails") {
        std::string message;
        std::getline(words >> std::ws, message);
        machine.PortListFailed(now, message);
    } else if (verb == "opened" && words >> opening) {
        machine.Opened(now, opening, OpenFailure());
    } else if (verb == "refused" && words >> opening) {
        std::string kind;
        words >> kind;
        machine.Opened(now, opening, OpenFailure(KindNamed(kind)));
    } else if (verb == "bytes" && words >> opening) {
        machine.Received(now, opening, BytesOf(words));
    } else if (verb == "lost" && words >> opening) {
        machine.Lost(now, opening);
    } else if (verb == "tick") {
        machine.TimePassed(now);
    } else {
        ADD_FAILURE() << "no event " << verb;
    }
}

// Runs the rows; each row's outputs are compared at once, so a failure names its row.
template <typename Machine, typename OwnEvent>
void Run(Machine& machine, const std::vector<Row>& rows, OwnEvent ownEvent)
{
    for (const Row& row : rows) {
        const LinkTime now(row.time);
        std::istringstream words(row.event);
        std::string verb;
        words >> verb;
        if (!ownEvent(now, verb, words))
            GiveToMachine(machine, now, verb, words);
        std::vector<std::string> outputs;
        for (const LinkOutput& output : machine.TakeOutputs())
            outputs.push_back(Described(output));
        EXPECT_EQ(outputs, row.outputs) << "at " << row.time << " ms, " << row.event;
    }
}

void RunLink(LinkCore& link, const std::vector<Row>& rows)
{
    Run(link, rows, [&link](LinkTime now, const std::string& verb, std::istringstream& words) {
        if (verb == "start") {
            link.StartSearching(now);
        } else if (verb == "connect") {
            std::string port;
            words >> port;
            link.ConnectTo(now, port);
        } else if (verb == "read") {
            link.Read(now);
        } else if (verb == "modify") {
            GyroSettings settings;
            words >> settings.elevatorGain;
            link.Modify(now, settings);
        } else if (verb == "exit") {
            link.CloseGyroPort();
        } else {
            return false;
        }
        return true;
    });
}

void RunFinder(FinderCore& finder, const std::vector<Row>& rows)
{
    Run(finder, rows, [&finder](LinkTime now, const std::string& verb, std::istringstream&) {
        if (verb == "start")
            finder.Start(now);
        else if (verb == "stop")
            finder.Stop();
        else
            return false;
        return true;
    });
}

// The state frame of the gyro's default settings, and one with an elevator gain of 0.5.
const std::string kZeroState = "BB 03 00 0A 0A 0A 00 00 00 DC";
const std::string kHalfGainState = "BB 03 00 0F 0A 0A 00 00 00 E1";

struct LinkCase {
    const char* name;
    std::vector<Row> rows;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class LinkCoreRuns : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkCoreRuns, AsksAndTellsInOrder)
{
    LinkCore link;
    RunLink(link, GetParam().rows);
}

// The steps of a scan that reaches the gyro on B: the list A B C is walked from its end, each port
// held for one 700 ms step; the beacon on B makes the next step open B again for good.
std::vector<Row> FoundOnB()
{
    return {
        {0, "start", {"list?"}},
        {0, "list A B C", {}},
        {700, "tick", {"open 1 C 10", "searching C"}},
        {710, "opened 1", {}},
        {1400, "tick", {"close 1", "open 2 B 10", "searching B"}},
        {1410, "opened 2", {}},
        {1500, "bytes 2 00 AA BB 55 00", {}},
        {2100, "tick", {"close 2", "open 3 B 20"}},
        {2110, "opened 3", {"connected B"}},
    };
}

std::vector<Row> Then(std::vector<Row> rows, const std::vector<Row>& more)
{
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkCoreRuns,
    ::testing::Values(
        LinkCase{"ThePortsAreTriedFromTheEndAndTheListReadOncePerPass",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A B C", {}},
                     {700, "tick", {"open 1 C 10", "searching C"}},
                     {710, "refused 1 Other", {"close 1"}},
                     {1400, "tick", {"open 2 B 10", "searching B"}},
                     {1410, "opened 2", {}},
                     {2100, "tick", {"close 2", "open 3 A 10", "searching A", "list?"}},
                     {2100, "list A B C", {}},
                     {2110, "opened 3", {}},
                     {2800, "tick", {"close 3", "open 4 C 10", "searching C"}},
                 }},
        LinkCase{"AnEmptyListOpensNothingAndIsToldOnce",
                 {
                     {0, "start", {"list?"}},
                     {0, "list (none)", {"absent"}},
                     {700, "tick", {"list?"}},
                     {700, "list (none)", {}},
                     {1400, "tick", {"list?"}},
                     {1400, "list A", {}},
                     {2100, "tick", {"open 1 A 10", "searching A", "list?"}},
                     {2100, "list A", {}},
                     // Gone again: that is news again.
                     {2800, "tick", {"searching A", "list?"}},
                     {2800, "list (none)", {"absent"}},
                 }},
        LinkCase{"TheBeaconOnTheHeldPortConnectsAtTheNextStep", FoundOnB()},
        LinkCase{"ABeaconSplitAcrossTwoChunksIsNotHeard",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A B", {}},
                     {700, "tick", {"open 1 B 10", "searching B"}},
                     {710, "opened 1", {}},
                     {750, "bytes 1 00 AA BB", {}},
                     {800, "bytes 1 55 00", {}},
                     {1400, "tick", {"close 1", "open 2 A 10", "searching A", "list?"}},
                 }},
        LinkCase{"NothingIsWrittenBeforeTheBeaconNorAStateFrameTaken",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A", {}},
                     {700, "tick", {"open 1 A 10", "searching A", "list?"}},
                     {700, "list A", {}},
                     {710, "opened 1", {}},
                     {720, "read", {}},
                     {730, "modify 1", {}},
                     {740, "bytes 1 " + kZeroState, {}},
                     {1230, "tick", {"checked modify silent"}},
                 }},
        LinkCase{"AReadIsWrittenAndItsAnswerShown",
                 Then(FoundOnB(), {
                                      {2200, "read", {"write 3 AA 01 00 00 00 00 00 00 00 AB"}},
                                      {2250, "bytes 3 " + kZeroState, {"state 0 0"}},
                                      {2700, "tick", {"checked read replied"}},
                                  })},
        LinkCase{"AModifyThatTheGyroTookIsAnsweredWithItsValues",
                 Then(FoundOnB(), {
                                      {2200, "modify 0.5", {"write 3 AA 02 00 0F 0A 0A 00 00 00 CF"}},
                                      {2250, "bytes 3 " + kHalfGainState, {"state 0.5 0"}},
                                      {2700, "tick", {"checked modify replied"}},
                                  })},
        LinkCase{"AModifyAnsweredWithOtherValuesIsStillAReply",
                 Then(FoundOnB(), {
                                      {2200, "modify 0.5", {"write 3 AA 02 00 0F 0A 0A 00 00 00 CF"}},
                                      {2250, "bytes 3 " + kZeroState, {"state 0 0"}},
                                      {2700, "tick", {"checked modify replied"}},
                                  })},
        LinkCase{"AModifyNotAnsweredIsSilent",
                 Then(FoundOnB(), {
                                      {2200, "modify 0.5", {"write 3 AA 02 00 0F 0A 0A 00 00 00 CF"}},
                                      {2250, "bytes 3 BB 03 00 0F 0A 0A 00 00 00 E2", {}},
                                      {2700, "tick", {"checked modify silent"}},
                                  })},
        LinkCase{"AnAnswerBeforeTheCommandIsNotItsAnswer",
                 Then(FoundOnB(), {
                                      {2150, "bytes 3 " + kZeroState, {"state 0 0"}},
                                      {2200, "read", {"write 3 AA 01 00 00 00 00 00 00 00 AB"}},
                                      {2700, "tick", {"checked read silent"}},
                                  })},
        LinkCase{"TheGyrosPortLostStartsTheSearchAgainAndWritesNothing",
                 Then(FoundOnB(), {
                                      {2200, "lost 3", {"close 3", "lost B"}},
                                      {2300, "read", {}},
                                      {2800, "tick", {"checked read silent"}},
                                      {2900, "tick", {"list?"}},
                                      {2900, "list A B C", {}},
                                      {3600, "tick", {"open 4 C 10", "searching C"}},
                                  })},
        LinkCase{"TheGyrosPortLeavingTheSystemsListIsLost",
                 Then(FoundOnB(), {
                                      {2800, "tick", {"list?"}},
                                      {2800, "list-fails Invalid data type for 'Serial0'", {}},
                                      {3500, "tick", {"list?"}},
                                      {3500, "list A B C", {}},
                                      {4200, "tick", {"list?"}},
                                      {4200, "list A C", {"close 3", "lost B"}},
                                  })},
        LinkCase{"AGyroPortThatWillNotOpenAgainStartsTheSearchAgain",
                 {
                     {0, "connect B", {"open 1 B 20"}},
                     {10, "refused 1 InUse", {"close 1"}},
                     {710, "tick", {"list?"}},
                 }},
        LinkCase{"AnOpenThatOutlastsItsStepIsLetGoToldAndSitsOutAPass",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A B", {}},
                     {700, "tick", {"open 1 B 10", "searching B"}},
                     {1400, "tick", {"unavailable B SlowToOpen", "close 1", "open 2 A 10", "searching A", "list?"}},
                     {1400, "list A B", {}},
                     {1500, "opened 1", {}},
                     {1510, "opened 2", {}},
                     {2100, "tick", {"searching A", "list?"}},
                     {2100, "list A B", {}},
                     {2800, "tick", {"close 2", "open 3 B 10", "searching B"}},
                     {2810, "opened 3", {}},
                     {3500, "tick", {"close 3", "open 4 A 10", "searching A", "list?"}},
                 }},
        LinkCase{"APortThatCannotBeOpenedIsToldOncePerReason",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A", {}},
                     {700, "tick", {"open 1 A 10", "searching A", "list?"}},
                     {700, "list A", {}},
                     {710, "refused 1 InUse", {"close 1", "unavailable A InUse"}},
                     {1400, "tick", {"open 2 A 10", "searching A", "list?"}},
                     {1400, "list A", {}},
                     {1410, "refused 2 InUse", {"close 2"}},
                     {2100, "tick", {"open 3 A 10", "searching A", "list?"}},
                     {2100, "list A", {}},
                     {2110, "refused 3 NoPermission", {"close 3", "unavailable A NoPermission"}},
                     // Opened, then refused again: that is news again.
                     {2800, "tick", {"open 4 A 10", "searching A", "list?"}},
                     {2800, "list A", {}},
                     {2810, "opened 4", {}},
                     {2900, "lost 4", {"close 4"}},
                     {3500, "tick", {"open 5 A 10", "searching A", "list?"}},
                     {3500, "list A", {}},
                     {3510, "refused 5 NoPermission", {"close 5", "unavailable A NoPermission"}},
                 }},
        LinkCase{"WhatAnOpeningLetGoOfStillTellsIsNotTheLinksConcern",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A B", {}},
                     {700, "tick", {"open 1 B 10", "searching B"}},
                     {710, "opened 1", {}},
                     {1400, "tick", {"close 1", "open 2 A 10", "searching A", "list?"}},
                     {1400, "list A B", {}},
                     {1410, "refused 1 InUse", {}},
                     {1420, "opened 2", {}},
                     {1430, "bytes 1 AA BB 55", {}},
                     {1440, "lost 1", {}},
                     {2100, "tick", {"close 2", "open 3 B 10", "searching B"}},
                 }},
        LinkCase{"AFailingListIsToldOnceAndTheSearchGoesOn",
                 {
                     {0, "start", {"list?"}},
                     {0, "list-fails Invalid data type for 'Serial0'", {"failure Invalid data type for 'Serial0'"}},
                     {700, "tick", {"list?"}},
                     {700, "list-fails Invalid data type for 'Serial0'", {}},
                     {1400, "tick", {"list?"}},
                     {1400, "list A", {}},
                     {2100, "tick", {"open 1 A 10", "searching A", "list?"}},
                     {2100, "list-fails Invalid data type for 'Serial0'", {"failure Invalid data type for 'Serial0'"}},
                 }},
        LinkCase{"ExitClosesOnlyTheGyrosPort",
                 {
                     {0, "start", {"list?"}},
                     {0, "list A", {}},
                     {700, "tick", {"open 1 A 10", "searching A", "list?"}},
                     {700, "list A", {}},
                     {710, "opened 1", {}},
                     {720, "exit", {}},
                     {730, "connect A", {"close 1", "open 2 A 20"}},
                     {740, "opened 2", {"connected A"}},
                     {750, "exit", {"close 2"}},
                 }}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The time the logic asks to be woken at: the next scan step, or the reply check if sooner.
TEST(LinkCore, AsksToBeWokenAtTheNextStepOrReplyCheck)
{
    LinkCore link;
    EXPECT_FALSE(link.NextDue());
    link.StartSearching(LinkTime(0));
    EXPECT_EQ(link.NextDue(), LinkTime(700));
    link.Read(LinkTime(100));
    EXPECT_EQ(link.NextDue(), LinkTime(600));
    link.TimePassed(LinkTime(600));
    EXPECT_EQ(link.NextDue(), LinkTime(700));
}

// A port that is slow to open at every try sits out 1, 3, 7 and then 15 passes, never more: it is
// tried again at least every 16th pass, however often it was slow.
TEST(LinkCore, APortEverSlowToOpenSitsOutAtMostFifteenPasses)
{
    LinkCore link;
    LinkTime now(0);
    int passes = 0;
    std::vector<int> slowTriedAtPass;
    link.StartSearching(now);
    while (passes < 50) {
        for (auto outputs = link.TakeOutputs(); !outputs.empty(); outputs = link.TakeOutputs()) {
            for (const LinkOutput& output : outputs) {
                if (std::holds_alternative<ask::ReadPortList>(output)) {
                    link.PortsRead(now, {"A", "slow"});
                } else if (const auto* open = std::get_if<ask::Open>(&output)) {
                    // The slow port's open never returns within its step; A opens at once.
                    if (open->port == "slow")
                        slowTriedAtPass.push_back(passes + 1);
                    else
                        link.Opened(now, open->opening, OpenFailure());
                } else if (const auto* searching = std::get_if<news::SearchingOn>(&output)) {
                    passes += searching->port == "A" ? 1 : 0;
                }
            }
        }
        ASSERT_TRUE(link.NextDue());
        now = *link.NextDue();
        link.TimePassed(now);
    }
    EXPECT_EQ(slowTriedAtPass, (std::vector<int>{1, 3, 7, 15, 31, 47}));
}

struct FinderCase {
    const char* name;
    std::vector<Row> rows;
};

void PrintTo(const FinderCase& c, std::ostream* out) { *out << c.name; }

class FinderCoreRuns : public ::testing::TestWithParam<FinderCase> {};

TEST_P(FinderCoreRuns, AsksAndTellsInOrder)
{
    FinderCore finder;
    RunFinder(finder, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FinderCoreRuns,
    ::testing::Values(
        FinderCase{"EveryPortIsOpenedAtOnceTheWiredFirstAndNothingWritten",
                   {
                       {0, "start", {"list?"}},
                       {0, "list rfcomm0 A B", {"open 1 B 10", "open 2 A 10", "open 3 rfcomm0 10"}},
                       {20, "refused 2 InUse", {"unavailable A InUse", "close 2"}},
                       {30, "opened 1", {"searching B"}},
                       {100, "bytes 1 00 AA BB", {}},
                       {200, "bytes 1 55", {}},
                       {250, "tick", {"list?"}},
                       {250, "list rfcomm0 A B", {"open 4 A 10"}},
                       {300, "bytes 1 AA BB 55", {"close 4", "close 1", "close 3", "found B"}},
                       {310, "opened 3", {}},
                       {500, "tick", {}},
                   }},
        FinderCase{"APortThatComesLaterIsListenedOnAndALostOneTriedAgain",
                   {
                       {0, "start", {"list?"}},
                       {0, "list (none)", {"absent"}},
                       {250, "tick", {"list?"}},
                       {250, "list A", {"open 1 A 10"}},
                       {260, "opened 1", {"searching A"}},
                       {300, "lost 1", {"close 1"}},
                       {500, "tick", {"list?"}},
                       {500, "list A", {"open 2 A 10"}},
                   }},
        FinderCase{"WhatAnOpeningLetGoOfStillTellsIsNotTheFindersConcern",
                   {
                       {0, "start", {"list?"}},
                       {0, "list A", {"open 1 A 10"}},
                       {10, "opened 1", {"searching A"}},
                       {20, "lost 1", {"close 1"}},
                       {250, "tick", {"list?"}},
                       {250, "list A", {"open 2 A 10"}},
                       {260, "refused 1 InUse", {}},
                       {270, "bytes 1 AA BB 55", {}},
                       {280, "lost 1", {}},
                       {290, "opened 2", {"searching A"}},
                   }},
        FinderCase{"AFailingListIsToldOnce",
                   {
                       {0, "start", {"list?"}},
                       {0, "list-fails Invalid data type for 'Serial0'", {"failure Invalid data type for 'Serial0'"}},
                       {250, "tick", {"list?"}},
                       {250, "list-fails Invalid data type for 'Serial0'", {}},
                       {500, "tick", {"list?"}},
                       {500, "list A", {"open 1 A 10"}},
                   }},
        FinderCase{"StoppedItLetsGoOfEveryPortAndLooksNoMore",
                   {
                       {0, "start", {"list?"}},
                       {0, "list A B", {"open 1 B 10", "open 2 A 10"}},
                       {10, "opened 1", {"searching B"}},
                       {20, "stop", {"close 2", "close 1"}},
                       {30, "opened 2", {}},
                       {40, "bytes 1 AA BB 55", {}},
                       {250, "tick", {}},
                   }}),
    [](const ::testing::TestParamInfo<FinderCase>& info) { return std::string(info.param.name); });

// A port whose open has not returned counts as slow to open in what the search tried.
TEST(FinderCore, TellsWhatBecameOfEachPortTried)
{
    FinderCore finder;
    finder.Start(LinkTime(0));
    finder.PortsRead(LinkTime(0), {"A", "B", "C"});
    finder.Opened(LinkTime(10), 1, OpenFailure());
    finder.Opened(LinkTime(10), 2, OpenFailure(OpenFailure::Kind::InUse));
    EXPECT_EQ(finder.Tried().at("C").kind, OpenFailure::Kind::None);
    EXPECT_EQ(finder.Tried().at("B").kind, OpenFailure::Kind::InUse);
    EXPECT_EQ(finder.Tried().at("A").kind, OpenFailure::Kind::SlowToOpen);
}

// The finder asks to be woken at its next look at the list, one rescan after the last, and not
// before: a time already past would have it read the list again and again at once.
TEST(FinderCore, AsksToBeWokenAtItsNextLookAtTheList)
{
    FinderCore finder;
    EXPECT_FALSE(finder.NextDue());
    finder.Start(LinkTime(0));
    EXPECT_EQ(finder.NextDue(), LinkTime(250));
    finder.PortsRead(LinkTime(0), {"A"});
    finder.TimePassed(LinkTime(100));
    EXPECT_EQ(finder.NextDue(), LinkTime(250));
    finder.TimePassed(LinkTime(260));
    EXPECT_EQ(finder.NextDue(), LinkTime(510));
    finder.Stop();
    EXPECT_FALSE(finder.NextDue());
}

}  // namespace
