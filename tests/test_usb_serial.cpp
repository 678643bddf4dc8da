// SPDX-License-Identifier: GPL-3.0-or-later
// The adapter chips' drivers against what Linux's drivers send to open and close the line at 9600
// 8N1, and the descriptors of real adapters.
#include "usbserial/UsbSerial.h"
#include "usbserial/ch34x/Ch34x.h"
#include "usbserial/ftdi/Ftdi.h"
#include "usbserial/pl2303/Pl2303.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace usbserial {

void PrintTo(const ControlTransfer& transfer, std::ostream* out)
{
    const char* types[] = {"standard", "class", "vendor"};
    const char* recipients[] = {"device", "interface", "endpoint"};
    *out << (transfer.direction == Direction::In ? "IN " : "OUT ") << types[int(transfer.type)] << " "
         << recipients[int(transfer.recipient)] << std::hex << " request 0x" << int(transfer.request) << " value 0x"
         << transfer.value << " index 0x" << transfer.index;
    if (transfer.direction == Direction::In)
        *out << " length " << std::dec << transfer.length;
    for (std::uint8_t byte : transfer.data)
        *out << " " << std::hex << std::setw(2) << std::setfill('0') << int(byte);
}

void PrintTo(const LineBytes& line, std::ostream* out)
{
    *out << "bytes";
    for (std::uint8_t byte : line.bytes)
        *out << " " << std::hex << std::setw(2) << std::setfill('0') << int(byte);
    *out << (line.overrun ? " overrun" : "") << (line.parityError ? " parity" : "")
         << (line.framingError ? " framing" : "") << (line.breakReceived ? " break" : "");
}

}  // namespace usbserial

namespace {

using namespace usbserial;
using Bytes = std::vector<std::uint8_t>;

ControlTransfer VendorDeviceOut(std::uint8_t request, std::uint16_t value, std::uint16_t index)
{
    return {Direction::Out, RequestType::Vendor, Recipient::Device, request, value, index, {}, 0};
}

ControlTransfer VendorDeviceIn(std::uint8_t request, std::uint16_t value, std::uint16_t length)
{
    return {Direction::In, RequestType::Vendor, Recipient::Device, request, value, 0, {}, length};
}

ControlTransfer VendorInterfaceOut(std::uint8_t request, std::uint16_t value, std::uint16_t index, Bytes data = {})
{
    return {Direction::Out, RequestType::Vendor, Recipient::Interface, request, value, index, data, 0};
}

ControlTransfer ClassInterfaceOut(std::uint8_t request, std::uint16_t value, std::uint16_t index, Bytes data = {})
{
    return {Direction::Out, RequestType::Class, Recipient::Interface, request, value, index, data, 0};
}

const TransferResult kStall {false, {}};

Interface SerialInterface(std::uint8_t number = 0, std::uint16_t packetSize = 64)
{
    return {number, 0, 0xff, 0, 0, {{0x81, 2, packetSize}, {0x02, 2, packetSize}, {0x83, 3, 10}}};
}

DeviceFacts Device(std::uint16_t vendor, std::uint16_t product, std::uint16_t bcdDevice, std::uint16_t bcdUsb = 0x200,
                   std::vector<Interface> interfaces = {SerialInterface()})
{
    DeviceFacts device;
    device.bcdUsb = bcdUsb;
    device.maxPacketSize0 = 64;
    device.vendorId = vendor;
    device.productId = product;
    device.bcdDevice = bcdDevice;
    device.configurationValue = 1;
    device.interfaces = std::move(interfaces);
    return device;
}

// A CDC-ACM device: its communication interface with the interrupt endpoint, then the data interface.
DeviceFacts AcmDevice(std::uint8_t control)
{
    return Device(0x2e8a, 0x000a, 0x100, 0x200,
                  {SerialInterface(0),
                   {control, 0, 2, 2, 1, {{0x84, 3, 8}}},
                   {std::uint8_t(control + 1), 0, 0x0a, 0, 0, {{0x85, 2, 64}, {0x06, 2, 64}}}});
}

std::unique_ptr<ChipDriver> Driver(const DeviceFacts& device)
{
    std::unique_ptr<ChipDriver> driver = DriverFor(device);
    if (!driver)
        throw std::logic_error("no driver for the device");
    return driver;
}

// 9600 baud, one stop bit, no parity, 8 data bits.
const Bytes kLineCoding9600 = {0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08};

// --- Opening and closing: each family's sequence, as Linux's driver sends it ---

struct LineCase {
    const char* name;
    DeviceFacts device;
    std::vector<ControlTransfer> probe;
    std::vector<TransferResult> answers;
    std::vector<ControlTransfer> open;
    std::vector<ControlTransfer> close;
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.name; }

class OpenAndClose : public testing::TestWithParam<LineCase> {};

TEST_P(OpenAndClose, SendLinuxsRequests)
{
    const LineCase& line = GetParam();
    std::unique_ptr<ChipDriver> driver = Driver(line.device);
    EXPECT_EQ(driver->Probe(), line.probe);
    EXPECT_EQ(driver->Open(line.answers), line.open);
    EXPECT_EQ(driver->Close(), line.close);
}

const std::vector<ControlTransfer> kCh34xClose = {VendorDeviceOut(0xa4, 0xffff, 0)};
const std::vector<ControlTransfer> kCh34xProbe = {VendorDeviceIn(0x5f, 0, 2)};

// CP210x's flow block before: DTR active with CTS, DSR and DSR-sensitivity handshakes (0xd9, bit 7
// kept); XON/XOFF both ways, RTS under flow control and the error character (0x87, bit 2 kept);
// limits 128 and 256.
const Bytes kCp210xFlow = {0xd9, 0, 0, 0, 0x87, 0, 0, 0, 0x80, 0, 0, 0, 0x00, 0x01, 0, 0};
const Bytes kCp210xNoFlow = {0x80, 0, 0, 0, 0x04, 0, 0, 0, 0x80, 0, 0, 0, 0x00, 0x01, 0, 0};

std::vector<ControlTransfer> Cp210xOpen(bool withFlow)
{
    std::vector<ControlTransfer> open = {VendorInterfaceOut(0x1e, 0, 0, {0x80, 0x25, 0, 0}),
                                         VendorInterfaceOut(0x03, 0x0800, 0)};
    if (withFlow)
        open.push_back(VendorInterfaceOut(0x13, 0, 0, kCp210xNoFlow));
    open.push_back(VendorInterfaceOut(0x07, 0x0303, 0));
    return open;
}

const std::vector<ControlTransfer> kCp210xProbe = {VendorInterfaceOut(0x00, 1, 0),
                                                   {Direction::In, RequestType::Vendor, Recipient::Interface, 0x14, 0,
                                                    0, {}, 16}};
const std::vector<ControlTransfer> kCp210xClose = {VendorInterfaceOut(0x07, 0x0300, 0),
                                                   VendorInterfaceOut(0x12, 0x000f, 0),
                                                   VendorInterfaceOut(0x00, 0, 0)};

std::vector<ControlTransfer> FtdiOpen(std::uint16_t channel, std::uint16_t divisor, std::uint16_t divisorIndex)
{
    return {VendorDeviceOut(0x00, 0, channel), VendorDeviceOut(0x04, 0x0008, channel),
            VendorDeviceOut(0x03, divisor, divisorIndex), VendorDeviceOut(0x02, 0, channel),
            VendorDeviceOut(0x01, 0x0303, channel)};
}

std::vector<ControlTransfer> FtdiClose(std::uint16_t channel)
{
    return {VendorDeviceOut(0x02, 0, channel), VendorDeviceOut(0x01, 0x0300, channel)};
}

// The PL2303 types before the G types: Prolific's startup sequence, the pipes' reset, the line,
// flow control off in register 0 (keeping the startup's 1), DTR and RTS.
const std::vector<ControlTransfer> kPl2303HxOpen = {
    VendorDeviceIn(0x01, 0x8484, 1), VendorDeviceOut(0x01, 0x0404, 0), VendorDeviceIn(0x01, 0x8484, 1),
    VendorDeviceIn(0x01, 0x8383, 1), VendorDeviceIn(0x01, 0x8484, 1), VendorDeviceOut(0x01, 0x0404, 1),
    VendorDeviceIn(0x01, 0x8484, 1), VendorDeviceIn(0x01, 0x8383, 1), VendorDeviceOut(0x01, 0, 1),
    VendorDeviceOut(0x01, 1, 0),     VendorDeviceOut(0x01, 2, 0x44),  VendorDeviceOut(0x01, 8, 0),
    VendorDeviceOut(0x01, 9, 0),     ClassInterfaceOut(0x20, 0, 0, kLineCoding9600),
    VendorDeviceOut(0x01, 0, 1),     ClassInterfaceOut(0x22, 0x03, 0),
};

std::vector<ControlTransfer> Pl2303GOpen(std::uint16_t flowRegister)
{
    return {VendorDeviceOut(0x80, 0x07, 0x03), ClassInterfaceOut(0x20, 0, 0, kLineCoding9600),
            VendorDeviceOut(0x80, 0x0a, flowRegister), ClassInterfaceOut(0x22, 0x03, 0)};
}

const ControlTransfer kPl2303HxStatus = VendorDeviceIn(0x01, 0x8080, 1);
const ControlTransfer kPl2303GFlowRead = VendorDeviceIn(0x81, 0x0a, 1);
const std::vector<ControlTransfer> kPl2303Close = {ClassInterfaceOut(0x22, 0, 0), ClassInterfaceOut(0x23, 0, 0)};

INSTANTIATE_TEST_SUITE_P(
    Families, OpenAndClose,
    testing::Values(
        // CH341: divisor 0xb202 at 9600; bit 7 (send at once) from version 0x28, the line control
        // register from 0x30.
        LineCase {"ch340_version_0x27", Device(0x1a86, 0x7523, 0x0254, 0x110), kCh34xProbe, {{true, {0x27, 0x00}}},
                  {VendorDeviceOut(0xa1, 0, 0), VendorDeviceOut(0x9a, 0x1312, 0xb202), VendorDeviceOut(0xa4, 0xff9f, 0)},
                  kCh34xClose},
        LineCase {"ch340_version_0x28", Device(0x1a86, 0x7523, 0x0254, 0x110), kCh34xProbe, {{true, {0x28, 0x00}}},
                  {VendorDeviceOut(0xa1, 0, 0), VendorDeviceOut(0x9a, 0x1312, 0xb282), VendorDeviceOut(0xa4, 0xff9f, 0)},
                  kCh34xClose},
        LineCase {"ch340_version_0x30", Device(0x1a86, 0x7523, 0x0254, 0x110), kCh34xProbe, {{true, {0x30, 0x00}}},
                  {VendorDeviceOut(0xa1, 0, 0), VendorDeviceOut(0x9a, 0x1312, 0xb282),
                   VendorDeviceOut(0x9a, 0x2518, 0x00c3), VendorDeviceOut(0xa4, 0xff9f, 0)},
                  kCh34xClose},
        LineCase {"ch341_version_0x31", Device(0x1a86, 0x5523, 0x0304, 0x110), kCh34xProbe, {{true, {0x31, 0x00}}},
                  {VendorDeviceOut(0xa1, 0, 0), VendorDeviceOut(0x9a, 0x1312, 0xb282),
                   VendorDeviceOut(0x9a, 0x2518, 0x00c3), VendorDeviceOut(0xa4, 0xff9f, 0)},
                  kCh34xClose},
        LineCase {"cp2102", Device(0x10c4, 0xea60, 0x0100, 0x110), kCp210xProbe, {{true, {}}, {true, kCp210xFlow}},
                  Cp210xOpen(true), kCp210xClose},
        // Linux leaves the flow block alone where the chip would not tell it.
        LineCase {"cp2102_flow_unread", Device(0x10c4, 0xea60, 0x0100, 0x110), kCp210xProbe, {{true, {}}, kStall},
                  Cp210xOpen(false), kCp210xClose},
        LineCase {"cp2104_interface_2", Device(0x10c4, 0xea60, 0x0100, 0x200, {SerialInterface(2)}),
                  {VendorInterfaceOut(0x00, 1, 2),
                   {Direction::In, RequestType::Vendor, Recipient::Interface, 0x14, 0, 2, {}, 16}},
                  {{true, {}}, kStall},
                  {VendorInterfaceOut(0x1e, 0, 2, {0x80, 0x25, 0, 0}), VendorInterfaceOut(0x03, 0x0800, 2),
                   VendorInterfaceOut(0x07, 0x0303, 2)},
                  {VendorInterfaceOut(0x07, 0x0300, 2), VendorInterfaceOut(0x12, 0x000f, 2),
                   VendorInterfaceOut(0x00, 0, 2)}},
        // FTDI: 312.5 times 3 MHz / 9600 is 0x4138; FT-X and the multi-line chips name their line
        // (1 for the first) in the index.
        LineCase {"ft232r", Device(0x0403, 0x6001, 0x0600), {}, {}, FtdiOpen(0, 0x4138, 0), FtdiClose(0)},
        LineCase {"ft232bm", Device(0x0403, 0x6001, 0x0400, 0x110), {}, {}, FtdiOpen(0, 0x4138, 0), FtdiClose(0)},
        LineCase {"ft_x", Device(0x0403, 0x6015, 0x1000), {}, {}, FtdiOpen(1, 0x4138, 0x0001), FtdiClose(1)},
        LineCase {"ft2232c_first_line", Device(0x0403, 0x6010, 0x0500, 0x200, {SerialInterface(0), SerialInterface(1)}),
                  {}, {}, FtdiOpen(1, 0x4138, 0x0001), FtdiClose(1)},
        // 120 MHz / 10 / 9600 = 1250, with bit 17 set (in the index's high byte).
        LineCase {"ft2232h_first_line", Device(0x0403, 0x6010, 0x0700, 0x200, {SerialInterface(0), SerialInterface(1)}),
                  {}, {}, FtdiOpen(1, 0x04e2, 0x0201), FtdiClose(1)},
        LineCase {"pl2303hx", Device(0x067b, 0x2303, 0x0300, 0x110), {}, {}, kPl2303HxOpen, kPl2303Close},
        LineCase {"pl2303ta", Device(0x067b, 0x2303, 0x0300, 0x200), {kPl2303HxStatus, kPl2303GFlowRead},
                  {{true, {0x00}}, kStall}, kPl2303HxOpen, kPl2303Close},
        LineCase {"pl2303gt_stalls_the_status_read", Device(0x067b, 0x23c3, 0x0300, 0x200),
                  {kPl2303HxStatus, kPl2303GFlowRead}, {kStall, {true, {0x1c}}}, Pl2303GOpen(0x1c), kPl2303Close},
        // Register 0x0a keeps its bits outside flow control (0x1c, all set for none).
        LineCase {"pl2303gl", Device(0x067b, 0x23d3, 0x0400, 0x200), {kPl2303GFlowRead}, {{true, {0x81}}},
                  Pl2303GOpen(0x9d), kPl2303Close},
        LineCase {"pl2303g_flow_unread", Device(0x067b, 0x23a3, 0x0400, 0x200), {kPl2303GFlowRead}, {kStall},
                  {VendorDeviceOut(0x80, 0x07, 0x03), ClassInterfaceOut(0x20, 0, 0, kLineCoding9600),
                   ClassInterfaceOut(0x22, 0x03, 0)},
                  kPl2303Close},
        LineCase {"cdc_acm", AcmDevice(1), {}, {},
                  {ClassInterfaceOut(0x20, 0, 1, kLineCoding9600), ClassInterfaceOut(0x22, 0x03, 1)},
                  {ClassInterfaceOut(0x22, 0, 1)}},
        LineCase {"cdc_acm_second_function", AcmDevice(2), {}, {},
                  {ClassInterfaceOut(0x20, 0, 2, kLineCoding9600), ClassInterfaceOut(0x22, 0x03, 2)},
                  {ClassInterfaceOut(0x22, 0, 2)}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// --- Chips the page cannot drive ---

struct RefusedCase {
    const char* name;
    DeviceFacts device;
    std::vector<TransferResult> answers;
    const char* message;
};

void PrintTo(const RefusedCase& refused, std::ostream* out) { *out << refused.name; }

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, OpenThrowsWithTextForThePilot)
{
    const RefusedCase& refused = GetParam();
    std::unique_ptr<ChipDriver> driver = Driver(refused.device);
    try {
        driver->Open(refused.answers);
        FAIL() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), refused.message);
    }
    // A close after the refusal still lowers DTR and RTS.
    EXPECT_FALSE(driver->Close().empty());
}

const char* const kUnknownPl2303 =
    "This PL2303 adapter is of a type the page does not know: use the KELT SETUP program for Windows or Linux.";

DeviceFacts LegacyPl2303()
{
    DeviceFacts device = Device(0x067b, 0x2303, 0x0202, 0x110);
    device.deviceClass = 2;
    return device;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, Refused,
    testing::Values(
        RefusedCase {"pl2303_unknown_bcd_device", Device(0x067b, 0x2303, 0x0800, 0x200), {}, kUnknownPl2303},
        RefusedCase {"pl2303_unknown_bcd_usb", Device(0x067b, 0x2303, 0x0300, 0x300), {}, kUnknownPl2303},
        RefusedCase {"pl2303_legacy_h", LegacyPl2303(), {}, kUnknownPl2303},
        RefusedCase {"ftdi_unknown_bcd_device", Device(0x0403, 0x6001, 0x1100), {},
                     "This FTDI adapter is of a type the page does not know: use the KELT SETUP program for Windows "
                     "or Linux."},
        RefusedCase {"ch340_without_version", Device(0x1a86, 0x7523, 0x0254, 0x110), {kStall},
                     "The CH340 adapter did not tell its version: plug it in again."},
        RefusedCase {"cp2102_not_enabled", Device(0x10c4, 0xea60, 0x0100, 0x110), {kStall, kStall},
                     "The CP210x adapter did not start its serial line: plug it in again."}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// --- Baud rate divisors ---

struct Ch34xDivisorCase {
    std::uint32_t baud;
    std::uint16_t divisor;
};

// The rates Linux's ch341 once took from a fixed table of WCH's values.
TEST(Ch34xDivisor, MatchesWchsTable)
{
    const Ch34xDivisorCase cases[] = {
        {2400, 0xd901}, {4800, 0x6402}, {9600, 0xb202}, {19200, 0xd902}, {38400, 0x6403}, {115200, 0xcc03},
    };
    for (const Ch34xDivisorCase& rate : cases)
        EXPECT_EQ(ch34x::Divisor(rate.baud), rate.divisor) << rate.baud;
}

// What the chip makes of the divisor: 48 MHz / (2^(12 - 3 prescaler - fact) * (256 - high byte)).
TEST(Ch34xDivisor, ComesWithinTwoPercentOfTheRate)
{
    for (std::uint32_t baud : {50u, 300u, 1200u, 14400u, 57600u, 230400u, 250000u, 921600u, 2000000u}) {
        const std::uint16_t divisor = ch34x::Divisor(baud);
        const int shift = 12 - 3 * (divisor & 3) - ((divisor >> 2) & 1);
        const double rate = 48e6 / ((1 << shift) * (256 - (divisor >> 8)));
        EXPECT_NEAR(rate / baud, 1.0, 0.02) << baud;
    }
}

struct FtdiDivisorCase {
    std::uint32_t baud;
    ftdi::BaudClock clock;
    std::uint32_t divisor;
};

// FTDI's AN232B-05: 3 MHz divided by whole and eighths, 3 and 2 Mbaud by codes of their own.
TEST(FtdiDivisor, MatchesFtdisExamples)
{
    const FtdiDivisorCase cases[] = {
        {9600, ftdi::BaudClock::Bm, 0x4138},     {115200, ftdi::BaudClock::Bm, 0x001a},
        {3000000, ftdi::BaudClock::Bm, 0},       {2000000, ftdi::BaudClock::Bm, 1},
        {9600, ftdi::BaudClock::Am, 0x4138},     {115200, ftdi::BaudClock::Am, 0x001a},
        {9600, ftdi::BaudClock::High, 0x204e2},  {300, ftdi::BaudClock::High, 0x2710},
    };
    for (const FtdiDivisorCase& rate : cases)
        EXPECT_EQ(ftdi::Divisor(rate.baud, rate.clock), rate.divisor) << rate.baud << " clock " << int(rate.clock);
}

// --- PL2303 types ---

struct TypeCase {
    std::uint16_t bcdUsb;
    std::uint16_t bcdDevice;
    std::uint8_t deviceClass;
    std::uint8_t maxPacketSize0;
    bool statusReadWorks;
    bool needsStatusRead;
    pl2303::Type type;
};

TEST(Pl2303Type, FollowsLinuxsDetection)
{
    using pl2303::Type;
    const TypeCase cases[] = {
        {0x110, 0x0300, 0x00, 64, false, false, Type::HX},
        {0x101, 0x0300, 0x00, 64, false, false, Type::HX},
        {0x110, 0x0400, 0x00, 64, false, false, Type::HXD},
        {0x110, 0x0202, 0x00, 64, false, false, Type::HX},
        {0x200, 0x0300, 0x00, 64, true, true, Type::TA},
        {0x200, 0x0300, 0x00, 64, false, true, Type::HXN},
        {0x200, 0x0500, 0x00, 64, true, true, Type::TB},
        {0x200, 0x0500, 0x00, 64, false, true, Type::HXN},
        {0x200, 0x0100, 0x00, 64, false, false, Type::HXN},
        {0x200, 0x0400, 0x00, 64, false, false, Type::HXN},
        {0x200, 0x0605, 0x00, 64, false, false, Type::HXN},
        {0x200, 0x1005, 0x00, 64, false, false, Type::HXN},
        {0x200, 0x0800, 0x00, 64, false, false, Type::Unknown},
        {0x300, 0x0300, 0x00, 64, false, false, Type::Unknown},
        {0x110, 0x0300, 0x02, 64, false, false, Type::H},
        {0x110, 0x0300, 0x00, 8, false, false, Type::H},
        {0x200, 0x0300, 0xff, 8, false, false, Type::H},
    };
    for (const TypeCase& row : cases) {
        DeviceFacts device = Device(0x067b, 0x2303, row.bcdDevice, row.bcdUsb);
        device.deviceClass = row.deviceClass;
        device.maxPacketSize0 = row.maxPacketSize0;
        const std::string name = "bcdUSB " + std::to_string(row.bcdUsb) + " bcdDevice " + std::to_string(row.bcdDevice) +
                                 " class " + std::to_string(row.deviceClass) + " ep0 " +
                                 std::to_string(row.maxPacketSize0);
        EXPECT_EQ(pl2303::NeedsStatusRead(device), row.needsStatusRead) << name;
        EXPECT_EQ(pl2303::DetectType(device, row.statusReadWorks), row.type) << name;
    }
}

// --- Received bytes ---

struct FramingCase {
    const char* name;
    Bytes transfer;
    LineBytes line;
};

void PrintTo(const FramingCase& framing, std::ostream* out) { *out << framing.name; }

class FtdiFraming : public testing::TestWithParam<FramingCase> {};

// Packets of 8 bytes: two status bytes and up to six of the line's.
TEST_P(FtdiFraming, StripsStatusAndTellsErrors)
{
    std::unique_ptr<ChipDriver> driver =
        Driver(Device(0x0403, 0x6001, 0x0600, 0x200, {SerialInterface(0, 8)}));
    ASSERT_EQ(driver->Layout().bulkInPacketSize, 8);
    EXPECT_EQ(driver->Received(GetParam().transfer), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, FtdiFraming,
    testing::Values(
        FramingCase {"one_packet", {0x01, 0x60, 'a', 'b', 'c'}, {{'a', 'b', 'c'}}},
        FramingCase {"full_packets", {0x01, 0x60, 1, 2, 3, 4, 5, 6, 0x01, 0x60, 7, 8, 9, 10, 11, 12},
                     {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
        FramingCase {"short_last_packet", {0x01, 0x60, 1, 2, 3, 4, 5, 6, 0x01, 0x60, 7}, {{1, 2, 3, 4, 5, 6, 7}}},
        FramingCase {"status_only", {0x01, 0x60}, {}},
        // A short packet ends the transfer: a status-only packet can only come last.
        FramingCase {"status_only_after_full_packet", {0x01, 0x60, 1, 2, 3, 4, 5, 6, 0x01, 0x60},
                     {{1, 2, 3, 4, 5, 6}}},
        FramingCase {"nothing", {}, {}},
        // The chip repeats its status in every packet: with no bytes it tells nothing new.
        FramingCase {"status_only_with_errors", {0x01, 0x7e}, {}},
        FramingCase {"overrun", {0x01, 0x62, 'x'}, {{'x'}, true, false, false, false}},
        FramingCase {"parity", {0x01, 0x64, 'x'}, {{'x'}, false, true, false, false}},
        FramingCase {"framing", {0x01, 0x68, 'x'}, {{'x'}, false, false, true, false}},
        FramingCase {"break_with_nul", {0x01, 0x70, 'x', 0x00}, {{'x', 0x00}, false, false, false, true}},
        FramingCase {"break_bit_without_nul", {0x01, 0x70, 'x'}, {{'x'}}},
        FramingCase {"error_in_second_packet", {0x01, 0x60, 1, 2, 3, 4, 5, 6, 0x01, 0x6a, 7},
                     {{1, 2, 3, 4, 5, 6, 7}, true, false, true, false}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(Received, OtherChipsPassBytesAsTheyAre)
{
    const Bytes bytes = {0x01, 0x60, 0x00, 0xff};
    for (const DeviceFacts& device :
         {Device(0x1a86, 0x7523, 0x0254), Device(0x10c4, 0xea60, 0x0100), Device(0x067b, 0x23a3, 0x0400), AcmDevice(1)})
        EXPECT_EQ(Driver(device)->Received(bytes), LineBytes {bytes}) << Driver(device)->Family();
}

// --- Descriptors of real adapters ---

struct DescriptorCase {
    const char* name;
    Bytes device;
    Bytes configuration;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint16_t bcdUsb;
    std::uint16_t bcdDevice;
    std::uint8_t deviceClass;
    std::uint8_t maxPacketSize0;
    std::size_t interfaces;
    std::string family;
    LineLayout layout;
};

void PrintTo(const DescriptorCase& descriptors, std::ostream* out) { *out << descriptors.name; }

const Bytes kCp2102Device = {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0xc4,
                             0x10, 0x60, 0xea, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
const Bytes kCp2102Configuration = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04,
                                    0x00, 0x00, 0x02, 0xff, 0x00, 0x00, 0x02, 0x07, 0x05, 0x81, 0x02,
                                    0x40, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00};

class Descriptors : public testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, GiveTheDeviceItsDriverAndLine)
{
    const DescriptorCase& row = GetParam();
    const DeviceFacts device = ParseDescriptors(row.device, row.configuration);
    EXPECT_EQ(device.vendorId, row.vendorId);
    EXPECT_EQ(device.productId, row.productId);
    EXPECT_EQ(device.bcdUsb, row.bcdUsb);
    EXPECT_EQ(device.bcdDevice, row.bcdDevice);
    EXPECT_EQ(device.deviceClass, row.deviceClass);
    EXPECT_EQ(device.maxPacketSize0, row.maxPacketSize0);
    EXPECT_EQ(device.configurationValue, 1);
    EXPECT_EQ(device.interfaces.size(), row.interfaces);
    const std::unique_ptr<ChipDriver> driver = DriverFor(device);
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->Family(), row.family);
    const LineLayout layout = driver->Layout();
    EXPECT_EQ(layout.claim, row.layout.claim);
    EXPECT_EQ(layout.bulkIn, row.layout.bulkIn);
    EXPECT_EQ(layout.bulkInPacketSize, row.layout.bulkInPacketSize);
    EXPECT_EQ(layout.bulkOut, row.layout.bulkOut);
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, Descriptors,
    testing::Values(
        // CH340G: bulk 32 bytes, interrupt endpoint first in number but last in order.
        DescriptorCase {"ch340",
                        {0x12, 0x01, 0x10, 0x01, 0xff, 0x00, 0x00, 0x08, 0x86, 0x1a, 0x23, 0x75, 0x63, 0x02, 0x00,
                         0x02, 0x00, 0x01},
                        {0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x31, 0x09, 0x04, 0x00, 0x00, 0x03, 0xff,
                         0x01, 0x02, 0x00, 0x07, 0x05, 0x82, 0x02, 0x20, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x20,
                         0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x01},
                        0x1a86, 0x7523, 0x0110, 0x0263, 0xff, 8, 1, "CH340", {{0}, 0x82, 32, 0x02}},
        DescriptorCase {"cp2102", kCp2102Device, kCp2102Configuration, 0x10c4, 0xea60, 0x0110, 0x0100, 0x00, 64, 1,
                        "CP210x", {{0}, 0x81, 64, 0x01}},
        DescriptorCase {"ft232r",
                        {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x03, 0x04, 0x01, 0x60, 0x00, 0x06, 0x01,
                         0x02, 0x03, 0x01},
                        {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xa0, 0x2d, 0x09, 0x04, 0x00, 0x00, 0x02, 0xff,
                         0xff, 0xff, 0x02, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02, 0x40,
                         0x00, 0x00},
                        0x0403, 0x6001, 0x0200, 0x0600, 0x00, 8, 1, "FTDI", {{0}, 0x81, 64, 0x02}},
        // PL2303HX: the interrupt endpoint for the line state, bulk out before bulk in.
        DescriptorCase {"pl2303hx",
                        {0x12, 0x01, 0x10, 0x01, 0x00, 0x00, 0x00, 0x40, 0x7b, 0x06, 0x03, 0x23, 0x00, 0x03, 0x01,
                         0x02, 0x00, 0x01},
                        {0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00, 0x03, 0xff,
                         0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x0a, 0x00, 0x01, 0x07, 0x05, 0x02, 0x02, 0x40,
                         0x00, 0x00, 0x07, 0x05, 0x83, 0x02, 0x40, 0x00, 0x00},
                        0x067b, 0x2303, 0x0110, 0x0300, 0x00, 64, 1, "PL2303", {{0}, 0x83, 64, 0x02}},
        // A Raspberry Pi Pico's CDC-ACM: the interface association, CDC's header, call management,
        // ACM and union descriptors, then the data interface.
        DescriptorCase {"cdc_acm_with_iad",
                        {0x12, 0x01, 0x00, 0x02, 0xef, 0x02, 0x01, 0x40, 0x8a, 0x2e, 0x0a, 0x00, 0x00, 0x01, 0x01,
                         0x02, 0x03, 0x01},
                        {0x09, 0x02, 0x4b, 0x00, 0x02, 0x01, 0x00, 0x80, 0x32, 0x08, 0x0b, 0x00, 0x02, 0x02, 0x02,
                         0x00, 0x00, 0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x00, 0x00, 0x05, 0x24, 0x00, 0x20,
                         0x01, 0x05, 0x24, 0x01, 0x00, 0x01, 0x04, 0x24, 0x02, 0x02, 0x05, 0x24, 0x06, 0x00, 0x01,
                         0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x10, 0x09, 0x04, 0x01, 0x00, 0x02, 0x0a, 0x00, 0x00,
                         0x00, 0x07, 0x05, 0x02, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00},
                        0x2e8a, 0x000a, 0x0200, 0x0100, 0xef, 64, 2, "USB serial (CDC-ACM)", {{0, 1}, 0x82, 64, 0x02}}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

TEST(Descriptors, MoreBytesThanTheTotalLengthAreNotRead)
{
    Bytes configuration = kCp2102Configuration;
    configuration.insert(configuration.end(), {0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00});
    const DeviceFacts device = ParseDescriptors(kCp2102Device, configuration);
    ASSERT_EQ(device.interfaces.size(), 1u);
    EXPECT_EQ(device.interfaces[0].endpoints.size(), 2u);
}

// A high-speed endpoint's bits 11-12 count extra transactions; the packet is bits 0-10.
TEST(Descriptors, PacketSizeLeavesTheTransactionBits)
{
    Bytes configuration = kCp2102Configuration;
    configuration[22] = 0x00;
    configuration[23] = 0x1a;   // 0x1a00: two more transactions of 512 bytes
    EXPECT_EQ(ParseDescriptors(kCp2102Device, configuration).interfaces[0].endpoints[0].maxPacketSize, 512);
}

struct MalformedCase {
    const char* name;
    Bytes device;
    Bytes configuration;
};

void PrintTo(const MalformedCase& malformed, std::ostream* out) { *out << malformed.name; }

class MalformedDescriptors : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptors, Throw)
{
    EXPECT_THROW(ParseDescriptors(GetParam().device, GetParam().configuration), std::runtime_error);
}

Bytes Replaced(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The CP2102's descriptors, each spoiled in one place.
INSTANTIATE_TEST_SUITE_P(
    Spoiled, MalformedDescriptors,
    testing::Values(
        MalformedCase {"device_cut", Cut(kCp2102Device, 17), kCp2102Configuration},
        MalformedCase {"device_none", {}, kCp2102Configuration},
        MalformedCase {"device_of_another_type", Replaced(kCp2102Device, 1, 0x02), kCp2102Configuration},
        MalformedCase {"device_length_short", Replaced(kCp2102Device, 0, 0x09), kCp2102Configuration},
        MalformedCase {"configuration_none", kCp2102Device, {}},
        MalformedCase {"configuration_header_cut", kCp2102Device, Cut(kCp2102Configuration, 8)},
        MalformedCase {"configuration_of_another_type", kCp2102Device, Replaced(kCp2102Configuration, 1, 0x04)},
        MalformedCase {"configuration_cut", kCp2102Device, Cut(kCp2102Configuration, 31)},
        MalformedCase {"total_length_below_header", kCp2102Device, Replaced(kCp2102Configuration, 2, 0x05)},
        MalformedCase {"descriptor_length_zero", kCp2102Device, Replaced(kCp2102Configuration, 18, 0x00)},
        MalformedCase {"descriptor_length_one", kCp2102Device, Replaced(kCp2102Configuration, 18, 0x01)},
        MalformedCase {"descriptor_runs_past_the_end", kCp2102Device, Replaced(kCp2102Configuration, 25, 0x08)},
        MalformedCase {"lone_byte_at_the_end", kCp2102Device, Replaced(Cut(kCp2102Configuration, 33), 2, 0x21)},
        MalformedCase {"interface_too_short", kCp2102Device, Replaced(kCp2102Configuration, 9, 0x05)},
        MalformedCase {"endpoint_too_short", kCp2102Device, Replaced(kCp2102Configuration, 18, 0x05)},
        MalformedCase {"endpoint_before_interface", kCp2102Device, Replaced(kCp2102Configuration, 10, 0x05)}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// --- Choosing the driver ---

TEST(DriverFor, EveryChipInTheChooserHasItsFamilysDriver)
{
    for (const UsbFilter& filter : ChooserFilters()) {
        if (!filter.productId)
            continue;
        const std::unique_ptr<ChipDriver> driver = DriverFor(Device(filter.vendorId, *filter.productId, 0x0600));
        ASSERT_TRUE(driver) << filter.family;
        EXPECT_EQ(driver->Family(), filter.family);
    }
}

TEST(DriverFor, ChoosesCdcAcmByClassWhateverTheIds)
{
    const std::unique_ptr<ChipDriver> driver = DriverFor(AcmDevice(1));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->Family(), "USB serial (CDC-ACM)");
    const LineLayout layout = driver->Layout();
    EXPECT_EQ(layout.claim, (std::vector<std::uint8_t> {1, 2}));
    EXPECT_EQ(layout.bulkIn, 0x85);
    EXPECT_EQ(layout.bulkOut, 0x06);
}

TEST(DriverFor, NoneForOtherDevices)
{
    DeviceFacts communicationsWithoutData = AcmDevice(1);
    communicationsWithoutData.interfaces.pop_back();
    DeviceFacts chipWithoutBulkOut = Device(0x1a86, 0x7523, 0x0254);
    chipWithoutBulkOut.interfaces[0].endpoints.erase(chipWithoutBulkOut.interfaces[0].endpoints.begin() + 1);
    DeviceFacts networkAdapter = AcmDevice(1);
    networkAdapter.interfaces[1].subClass = 6;   // CDC's Ethernet model, not a serial line

    EXPECT_FALSE(DriverFor(Device(0x046d, 0xc52b, 0x1200)));
    EXPECT_FALSE(DriverFor(Device(0x1a86, 0x7524, 0x0254)));
    EXPECT_FALSE(DriverFor(communicationsWithoutData));
    EXPECT_FALSE(DriverFor(chipWithoutBulkOut));
    EXPECT_FALSE(DriverFor(networkAdapter));
}

TEST(ChooserFilters, OfferEveryChipByIdsAndCdcAcmByClass)
{
    const std::vector<UsbFilter>& filters = ChooserFilters();
    std::size_t byClass = 0;
    for (const UsbFilter& filter : filters) {
        EXPECT_FALSE(filter.module.empty()) << filter.family;
        EXPECT_NE(filter.productId.has_value(), filter.classCode.has_value()) << filter.family;
        if (filter.classCode) {
            ++byClass;
            EXPECT_EQ(*filter.classCode, 2);
            EXPECT_EQ(filter.module, "cdc_acm");
        }
    }
    EXPECT_EQ(byClass, 1u);
    const UsbFilter* ch340 = KnownChip(0x1a86, 0x7523);
    ASSERT_TRUE(ch340);
    EXPECT_EQ(ch340->family, "CH340");
    EXPECT_EQ(ch340->module, "ch341");
    EXPECT_FALSE(KnownChip(0x1a86, 0x0000));
}

}  // namespace
