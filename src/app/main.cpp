// SPDX-License-Identifier: GPL-3.0-or-later
// KELT SETUP: finds the gyro on the machine's serial ports and configures it, in its window or, given
// a command, from a terminal.
#include "app/CommandLine.h"
#include "cli/Commands.h"

#include <QCommandLineParser>
#include <QDir>
#include <QLibrary>

#include <cstdio>

namespace {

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
    RequireDisplay();
    QLibrary module;
    const WindowMain runWindow = LoadWindow(programFolder, module);
    return runWindow != nullptr ? runWindow(argc, argv) : 1;
}
