// SPDX-License-Identifier: GPL-3.0-or-later
// window_probe: the KELT SETUP window built as the program builds it (the machine's own serial
// ports, the real window), with message boxes that print instead of waiting for a person. It prints
// what the window shows, one line per event, and takes commands on standard input, one a line:
// "read" and "modify" click those buttons, "quit" ends it (as does the end of its input). Two
// drivers run it: the tests under Wine, as a Windows program (test_under_wine.cpp), and the
// scenario runner in the USB test machine (tests/usb/guest.py). It takes Qt's own arguments, such
// as "-platform minimal" where there is no display.
//
// It knows the window only by its controls' object names, so that it reads what a pilot sees.
//
// Lines it prints:
//   started
//   port TEXT           the port row changed
//   found PORT          "Transfer  File" became usable: the gyro was found on PORT
//   searching           "Transfer  File" became unusable: the search is on
//   note TEXT           the note under the window changed (an empty TEXT: it was cleared)
//   state V1 ... V8     the STATE section's eight values changed
//   message [TITLE] TEXT
//   clicked BUTTON
#include "InputLines.h"
#include "ports/SystemPortList.h"
#include "window/Application.h"
#include "window/Dialogs.h"
#include "window/Unit3.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kNotePollMs = 50;
const char* const kStateNames[] = {"Edit22", "Edit23", "Edit24", "Edit15", "Edit18", "Edit21", "Edit1", "Edit4"};

// A pipe is fully buffered: each line goes out at once, so that the tests see events as they come.
void Print(const char* kind, const QString& text = QString())
{
    if (text.isNull())
        std::printf("%s\n", kind);
    else
        std::printf("%s %s\n", kind, text.toUtf8().constData());
    std::fflush(stdout);
}

class PrintingDialogs : public ScriptedDialogs {
public:
    void ShowInformation(const QString& text) override
    {
        Print("message", QStringLiteral("[Information] ") + text);
        ScriptedDialogs::ShowInformation(text);
    }
    void ShowError(const QString& title, const QString& text) override
    {
        Print("message", QStringLiteral("[%1] %2").arg(title, text));
        ScriptedDialogs::ShowError(title, text);
    }
};

template <typename Widget>
Widget* Control(QWidget& form, const char* name)
{
    auto* widget = form.findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        std::fprintf(stderr, "window_probe: the window has no %s\n", name);
        std::exit(1);
    }
    return widget;
}

// Tells when "Transfer  File" changes between usable and not, which the window does exactly when
// the gyro is found and when the search starts.
class FoundWatch : public QObject {
public:
    FoundWatch(QPushButton* transfer, QLineEdit* port) : port_(port) { transfer->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange) {
            if (static_cast<QWidget*>(watched)->isEnabled())
                Print("found", port_->text());
            else
                Print("searching");
        }
        return false;
    }

private:
    QLineEdit* port_;
};

// Tells when the note under the window changes. A label announces no change of its text, so it is
// looked at before every event the program handles: a change is printed before whatever follows
// it, even a note cleared when the gyro is found and set again when it is unplugged 30 ms later.
// A timer looks too, for a change that nothing follows.
class NoteWatch : public QObject {
public:
    explicit NoteWatch(QLabel* note) : note_(note), shown_(note->text())
    {
        QCoreApplication::instance()->installEventFilter(this);
        poll_.start(kNotePollMs);
    }

protected:
    bool eventFilter(QObject*, QEvent*) override
    {
        if (note_->text() != shown_) {
            shown_ = note_->text();
            Print("note", shown_);
        }
        return false;
    }

private:
    QLabel* note_;
    QString shown_;
    QTimer poll_;
};

}  // namespace

int main(int argc, char** argv)
{
    KeltApplication application(argc, argv);
    PrintingDialogs dialogs;
    application.SetDialogs(&dialogs);
    SystemPortList ports;
    TForm3 form(dialogs, ports, KeltApplication::applicationDirPath());

    auto* port = Control<QLineEdit>(form, "edit3");
    QObject::connect(port, &QLineEdit::textChanged, [](const QString& text) { Print("port", text); });
    FoundWatch foundWatch(Control<QPushButton>(form, "Button6"), port);

    std::vector<QLineEdit*> state;
    for (const char* name : kStateNames)
        state.push_back(Control<QLineEdit>(form, name));
    // The window fills the eight values one after another: they are printed once, together.
    QTimer statePrint;
    statePrint.setSingleShot(true);
    statePrint.setInterval(0);
    QObject::connect(&statePrint, &QTimer::timeout, [&state] {
        QStringList values;
        for (const QLineEdit* edit : state)
            values.append(edit->text());
        Print("state", values.join(QLatin1Char(' ')));
    });
    for (QLineEdit* edit : state)
        QObject::connect(edit, &QLineEdit::textChanged, &statePrint, qOverload<>(&QTimer::start));

    NoteWatch noteWatch(Control<QLabel>(form, "PortNote"));

    QPushButton* read = Control<QPushButton>(form, "Button5");
    QPushButton* modify = Control<QPushButton>(form, "Button2");
    const InputLines commands(
        &form,
        [read, modify](const QString& command) {
            if (command == QLatin1String("read") || command == QLatin1String("modify")) {
                Print("clicked", command);
                QTest::mouseClick(command == QLatin1String("read") ? read : modify, Qt::LeftButton);
            } else if (command == QLatin1String("quit")) {
                QCoreApplication::quit();
            } else {
                std::fprintf(stderr, "window_probe: unknown command '%s'\n", qPrintable(command));
            }
        },
        [] { QCoreApplication::quit(); });
    Print("started");
    form.show();
    return application.exec();
}
