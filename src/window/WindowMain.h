// SPDX-License-Identifier: GPL-3.0-or-later
// The window's own main(): makes the application object, opens the window on the machine's serial
// ports and runs until it closes. On Linux the program loads it from a module, so that its
// commands run without the widget library; on Windows it is linked into the window's program.
#pragma once

#include <QtGlobal>

extern "C" Q_DECL_EXPORT int KeltSetupWindowMain(int argc, char** argv);
