// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the message boxes and file dialogs: records what the window showed and answers
// the file dialogs from a list.
#pragma once

#include "app/Dialogs.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

struct ShownMessage {
    QString title;
    QString text;
    bool operator==(const ShownMessage& other) const { return title == other.title && text == other.text; }
};

class FakeDialogs : public Dialogs {
public:
    void ShowInformation(const QString& text) override { shown.push_back({QStringLiteral("Information"), text}); }
    void ShowError(const QString& title, const QString& text) override { shown.push_back({title, text}); }
    QString AskSaveFileName(const QString& startFolder) override { return Answer(startFolder); }
    QString AskOpenFileName(const QString& startFolder) override { return Answer(startFolder); }

    std::vector<ShownMessage> shown;
    QStringList fileAnswers;   // taken from the front; an empty answer is a cancel
    QStringList startFolders;  // where each file dialog started

private:
    QString Answer(const QString& startFolder)
    {
        startFolders.append(startFolder);
        return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
    }
};

inline void PrintTo(const ShownMessage& message, std::ostream* out)
{
    *out << "[" << message.title.toStdString() << "] " << message.text.toStdString();
}
