// SPDX-License-Identifier: GPL-3.0-or-later
// One opening of a USB-serial adapter through WebUSB, as steps the page performs one at a time:
// open the device, read its descriptors, take the configuration and the interfaces its chip's
// driver names, ask the chip what the driver must know, and open the line. Then it turns bulk-in
// transfers into the line's bytes; at the end it gives the steps that lower DTR and RTS and let the
// device go. Every rule is here or in the chip's driver; the page only carries the steps out.
#pragma once

#include "usbserial/UsbSerial.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usbserial {

struct UsbStep {
    enum class Kind {
        OpenDevice,           // the device's own open
        Control,              // `transfer`
        SelectConfiguration,  // `number`; a device already in it stays as it is
        Claim,                // interface `number`
        Release,              // interface `number`; its failure changes nothing
        CloseDevice,
        Opened,               // the line is open: `layout` says where its bytes go
        Failed,               // the opening ends: `failure` says why, and `unreachable` when trying again will not help
    };
    Kind kind = Kind::Failed;
    ControlTransfer transfer;
    std::uint8_t number = 0;
    LineLayout layout;
    std::string family;
    std::string failure;
    bool unreachable = false;
};

class UsbLine {
public:
    using DriverChoice = std::function<std::unique_ptr<ChipDriver>(const DeviceFacts&)>;
    // `family`: the chip's family as the device's ids tell it, for what is said before its
    // descriptors are read.
    explicit UsbLine(std::string family, DriverChoice choose = DriverFor);

    // The first step of the opening.
    UsbStep Start();
    // The last step's outcome, and the next step; Opened and Failed end the opening.
    UsbStep Done(const TransferResult& result);
    // A bulk-in transfer of the open line, as the line's bytes.
    LineBytes Received(const std::vector<std::uint8_t>& transfer) const;
    // The steps that let the device go, in order, whatever the opening reached; each one's failure
    // is no reason to stop the next.
    std::vector<UsbStep> Close() const;

    const std::string& Family() const { return family_; }

private:
    enum class Phase { Idle, OpeningDevice, DeviceDescriptor, ConfigurationHeader, Configuration,
                       SelectingConfiguration, Claiming, Probing, OpeningLine, Open, Ended };

    UsbStep Fail(const std::string& why, bool unreachable = false);
    UsbStep Next();
    std::string Adapter() const;
    static std::string WhatWorksInstead();

    DriverChoice choose_;
    std::string family_;
    Phase phase_ = Phase::Idle;
    bool deviceOpen_ = false;
    std::vector<std::uint8_t> deviceDescriptor_;
    std::unique_ptr<ChipDriver> driver_;
    DeviceFacts facts_;
    LineLayout layout_;
    std::size_t claimed_ = 0;
    std::vector<ControlTransfer> probe_;
    std::vector<TransferResult> probeAnswers_;
    std::vector<ControlTransfer> opening_;
    std::size_t step_ = 0;
};

}  // namespace usbserial
