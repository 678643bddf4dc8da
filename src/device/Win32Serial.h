// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows serial line (CommWindows.cpp) hands the system.
#pragma once

#include <windows.h>

// The line settings the gyro needs, as the line hands them to SetCommState: every field set, so
// that nothing another program left in the port's state stays.
DCB GyroLineSettings();
