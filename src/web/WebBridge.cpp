// SPDX-License-Identifier: GPL-3.0-or-later
// The page's way into the core compiled to WebAssembly: plain C functions over the link's logic,
// the simulated gyro's line, the settings and the parameter file. The page's script carries out
// what the link asks (Web Serial, timers) and shows what it tells; every rule stays here in the
// core. Texts cross as UTF-8; what a call has to say comes back as one JSON text, valid until the
// next call.
#include "link/LineChunker.h"
#include "link/LinkCore.h"
#include "link/MessageText.h"
#include "link/SimulatedLineCore.h"
#include "paramfile/ParamFile.h"
#include "settings/GyroSettings.h"
#include "usbserial/UsbLine.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string BytesArray(const std::vector<std::uint8_t>& bytes)
{
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        out += (i ? "," : "") + std::to_string(bytes[i]);
    return out + ']';
}

std::string TextsArray(const GyroSettings& settings)
{
    std::string out = "[";
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        out += (i ? "," : "") + Quoted(settings[i]);
    return out + ']';
}

// The texts of a call's answer live here until the next call.
std::string answer;

const char* Answer(std::string text)
{
    answer = std::move(text);
    return answer.c_str();
}

std::string FailureObject(const std::exception& failure)
{
    return "{\"failure\":" + Quoted(WithFullStop(failure.what())) + "}";
}

// The texts of the page's one-a-line lists, split as a file's lines are. No text holds a line
// break: each comes from a single-line box or is a port's name.
std::vector<std::string> Lines(const char* text)
{
    return SplitParamFileText(text);
}

// Eight texts, one a line; missing lines are empty texts.
GyroSettings SettingsFrom(const char* lines)
{
    GyroSettings settings;
    const std::vector<std::string> texts = Lines(lines);
    for (std::size_t i = 0; i < GyroSettings::kCount && i < texts.size(); ++i)
        settings[i] = texts[i];
    return settings;
}

// The granted ports known to be Bluetooth serial ports, as the last read of the list gave them.
std::set<std::string> bluetoothPorts;

std::string Tell(const LinkOutput& output)
{
    return std::visit(
        [](const auto& item) -> std::string {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ask::Open>)
                return "{\"ask\":\"open\",\"opening\":" + std::to_string(item.opening) +
                       ",\"port\":" + Quoted(item.port) + ",\"readSize\":" + std::to_string(item.readSize) + "}";
            else if constexpr (std::is_same_v<T, ask::Close>)
                return "{\"ask\":\"close\",\"opening\":" + std::to_string(item.opening) + "}";
            else if constexpr (std::is_same_v<T, ask::Write>)
                return "{\"ask\":\"write\",\"opening\":" + std::to_string(item.opening) +
                       ",\"bytes\":" + BytesArray(item.bytes) + "}";
            else if constexpr (std::is_same_v<T, ask::ReadPortList>)
                return "{\"ask\":\"readPortList\"}";
            else if constexpr (std::is_same_v<T, news::SearchingOn>)
                return "{\"news\":\"searchingOn\",\"port\":" + Quoted(item.port) + "}";
            else if constexpr (std::is_same_v<T, news::ConnectedOn>)
                return "{\"news\":\"connectedOn\",\"port\":" + Quoted(item.port) + "}";
            else if constexpr (std::is_same_v<T, news::Found>)
                return "{\"news\":\"found\",\"port\":" + Quoted(item.port) + "}";
            else if constexpr (std::is_same_v<T, news::Lost>)
                return "{\"news\":\"lost\",\"port\":" + Quoted(item.port) +
                       ",\"note\":" + Quoted(UnpluggedNote(item.port)) + "}";
            else if constexpr (std::is_same_v<T, news::PortUnavailable>)
                return "{\"news\":\"portUnavailable\",\"port\":" + Quoted(item.port) + ",\"note\":" +
                       Quoted(OpenFailureNote(item.port, item.reason, bluetoothPorts.count(item.port) != 0)) + "}";
            else if constexpr (std::is_same_v<T, news::PortsAbsent>)
                return "{\"news\":\"portsAbsent\",\"note\":" + Quoted(NoPortsNote()) + "}";
            else if constexpr (std::is_same_v<T, news::ListFailure>)
                return "{\"news\":\"listFailure\",\"failure\":" + Quoted(WithFullStop(item.message)) + "}";
            else if constexpr (std::is_same_v<T, news::StateReceived>)
                return "{\"news\":\"state\",\"texts\":" + TextsArray(item.state) + "}";
            else
                return std::string("{\"news\":\"replyChecked\",\"command\":\"") +
                       (item.command == LinkCommand::Modify ? "modify" : "read") +
                       "\",\"replied\":" + (item.replied ? "true" : "false") + "}";
        },
        output);
}

LinkCore link;

// What the link asked and told since the last call, in order.
const char* Outputs()
{
    std::string out = "[";
    bool first = true;
    for (const LinkOutput& output : link.TakeOutputs()) {
        out += (first ? "" : ",") + Tell(output);
        first = false;
    }
    return Answer(out + ']');
}

LinkTime Ms(double now) { return LinkTime(static_cast<LinkTime::rep>(now)); }

// The simulated gyro keeps its settings while the search opens and closes its line.
GyroModel& DemoGyro()
{
    static GyroModel gyro = [] {
        GyroModel model;
        model.SetStoredPayload(kDemoGyroSettings);
        return model;
    }();
    return gyro;
}
std::optional<SimulatedLineCore> demoLine;

// The chunker of each opening of a granted port.
std::map<OpeningId, LineChunker> chunkers;

std::string ChunksArray(const std::vector<std::vector<std::uint8_t>>& chunks)
{
    std::string out = "[";
    for (std::size_t i = 0; i < chunks.size(); ++i)
        out += (i ? "," : "") + BytesArray(chunks[i]);
    return out + ']';
}


// Each opening of an adapter through WebUSB.
std::map<OpeningId, usbserial::UsbLine> usbLines;

const char* Named(usbserial::RequestType type)
{
    switch (type) {
    case usbserial::RequestType::Standard:
        return "standard";
    case usbserial::RequestType::Class:
        return "class";
    case usbserial::RequestType::Vendor:
        break;
    }
    return "vendor";
}

const char* Named(usbserial::Recipient recipient)
{
    switch (recipient) {
    case usbserial::Recipient::Device:
        return "device";
    case usbserial::Recipient::Interface:
        return "interface";
    case usbserial::Recipient::Endpoint:
        break;
    }
    return "endpoint";
}

// A step as the page's script performs it with WebUSB: endpoints by their number, as WebUSB names them.
std::string StepObject(const usbserial::UsbStep& step)
{
    using Kind = usbserial::UsbStep::Kind;
    const std::string number = std::to_string(step.number);
    switch (step.kind) {
    case Kind::OpenDevice:
        return "{\"step\":\"openDevice\"}";
    case Kind::Control: {
        const usbserial::ControlTransfer& transfer = step.transfer;
        const bool in = transfer.direction == usbserial::Direction::In;
        return std::string("{\"step\":\"control\",\"direction\":\"") + (in ? "in" : "out") +
               "\",\"setup\":{\"requestType\":\"" + Named(transfer.type) + "\",\"recipient\":\"" +
               Named(transfer.recipient) + "\",\"request\":" + std::to_string(transfer.request) +
               ",\"value\":" + std::to_string(transfer.value) + ",\"index\":" + std::to_string(transfer.index) +
               "},\"length\":" + std::to_string(transfer.length) + ",\"data\":" + BytesArray(transfer.data) + "}";
    }
    case Kind::SelectConfiguration:
        return "{\"step\":\"selectConfiguration\",\"number\":" + number + "}";
    case Kind::Claim:
        return "{\"step\":\"claim\",\"number\":" + number + "}";
    case Kind::Release:
        return "{\"step\":\"release\",\"number\":" + number + "}";
    case Kind::CloseDevice:
        return "{\"step\":\"closeDevice\"}";
    case Kind::Opened:
        return "{\"step\":\"opened\",\"family\":" + Quoted(step.family) +
               ",\"in\":" + std::to_string(step.layout.bulkIn & 0x0f) +
               ",\"inPacketSize\":" + std::to_string(step.layout.bulkInPacketSize) +
               ",\"out\":" + std::to_string(step.layout.bulkOut & 0x0f) + "}";
    case Kind::Failed:
        break;
    }
    return "{\"step\":\"failed\",\"failure\":" + Quoted(step.failure) +
           ",\"unreachable\":" + (step.unreachable ? "true" : "false") + "}";
}

}  // namespace

extern "C" {

// The programs' version, which the page is too.
EMSCRIPTEN_KEEPALIVE const char* kelt_version()
{
    return KELT_VERSION;
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_start(double now)
{
    link.StartSearching(Ms(now));
    return Outputs();
}

// Port names, one a line; and those of them known to be Bluetooth serial ports, one a line.
EMSCRIPTEN_KEEPALIVE const char* kelt_link_ports_read(double now, const char* names, const char* bluetoothNames)
{
    std::vector<std::string> ports = Lines(names);
    ports.erase(std::remove(ports.begin(), ports.end(), std::string()), ports.end());
    const std::vector<std::string> bluetooth = Lines(bluetoothNames);
    bluetoothPorts = std::set<std::string>(bluetooth.begin(), bluetooth.end());
    link.PortsRead(Ms(now), ports);
    return Outputs();
}

// An open's outcome: 0 opened, 1 in use by another program, 2 failed for `reason`, 3 cannot be
// reached this way at all, for `reason` (which says what works instead).
EMSCRIPTEN_KEEPALIVE const char* kelt_link_opened(double now, double opening, int outcome, const char* reason)
{
    OpenFailure failure;
    if (outcome == 1) {
        failure.kind = OpenFailure::Kind::InUse;
    } else if (outcome == 2 || outcome == 3) {
        failure.kind = outcome == 2 ? OpenFailure::Kind::Other : OpenFailure::Kind::Unreachable;
        failure.reason = reason;
    }
    link.Opened(Ms(now), OpeningId(opening), failure);
    return Outputs();
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_received(double now, double opening, const std::uint8_t* bytes, int size)
{
    link.Received(Ms(now), OpeningId(opening), std::vector<std::uint8_t>(bytes, bytes + size));
    return Outputs();
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_lost(double now, double opening)
{
    link.Lost(Ms(now), OpeningId(opening));
    return Outputs();
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_time_passed(double now)
{
    link.TimePassed(Ms(now));
    return Outputs();
}

// When the link next wants the time; -1 while it waits for none.
EMSCRIPTEN_KEEPALIVE double kelt_link_next_due()
{
    const std::optional<LinkTime> due = link.NextDue();
    return due ? double(due->count()) : -1;
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_read(double now)
{
    link.Read(Ms(now));
    return Outputs();
}

// The configure section's eight texts, one a line. A text that cannot go gives {"failure": ...}.
EMSCRIPTEN_KEEPALIVE const char* kelt_link_modify(double now, const char* texts)
{
    try {
        link.Modify(Ms(now), SettingsFrom(texts));
    } catch (const std::exception& failure) {
        return Answer(FailureObject(failure));
    }
    return Outputs();
}

EMSCRIPTEN_KEEPALIVE const char* kelt_link_close_gyro_port()
{
    link.CloseGyroPort();
    return Outputs();
}

// Whether the gyro took a modify: the configure texts against the state texts, eight each.
EMSCRIPTEN_KEEPALIVE int kelt_settings_equal(const char* configure, const char* state)
{
    return SettingsFrom(configure) == SettingsFrom(state) ? 1 : 0;
}

// The settings description the page builds its boxes from: names and choices.
EMSCRIPTEN_KEEPALIVE const char* kelt_settings_description()
{
    std::string out = "[";
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const SettingDescription& setting = kSettings[i];
        out += (i ? ",{" : "{") + std::string("\"name\":") + Quoted(setting.name) +
               ",\"decimal\":" + (IsDecimal(setting.kind) ? "true" : "false") + ",\"choices\":[";
        const std::vector<std::string>& choices = setting.choices();
        for (std::size_t c = 0; c < choices.size(); ++c)
            out += (c ? "," : "") + Quoted(choices[c]);
        out += "]}";
    }
    return Answer(out + ']');
}

// A parameter file's content for the configure section: the six decimal texts, one a line, and the
// selected-choice indexes of the board position and channel-5 boxes.
EMSCRIPTEN_KEEPALIVE const char* kelt_paramfile_build(const char* texts, int positionIndex, int switchIndex)
{
    ParamFileValues values;
    const std::vector<std::string> lines = Lines(texts);
    for (std::size_t i = 0; i < values.texts.size() && i < lines.size(); ++i)
        values.texts[i] = lines[i];
    values.positionIndex = positionIndex;
    values.switchIndex = switchIndex;
    return Answer(JoinParamFileLines(BuildParamFileLines(values)));
}

// How much of a file kelt_paramfile_read() needs: one byte past the longest parameter file.
EMSCRIPTEN_KEEPALIVE double kelt_paramfile_read_limit()
{
    return double(kParamFileSizeLimit + 1);
}

// A file's first bytes, at most kelt_paramfile_read_limit(): {"texts", "positionIndex", "switchIndex"},
// {"rejected": "Data Error!"} for a file that is not a parameter file, or {"failure": ...}.
EMSCRIPTEN_KEEPALIVE const char* kelt_paramfile_read(const char* content, int size)
{
    try {
        const ParamFileValues values = ReadParamFileLines(ParamFileContentLines(std::string(content, std::size_t(size))));
        std::string out = "{\"texts\":[";
        for (std::size_t i = 0; i < values.texts.size(); ++i)
            out += (i ? "," : "") + Quoted(values.texts[i]);
        return Answer(out + "],\"positionIndex\":" + std::to_string(values.positionIndex) +
                      ",\"switchIndex\":" + std::to_string(values.switchIndex) + "}");
    } catch (const ParamFileRejected& refusal) {
        return Answer("{\"rejected\":" + Quoted(refusal.what()) + "}");
    } catch (const std::exception& failure) {
        return Answer(FailureObject(failure));
    }
}

// The simulated gyro's line ("Try without a gyro"): one opening at a time.
EMSCRIPTEN_KEEPALIVE int kelt_demo_open(double now, int readSize)
{
    if (demoLine)
        return 0;
    demoLine.emplace(std::size_t(readSize));
    return 1;
}

EMSCRIPTEN_KEEPALIVE void kelt_demo_close()
{
    DemoGyro().ResetLine();
    demoLine.reset();
}

EMSCRIPTEN_KEEPALIVE void kelt_demo_write(double now, const std::uint8_t* bytes, int size)
{
    if (demoLine)
        demoLine->Write(Ms(now), std::vector<std::uint8_t>(bytes, bytes + size));
}

// The chunks the page receives by `now`, as a JSON array of byte arrays.
EMSCRIPTEN_KEEPALIVE const char* kelt_demo_pump(double now)
{
    return Answer(ChunksArray(demoLine ? demoLine->Pump(DemoGyro(), Ms(now)) : std::vector<SimulatedLineCore::Bytes>{}));
}

// When kelt_demo_pump() next has something to do; -1 while no line is open.
EMSCRIPTEN_KEEPALIVE double kelt_demo_next_due()
{
    return demoLine ? double(demoLine->NextDue(DemoGyro()).count()) : -1;
}

// A granted port's reads, cut into chunks by 50 ms of silence or readSize bytes.
EMSCRIPTEN_KEEPALIVE void kelt_chunker_open(double opening, int readSize)
{
    chunkers.insert_or_assign(OpeningId(opening), LineChunker(std::size_t(readSize)));
}

EMSCRIPTEN_KEEPALIVE void kelt_chunker_close(double opening)
{
    chunkers.erase(OpeningId(opening));
}

EMSCRIPTEN_KEEPALIVE void kelt_chunker_receive(double opening, double now, const std::uint8_t* bytes, int size)
{
    const auto chunker = chunkers.find(OpeningId(opening));
    if (chunker != chunkers.end())
        chunker->second.Receive(Ms(now), bytes, std::size_t(size));
}

// The chunks of an opening that have ended by `now`, as a JSON array of byte arrays.
EMSCRIPTEN_KEEPALIVE const char* kelt_chunker_take(double opening, double now)
{
    const auto chunker = chunkers.find(OpeningId(opening));
    return Answer(ChunksArray(chunker != chunkers.end() ? chunker->second.TakeDue(Ms(now))
                                                         : std::vector<LineChunker::Bytes>{}));
}

// When an opening's next chunk ends; -1 while no byte waits.
EMSCRIPTEN_KEEPALIVE double kelt_chunker_next_due(double opening)
{
    const auto chunker = chunkers.find(OpeningId(opening));
    if (chunker == chunkers.end())
        return -1;
    const std::optional<LineChunker::Time> due = chunker->second.NextDue();
    return due ? double(due->count()) : -1;
}

// The USB chooser's filters: [{"vendorId": ..., "productId": ...} or {"classCode": ...}, ...].
EMSCRIPTEN_KEEPALIVE const char* kelt_usb_filters()
{
    std::string out = "[";
    for (const usbserial::UsbFilter& filter : usbserial::ChooserFilters()) {
        out += out.size() > 1 ? ",{" : "{";
        if (filter.classCode)
            out += "\"classCode\":" + std::to_string(*filter.classCode);
        else
            out += "\"vendorId\":" + std::to_string(filter.vendorId) +
                   (filter.productId ? ",\"productId\":" + std::to_string(*filter.productId) : std::string());
        out += '}';
    }
    return Answer(out + ']');
}

// The family of a granted USB device by its ids, or by the classes of the device and its
// interfaces (one a line) for CDC-ACM; empty for a device the page does not drive.
EMSCRIPTEN_KEEPALIVE const char* kelt_usb_family(int vendorId, int productId, const char* classCodes)
{
    if (const usbserial::UsbFilter* chip = usbserial::KnownChip(std::uint16_t(vendorId), std::uint16_t(productId)))
        return Answer(chip->family);
    const usbserial::UsbFilter& cdcAcm = usbserial::CdcAcmFilter();
    for (const std::string& line : Lines(classCodes)) {
        if (!line.empty() && std::atoi(line.c_str()) == *cdcAcm.classCode)
            return Answer(cdcAcm.family);
    }
    return Answer("");
}

// An opening of an adapter through WebUSB: its first step.
EMSCRIPTEN_KEEPALIVE const char* kelt_usb_start(double opening, const char* family)
{
    const auto line = usbLines.insert_or_assign(OpeningId(opening), usbserial::UsbLine(family)).first;
    return Answer(StepObject(line->second.Start()));
}

// The last step's outcome (`ok`, and the bytes of a transfer in), and the next step.
EMSCRIPTEN_KEEPALIVE const char* kelt_usb_done(double opening, int ok, const std::uint8_t* bytes, int size)
{
    const auto line = usbLines.find(OpeningId(opening));
    if (line == usbLines.end())
        return Answer("{\"step\":\"failed\",\"failure\":\"The opening has ended.\",\"unreachable\":false}");
    usbserial::TransferResult result;
    result.ok = ok != 0;
    result.data.assign(bytes, bytes + size);
    return Answer(StepObject(line->second.Done(result)));
}

// A bulk-in transfer of an open line: its bytes go to the opening's chunker.
EMSCRIPTEN_KEEPALIVE void kelt_usb_received(double opening, double now, const std::uint8_t* bytes, int size)
{
    const auto line = usbLines.find(OpeningId(opening));
    const auto chunker = chunkers.find(OpeningId(opening));
    if (line == usbLines.end() || chunker == chunkers.end())
        return;
    const usbserial::LineBytes received = line->second.Received(std::vector<std::uint8_t>(bytes, bytes + size));
    chunker->second.Receive(Ms(now), received.bytes.data(), received.bytes.size());
}

// The steps that let an opening's adapter go, as a JSON array; the opening ends.
EMSCRIPTEN_KEEPALIVE const char* kelt_usb_close(double opening)
{
    const auto line = usbLines.find(OpeningId(opening));
    if (line == usbLines.end())
        return Answer("[]");
    std::string out = "[";
    for (const usbserial::UsbStep& step : line->second.Close())
        out += (out.size() > 1 ? "," : "") + StepObject(step);
    usbLines.erase(line);
    return Answer(out + ']');
}

}  // extern "C"
