// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows serial line's own tests, a Windows program that scripts/test-windows-gui runs under
// Wine.
#include "device/Win32Serial.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>

namespace {

// One field of the line settings, and what the gyro needs in it.
struct LineField {
    const char* name;
    DWORD (*read)(const DCB&);
    DWORD expected;
};

void PrintTo(const LineField& field, std::ostream* out) { *out << field.name; }

// Every field of the DCB: software flow control is off, yet its characters and limits must be
// valid, since a driver refuses XonChar equal to XoffChar, and nothing another program left may
// stay, reserved fields included.
const LineField kLineFields[] = {
    {"DCBlength", [](const DCB& line) -> DWORD { return line.DCBlength; }, sizeof(DCB)},
    {"BaudRate", [](const DCB& line) -> DWORD { return line.BaudRate; }, 9600},
    {"fBinary", [](const DCB& line) -> DWORD { return line.fBinary; }, TRUE},
    {"fParity", [](const DCB& line) -> DWORD { return line.fParity; }, FALSE},
    {"fOutxCtsFlow", [](const DCB& line) -> DWORD { return line.fOutxCtsFlow; }, FALSE},
    {"fOutxDsrFlow", [](const DCB& line) -> DWORD { return line.fOutxDsrFlow; }, FALSE},
    {"fDtrControl", [](const DCB& line) -> DWORD { return line.fDtrControl; }, DTR_CONTROL_ENABLE},
    {"fDsrSensitivity", [](const DCB& line) -> DWORD { return line.fDsrSensitivity; }, FALSE},
    {"fTXContinueOnXoff", [](const DCB& line) -> DWORD { return line.fTXContinueOnXoff; }, TRUE},
    {"fOutX", [](const DCB& line) -> DWORD { return line.fOutX; }, FALSE},
    {"fInX", [](const DCB& line) -> DWORD { return line.fInX; }, FALSE},
    {"fErrorChar", [](const DCB& line) -> DWORD { return line.fErrorChar; }, FALSE},
    {"fNull", [](const DCB& line) -> DWORD { return line.fNull; }, FALSE},
    {"fRtsControl", [](const DCB& line) -> DWORD { return line.fRtsControl; }, RTS_CONTROL_ENABLE},
    {"fAbortOnError", [](const DCB& line) -> DWORD { return line.fAbortOnError; }, FALSE},
    {"fDummy2", [](const DCB& line) -> DWORD { return line.fDummy2; }, 0},
    {"wReserved", [](const DCB& line) -> DWORD { return line.wReserved; }, 0},
    {"XonLim", [](const DCB& line) -> DWORD { return line.XonLim; }, 500},
    {"XoffLim", [](const DCB& line) -> DWORD { return line.XoffLim; }, 500},
    {"ByteSize", [](const DCB& line) -> DWORD { return line.ByteSize; }, 8},
    {"Parity", [](const DCB& line) -> DWORD { return line.Parity; }, NOPARITY},
    {"StopBits", [](const DCB& line) -> DWORD { return line.StopBits; }, ONESTOPBIT},
    {"XonChar", [](const DCB& line) -> DWORD { return BYTE(line.XonChar); }, 0x11},
    {"XoffChar", [](const DCB& line) -> DWORD { return BYTE(line.XoffChar); }, 0x13},
    {"ErrorChar", [](const DCB& line) -> DWORD { return BYTE(line.ErrorChar); }, 0},
    {"EofChar", [](const DCB& line) -> DWORD { return BYTE(line.EofChar); }, 0},
    {"EvtChar", [](const DCB& line) -> DWORD { return BYTE(line.EvtChar); }, 0},
    {"wReserved1", [](const DCB& line) -> DWORD { return line.wReserved1; }, 0},
};

class GyroLineSetting : public ::testing::TestWithParam<LineField> {};

TEST_P(GyroLineSetting, HoldsWhatTheGyroNeeds)
{
    EXPECT_EQ(GetParam().read(GyroLineSettings()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, GyroLineSetting, ::testing::ValuesIn(kLineFields),
                         [](const ::testing::TestParamInfo<LineField>& info) { return std::string(info.param.name); });

}  // namespace
