// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

void ReadCommandLine(int argc, char** argv, QCommandLineParser& parser, const QString& description)
{
    // A plain application object needs no display; the program makes its window's own later.
    QCoreApplication commandLine(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELT_VERSION));
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(commandLine);
    // The programs take options only.
    const QStringList unexpected = parser.positionalArguments();
    if (!unexpected.isEmpty()) {
        std::fprintf(stderr, "%s: Unexpected argument '%s'. Try --help.\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(unexpected.first()));
        std::exit(1);
    }
}
