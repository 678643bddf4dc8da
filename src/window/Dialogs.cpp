// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Dialogs.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

// Room beside the title in a window manager's title bar: its buttons and margins.
constexpr int kTitleBarRoom = 160;

void ShowMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // Without a parent the box is application-modal and centred on the screen; timers and serial
    // chunks still reach their handlers while it is open.
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    // A box as narrow as a short message would have its title cut short by the window manager.
    // The box sizes itself to its layout, so the width goes in as a spacer across the layout.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int titleWidth = QFontMetrics(QGuiApplication::font()).horizontalAdvance(title) + kTitleBarRoom;
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}

}  // namespace

void QtDialogs::ShowInformation(const QString& text)
{
    ShowMessageBox(QMessageBox::Information, QStringLiteral("Information"), text);
}

void QtDialogs::ShowError(const QString& title, const QString& text)
{
    ShowMessageBox(QMessageBox::Critical, title, text);
}

QString QtDialogs::AskSaveFileName(const QString& startFolder)
{
    // The chosen name replaces a file of that name without asking, as the save was asked for.
    return QFileDialog::getSaveFileName(owner_, QString(), startFolder, QString(), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString QtDialogs::AskOpenFileName(const QString& startFolder)
{
    return QFileDialog::getOpenFileName(owner_, QString(), startFolder);
}

void ScriptedDialogs::ShowInformation(const QString& text)
{
    shown.push_back({QStringLiteral("Information"), text});
}

void ScriptedDialogs::ShowError(const QString& title, const QString& text)
{
    shown.push_back({title, text});
}

QString ScriptedDialogs::AskSaveFileName(const QString& startFolder)
{
    return Answer(startFolder);
}

QString ScriptedDialogs::AskOpenFileName(const QString& startFolder)
{
    return Answer(startFolder);
}

QString ScriptedDialogs::Answer(const QString& startFolder)
{
    startFolders.append(startFolder);
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}
