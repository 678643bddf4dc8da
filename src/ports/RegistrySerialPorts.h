// SPDX-License-Identifier: GPL-3.0-or-later
// The serial ports Windows lists in its registry, read without any toolkit. Windows only.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A value whose data is not a string. what() is the message the user sees:
// "Invalid data type for '<value name>'".
class RegistryDataTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data of every value under HKEY_LOCAL_MACHINE "hardware\devicemap\SerialComm", in the
// registry's order, as UTF-8 (see MachineRegistryStrings).
std::vector<std::string> ListRegistrySerialPorts();
// Those of them that Windows' Bluetooth stack made (their values are named "\Device\BthModem...").
std::vector<std::string> ListRegistryBluetoothPorts();

// The data of every value of a key under HKEY_LOCAL_MACHINE, in the registry's order, as UTF-8.
// A registry string need not end in a terminator and may carry several: its text is the data up
// to the first terminator, or all of it when there is none. Empty when the key cannot be opened.
// Throws RegistryDataTypeError for the first value that is not a string (REG_SZ or
// REG_EXPAND_SZ).
std::vector<std::string> MachineRegistryStrings(const std::wstring& subKey);
// The same, each with its value's name, as UTF-8.
std::vector<std::pair<std::string, std::string>> MachineRegistryNamedStrings(const std::wstring& subKey);
