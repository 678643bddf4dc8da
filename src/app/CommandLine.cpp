// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Whether the program has a standard output to print to: a windowed Windows program has none
// unless it was given one.
bool HasStandardOutput()
{
#ifdef Q_OS_WIN
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE;
#else
    return true;
#endif
}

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
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments()))
        RefuseCommandLine(parser.errorText());
    // Printed where there is an output to print to: on Windows Qt would show them in a message box
    // wherever it sees no console window, as under Wine started from a terminal. Without one, Qt's
    // message box shows them.
    if (HasStandardOutput() && parser.isSet(help)) {
        // The usage line names the program as it is called, not by the path it was started from.
        QString text = parser.helpText();
        text = QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()) +
               text.mid(text.indexOf(QLatin1Char('\n')));
        std::fputs(qPrintable(text), stdout);
        std::exit(0);
    }
    if (HasStandardOutput() && parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }
    parser.process(commandLine);
    // The programs take options only.
    const QStringList unexpected = parser.positionalArguments();
    if (!unexpected.isEmpty())
        RefuseCommandLine(QStringLiteral("Unexpected argument '%1'.").arg(unexpected.first()));
    return QCoreApplication::applicationDirPath();
}

void RequireDisplay()
{
#ifndef Q_OS_WIN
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
#endif
}
