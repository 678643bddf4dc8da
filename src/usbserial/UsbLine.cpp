// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/UsbLine.h"

#include <stdexcept>

namespace usbserial {

namespace {

// Runs an adapter's opening as a state machine: Start gives the first step, and each outcome
// handed to Done yields the next, until Opened or Failed. The first phases read the descriptors,
// from which the chip's driver and its layout are chosen. Next then walks three lists, one step
// per call: interfaces to claim, probe requests and opening requests. The phase and the two
// counters carry the progress between calls, so outcomes must come one per step, in order. Close
// reads the same state to undo only what was reached.
constexpr std::uint8_t kGetDescriptor = 6;

UsbStep ControlStep(const ControlTransfer& transfer)
{
    UsbStep step;
    step.kind = UsbStep::Kind::Control;
    step.transfer = transfer;
    return step;
}

// GET_DESCRIPTOR asks for a descriptor by its type in the value's high byte (index 0).
UsbStep GetDescriptor(std::uint8_t type, std::uint16_t length)
{
    ControlTransfer transfer;
    transfer.direction = Direction::In;
    transfer.type = RequestType::Standard;
    transfer.recipient = Recipient::Device;
    transfer.request = kGetDescriptor;
    // Type 2, the configuration, gives 0x0200.
    transfer.value = static_cast<std::uint16_t>(type << 8);
    transfer.length = length;
    return ControlStep(transfer);
}

UsbStep Numbered(UsbStep::Kind kind, std::uint8_t number)
{
    UsbStep step;
    step.kind = kind;
    step.number = number;
    return step;
}

}  // namespace

UsbLine::UsbLine(std::string family, DriverChoice choose) : choose_(std::move(choose)), family_(std::move(family)) {}

UsbStep UsbLine::Start()
{
    phase_ = Phase::OpeningDevice;
    UsbStep step;
    step.kind = UsbStep::Kind::OpenDevice;
    return step;
}

// Ending the phase silences Received and makes a further Done fail too. What was opened and
// claimed stays recorded, so Close can still let it go.
UsbStep UsbLine::Fail(const std::string& why, bool unreachable)
{
    phase_ = Phase::Ended;
    UsbStep step;
    step.kind = UsbStep::Kind::Failed;
    step.failure = why;
    step.unreachable = unreachable;
    return step;
}

std::string UsbLine::Adapter() const
{
    return family_.empty() ? "the adapter" : "this " + family_ + " adapter";
}

std::string UsbLine::WhatWorksInstead()
{
    return " Web Serial can (untick WebUSB), as can the KELT SETUP program.";
}

UsbStep UsbLine::Done(const TransferResult& result)
{
    switch (phase_) {
    case Phase::OpeningDevice:
        if (!result.ok)
            return Fail("This system did not let the browser open " + Adapter() + ", so WebUSB cannot reach it." +
                            WhatWorksInstead(),
                        true);
        // From here on Close ends with the device's close, even if the next step fails.
        deviceOpen_ = true;
        phase_ = Phase::DeviceDescriptor;
        return GetDescriptor(kDeviceDescriptor, kDeviceDescriptorLength);
    case Phase::DeviceDescriptor:
        if (!result.ok || result.data.size() < kDeviceDescriptorLength)
            return Fail("the adapter did not give its device descriptor");
        deviceDescriptor_ = result.data;
        phase_ = Phase::ConfigurationHeader;
        return GetDescriptor(kConfigurationDescriptor, kConfigurationHeaderLength);
    case Phase::ConfigurationHeader: {
        if (!result.ok || result.data.size() < kConfigurationHeaderLength)
            return Fail("the adapter did not give its configuration");
        // Bytes 2 and 3 hold the whole configuration's length, low byte first: 0x43 0x00 is 67,
        // and the next request asks for those 67 bytes.
        const auto total = static_cast<std::uint16_t>(result.data[2] | (result.data[3] << 8));
        if (total < kConfigurationHeaderLength)
            return Fail("the adapter's configuration is damaged");
        phase_ = Phase::Configuration;
        return GetDescriptor(kConfigurationDescriptor, total);
    }
    case Phase::Configuration:
        if (!result.ok)
            return Fail("the adapter did not give its configuration");
        // The answer's length is not checked here: ParseDescriptors throws on one cut short, and
        // the catch turns that into a Failed step.
        try {
            facts_ = ParseDescriptors(deviceDescriptor_, result.data);
            driver_ = choose_(facts_);
            if (!driver_)
                return Fail("it is no USB-serial adapter of a kind the page knows");
            layout_ = driver_->Layout();
        } catch (const std::runtime_error& failure) {
            return Fail(failure.what());
        }
        // Replaces the name given to the constructor in later messages and in the Opened step.
        family_ = driver_->Family();
        phase_ = Phase::SelectingConfiguration;
        return Numbered(UsbStep::Kind::SelectConfiguration, facts_.configurationValue);
    case Phase::SelectingConfiguration:
        if (!result.ok)
            return Fail("the adapter's configuration could not be chosen");
        phase_ = Phase::Claiming;
        return Next();
    case Phase::Claiming:
        if (!result.ok)
            return Fail("A driver of this system holds " + Adapter() + ", so WebUSB cannot reach it." +
                            WhatWorksInstead(),
                        true);
        // Counted only after a success, so this is both the index of the next interface to claim
        // and the number Close must release.
        ++claimed_;
        return Next();
    case Phase::Probing:
        // Kept even when it failed: a stall tells the driver something, and it finds the answers
        // by their position in the probe.
        probeAnswers_.push_back(result);
        return Next();
    case Phase::OpeningLine:
        if (!result.ok)
            return Fail("the adapter refused to open its line");
        return Next();
    case Phase::Idle:
    case Phase::Open:
    case Phase::Ended:
        break;
    }
    return Fail("the adapter's opening was out of step");
}

// A finished list falls through to the next within the same call, so an empty one costs no step.
// Two claims, no probe and two opening requests give Claim, Claim, Control, Control, Opened.
UsbStep UsbLine::Next()
{
    if (phase_ == Phase::Claiming) {
        if (claimed_ < layout_.claim.size())
            return Numbered(UsbStep::Kind::Claim, layout_.claim[claimed_]);
        phase_ = Phase::Probing;
        probe_ = driver_->Probe();
        step_ = 0;
    }
    if (phase_ == Phase::Probing) {
        if (step_ < probe_.size())
            return ControlStep(probe_[step_++]);
        try {
            opening_ = driver_->Open(probeAnswers_);
        } catch (const std::runtime_error& failure) {
            return Fail(failure.what(), true);
        }
        phase_ = Phase::OpeningLine;
        // The probe and the opening share this index; without the reset the opening's first
        // requests would be skipped.
        step_ = 0;
    }
    if (step_ < opening_.size())
        return ControlStep(opening_[step_++]);
    phase_ = Phase::Open;
    UsbStep step;
    step.kind = UsbStep::Kind::Opened;
    step.layout = layout_;
    step.family = family_;
    return step;
}

LineBytes UsbLine::Received(const std::vector<std::uint8_t>& transfer) const
{
    // The phase is tested first because there is no driver until the descriptors have been read.
    return phase_ == Phase::Open ? driver_->Received(transfer) : LineBytes{};
}

std::vector<UsbStep> UsbLine::Close() const
{
    std::vector<UsbStep> steps;
    // The line's own close only once its opening began: a chip that was never set up has no DTR up.
    if (driver_ && claimed_ == layout_.claim.size() && claimed_ > 0) {
        // Sent before the releases, since WebUSB refuses a request to an interface that is not
        // claimed.
        for (const ControlTransfer& transfer : driver_->Close())
            steps.push_back(ControlStep(transfer));
    }
    // Releases in the reverse order of claiming. The test comes before the decrement, so two
    // claims visit 1 and 0, and no claims visit nothing.
    for (std::size_t i = claimed_; i-- > 0;)
        steps.push_back(Numbered(UsbStep::Kind::Release, layout_.claim[i]));
    if (deviceOpen_) {
        UsbStep step;
        step.kind = UsbStep::Kind::CloseDevice;
        steps.push_back(step);
    }
    return steps;
}

}  // namespace usbserial
