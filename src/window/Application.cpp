// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Application.h"

#include "link/MessageText.h"
#include "window/Dialogs.h"

#include <QFileInfo>

#include <exception>

KeltApplication::KeltApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KeltApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        if (dialogs_) {
            ShowFailure(*dialogs_, message);
        } else {
            QtDialogs fallback;
            ShowFailure(fallback, message);
        }
    }
    return true;
}

void ShowFailure(Dialogs& dialogs, const QString& message)
{
    dialogs.ShowError(ErrorBoxTitle(QCoreApplication::applicationFilePath()), WithFullStop(message));
}

QString ErrorBoxTitle(const QString& programFilePath)
{
    const QString fileName = QFileInfo(programFilePath).fileName();
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString WithFullStop(const QString& message)
{
    return QString::fromStdString(WithFullStop(message.toStdString()));
}
