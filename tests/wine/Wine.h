// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows programs under Wine, as scripts/test-windows-gui sets them up: the environment names
// the Windows build (KELT_WINE_PROGRAMS), the Wine prefix (WINEPREFIX, made and booted by the
// script, its one Wine server kept up) and Wine's loader (KELT_WINE). A COM port is a link in the
// prefix's dosdevices folder, which Wine follows at each open: pointed at a simulated gyro's
// pseudo-terminal, the port is that gyro's.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <optional>

struct Wine {
    QString loader;    // wine64
    QString programs;  // the Windows build's folder
    QString prefix;

    static std::optional<Wine> FromEnvironment()
    {
        const QString programs = qEnvironmentVariable("KELT_WINE_PROGRAMS");
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        if (programs.isEmpty() || prefix.isEmpty())
            return std::nullopt;
        return Wine{qEnvironmentVariable("KELT_WINE", QStringLiteral("/usr/lib/wine/wine64")), programs, prefix};
    }

    // A program of the Windows build, by its path there.
    QString Program(const char* path) const { return QDir(programs).filePath(QString::fromLatin1(path)); }

    // COM<number> leads to `target` from now on: a device, or anything else a path can name.
    void MapPort(int number, const QString& target) const
    {
        const QString link = PortLink(number);
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(target, link)) << "cannot link " << link.toStdString();
    }
    void UnmapPort(int number) const { QFile::remove(PortLink(number)); }

    QString PortLink(int number) const { return QStringLiteral("%1/dosdevices/com%2").arg(prefix).arg(number); }

    // A Unix path as Windows programs name it: Wine shows the Unix root as drive Z:.
    static QString WindowsPath(const QString& path)
    {
        return QStringLiteral("Z:") + QFileInfo(path).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
};
