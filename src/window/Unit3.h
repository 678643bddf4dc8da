// SPDX-License-Identifier: GPL-3.0-or-later
// The one window of KELT SETUP: the port row, the file row, the configure section (values to
// write), the state section (values read back), and the handlers that pass the pilot's actions to
// the gyro link and the parameter files and show what comes back.
#pragma once

#include "qtlink/GyroLink.h"
#include "settings/GyroSettings.h"

#include <QWidget>

#include <array>
#include <string>
#include <vector>

class AdapterWatch;
class Dialogs;
class PortList;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct ParamFileValues;

class TForm3 : public QWidget {
    Q_OBJECT
public:
    // programFolder: where the file dialogs start (the folder of the program file).
    TForm3(Dialogs& dialogs, PortList& ports, QString programFolder, LinkTiming timing = {},
           QWidget* parent = nullptr);
    ~TForm3() override;

    // Handlers, named after their control and event.
    void FormCreate();
    void FormShow();
    void Button2Click();       // modify
    void Button5Click();       // read
    void Button4Click();       // Exit
    void Button3Click();       // save to file
    void SpeedButton1Click();  // load a file
    void Button6Click();       // Transfer  File

    // Tells in the note line why a plugged-in USB-serial adapter has no serial port.
    void WatchAdapters(AdapterWatch& watch);

    // What the window holds, readable for tests.
    const GyroLink& Link() const { return link_; }
    bool FileAccepted() const { return fileAccepted_; }
    const std::vector<std::string>& Memo1() const { return memo1_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void ShowSearching(const QString& port);
    void ShowConnected(const QString& port);
    void ShowLost(const QString& port);
    void ShowPortsAbsent();
    void ShowPortUnavailable(const QString& port, const OpenFailure& reason);
    // What the note line below the sections says: one note at a time, the latest.
    enum class Note { None, PortProblem, NoPorts, Unplugged, AdapterWithoutPort };
    void ShowNote(Note note, const std::string& text);
    void ShowState(const GyroSettings& settings);
    void ShowReplyVerdict(GyroLink::Command command, bool replied);
    GyroSettings ConfigureSettings() const;
    GyroSettings StateSettings() const;
    ParamFileValues ConfigureValues() const;
    void ShowConfigureValues(const ParamFileValues& values);
    // Where the file dialogs start: the program's folder where the user may write to it, else the
    // user's documents folder.
    QString FileDialogFolder() const;

    Dialogs& dialogs_;
    QString programFolder_;
    GyroLink link_;

    // Controls, named as the window's own.
    QLineEdit* edit3 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button4 = nullptr;
    // The eight settings in GyroSettings order: ComboBox11, 12, 13, 8, 9, 10, 2, 1 to write, and
    // Edit22, 23, 24, 15, 18, 21, 1, 4 read back.
    std::array<QComboBox*, GyroSettings::kCount> configure_{};
    std::array<QLineEdit*, GyroSettings::kCount> state_{};
    // Says why a port the scan tried cannot be used; empty while there is nothing to say.
    QLabel* portNote_ = nullptr;
    Note note_ = Note::None;
    // Whether the scan last found no serial port at all.
    bool portsAbsent_ = false;

    // The line buffer for parameter files, exactly the file's lines.
    std::vector<std::string> memo1_;
    bool fileAccepted_ = false;
    bool shown_ = false;
};

// The index of the choice the box's text equals, ignoring case, or -1.
int ChoiceIndex(const QComboBox& box);
