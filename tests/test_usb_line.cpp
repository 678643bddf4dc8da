// SPDX-License-Identifier: GPL-3.0-or-later
// An adapter's opening through WebUSB, step by step, with a stand-in chip driver: the steps in
// order, the failures that end it and what each says, and what its close lets go of.
#include "usbserial/UsbLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace usbserial;

namespace {

using Kind = UsbStep::Kind;

// A CH340's descriptors: one interface with bulk in 0x82, bulk out 0x02 and interrupt in 0x81.
const std::vector<std::uint8_t> kDevice = {0x12, 0x01, 0x10, 0x01, 0xff, 0x00, 0x00, 0x08, 0x86,
                                           0x1a, 0x23, 0x75, 0x64, 0x02, 0x00, 0x02, 0x00, 0x01};
const std::vector<std::uint8_t> kConfiguration = {
    0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x31,  // configuration 1, 39 bytes in all
    0x09, 0x04, 0x00, 0x00, 0x03, 0xff, 0x01, 0x02, 0x00,  // interface 0
    0x07, 0x05, 0x82, 0x02, 0x20, 0x00, 0x00,              // bulk in
    0x07, 0x05, 0x02, 0x02, 0x20, 0x00, 0x00,              // bulk out
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x01,              // interrupt in
};

ControlTransfer VendorOut(std::uint8_t request, std::uint16_t value)
{
    ControlTransfer transfer;
    transfer.request = request;
    transfer.value = value;
    return transfer;
}

ControlTransfer VendorIn(std::uint8_t request, std::uint16_t length)
{
    ControlTransfer transfer;
    transfer.direction = Direction::In;
    transfer.request = request;
    transfer.length = length;
    return transfer;
}

struct Seen {
    std::vector<TransferResult> probeAnswers;
    DeviceFacts facts;
};

class StandInDriver : public ChipDriver {
public:
    explicit StandInDriver(Seen& seen) : seen_(seen) {}
    std::string Family() const override { return "CH340"; }
    LineLayout Layout() const override { return {{0}, 0x82, 32, 0x02}; }
    std::vector<ControlTransfer> Probe() const override { return {VendorIn(0x5f, 2)}; }
    std::vector<ControlTransfer> Open(const std::vector<TransferResult>& answers) override
    {
        seen_.probeAnswers = answers;
        if (!answers.empty() && !answers[0].ok)
            throw std::runtime_error("This chip is of a type the page does not know.");
        return {VendorOut(0xa1, 0), VendorOut(0xa4, 0xff9f)};
    }
    std::vector<ControlTransfer> Close() const override { return {VendorOut(0xa4, 0xffff)}; }

private:
    Seen& seen_;
};

UsbLine::DriverChoice StandIn(Seen& seen)
{
    return [&seen](const DeviceFacts& facts) -> std::unique_ptr<ChipDriver> {
        seen.facts = facts;
        return std::make_unique<StandInDriver>(seen);
    };
}

TransferResult Ok(std::vector<std::uint8_t> data = {}) { return {true, std::move(data)}; }
const TransferResult kFailed{false, {}};

// Answers each step of an opening as the device would, until it opens or fails; the steps it asked.
struct Opening {
    std::vector<UsbStep> steps;
    UsbStep last;
};

Opening OpenLine(UsbLine& line, const std::vector<std::pair<Kind, TransferResult>>& overrides = {})
{
    Opening run;
    UsbStep step = line.Start();
    while (step.kind != Kind::Opened && step.kind != Kind::Failed) {
        run.steps.push_back(step);
        TransferResult result = Ok();
        if (step.kind == Kind::Control && step.transfer.type == RequestType::Standard)
            result = Ok(step.transfer.value == 0x0100 ? kDevice
                        : std::vector<std::uint8_t>(kConfiguration.begin(),
                                                    kConfiguration.begin() + step.transfer.length));
        for (const auto& [kind, answer] : overrides) {
            if (kind == step.kind && (kind != Kind::Control || step.transfer.type != RequestType::Standard))
                result = answer;
        }
        step = line.Done(result);
    }
    run.last = step;
    return run;
}

TEST(UsbLine, OpensStepByStepAndClosesWhatItTook)
{
    Seen seen;
    UsbLine line("CH340", StandIn(seen));
    const Opening run = OpenLine(line, {{Kind::Control, Ok({0x31, 0x00})}});

    std::vector<Kind> kinds;
    for (const UsbStep& step : run.steps)
        kinds.push_back(step.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::OpenDevice, Kind::Control, Kind::Control, Kind::Control,
                                        Kind::SelectConfiguration, Kind::Claim, Kind::Control, Kind::Control,
                                        Kind::Control}));
    // The descriptors: the device's 18 bytes, the configuration's header, then all of it.
    EXPECT_EQ(run.steps[1].transfer.value, 0x0100);
    EXPECT_EQ(run.steps[1].transfer.length, 18);
    EXPECT_EQ(run.steps[2].transfer.value, 0x0200);
    EXPECT_EQ(run.steps[2].transfer.length, 9);
    EXPECT_EQ(run.steps[3].transfer.length, 39);
    EXPECT_EQ(seen.facts.vendorId, 0x1a86);
    EXPECT_EQ(run.steps[4].number, 1);
    EXPECT_EQ(run.steps[5].number, 0);
    EXPECT_EQ(run.steps[6].transfer, VendorIn(0x5f, 2));
    EXPECT_EQ(run.steps[7].transfer, VendorOut(0xa1, 0));
    EXPECT_EQ(run.steps[8].transfer, VendorOut(0xa4, 0xff9f));
    ASSERT_EQ(seen.probeAnswers.size(), 1u);
    EXPECT_EQ(seen.probeAnswers[0].data, (std::vector<std::uint8_t>{0x31, 0x00}));

    ASSERT_EQ(run.last.kind, Kind::Opened);
    EXPECT_EQ(run.last.family, "CH340");
    EXPECT_EQ(run.last.layout.bulkIn, 0x82);
    EXPECT_EQ(run.last.layout.bulkOut, 0x02);

    const std::vector<UsbStep> close = line.Close();
    ASSERT_EQ(close.size(), 3u);
    EXPECT_EQ(close[0].transfer, VendorOut(0xa4, 0xffff));
    EXPECT_EQ(close[1].kind, Kind::Release);
    EXPECT_EQ(close[1].number, 0);
    EXPECT_EQ(close[2].kind, Kind::CloseDevice);
}

TEST(UsbLine, AProbeTheChipStallsIsAnAnswerForTheDriver)
{
    Seen seen;
    UsbLine line("PL2303", StandIn(seen));
    const Opening run = OpenLine(line, {{Kind::Control, kFailed}});
    ASSERT_EQ(seen.probeAnswers.size(), 1u);
    EXPECT_FALSE(seen.probeAnswers[0].ok);
    // The driver cannot drive it: no use trying again, and its words reach the pilot.
    EXPECT_EQ(run.last.kind, Kind::Failed);
    EXPECT_TRUE(run.last.unreachable);
    EXPECT_EQ(run.last.failure, "This chip is of a type the page does not know.");
}

struct FailureCase {
    const char* what;
    Kind failingStep;
    bool unreachable;
    const char* failure;     // where it matters to the pilot: the text, else empty
    std::vector<Kind> close;  // what the close lets go of
};

class UsbLineFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(UsbLineFailure, EndsTheOpeningAndLetsGoOfWhatItTook)
{
    const FailureCase& given = GetParam();
    Seen seen;
    UsbLine line("CH340", StandIn(seen));
    Opening run;
    if (given.failingStep == Kind::Control) {
        // The first descriptor read fails.
        UsbStep step = line.Start();
        step = line.Done(Ok());
        run.last = line.Done(kFailed);
    } else {
        run = OpenLine(line, {{given.failingStep, kFailed}});
    }
    ASSERT_EQ(run.last.kind, Kind::Failed) << given.what;
    EXPECT_EQ(run.last.unreachable, given.unreachable) << given.what;
    if (*given.failure) {
        EXPECT_EQ(run.last.failure, given.failure) << given.what;
    }
    std::vector<Kind> close;
    for (const UsbStep& step : line.Close())
        close.push_back(step.kind);
    EXPECT_EQ(close, given.close) << given.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsbLineFailure,
    testing::Values(
        FailureCase{"the system refuses the device (Windows without WinUSB)", Kind::OpenDevice, true,
                    "This system did not let the browser open this CH340 adapter, so WebUSB cannot reach it. Web "
                    "Serial can (untick WebUSB), as can the KELT SETUP program.",
                    {}},
        FailureCase{"a driver of the system holds the interface", Kind::Claim, true,
                    "A driver of this system holds this CH340 adapter, so WebUSB cannot reach it. Web Serial can "
                    "(untick WebUSB), as can the KELT SETUP program.",
                    {Kind::CloseDevice}},
        FailureCase{"the descriptor cannot be read", Kind::Control, false, "", {Kind::CloseDevice}},
        FailureCase{"the configuration cannot be chosen", Kind::SelectConfiguration, false, "",
                    {Kind::CloseDevice}}));

TEST(UsbLine, ARequestTheChipRefusesEndsTheOpeningButDtrAndRtsAreStillLowered)
{
    Seen seen;
    UsbLine line("CH340", StandIn(seen));
    UsbStep step = line.Start();
    int controls = 0;
    while (step.kind != Kind::Opened && step.kind != Kind::Failed) {
        TransferResult result = Ok();
        if (step.kind == Kind::Control && step.transfer.type == RequestType::Standard)
            result = Ok(step.transfer.value == 0x0100 ? kDevice
                        : std::vector<std::uint8_t>(kConfiguration.begin(),
                                                    kConfiguration.begin() + step.transfer.length));
        else if (step.kind == Kind::Control && ++controls == 3)
            result = kFailed;  // the modem request
        step = line.Done(result);
    }
    EXPECT_EQ(step.kind, Kind::Failed);
    EXPECT_FALSE(step.unreachable);
    const std::vector<UsbStep> close = line.Close();
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(close[0].transfer, VendorOut(0xa4, 0xffff));
}

TEST(UsbLine, ADeviceOfNoKnownKindIsNotTaken)
{
    UsbLine line("", [](const DeviceFacts&) { return std::unique_ptr<ChipDriver>(); });
    const Opening run = OpenLine(line);
    EXPECT_EQ(run.last.kind, Kind::Failed);
    EXPECT_EQ(run.steps.back().kind, Kind::Control);  // nothing selected or claimed
    EXPECT_EQ(line.Close().size(), 1u);                 // the device's close alone
}

TEST(UsbLine, BytesCountOnlyOnceTheLineIsOpen)
{
    Seen seen;
    UsbLine line("CH340", StandIn(seen));
    line.Start();
    EXPECT_TRUE(line.Received({0xaa, 0xbb}).bytes.empty());
    UsbLine open("CH340", StandIn(seen));
    OpenLine(open, {{Kind::Control, Ok({0x31, 0x00})}});
    EXPECT_EQ(open.Received({0xaa, 0xbb}).bytes, (std::vector<std::uint8_t>{0xaa, 0xbb}));
}

}  // namespace
