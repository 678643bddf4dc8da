// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/ftdi/Ftdi.h"

#include "usbserial/ChipRequests.h"

#include <algorithm>
#include <stdexcept>

namespace usbserial::ftdi {

namespace {

constexpr std::uint8_t kReset = 0x00;
constexpr std::uint8_t kModemControl = 0x01;
constexpr std::uint8_t kSetFlowControl = 0x02;
constexpr std::uint8_t kSetBaudRate = 0x03;
constexpr std::uint8_t kSetData = 0x04;

constexpr std::uint16_t kResetSio = 0;
// 8 data bits in the low byte; parity none and one stop bit are 0.
constexpr std::uint16_t kData8N1 = 0x0008;
constexpr std::uint16_t kNoFlowControl = 0;
// DTR in bit 0, RTS in bit 1, each written where its bit 8 or 9 is set.
constexpr std::uint16_t kRaiseDtrRts = 0x0303;
constexpr std::uint16_t kLowerDtrRts = 0x0300;

// The line status byte, the second of every bulk-in packet.
constexpr std::uint8_t kOverrun = 0x02;
constexpr std::uint8_t kParityError = 0x04;
constexpr std::uint8_t kFramingError = 0x08;
constexpr std::uint8_t kBreak = 0x10;
constexpr std::size_t kStatusLength = 2;

std::uint32_t RoundedDivision(std::uint32_t dividend, std::uint32_t divisor)
{
    return (dividend + divisor / 2) / divisor;
}

struct Chip {
    BaudClock clock;
    // Whether requests name the line in their index: 1 for the first interface, 0 on the single
    // chips that predate it.
    bool channels;
};

std::optional<Chip> ChipOf(std::uint16_t bcdDevice)
{
    switch (bcdDevice) {
    case 0x200: return Chip{BaudClock::Am, false};
    case 0x400:
    case 0x600: return Chip{BaudClock::Bm, false};
    case 0x500:
    case 0x1000: return Chip{BaudClock::Bm, true};
    case 0x700: case 0x800: case 0x900: case 0x2800: case 0x2900: case 0x3000: case 0x3100: case 0x3200:
    case 0x3300: case 0x3600: return Chip{BaudClock::High, true};
    default: return std::nullopt;
    }
}

class FtdiDriver : public NamedChipDriver {
public:
    FtdiDriver(const std::string& family, const LineLayout& layout, std::optional<Chip> chip)
        : NamedChipDriver(family, layout), chip_(chip)
    {
    }

    std::vector<ControlTransfer> Open(const std::vector<TransferResult>&) override
    {
        if (!chip_)
            throw std::runtime_error("This FTDI adapter is of a type the page does not know: use the KELT SETUP "
                                     "program for Windows or Linux.");
        const std::uint32_t divisor = Divisor(kLineBaud, chip_->clock);
        const std::uint16_t baudIndex =
            chip_->channels ? std::uint16_t((divisor >> 16) << 8 | Channel()) : std::uint16_t(divisor >> 16);
        return {
            Request(kReset, kResetSio),
            Request(kSetData, kData8N1),
            VendorOut(Recipient::Device, kSetBaudRate, std::uint16_t(divisor), baudIndex),
            Request(kSetFlowControl, kNoFlowControl),
            Request(kModemControl, kRaiseDtrRts),
        };
    }

    std::vector<ControlTransfer> Close() const override
    {
        return {Request(kSetFlowControl, kNoFlowControl), Request(kModemControl, kLowerDtrRts)};
    }

    // Each packet starts with the modem status and the line status. The line's errors count only
    // with bytes: the chip repeats its status in every packet, bytes or not.
    LineBytes Received(const std::vector<std::uint8_t>& transfer) const override
    {
        const std::size_t packetSize = Layout().bulkInPacketSize ? Layout().bulkInPacketSize : transfer.size();
        LineBytes line;
        for (std::size_t at = 0; at < transfer.size(); at += packetSize) {
            const std::size_t end = std::min(transfer.size(), at + packetSize);
            if (end - at <= kStatusLength)
                continue;
            const std::uint8_t status = transfer[at + 1];
            line.overrun = line.overrun || (status & kOverrun);
            line.parityError = line.parityError || (status & kParityError);
            line.framingError = line.framingError || (status & kFramingError);
            // A break comes as a NUL at the packet's end.
            line.breakReceived = line.breakReceived || ((status & kBreak) && transfer[end - 1] == 0);
            line.bytes.insert(line.bytes.end(), transfer.begin() + at + kStatusLength, transfer.begin() + end);
        }
        return line;
    }

private:
    // An unknown chip is refused at the open; its close asks nothing of its type.
    std::uint16_t Channel() const
    {
        return chip_ && chip_->channels ? std::uint16_t(1 + Layout().claim.front()) : 0;
    }

    ControlTransfer Request(std::uint8_t request, std::uint16_t value) const
    {
        return VendorOut(Recipient::Device, request, value, Channel());
    }

    std::optional<Chip> chip_;
};

}  // namespace

std::uint32_t Divisor(std::uint32_t baud, BaudClock clock)
{
    // The fractions' codes in bits 14-16, by eighths.
    static constexpr std::uint8_t kEighths[8] = {0, 3, 2, 4, 1, 5, 6, 7};
    if (clock == BaudClock::Am) {
        std::uint32_t eighths = RoundedDivision(48000000, 2 * baud);
        if ((eighths & 7) == 7)
            ++eighths;
        std::uint32_t divisor = eighths >> 3;
        const std::uint32_t fraction = eighths & 7;
        if (fraction == 1)
            divisor |= 0xc000;
        else if (fraction >= 4)
            divisor |= 0x4000;
        else if (fraction != 0)
            divisor |= 0x8000;
        else if (divisor == 1)
            divisor = 0;
        return divisor;
    }
    // The high-speed chips sample each bit 10 times rather than 16, and reach no lower than 1200.
    const bool high = clock == BaudClock::High && baud >= 1200;
    const std::uint32_t eighths =
        high ? RoundedDivision(8 * 120000000u, 10 * baud) : RoundedDivision(48000000, 2 * baud);
    std::uint32_t divisor = eighths >> 3 | std::uint32_t(kEighths[eighths & 7]) << 14;
    // 1 and 1.5 have codes of their own.
    if (divisor == 1)
        divisor = 0;
    else if (divisor == 0x4001)
        divisor = 1;
    // Bit 17 turns off the high-speed chips' divide by 2.5.
    if (high)
        divisor |= 0x20000;
    return divisor;
}

std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family)
{
    const std::optional<LineLayout> layout = FirstInterfaceLayout(device);
    return layout ? std::make_unique<FtdiDriver>(family, *layout, ChipOf(device.bcdDevice)) : nullptr;
}

}  // namespace usbserial::ftdi
