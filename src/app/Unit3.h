// The one window of KELT SETUP: the port row, the file row, the configure section (values to
// write), the state section (values read back), and the handlers that tie them to the gyro link
// and the parameter files.
#pragma once

#include "device/Comm.h"
#include "device/Frames.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Dialogs;
class QComboBox;
class QLineEdit;
class QPushButton;
struct ParamFileValues;

// Gives the machine's serial port names; the real one reads the system, tests and the demo hand in
// a simulated gyro's device.
using PortLister = std::function<QStringList()>;

class TForm3 : public QWidget {
    Q_OBJECT
public:
    // programFolder: where the file dialogs start (the folder of the program file).
    TForm3(Dialogs& dialogs, PortLister listPorts, QString programFolder, QWidget* parent = nullptr);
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
    void Timer1Timer();        // reply check
    void Timer2Timer();        // port scan
    void Comm1ReceiveData(const QByteArray& chunk);

    // Run state, readable for tests.
    bool GyroFound() const { return gyroFound_; }
    bool FileAccepted() const { return fileAccepted_; }
    bool ReplyReceived() const { return replyReceived_; }
    const Frame& CommandFrame() const { return commandFrame_; }
    const std::vector<std::string>& Memo1() const { return memo1_; }
    Comm& Comm1() { return comm1_; }
    QTimer& Timer1() { return timer1_; }
    QTimer& Timer2() { return timer2_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class CommandKind { Read, Modify };

    void BuildControls();
    void SendCommand(const Frame& frame, CommandKind kind);
    GyroSettings ConfigureSettings() const;
    GyroSettings StateSettings() const;
    void ShowState(const GyroSettings& settings);
    ParamFileValues ConfigureValues() const;
    void ShowConfigureValues(const ParamFileValues& values);
    void ReadPortList();

    Dialogs& dialogs_;
    PortLister listPorts_;
    QString programFolder_;

    // Controls, named as the window's own.
    QLineEdit* edit3;
    QLineEdit* Edit2;
    QPushButton* SpeedButton1;
    QPushButton* Button6;
    QComboBox* ComboBox11;
    QComboBox* ComboBox12;
    QComboBox* ComboBox13;
    QComboBox* ComboBox8;
    QComboBox* ComboBox9;
    QComboBox* ComboBox10;
    QComboBox* ComboBox2;
    QComboBox* ComboBox1;
    QPushButton* Button2;
    QPushButton* Button3;
    QLineEdit* Edit22;
    QLineEdit* Edit23;
    QLineEdit* Edit24;
    QLineEdit* Edit15;
    QLineEdit* Edit18;
    QLineEdit* Edit21;
    QLineEdit* Edit1;
    QLineEdit* Edit4;
    QPushButton* Button5;
    QPushButton* Button4;

    Comm comm1_;
    QTimer timer1_;
    QTimer timer2_;
    // The line buffer for parameter files, exactly the file's lines.
    std::vector<std::string> memo1_;

    Frame commandFrame_{};
    bool replyReceived_ = false;
    CommandKind lastCommand_ = CommandKind::Read;
    bool gyroFound_ = false;
    bool portOpen_ = false;
    uint8_t portCountdown_ = 0;
    QStringList portList_;
    bool fileAccepted_ = false;
    bool shown_ = false;
    QString reportedPortListFailure_;
};

// The index of the choice the box's text equals, ignoring case, or -1.
int ChoiceIndex(const QComboBox& box);
