// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/cdcacm/CdcAcm.h"

#include "usbserial/ChipRequests.h"

namespace usbserial::cdcacm {

namespace {

// Drives adapters that follow USB's CDC-ACM class, which split the line over a control and a data
// interface. MakeDriver finds the pair and builds one layout from it: the bulk endpoints of the
// data interface, and both numbers to claim. The driver sends its requests to the control
// interface and inherits the empty probe and the unchanged passing on of received bytes.
constexpr std::uint8_t kAbstractControlModel = 0x02;
constexpr std::uint8_t kDataClass = 0x0a;

constexpr std::uint8_t kSetLineCoding = 0x20;
constexpr std::uint8_t kSetControlLineState = 0x22;
constexpr std::uint16_t kDtr = 0x01;
constexpr std::uint16_t kRts = 0x02;

class CdcAcmDriver : public NamedChipDriver {
public:
    using NamedChipDriver::NamedChipDriver;

    std::vector<ControlTransfer> Open(const std::vector<TransferResult>&) override
    {
        // Sets the rate and format before DTR and RTS tell the device that a host is there; the
        // two bits together make 3.
        return {ClassOut(kSetLineCoding, 0, Control(), LineCoding(kLineBaud, 0, 0, kLineDataBits)),
                ClassOut(kSetControlLineState, kDtr | kRts, Control())};
    }

    std::vector<ControlTransfer> Close() const override { return {ClassOut(kSetControlLineState, 0, Control())}; }

private:
    // Relies on MakeDriver listing the control interface first.
    std::uint16_t Control() const { return Layout().claim.front(); }
};

// The data interface that goes with the communication interface: the next one where it is of the
// data class, as devices lay them out, or else the first of that class.
const Interface* DataInterface(const DeviceFacts& device, std::uint8_t control)
{
    const Interface* next = FindInterface(device, std::uint8_t(control + 1));
    if (next && next->interfaceClass == kDataClass)
        return next;
    for (const Interface& interface : device.interfaces) {
        if (interface.alternate == 0 && interface.interfaceClass == kDataClass)
            return &interface;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family)
{
    for (const Interface& control : device.interfaces) {
        if (control.alternate != 0 || control.interfaceClass != kCommunicationsClass ||
            control.subClass != kAbstractControlModel)
            continue;
        const Interface* data = DataInterface(device, control.number);
        std::optional<LineLayout> layout = data ? BulkLayout(*data) : std::nullopt;
        // The first control interface decides: without a usable data interface the search ends
        // here.
        if (!layout)
            return nullptr;
        // BulkLayout listed only the data interface; the control one goes in front, where Control
        // looks for it.
        layout->claim = {control.number, data->number};
        return std::make_unique<CdcAcmDriver>(family, *layout);
    }
    return nullptr;
}

}  // namespace usbserial::cdcacm
