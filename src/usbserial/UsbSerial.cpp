// SPDX-License-Identifier: GPL-3.0-or-later
#include "usbserial/UsbSerial.h"

#include "usbserial/ChipRequests.h"
#include "usbserial/cdcacm/CdcAcm.h"
#include "usbserial/ch34x/Ch34x.h"
#include "usbserial/cp210x/Cp210x.h"
#include "usbserial/ftdi/Ftdi.h"
#include "usbserial/pl2303/Pl2303.h"

#include <stdexcept>

namespace usbserial {

namespace {

// Turns raw USB descriptors into DeviceFacts, picks a chip driver from them, and builds the
// requests and layouts the drivers share. ParseDescriptors checks each length before it reads, so
// the later lookups work on plain structures. DriverFor takes the ids to a filter, the filter's
// module to a row of the maker table, and that row's function to a driver. The filter table and
// the maker table are tied only by the module's name, so a family needs an entry in both.
constexpr std::uint8_t kInterfaceDescriptor = 4;
constexpr std::uint8_t kEndpointDescriptor = 5;
constexpr std::size_t kInterfaceLength = 9;
constexpr std::size_t kEndpointLength = 7;
constexpr std::uint8_t kBulk = 2;

// Reads two bytes, low one first: 0x86 0x1a is 0x1a86. The caller must have checked that both lie
// inside the vector.
std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// Ends the parsing by an exception, which UsbLine::Done catches and turns into a Failed step with
// this text.
[[noreturn]] void Malformed(const std::string& what)
{
    throw std::runtime_error("The adapter's USB descriptors are malformed: " + what + ".");
}

const std::string kCdcAcmModule = "cdc_acm";

using MakeDriver = std::unique_ptr<ChipDriver> (*)(const DeviceFacts&, const std::string& family);

// Pairs a filter's module with the function that builds its driver. A module without a row here
// leaves DriverFor with no driver.
struct DriverMaker {
    const char* module;
    MakeDriver make;
};

constexpr DriverMaker kDriverMakers[] = {
    {"ch341", ch34x::MakeDriver},   {"cp210x", cp210x::MakeDriver},     {"ftdi_sio", ftdi::MakeDriver},
    {"pl2303", pl2303::MakeDriver}, {"cdc_acm", cdcacm::MakeDriver},
};

}  // namespace

// Compares every field; one added to the struct must be added here too, or transfers that differ
// only in it would count as equal.
bool ControlTransfer::operator==(const ControlTransfer& other) const
{
    return direction == other.direction && type == other.type && recipient == other.recipient &&
           request == other.request && value == other.value && index == other.index && data == other.data &&
           length == other.length;
}

bool LineBytes::operator==(const LineBytes& other) const
{
    return bytes == other.bytes && overrun == other.overrun && parityError == other.parityError &&
           framingError == other.framingError && breakReceived == other.breakReceived;
}

// For a chip whose transfers hold nothing but the line's bytes: all of them pass through and no
// error is flagged. A chip that mixes in anything else must override this.
LineBytes ChipDriver::Received(const std::vector<std::uint8_t>& transfer) const
{
    return {transfer};
}

DeviceFacts ParseDescriptors(const std::vector<std::uint8_t>& device,
                             const std::vector<std::uint8_t>& configuration)
{
    // The size is tested before any byte is read; with 18 bytes present, the fixed offsets below,
    // up to 13, are in range.
    if (device.size() < kDeviceDescriptorLength || device[0] < kDeviceDescriptorLength || device[1] != kDeviceDescriptor)
        Malformed("the device descriptor is not one");
    DeviceFacts facts;
    facts.bcdUsb = Word(device, 2);
    facts.deviceClass = device[4];
    facts.maxPacketSize0 = device[7];
    facts.vendorId = Word(device, 8);
    facts.productId = Word(device, 10);
    facts.bcdDevice = Word(device, 12);

    if (configuration.size() < kConfigurationHeaderLength || configuration[0] < kConfigurationHeaderLength ||
        configuration[1] != kConfigurationDescriptor)
        Malformed("the configuration descriptor is not one");
    // The walk below is bounded by this length, not by the vector's size, so bytes after it are
    // ignored.
    const std::size_t total = Word(configuration, 2);
    if (total > configuration.size())
        Malformed("the configuration descriptor is cut short");
    // The walk starts just past the header, whose own length is its first byte, so the total must
    // at least cover that.
    if (total < configuration[0])
        Malformed("the configuration descriptor's total length is too small");
    facts.configurationValue = configuration[5];

    // Each descriptor opens with its length and type. A 9-byte header, a 9-byte interface and a
    // 7-byte endpoint put the position at 9, 18 and then 25, the end.
    for (std::size_t at = configuration[0]; at < total;) {
        if (total - at < 2)
            Malformed("a descriptor is cut short");
        const std::size_t length = configuration[at];
        const std::uint8_t type = configuration[at + 1];
        // A length of 0 would keep the loop in place for ever, and one past the total would let
        // the reads below leave the configuration.
        if (length < 2 || length > total - at)
            Malformed("a descriptor's length runs outside the configuration");
        if (type == kInterfaceDescriptor) {
            if (length < kInterfaceLength)
                Malformed("an interface descriptor is too short");
            Interface interface;
            interface.number = configuration[at + 2];
            interface.alternate = configuration[at + 3];
            interface.interfaceClass = configuration[at + 5];
            interface.subClass = configuration[at + 6];
            interface.protocol = configuration[at + 7];
            // Each alternate setting becomes an entry of its own under the same number, which is
            // why the lookups below also test the alternate.
            facts.interfaces.push_back(interface);
        } else if (type == kEndpointDescriptor) {
            if (length < kEndpointLength)
                Malformed("an endpoint descriptor is too short");
            // An endpoint belongs to the interface descriptor last seen before it, so there must
            // be one to attach it to.
            if (facts.interfaces.empty())
                Malformed("an endpoint comes before any interface");
            // Bits 11-12 count a high-speed endpoint's extra transactions, not bytes.
            facts.interfaces.back().endpoints.push_back(
                {configuration[at + 2], configuration[at + 3], std::uint16_t(Word(configuration, at + 4) & 0x7ff)});
        }
        // Class-specific descriptors (CDC's functional ones), interface associations and the
        // like tell the line nothing.
        at += length;
    }
    return facts;
}

// The CDC-ACM entry must stay last, because CdcAcmFilter takes the back of the list. The list is
// static, so pointers and references to its entries stay valid while the program runs.
const std::vector<UsbFilter>& ChooserFilters()
{
    // The adapters pilots buy, as the kernel's own drivers list them.
    static const std::vector<UsbFilter> filters = {
        {0x1a86, 0x7523, {}, "CH340", "ch341"},     {0x1a86, 0x7522, {}, "CH340", "ch341"},
        {0x1a86, 0x5523, {}, "CH341", "ch341"},     {0x4348, 0x5523, {}, "CH341", "ch341"},
        {0x10c4, 0xea60, {}, "CP210x", "cp210x"},   {0x10c4, 0xea61, {}, "CP210x", "cp210x"},
        {0x10c4, 0xea70, {}, "CP210x", "cp210x"},   {0x10c4, 0xea71, {}, "CP210x", "cp210x"},
        {0x067b, 0x2303, {}, "PL2303", "pl2303"},   {0x067b, 0x23a3, {}, "PL2303", "pl2303"},
        {0x067b, 0x23b3, {}, "PL2303", "pl2303"},   {0x067b, 0x23c3, {}, "PL2303", "pl2303"},
        {0x067b, 0x23d3, {}, "PL2303", "pl2303"},   {0x067b, 0x23e3, {}, "PL2303", "pl2303"},
        {0x067b, 0x23f3, {}, "PL2303", "pl2303"},   {0x0403, 0x6001, {}, "FTDI", "ftdi_sio"},
        {0x0403, 0x6010, {}, "FTDI", "ftdi_sio"},   {0x0403, 0x6011, {}, "FTDI", "ftdi_sio"},
        {0x0403, 0x6014, {}, "FTDI", "ftdi_sio"},   {0x0403, 0x6015, {}, "FTDI", "ftdi_sio"},
        {0, {}, kCommunicationsClass, "USB serial (CDC-ACM)", kCdcAcmModule},
    };
    return filters;
}

const UsbFilter* KnownChip(std::uint16_t vendorId, std::uint16_t productId)
{
    for (const UsbFilter& filter : ChooserFilters()) {
        // The CDC-ACM entry has no product id and is passed over here, so it never matches by ids.
        if (filter.productId && filter.vendorId == vendorId && *filter.productId == productId)
            return &filter;
    }
    return nullptr;
}

const UsbFilter& CdcAcmFilter()
{
    return ChooserFilters().back();
}

// Ids outside the table fall back to CDC-ACM, whose maker then judges the interfaces itself. A
// null result, from here or from the maker, means that no driver fits.
std::unique_ptr<ChipDriver> DriverFor(const DeviceFacts& device)
{
    const UsbFilter* chip = KnownChip(device.vendorId, device.productId);
    const UsbFilter& filter = chip ? *chip : CdcAcmFilter();
    for (const DriverMaker& maker : kDriverMakers) {
        // One side is a std::string, so this compares the text and not the pointers.
        if (maker.module == filter.module)
            return maker.make(device, filter.family);
    }
    return nullptr;
}

ControlTransfer VendorOut(Recipient recipient, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::vector<std::uint8_t> data)
{
    // The final 0 is the length asked for, which only reads use; a write's size is that of its
    // data.
    return {Direction::Out, RequestType::Vendor, recipient, request, value, index, std::move(data), 0};
}

ControlTransfer VendorIn(Recipient recipient, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint16_t length)
{
    return {Direction::In, RequestType::Vendor, recipient, request, value, index, {}, length};
}

ControlTransfer ClassOut(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::vector<std::uint8_t> data)
{
    return {Direction::Out, RequestType::Class, Recipient::Interface, request, value, index, std::move(data), 0};
}

// 9600 is 0x2580, which gives 80 25 00 00.
std::vector<std::uint8_t> LittleEndian32(std::uint32_t value)
{
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}

// 9600 baud with 8 data bits, no parity and one stop bit gives 80 25 00 00 00 00 08.
std::vector<std::uint8_t> LineCoding(std::uint32_t baud, std::uint8_t stopBits, std::uint8_t parity,
                                     std::uint8_t dataBits)
{
    std::vector<std::uint8_t> coding = LittleEndian32(baud);
    coding.insert(coding.end(), {stopBits, parity, dataBits});
    return coding;
}

// The pointer leads into the device's own list, so it is good only while that DeviceFacts lives
// and its interfaces stay unchanged.
const Interface* FindInterface(const DeviceFacts& device, std::uint8_t number)
{
    for (const Interface& interface : device.interfaces) {
        if (interface.number == number && interface.alternate == 0)
            return &interface;
    }
    return nullptr;
}

std::optional<LineLayout> BulkLayout(const Interface& interface)
{
    LineLayout layout;
    layout.claim = {interface.number};
    bool hasIn = false;
    bool hasOut = false;
    for (const Endpoint& endpoint : interface.endpoints) {
        // The low two bits give the transfer type, so CDC's interrupt endpoint is skipped.
        // Endpoints 0x81 interrupt, 0x82 bulk and 0x02 bulk give 0x82 for IN and 0x02 for OUT.
        if ((endpoint.attributes & 3) != kBulk)
            continue;
        if ((endpoint.address & 0x80) && !hasIn) {
            layout.bulkIn = endpoint.address;
            layout.bulkInPacketSize = endpoint.maxPacketSize;
            hasIn = true;
        } else if (!(endpoint.address & 0x80) && !hasOut) {
            layout.bulkOut = endpoint.address;
            hasOut = true;
        }
    }
    if (!hasIn || !hasOut)
        return std::nullopt;
    return layout;
}

std::optional<LineLayout> FirstInterfaceLayout(const DeviceFacts& device)
{
    for (const Interface& interface : device.interfaces) {
        // Only the first such interface is judged: if it lacks a bulk endpoint the result is none,
        // and no later interface is tried.
        if (interface.alternate == 0)
            return BulkLayout(interface);
    }
    return std::nullopt;
}

}  // namespace usbserial
