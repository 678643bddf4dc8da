// SPDX-License-Identifier: GPL-3.0-or-later
// Message boxes and file dialogs go through this interface so that the window can be driven
// without a person: tests hand in a fake that records what was shown and answers file names.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A modal box with an information icon, titled "Information", and one OK button.
    virtual void ShowInformation(const QString& text) = 0;
    // A modal box with a stop icon and one OK button.
    virtual void ShowError(const QString& title, const QString& text) = 0;
    // The chosen file's path, or an empty text when the user cancels. No filter.
    virtual QString AskSaveFileName(const QString& startFolder) = 0;
    virtual QString AskOpenFileName(const QString& startFolder) = 0;
};

// The real dialogs, centred on the screen.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    void ShowInformation(const QString& text) override;
    void ShowError(const QString& title, const QString& text) override;
    QString AskSaveFileName(const QString& startFolder) override;
    QString AskOpenFileName(const QString& startFolder) override;

private:
    QWidget* owner_;
};

// A box the window showed: its title and text.
struct ShownMessage {
    QString title;
    QString text;
    bool operator==(const ShownMessage& other) const { return title == other.title && text == other.text; }
};

// Dialogs that need no one at the window (the demo's tour, the tests): every box shown is recorded,
// and the file dialogs take their answers from a list.
class ScriptedDialogs : public Dialogs {
public:
    void ShowInformation(const QString& text) override;
    void ShowError(const QString& title, const QString& text) override;
    QString AskSaveFileName(const QString& startFolder) override;
    QString AskOpenFileName(const QString& startFolder) override;

    std::vector<ShownMessage> shown;
    QStringList fileAnswers;   // taken from the front; an empty answer, or none left, is a cancel
    QStringList startFolders;  // where each file dialog started

private:
    QString Answer(const QString& startFolder);
};
