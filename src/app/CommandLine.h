// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of KELT SETUP's programs: --help and --version print and end the program, and an
// unknown option is refused, all before any window could open, so that they work with no display.
#pragma once

class QCommandLineParser;
class QString;

// Adds --help and --version to the parser, which may hold options of the program's own, and reads
// the command line. --help and --version print to standard output and exit with 0; an unknown
// option, a missing value or an argument that is no option prints what is wrong to standard error
// and exits with 1, followed by where to look next. Returns the folder of the program file, which
// takes an application object to tell, so that the program need not make another one for it.
QString ReadCommandLine(int argc, char** argv, QCommandLineParser& parser, const QString& description);

// Where no display is set (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM), says so and what to do
// on standard error and exits with 1: Qt would abort the program instead, with advice that does
// not fit. A Windows program always has its desktop: there it does nothing. Called after the
// command line was read, before the application object is made.
void RequireDisplay();
