// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/pl2303/Pl2303.h"

#include "usbserial/ChipRequests.h"

#include <stdexcept>

namespace usbserial::pl2303 {

namespace {

// Drives PL2303 adapters by building lists of control transfers for others to carry out. Probe
// asks up to two questions, and Open uses their answers with the stored device descriptor to
// settle the type. Open then returns either the short register setup of the G types or the long
// startup sequence of the older ones, and Close drops the modem lines. Probe and Open both derive
// the order of the answers from the same descriptor, so a change to one must be matched in the
// other.
constexpr std::uint8_t kVendorRead = 0x01;
constexpr std::uint8_t kVendorWrite = 0x01;
// The G types' register requests.
constexpr std::uint8_t kVendorReadG = 0x81;
constexpr std::uint8_t kVendorWriteG = 0x80;
constexpr std::uint8_t kSetLine = 0x20;
constexpr std::uint8_t kSetControl = 0x22;
constexpr std::uint8_t kBreak = 0x23;

constexpr std::uint16_t kHxStatus = 0x8080;
constexpr std::uint16_t kBreakOff = 0;
constexpr std::uint16_t kDtr = 0x01;
constexpr std::uint16_t kRts = 0x02;

// The G types' registers.
constexpr std::uint16_t kResetRegister = 0x07;
constexpr std::uint16_t kResetBothPipes = 0x03;
constexpr std::uint16_t kFlowRegister = 0x0a;
// Bits 2 to 4 of the flow register; the other bits are kept as read.
constexpr std::uint8_t kFlowMask = 0x1c;
constexpr std::uint8_t kFlowNone = 0x1c;

// Register 0 of the older types holds flow control in bits 4-7; the startup sequence leaves 1 there.
constexpr std::uint16_t kStartupRegister0 = 0x01;

constexpr std::uint8_t kExpectedPacketSize0 = 0x40;

const char* const kUnknownType =
    "This PL2303 adapter is of a type the page does not know: use the KELT SETUP program for Windows or Linux.";

ControlTransfer Read(std::uint16_t value)
{
    return VendorIn(Recipient::Device, kVendorRead, value, 0, 1);
}

// A register write has no data stage: the register number travels as the request's value and the
// new content as its index. WriteG has the same layout under another request number.
ControlTransfer Write(std::uint16_t value, std::uint16_t index)
{
    return VendorOut(Recipient::Device, kVendorWrite, value, index);
}

ControlTransfer WriteG(std::uint16_t value, std::uint16_t index)
{
    return VendorOut(Recipient::Device, kVendorWriteG, value, index);
}

// Whether the bcdDevice may be a G type, which then has its flow register read before the open.
bool MayBeG(const DeviceFacts& device)
{
    // Passing false makes 0x300 and 0x500 count as G types here, since their status read has not
    // been answered yet.
    return DetectType(device, false) == Type::HXN;
}

class Pl2303Driver : public NamedChipDriver {
public:
    Pl2303Driver(const std::string& family, const LineLayout& layout, const DeviceFacts& device)
        : NamedChipDriver(family, layout), device_(device)
    {
    }

    std::vector<ControlTransfer> Probe() const override
    {
        // Order matters: the status read, where there is one, comes first. A bcdDevice of 0x300
        // gives two reads, 0x100 only the flow read, and an HX none.
        std::vector<ControlTransfer> probe;
        if (NeedsStatusRead(device_))
            probe.push_back(Read(kHxStatus));
        if (MayBeG(device_))
            probe.push_back(VendorIn(Recipient::Device, kVendorReadG, kFlowRegister, 0, 1));
        return probe;
    }

    std::vector<ControlTransfer> Open(const std::vector<TransferResult>& probeAnswers) override
    {
        const bool statusRead = NeedsStatusRead(device_);
        // A missing answer counts as a failed one, so a 0x300 device without it is taken for a G
        // type.
        const bool statusReadWorks = statusRead && !probeAnswers.empty() && probeAnswers[0].ok;
        const Type type = DetectType(device_, statusReadWorks);
        // Refusal waits until the open, so MakeDriver still returns a driver for these devices.
        if (type == Type::H || type == Type::Unknown)
            throw std::runtime_error(kUnknownType);
        const ControlTransfer line = ClassOut(kSetLine, 0, 0, LineCoding(kLineBaud, 0, 0, kLineDataBits));
        const ControlTransfer raise = ClassOut(kSetControl, kDtr | kRts, 0);
        if (type == Type::HXN) {
            std::vector<ControlTransfer> open = {WriteG(kResetRegister, kResetBothPipes), line};
            // The flow answer is second only where Probe put the status read before it.
            const std::size_t flowAnswer = statusRead ? 1 : 0;
            // Linux leaves the register alone where the chip would not tell it.
            if (flowAnswer < probeAnswers.size() && probeAnswers[flowAnswer].ok &&
                !probeAnswers[flowAnswer].data.empty()) {
                const std::uint8_t flow = probeAnswers[flowAnswer].data[0];
                // A register read as 0x41 is written back as 0x5d.
                open.push_back(WriteG(kFlowRegister, std::uint8_t((flow & ~kFlowMask) | kFlowNone)));
            }
            open.push_back(raise);
            return open;
        }
        // Prolific's startup sequence, as Linux sends it to every type before the G types, then
        // the pipes' reset (registers 8 and 9).
        return {
            Read(0x8484), Write(0x0404, 0), Read(0x8484), Read(0x8383), Read(0x8484), Write(0x0404, 1),
            Read(0x8484), Read(0x8383), Write(0, 1),    Write(1, 0),    Write(2, 0x44),
            Write(8, 0),  Write(9, 0),  line,           Write(0, kStartupRegister0), raise,
        };
    }

    std::vector<ControlTransfer> Close() const override
    {
        return {ClassOut(kSetControl, 0, 0), ClassOut(kBreak, kBreakOff, 0)};
    }

private:
    DeviceFacts device_;
};

}  // namespace

bool NeedsStatusRead(const DeviceFacts& device)
{
    // These conditions must match the path in DetectType that leads to its two uses of
    // statusReadWorks; elsewhere that argument changes nothing.
    return device.deviceClass != kCommunicationsClass && device.maxPacketSize0 == kExpectedPacketSize0 &&
           device.bcdUsb == 0x200 && (device.bcdDevice == 0x300 || device.bcdDevice == 0x500);
}

Type DetectType(const DeviceFacts& device, bool statusReadWorks)
{
    // Comes before the version checks, so such a device is type H whatever its bcdUsb and
    // bcdDevice.
    if (device.deviceClass == kCommunicationsClass || device.maxPacketSize0 != kExpectedPacketSize0)
        return Type::H;
    switch (device.bcdUsb) {
    case 0x101:
    case 0x110:
        return device.bcdDevice == 0x400 ? Type::HXD : Type::HX;
    case 0x200:
        switch (device.bcdDevice) {
        case 0x300: return statusReadWorks ? Type::TA : Type::HXN;
        case 0x500: return statusReadWorks ? Type::TB : Type::HXN;
        case 0x100: case 0x105: case 0x305: case 0x400: case 0x405: case 0x505: case 0x600: case 0x605:
        case 0x700: case 0x705: case 0x905: case 0x1005:
            return Type::HXN;
        default: return Type::Unknown;
        }
    default: return Type::Unknown;
    }
}

std::unique_ptr<ChipDriver> MakeDriver(const DeviceFacts& device, const std::string& family)
{
    const std::optional<LineLayout> layout = FirstInterfaceLayout(device);
    return layout ? std::make_unique<Pl2303Driver>(family, *layout, device) : nullptr;
}

}  // namespace usbserial::pl2303
