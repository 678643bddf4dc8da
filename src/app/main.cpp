// SPDX-License-Identifier: GPL-3.0-or-later
// KELT SETUP: finds the gyro on the machine's serial ports and configures it, in its window or, given
// a command, from a terminal.
//
// On Linux one program does both; the window is a module it loads only to open the window, so that
// the commands run without the widget library (over SSH, on a machine without a desktop). On
// Windows a program is either a console program or a windowed one: kelt-setup.exe is the window
// (started from the menu, it opens no console), and kelt-setup.com beside it, which cmd and
// PowerShell find first for "kelt-setup", runs the commands in the console and starts
// kelt-setup.exe when given none.
#include "app/CommandLine.h"
#include "cli/Commands.h"

#include <QCommandLineParser>
#include <QDir>

#include <cstdio>

#if defined(Q_OS_WIN) && defined(KELT_CONSOLE_COMPANION)
#include <QCoreApplication>
#include <QProcess>
#elif defined(Q_OS_WIN)
#include "window/WindowMain.h"
#else
#include <QLibrary>
#endif

namespace {

#if defined(Q_OS_WIN) && defined(KELT_CONSOLE_COMPANION)

// Starts the window's program beside this one with the same arguments, and leaves it running, as
// cmd leaves any windowed program it starts.
int OpenWindow(int argc, char** argv, const QString& programFolder)
{
    const QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const QString window = QDir(programFolder).filePath(QStringLiteral("kelt-setup.exe"));
    if (QProcess::startDetached(window, arguments))
        return 0;
    std::fprintf(stderr, "kelt-setup: the window cannot be opened: %s does not start. Reinstall KELT SETUP.\n",
                 qPrintable(QDir::toNativeSeparators(window)));
    return 1;
}

#elif defined(Q_OS_WIN)

int OpenWindow(int argc, char** argv, const QString&)
{
    return KeltSetupWindowMain(argc, argv);
}

#else

using WindowMain = int (*)(int, char**);

// The window's module lies beside the program while it is built, and in the program's own library
// folder once installed.
WindowMain LoadWindow(const QString& programFolder, QLibrary& module)
{
    const QDir programs(programFolder);
    QString reason;
    for (const QString& path : {programs.filePath(QStringLiteral("kelt-setup-window")),
                                programs.filePath(QStringLiteral(KELT_WINDOW_MODULE_DIR "/kelt-setup-window"))}) {
        module.setFileName(path);
        if (module.load())
            return reinterpret_cast<WindowMain>(module.resolve("KeltSetupWindowMain"));
        reason = module.errorString();
    }
    std::fprintf(stderr, "kelt-setup: the window cannot be opened: %s. Reinstall kelt-setup.\n", qPrintable(reason));
    return nullptr;
}

int OpenWindow(int argc, char** argv, const QString& programFolder)
{
    RequireDisplay();
    QLibrary module;
    const WindowMain runWindow = LoadWindow(programFolder, module);
    return runWindow != nullptr ? runWindow(argc, argv) : 1;
}

#endif

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && NamesACommand(argv[1]))
        return RunCommandLine(argc, argv);
    QCommandLineParser parser;
    const QString programFolder =
        ReadCommandLine(argc, argv, parser,
                        QStringLiteral("Finds the gyro on the machine's serial ports by itself and configures it.\n\n") +
                            CommandsHelp());
    return OpenWindow(argc, argv, programFolder);
}
