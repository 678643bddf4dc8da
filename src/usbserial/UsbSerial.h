// SPDX-License-Identifier: GPL-3.0-or-later
// What a USB-serial adapter's chip needs to carry the gyro's line, with no I/O: which interfaces
// and endpoints to take, the control transfers that open the line at 9600 baud 8N1 with DTR and
// RTS raised and that close it again, and how the bulk-in transfers' bytes become the line's bytes.
// The page performs the transfers through WebUSB; each chip family's rules live in a folder of
// their own beside this file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace usbserial {

enum class Direction { Out, In };
enum class RequestType { Standard, Class, Vendor };
enum class Recipient { Device, Interface, Endpoint };

struct ControlTransfer {
    Direction direction = Direction::Out;
    RequestType type = RequestType::Vendor;
    Recipient recipient = Recipient::Device;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    // Out: the bytes sent in the data stage (none for most requests).
    std::vector<std::uint8_t> data;
    // In: how many bytes are asked for.
    std::uint16_t length = 0;

    bool operator==(const ControlTransfer& other) const;
};

// How a transfer ended: its bytes when it went through; a stall is an answer too (a chip that
// does not know a request stalls it).
struct TransferResult {
    bool ok = false;
    std::vector<std::uint8_t> data;
};

struct Endpoint {
    std::uint8_t address = 0;       // with bit 7 set for an IN endpoint
    std::uint8_t attributes = 0;    // bits 0-1: 2 bulk, 3 interrupt
    std::uint16_t maxPacketSize = 0;
};

struct Interface {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t subClass = 0;
    std::uint8_t protocol = 0;
    std::vector<Endpoint> endpoints;
};

// The device and its first configuration, as their descriptors give them.
struct DeviceFacts {
    std::uint16_t bcdUsb = 0;
    std::uint8_t deviceClass = 0;
    std::uint8_t maxPacketSize0 = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t configurationValue = 0;
    std::vector<Interface> interfaces;
};

// The descriptors the line reads, by their type, and how long the device's and the configuration's
// header are; the header gives the whole configuration's length.
constexpr std::uint8_t kDeviceDescriptor = 1;
constexpr std::uint8_t kConfigurationDescriptor = 2;
constexpr std::uint16_t kDeviceDescriptorLength = 18;
constexpr std::uint16_t kConfigurationHeaderLength = 9;

// The device descriptor (18 bytes) and the whole configuration descriptor with its interfaces and
// endpoints, as GET_DESCRIPTOR returns them. Throws std::runtime_error on bytes that are not.
DeviceFacts ParseDescriptors(const std::vector<std::uint8_t>& device,
                             const std::vector<std::uint8_t>& configuration);

// What the line takes of the device.
struct LineLayout {
    std::vector<std::uint8_t> claim;   // interfaces, in the order to claim them
    std::uint8_t bulkIn = 0;           // endpoint address, bit 7 set
    std::uint16_t bulkInPacketSize = 0;
    std::uint8_t bulkOut = 0;          // endpoint address
};

// A bulk-in transfer's bytes as the line's, and the line's errors the chip reported with them.
struct LineBytes {
    std::vector<std::uint8_t> bytes;
    bool overrun = false;
    bool parityError = false;
    bool framingError = false;
    bool breakReceived = false;

    bool operator==(const LineBytes& other) const;
};

class ChipDriver {
public:
    virtual ~ChipDriver() = default;
    // The family's name as a pilot reads it on the adapter or in a shop: "CH340", "CP210x", ...
    virtual std::string Family() const = 0;
    virtual LineLayout Layout() const = 0;
    // Reads whose answers the opening depends on (a chip's version, its type), in order, after any
    // request the chip wants before it answers them (a CP210x's interface enabled).
    virtual std::vector<ControlTransfer> Probe() const { return {}; }
    // The control transfers that open the line at 9600 baud, 8 data bits, no parity, one stop bit,
    // no flow control, and raise DTR and RTS, given the probe's answers in its order. Reads among
    // them (a PL2303's startup sequence) are sent for the chip's sake; their answers mean nothing. Throws
    // std::runtime_error, with a text for the pilot, for a chip it cannot drive.
    virtual std::vector<ControlTransfer> Open(const std::vector<TransferResult>& probeAnswers) = 0;
    // The control transfers that lower DTR and RTS and let the line go.
    virtual std::vector<ControlTransfer> Close() const = 0;
    // One bulk-in transfer (any number of packets of Layout().bulkInPacketSize, the last maybe short).
    virtual LineBytes Received(const std::vector<std::uint8_t>& transfer) const;
};

// The adapters the page offers in the browser's USB chooser, one filter each. The one table of the
// chips this tool knows: the desktop's notes on Linux read it too.
struct UsbFilter {
    std::uint16_t vendorId = 0;
    std::optional<std::uint16_t> productId;
    std::optional<std::uint8_t> classCode;   // CDC-ACM: any vendor's device of class 2
    std::string family;
    // The Linux kernel module that drives the family: "ch341", "cp210x", "ftdi_sio", "pl2303",
    // "cdc_acm". It also picks this core's driver.
    std::string module;
};
const std::vector<UsbFilter>& ChooserFilters();

// The filter of the chip with these ids, or none.
const UsbFilter* KnownChip(std::uint16_t vendorId, std::uint16_t productId);
// The filter that stands for every CDC-ACM device.
const UsbFilter& CdcAcmFilter();

// The driver for this device, or none where it is no adapter of a known family.
std::unique_ptr<ChipDriver> DriverFor(const DeviceFacts& device);

}  // namespace usbserial
