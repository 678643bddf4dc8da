// SPDX-License-Identifier: GPL-3.0-or-later
// The application object and the error box. A failure raised by a handler is shown in the error
// box and the tool carries on, as the event loop of a classic desktop program does. Handlers are
// connected through Guarded(), which catches the failure before it could unwind through Qt's
// signal machinery; notify() catches whatever still gets that far, as the last resort.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <utility>

class Dialogs;

class KeltApplication : public QApplication {
public:
    KeltApplication(int& argc, char** argv);

    // Where the error box goes; without one, failures are shown by the real dialogs.
    void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    Dialogs* dialogs_ = nullptr;
};

// Shows a failure's message in the error box: a stop icon, the program's title, the message with
// its full stop.
void ShowFailure(Dialogs& dialogs, const QString& message);

// A handler to connect to a signal: runs it, and shows a failure it raises in the error box.
template <typename Handler>
auto Guarded(Dialogs& dialogs, Handler handler)
{
    return [&dialogs, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& failure) {
            ShowFailure(dialogs, QString::fromUtf8(failure.what()));
        }
    };
}

// The error box's title: the program file's name up to its first ".", its first character
// unchanged and the rest in lower case.
QString ErrorBoxTitle(const QString& programFilePath);

// The message followed by a full stop, unless it is empty or already ends in a character at or
// below "." in byte order (such as ".", "!" or a blank).
QString WithFullStop(const QString& message);
