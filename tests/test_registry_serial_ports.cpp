// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/RegistrySerialPorts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Sorted after the names Windows and Wine give ports ("\Device\..."), so that the values a test
// adds come last both where the registry keeps values in the order they were written (Windows)
// and where it keeps them sorted by name (Wine).
const std::wstring kNamePrefix = L"~KELT SETUP test ";

// Gives the text's bytes as wchar_t stores them, two to a UTF-16 unit on Windows. No terminator is
// added, because size() does not count one: L"COM4" gives 8 bytes, while L"COM3"s + L'\0' gives
// 10. A case that wants a terminator has to put it in the text.
std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Adds values under the SerialComm key and removes them again when the test ends.
class SerialCommValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A key below HARDWARE has to be volatile, like the key itself.
        DWORD disposition = 0;
        // Opens the key if the machine has it and creates it otherwise; the disposition tells
        // which. A failed assertion leaves SetUp with key_ still null, and GoogleTest then skips
        // the test body but still runs TearDown.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"hardware\\devicemap\\SerialComm", 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key_, &disposition),
                  ERROR_SUCCESS);
        createdKey_ = disposition == REG_CREATED_NEW_KEY;
        // Has to be read before the test writes any value, since the expected lists are built on
        // it.
        portsBefore_ = ListRegistrySerialPorts();
    }

    void TearDown() override
    {
        if (!key_)
            return;
        // Values go before the handle is closed, as the deletion works through it.
        for (const std::wstring& name : written_)
            EXPECT_EQ(RegDeleteValueW(key_, name.c_str()), ERROR_SUCCESS);
        RegCloseKey(key_);
        // A key that was there before the test belongs to the machine and stays.
        if (createdKey_)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"hardware\\devicemap\\SerialComm");
    }

    void Write(const std::wstring& nameSuffix, DWORD type, const std::string& data)
    {
        WriteValue(kNamePrefix + nameSuffix, type, data);
    }

    // Stores exactly the bytes given, so that missing, repeated or cut terminators reach the
    // registry as they are. A failed assertion returns from this helper only: the calling test
    // goes on.
    void WriteValue(const std::wstring& name, DWORD type, const std::string& data)
    {
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        // Noted only after the write succeeded, so TearDown never expects to delete a value that
        // was not stored.
        written_.push_back(name);
    }

    // The list as it was before the test, then the given ports.
    std::vector<std::string> PortsBeforeAnd(const std::vector<std::string>& added) const
    {
        std::vector<std::string> ports = portsBefore_;
        ports.insert(ports.end(), added.begin(), added.end());
        return ports;
    }

private:
    HKEY key_ = nullptr;
    bool createdKey_ = false;
    std::vector<std::string> portsBefore_;
    std::vector<std::wstring> written_;
};

TEST_F(SerialCommValues, ListsEveryStringInTheRegistryOrderUpToItsFirstTerminator)
{
    // The data is the raw bytes to store, and listed is the UTF-8 text expected back for them.
    struct StoredString {
        const wchar_t* name;
        DWORD type;
        std::string data;
        std::string listed;
    };
    // 303 characters, so 606 bytes in the registry, stored without a terminator.
    const std::string longPort = "COM" + std::string(300, '7');
    // The numbers at the start of the names make the order of writing and the order by name the
    // same. Values 05 and 06 are expected as empty entries, not left out. Value 07 has 9 bytes, of
    // which the odd last one is dropped. In 08 the last character is a surrogate pair, two units
    // that must join into one four-byte UTF-8 sequence. The s suffix keeps the text after an
    // embedded null, which a plain literal would lose.
    const StoredString stored[] = {
        {L"01 one terminator", REG_SZ, Utf16Bytes(L"COM3"s + L'\0'), "COM3"},
        {L"02 no terminator", REG_SZ, Utf16Bytes(L"COM4"), "COM4"},
        {L"03 several terminators", REG_SZ, Utf16Bytes(L"COM5\0\0\0"s), "COM5"},
        {L"04 text after the terminator", REG_SZ, Utf16Bytes(L"COM6\0COM60\0"s), "COM6"},
        {L"05 no data", REG_SZ, "", ""},
        {L"06 only a terminator", REG_SZ, Utf16Bytes(L"\0"s), ""},
        {L"07 half a character at the end", REG_SZ, Utf16Bytes(L"COM8") + 'x', "COM8"},
        {L"08 non-ASCII", REG_SZ, Utf16Bytes(L"COM\u00e9\u20ac\U0001F50C"s + L'\0'),
         "COM\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x8C"},
        {L"09 expandable string", REG_EXPAND_SZ, Utf16Bytes(L"COM9"s + L'\0'), "COM9"},
        {L"10 longer than a first read takes", REG_SZ,
         Utf16Bytes(std::wstring(longPort.begin(), longPort.end())), longPort},
        {L"11 name \u00e9\u20ac", REG_SZ, Utf16Bytes(L"COM10"s + L'\0'), "COM10"},
    };
    std::vector<std::string> listed;
    for (const StoredString& value : stored) {
        Write(value.name, value.type, value.data);
        listed.push_back(value.listed);
    }

    EXPECT_EQ(ListRegistrySerialPorts(), PortsBeforeAnd(listed));
}

struct NonStringType {
    const char* name;
    DWORD type;
};

// GoogleTest finds this by argument-dependent lookup and prints the type's name for a failed case,
// where it would otherwise dump the struct's bytes.
void PrintTo(const NonStringType& type, std::ostream* out) { *out << type.name; }

// Takes its parameter through WithParamInterface, because the base is already a Test;
// TestWithParam would bring in a second one.
class SerialCommValueOfType : public SerialCommValues,
                              public ::testing::WithParamInterface<NonStringType> {};

// The first value that is not a string fails the whole list; the message names it in UTF-8.
TEST_P(SerialCommValueOfType, FailsWithTheNameOfTheValue)
{
    Write(L"1 port", REG_SZ, Utf16Bytes(L"COM3"s + L'\0'));
    // The same eight bytes are stored under each type, enough for a REG_QWORD, so the cases differ
    // in the type alone.
    Write(L"2 \u00e9\u20ac", GetParam().type, "\x01\x00\x00\x00\x00\x00\x00\x00"s);
    // A second value of a wrong type: the message has to name the earlier one.
    Write(L"3 port", REG_DWORD, "\x02\x00\x00\x00"s);

    try {
        const std::vector<std::string> ports = ListRegistrySerialPorts();
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and fails the test as well.
        FAIL() << "listed " << ports.size() << " ports";
    } catch (const RegistryDataTypeError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for '~KELT SETUP test 2 \xC3\xA9\xE2\x82\xAC'");
    }
}

INSTANTIATE_TEST_SUITE_P(Types, SerialCommValueOfType,
                         ::testing::Values(NonStringType{"REG_DWORD", REG_DWORD},
                                           NonStringType{"REG_QWORD", REG_QWORD},
                                           NonStringType{"REG_BINARY", REG_BINARY},
                                           NonStringType{"REG_MULTI_SZ", REG_MULTI_SZ},
                                           NonStringType{"REG_NONE", REG_NONE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows' Bluetooth stack names the values of the ports it makes "\Device\BthModem<n>".
TEST_F(SerialCommValues, TellsTheBluetoothPortsByTheirValuesNames)
{
    // Written with its full name, since Write would put the test prefix in front of
    // "\Device\BthModem".
    WriteValue(L"\\Device\\BthModem~KELT SETUP test", REG_SZ, Utf16Bytes(L"COM41"s + L'\0'));
    Write(L"wired", REG_SZ, Utf16Bytes(L"COM42"s + L'\0'));
    const std::vector<std::string> bluetooth = ListRegistryBluetoothPorts();
    // Looks for single ports instead of comparing the whole list, because the machine may have
    // Bluetooth ports of its own.
    EXPECT_NE(std::find(bluetooth.begin(), bluetooth.end(), "COM41"), bluetooth.end());
    EXPECT_EQ(std::find(bluetooth.begin(), bluetooth.end(), "COM42"), bluetooth.end());
}

TEST(MachineRegistryStrings, KeyThatCannotBeOpenedGivesNoStrings)
{
    EXPECT_EQ(MachineRegistryStrings(L"SOFTWARE\\KELT SETUP test\\no such key"), std::vector<std::string>());
}

}  // namespace
