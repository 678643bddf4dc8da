// SPDX-License-Identifier: GPL-3.0-or-later
// kelt-setup COMMAND [options]: the gyro from a terminal, with no display and no window. read,
// backup FILE, restore FILE, set NAME=VALUE... and show FILE; results on standard output, progress
// on standard error, and an exit status that says how it went.
#pragma once

#include <QString>

// Whether the program's first argument names a command (anything that is no option does, and an
// unknown one is refused as such), rather than leaving the program to open its window.
bool NamesACommand(const char* argument);

// Runs the command line; returns the program's exit status.
int RunCommandLine(int argc, char** argv);

// The commands, for the program's own --help.
QString CommandsHelp();
