// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/RegistrySerialPorts.h"

#include <windows.h>

#include <algorithm>

namespace {

// The longest value name the registry allows, and its terminator: with a name buffer this large,
// ERROR_MORE_DATA can only mean that the data did not fit.
constexpr DWORD kValueNameCapacity = 16383 + 1;

class OpenKey {
public:
    explicit OpenKey(HKEY key) : key_(key) {}
    ~OpenKey() { RegCloseKey(key_); }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

std::string Utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    const int wideLength = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wideLength, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string TextUpToTerminator(const std::vector<wchar_t>& data, DWORD dataSize)
{
    const auto end = data.begin() + dataSize / sizeof(wchar_t);
    const auto terminator = std::find(data.begin(), end, L'\0');
    return Utf8(data.data(), static_cast<std::size_t>(terminator - data.begin()));
}

const wchar_t* const kSerialCommKey = L"hardware\\devicemap\\SerialComm";

}  // namespace

std::vector<std::string> ListRegistrySerialPorts()
{
    return MachineRegistryStrings(kSerialCommKey);
}

std::vector<std::string> ListRegistryBluetoothPorts()
{
    std::vector<std::string> ports;
    for (const auto& [name, port] : MachineRegistryNamedStrings(kSerialCommKey)) {
        if (name.rfind("\\Device\\BthModem", 0) == 0)
            ports.push_back(port);
    }
    return ports;
}

std::vector<std::string> MachineRegistryStrings(const std::wstring& subKey)
{
    std::vector<std::string> strings;
    for (auto& named : MachineRegistryNamedStrings(subKey))
        strings.push_back(std::move(named.second));
    return strings;
}

std::vector<std::pair<std::string, std::string>> MachineRegistryNamedStrings(const std::wstring& subKey)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return {};
    const OpenKey key(opened);

    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<wchar_t> name(kValueNameCapacity);
    std::vector<wchar_t> data(256);
    for (DWORD index = 0;;) {
        DWORD nameLength = kValueNameCapacity;
        auto dataSize = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = REG_NONE;
        const LSTATUS status = RegEnumValueW(key.get(), index, name.data(), &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(data.data()), &dataSize);
        if (status == ERROR_MORE_DATA) {
            // dataSize now holds what the value needs: read the same value again.
            data.resize(dataSize / sizeof(wchar_t) + 1);
            continue;
        }
        // ERROR_NO_MORE_ITEMS after the last value; any other failure ends the list as well.
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            throw RegistryDataTypeError("Invalid data type for '" + Utf8(name.data(), nameLength) + "'");
        strings.emplace_back(Utf8(name.data(), nameLength), TextUpToTerminator(data, dataSize));
        ++index;
    }
    return strings;
}
