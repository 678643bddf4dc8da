// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/cp210x/Cp210x.h"

#include "usbserial/ChipRequests.h"

#include <stdexcept>

namespace usbserial::cp210x {

namespace {

constexpr std::uint8_t kInterfaceEnable = 0x00;
constexpr std::uint8_t kSetLineControl = 0x03;
constexpr std::uint8_t kSetModemLines = 0x07;
constexpr std::uint8_t kPurge = 0x12;
constexpr std::uint8_t kSetFlow = 0x13;
constexpr std::uint8_t kGetFlow = 0x14;
constexpr std::uint8_t kSetBaudRate = 0x1e;

constexpr std::uint16_t kUartEnable = 1;
constexpr std::uint16_t kUartDisable = 0;
// 8 data bits in the high byte; parity none and one stop bit are 0.
constexpr std::uint16_t kLine8N1 = 0x0800;
// DTR in bit 0, RTS in bit 1, each written where its bit 8 or 9 is set.
constexpr std::uint16_t kRaiseDtrRts = 0x0303;
constexpr std::uint16_t kLowerDtrRts = 0x0300;
// Both ways, the transmit and the receive queue.
constexpr std::uint16_t kPurgeAll = 0x000f;

// The flow control block: the handshake word, the flow replace word and two limits.
constexpr std::size_t kFlowLength = 16;
constexpr std::uint32_t kDtrMask = 0x03;
constexpr std::uint32_t kCtsHandshake = 1 << 3;
constexpr std::uint32_t kDsrHandshake = 1 << 4;
constexpr std::uint32_t kDcdHandshake = 1 << 5;
constexpr std::uint32_t kDsrSensitivity = 1 << 6;
constexpr std::uint32_t kAutoTransmit = 1 << 0;   // XON/XOFF on what the chip sends
constexpr std::uint32_t kAutoReceive = 1 << 1;    // XON/XOFF on what it receives
constexpr std::uint32_t kRtsMask = 0x03 << 6;

std::uint32_t Word32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// The chip's flow block with every handshake and XON/XOFF off, DTR and RTS inactive (raised after),
// and the rest as the chip had it.
std::vector<std::uint8_t> NoFlowControl(const std::vector<std::uint8_t>& flow)
{
    const std::uint32_t handshake =
        Word32(flow, 0) & ~(kDtrMask | kCtsHandshake | kDsrHandshake | kDcdHandshake | kDsrSensitivity);
    const std::uint32_t replace = Word32(flow, 4) & ~(kRtsMask | kAutoTransmit | kAutoReceive);
    std::vector<std::uint8_t> block = LittleEndian32(handshake);
    const std::vector<std::uint8_t> replaceBytes = LittleEndian32(replace);
    block.insert(block.end(), replaceBytes.begin(), replaceBytes.end());
    block.insert(block.end(), flow.begin() + 8, flow.begin() + kFlowLength);
    return block;
}

class Cp210xDriver : public NamedChipDriver {
public:
    using NamedChipDriver::NamedChipDriver;

    // The interface is enabled before anything else is asked of it, as Linux does.
    std::vector<ControlTransfer> Probe() const override
    {
        return {Request(kInterfaceEnable, kUartEnable),
                VendorIn(Recipient::Interface, kGetFlow, 0, Index(), kFlowLength)};
    }

    std::vector<ControlTransfer> Open(const std::vector<TransferResult>& probeAnswers) override
    {
        if (probeAnswers.empty() || !probeAnswers[0].ok)
            throw std::runtime_error("The " + Family() + " adapter did not start its serial line: plug it in again.");
        std::vector<ControlTransfer> open = {
            Request(kSetBaudRate, 0, LittleEndian32(kLineBaud)),
            Request(kSetLineControl, kLine8N1),
        };
        // Linux leaves the flow block alone where the chip would not tell it.
        if (probeAnswers.size() > 1 && probeAnswers[1].ok && probeAnswers[1].data.size() >= kFlowLength)
            open.push_back(Request(kSetFlow, 0, NoFlowControl(probeAnswers[1].data)));
        open.push_back(Request(kSetModemLines, kRaiseDtrRts));
        return open;
    }

    std::vector<ControlTransfer> Close() const override
    {
        return {Request(kSetModemLines, kLowerDtrRts), Request(kPurge, kPurgeAll),
                Request(kInterfaceEnable, kUartDisable)};
    }

private:
    std::uint16_t Index() const { return Layout().claim.front(); }

    ControlTransfer Request(std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t> data = {}) const
    {
        return VendorOut(Recipient::Interface, request, value, Index(), std::move(data));
    }
};

}  // namespace

std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family)
{
    const std::optional<LineLayout> layout = FirstInterfaceLayout(device);
    return layout ? std::make_unique<Cp210xDriver>(family, *layout) : nullptr;
}

}  // namespace usbserial::cp210x
