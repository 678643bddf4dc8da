// SPDX-License-Identifier: GPL-3.0-or-later
// A USB device's descriptors as the page reads them through WebUSB, from any device: parsed, and
// where they name an adapter, its driver asked for its line, its probe answered, opened, closed and
// given a bulk-in transfer. The input: the device descriptor's length (one byte) and bytes, the
// configuration's length (two bytes, little-endian) and bytes, one byte whose bits tell which
// probe reads go through, one byte their answers are made of, and the transfer (the rest). Where
// the input runs out, what is left comes short.
#include "FuzzCheck.h"
#include "usbserial/UsbSerial.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace usbserial;
using Bytes = std::vector<uint8_t>;

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    Bytes Take(std::size_t count)
    {
        count = std::min(count, size_ - at_);
        const Bytes part(data_ + at_, data_ + at_ + count);
        at_ += count;
        return part;
    }

    std::size_t Number(std::size_t bytes)
    {
        std::size_t number = 0;
        const Bytes part = Take(bytes);
        for (std::size_t i = 0; i < part.size(); ++i)
            number |= std::size_t(part[i]) << (8 * i);
        return number;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool HasInterface(const DeviceFacts& device, uint8_t number)
{
    return std::any_of(device.interfaces.begin(), device.interfaces.end(),
                       [number](const Interface& interface) { return interface.number == number; });
}

void CheckDriver(ChipDriver& driver, const DeviceFacts& device, Input& input)
{
    const LineLayout layout = driver.Layout();
    Require(!layout.claim.empty(), "the line claims an interface");
    for (uint8_t number : layout.claim)
        Require(HasInterface(device, number), "the line claims the device's own interfaces");
    Require((layout.bulkIn & 0x80) && !(layout.bulkOut & 0x80), "bulk-in is IN, bulk-out is OUT");

    const std::size_t flags = input.Number(1);
    const uint8_t answer = uint8_t(input.Number(1));
    std::vector<TransferResult> answers;
    const std::vector<ControlTransfer> probe = driver.Probe();
    for (std::size_t i = 0; i < probe.size(); ++i)
        answers.push_back({bool(flags >> (i % 8) & 1), Bytes(probe[i].length, answer)});
    try {
        driver.Open(answers);
    } catch (const std::runtime_error& refused) {
        Require(refused.what()[0] != '\0', "a refusal says why");
    }
    driver.Close();

    const Bytes transfer = input.Take(SIZE_MAX);
    const LineBytes line = driver.Received(transfer);
    Require(line.bytes.size() <= transfer.size(), "no more bytes than the transfer held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const Bytes device = input.Take(input.Number(1));
    const Bytes configuration = input.Take(input.Number(2));
    DeviceFacts facts;
    try {
        facts = ParseDescriptors(device, configuration);
    } catch (const std::runtime_error& malformed) {
        Require(malformed.what()[0] != '\0', "a malformed descriptor says why");
        return 0;
    }
    Require(facts.vendorId == (device[8] | device[9] << 8), "the vendor as the descriptor gives it");
    Require(facts.interfaces.size() <= configuration.size() / 9, "no more interfaces than descriptors");
    for (const Interface& interface : facts.interfaces) {
        for (const Endpoint& endpoint : interface.endpoints)
            Require(endpoint.maxPacketSize <= 0x7ff, "packet sizes without the transaction bits");
    }
    if (const std::unique_ptr<ChipDriver> driver = DriverFor(facts))
        CheckDriver(*driver, facts, input);
    return 0;
}
