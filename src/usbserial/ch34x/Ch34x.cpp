// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/ch34x/Ch34x.h"

#include "usbserial/ChipRequests.h"

#include <algorithm>
#include <stdexcept>

namespace usbserial::ch34x {

namespace {

constexpr std::uint8_t kReadVersion = 0x5f;
constexpr std::uint8_t kWriteRegisters = 0x9a;
constexpr std::uint8_t kSerialInit = 0xa1;
constexpr std::uint8_t kModemControl = 0xa4;
// Register pairs, the second register in the high byte.
constexpr std::uint16_t kPrescalerDivisor = 0x13 << 8 | 0x12;
constexpr std::uint16_t kLineControls = 0x25 << 8 | 0x18;
// Receive and transmit on, 8 data bits, no parity, one stop bit; the second register stays 0.
constexpr std::uint16_t kLineControl8N1 = 0x80 | 0x40 | 0x03;
// Modem control takes the lines inverted.
constexpr std::uint8_t kDtr = 1 << 5;
constexpr std::uint8_t kRts = 1 << 6;
// Without it the chip holds received bytes until a full 32-byte packet.
constexpr std::uint16_t kNoWaitForFullPacket = 1 << 7;

constexpr std::uint32_t kClockRate = 48000000;

constexpr std::uint32_t ClockDivider(int prescaler, int fact)
{
    return 1u << (12 - 3 * prescaler - fact);
}

ControlTransfer ModemControl(std::uint8_t lines)
{
    return VendorOut(Recipient::Device, kModemControl, std::uint16_t(~lines), 0);
}

class Ch34xDriver : public NamedChipDriver {
public:
    using NamedChipDriver::NamedChipDriver;

    std::vector<ControlTransfer> Probe() const override { return {VendorIn(Recipient::Device, kReadVersion, 0, 0, 2)}; }

    std::vector<ControlTransfer> Open(const std::vector<TransferResult>& probeAnswers) override
    {
        if (probeAnswers.empty() || !probeAnswers[0].ok || probeAnswers[0].data.empty())
            throw std::runtime_error("The " + Family() + " adapter did not tell its version: plug it in again.");
        const std::uint8_t version = probeAnswers[0].data[0];
        std::uint16_t divisor = Divisor(kLineBaud);
        // Version 0x27 seems to take bit 7 the other way round.
        if (version > 0x27)
            divisor |= kNoWaitForFullPacket;
        std::vector<ControlTransfer> open = {
            VendorOut(Recipient::Device, kSerialInit, 0, 0),
            VendorOut(Recipient::Device, kWriteRegisters, kPrescalerDivisor, divisor),
        };
        // Before 0x30 the chip keeps its line control in other registers, at 8N1 from power-on.
        if (version >= 0x30)
            open.push_back(VendorOut(Recipient::Device, kWriteRegisters, kLineControls, kLineControl8N1));
        open.push_back(ModemControl(kDtr | kRts));
        return open;
    }

    std::vector<ControlTransfer> Close() const override { return {ModemControl(0)}; }
};

}  // namespace

std::uint16_t Divisor(std::uint32_t baud)
{
    const std::uint32_t lowest = (kClockRate + ClockDivider(0, 0) * 256 - 1) / (ClockDivider(0, 0) * 256);
    const std::uint32_t highest = kClockRate / (ClockDivider(3, 0) * 2);
    const std::uint32_t speed = std::clamp(baud, lowest, highest);

    // The fastest base clock (fact 1) whose divisor stays below 512.
    int prescaler = 3;
    while (prescaler > 0 && speed <= kClockRate / (ClockDivider(prescaler, 1) * 512))
        --prescaler;
    int fact = 1;
    std::uint32_t clockDivider = ClockDivider(prescaler, fact);
    std::uint32_t divisor = kClockRate / (clockDivider * speed);
    if (divisor < 9 || divisor > 255) {
        divisor /= 2;
        clockDivider *= 2;
        fact = 0;
    }
    // The next divisor where its rate comes closer; scaled by 16 against rounding at low rates.
    if (16 * kClockRate / (clockDivider * divisor) - 16 * speed >=
        16 * speed - 16 * kClockRate / (clockDivider * (divisor + 1)))
        ++divisor;
    // The slower base clock where the divisor is even: the receiver tolerates more error.
    if (fact == 1 && divisor % 2 == 0) {
        divisor /= 2;
        fact = 0;
    }
    return std::uint16_t((0x100 - divisor) << 8 | fact << 2 | prescaler);
}

std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family)
{
    const std::optional<LineLayout> layout = FirstInterfaceLayout(device);
    return layout ? std::make_unique<Ch34xDriver>(family, *layout) : nullptr;
}

}  // namespace usbserial::ch34x
