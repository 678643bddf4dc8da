// SPDX-License-Identifier: GPL-3.0-or-later
// The window's boxes as the tests record them: scripted dialogs, and how a failed assertion prints
// what was shown.
#pragma once

#include "window/Dialogs.h"

#include <ostream>

inline void PrintTo(const ShownMessage& message, std::ostream* out)
{
    *out << "[" << message.title.toStdString() << "] " << message.text.toStdString();
}
