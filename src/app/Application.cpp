/*
 * Turns a std::exception that escapes an event handler into an error box, so the event loop keeps
 * running. notify catches it and hands its text to ShowFailure, which shapes title and message
 * with the two free functions.
 */
#include "app/Application.h"

#include "app/Dialogs.h"

#include <QFileInfo>

#include <exception>

KeltApplication::KeltApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KeltApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        ShowFailure(QString::fromUtf8(failure.what()));
    }
    // The failed event counts as handled.
    return true;
}

void KeltApplication::ShowFailure(const QString& message)
{
    const QString title = ErrorBoxTitle(applicationFilePath());
    const QString text = WithFullStop(message);
    if (dialogs_) {
        dialogs_->ShowError(title, text);
    } else {
        QtDialogs fallback;
        fallback.ShowError(title, text);
    }
}

QString ErrorBoxTitle(const QString& programFilePath)
{
    const QString fileName = QFileInfo(programFilePath).fileName();
    // Cuts at the first dot: "KELT.v2.exe" gives "Kelt". Without a dot, indexOf returns -1 and
    // left(-1) keeps the whole name.
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString WithFullStop(const QString& message)
{
    // Any last character up to U+002E ends the message, so "Data Error!" stays unchanged while
    // "not a Hex String" gains a stop.
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}
