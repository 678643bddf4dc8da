// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void RefuseCommandLine(const QString& problem)
{
    const QString program = QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program),
                 qPrintable(problem), qPrintable(program));
    std::exit(1);
}

}  // namespace

QString ReadCommandLine(int argc, char** argv, QCommandLineParser& parser, const QString& description)
{
    // A plain application object needs no display; the program makes its window's own later.
    QCoreApplication commandLine(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELT_VERSION));
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments()))
        RefuseCommandLine(parser.errorText());
    parser.process(commandLine);
    // The programs take options only.
    const QStringList unexpected = parser.positionalArguments();
    if (!unexpected.isEmpty())
        RefuseCommandLine(QStringLiteral("Unexpected argument '%1'.").arg(unexpected.first()));
    return QCoreApplication::applicationDirPath();
}

void RequireDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return;
    }
    const QString program = QCoreApplication::applicationName();
    std::fprintf(stderr,
                 "%s: there is no display to open the window on: run %s from a desktop session, or see '%s "
                 "--help' for the options.\n",
                 qPrintable(program), qPrintable(program), qPrintable(program));
    std::exit(1);
}
