// The application object. Failures raised by handlers travel as exceptions to notify(), which
// shows them in the error box and lets the tool carry on, as the event loop of a classic desktop
// program does.
#pragma once

#include <QApplication>
#include <QString>

class Dialogs;

class KeltApplication : public QApplication {
public:
    KeltApplication(int& argc, char** argv);

    // Where the error box goes; without one, failures are shown by the real dialogs.
    void SetDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows a failure's message in the error box.
    void ShowFailure(const QString& message);

private:
    Dialogs* dialogs_ = nullptr;
};

// The error box's title: the program file's name up to its first ".", its first character
// unchanged and the rest in lower case.
QString ErrorBoxTitle(const QString& programFilePath);

// The message followed by a full stop, unless it is empty or already ends in a character at or
// below "." in byte order (such as ".", "!" or a blank).
QString WithFullStop(const QString& message);
