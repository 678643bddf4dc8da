// SPDX-License-Identifier: GPL-3.0-or-later
#include "DemoTour.h"

#include "ports/SimulatedPorts.h"
#include "process/StopSignals.h"
#include "window/Unit3.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <stdexcept>

namespace {

// Generous: the steps wait for the gyro's answers, never for a machine's speed.
constexpr int kDeadlineMs = 30000;

// What the tour types into the configure section, in GyroSettings order: the three gains, the
// three stick priorities, board position, channel-5 switch.
const std::vector<const char*> kModified = {"0.5", "-0.5", "0", "0.2", "0.4", "1", "0", "1"};
const std::vector<const char*> kCleared = {"0", "0", "0", "0", "0", "0", "0", "0"};

// A setting's control, found by the name it gives assistive tools, as UI automation finds it.
template <typename Control>
Control* SettingControl(const TForm3& form, std::size_t setting, const char* section)
{
    const QString name = QStringLiteral("%1, %2").arg(QLatin1String(kSettings[setting].name), QLatin1String(section));
    for (Control* control : form.findChildren<Control*>()) {
        if (control->accessibleName() == name)
            return control;
    }
    throw std::runtime_error("no control is named \"" + name.toStdString() + "\"");
}

class StepFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void Expect(bool condition, const QString& failure)
{
    if (!condition)
        throw StepFailed(failure.toStdString());
}

void Print(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

}  // namespace

DemoTour::DemoTour(TForm3& form, ScriptedDialogs& dialogs, SimulatedPorts& ports, QString folder, const StopSignals& stop)
    : form_(form), dialogs_(dialogs), ports_(ports), folder_(std::move(folder)), stop_(stop)
{
}

bool DemoTour::Await(const std::function<bool()>& condition)
{
    const bool met = QTest::qWaitFor([&] { return stop_.Received() != 0 || condition(); }, kDeadlineMs);
    Expect(stop_.Received() == 0, QStringLiteral("stopped by signal %1").arg(stop_.Received()));
    return met;
}

int DemoTour::Run()
{
    const Step steps[] = {
        {"find the gyro", &DemoTour::FindTheGyro},     {"read", &DemoTour::ReadTheGyro},
        {"modify", &DemoTour::ModifyTheGyro},          {"save to file", &DemoTour::SaveAFile},
        {"load the file", &DemoTour::LoadTheFile},     {"Transfer  File", &DemoTour::TransferTheFile},
    };
    const int count = int(std::size(steps));
    Print(QStringLiteral("KELT SETUP demo tour on a simulated gyro at %1; screenshots in %2")
              .arg(SimulatedPorts::PortName(), QDir::toNativeSeparators(folder_)));
    for (int i = 0; i < count; ++i) {
        const QString title = QStringLiteral("[%1/%2] %3").arg(i + 1).arg(count).arg(QLatin1String(steps[i].name));
        try {
            const QString result = (this->*steps[i].run)();
            Expect(dialogs_.shown.empty(), QStringLiteral("unexpected message: ") + ShownTexts().join(QStringLiteral("; ")));
            Print(QStringLiteral("%1: %2 (%3)").arg(title, result, Screenshot(i + 1, steps[i].name)));
        } catch (const std::exception& failure) {
            Print(QStringLiteral("%1: FAILED: %2 (%3)")
                      .arg(title, QString::fromUtf8(failure.what()), Screenshot(i + 1, steps[i].name)));
            return 1;
        }
    }
    Print(QStringLiteral("tour complete: every step went as a pilot expects"));
    return 0;
}

QString DemoTour::FindTheGyro()
{
    Expect(Await([this] { return form_.Link().Connected(); }),
           QStringLiteral("the scan did not find the gyro"));
    const auto* transfer = form_.findChild<QPushButton*>(QStringLiteral("Button6"));
    Expect(transfer->isEnabled(), QStringLiteral("\"Transfer  File\" stayed disabled"));
    return QStringLiteral("gyro found on %1")
        .arg(form_.findChild<QLineEdit*>(QStringLiteral("edit3"))->text());
}

QString DemoTour::ReadTheGyro()
{
    ports_.Gyro().SetStoredPayload({0x01, 13, 7, 10, 4, 5, 6});
    Click("Button5");
    const QString expected = QStringLiteral("0.3 -0.3 0 0.4 0.5 0.6 1 0");
    Expect(Await([&] { return StateSection() == expected; }),
           QStringLiteral("the state section shows %1, not the gyro's %2").arg(StateSection(), expected));
    Expect(Await([this] { return !form_.Link().ReplyCheckPending(); }),
           QStringLiteral("the reply check did not run"));
    return QStringLiteral("the state section shows the gyro's settings: ") + StateSection();
}

QString DemoTour::ModifyTheGyro()
{
    Type(kModified);
    Click("Button2");
    return QStringLiteral("the gyro took the new settings: \"%1\"").arg(AwaitTaken({0x10, 15, 5, 10, 2, 4, 10}));
}

QString DemoTour::SaveAFile()
{
    const QString path = QDir(folder_).filePath(QStringLiteral("pilot.par"));
    QFile::remove(path);
    dialogs_.fileAnswers = {path};
    Click("Button3");
    QFile file(path);
    Expect(file.open(QIODevice::ReadOnly), QStringLiteral("no file was written at ") + path);
    const int lines = int(file.readAll().count("\r\n"));
    Expect(lines == 15, QStringLiteral("the file holds %1 lines, not 15").arg(lines));
    return QStringLiteral("15 encrypted lines written to %1").arg(QDir::toNativeSeparators(path));
}

QString DemoTour::LoadTheFile()
{
    Type(kCleared);
    dialogs_.fileAnswers = {QDir(folder_).filePath(QStringLiteral("pilot.par"))};
    Click("SpeedButton1");
    Expect(form_.FileAccepted(), QStringLiteral("the file was not accepted"));
    QStringList loaded;
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        loaded << SettingControl<QComboBox>(form_, i, "configure")->currentText();
    QStringList saved;
    for (const char* text : kModified)
        saved << QLatin1String(text);
    Expect(loaded == saved, QStringLiteral("the configure section shows %1, not the saved %2")
                                .arg(loaded.join(QLatin1Char(' ')), saved.join(QLatin1Char(' '))));
    return QStringLiteral("the configure section holds the saved settings again: ") + loaded.join(QLatin1Char(' '));
}

QString DemoTour::TransferTheFile()
{
    // An edit made after the load goes with the file's values.
    TypeInto(2, "-1");
    Click("Button6");
    return QStringLiteral("the gyro took the file's settings: \"%1\"").arg(AwaitTaken({0x10, 15, 5, 0, 2, 4, 10}));
}

void DemoTour::Click(const char* button)
{
    auto* widget = form_.findChild<QPushButton*>(QLatin1String(button));
    Expect(widget != nullptr && widget->isEnabled(), QStringLiteral("%1 cannot be clicked").arg(QLatin1String(button)));
    QTest::mouseClick(widget, Qt::LeftButton);
}

void DemoTour::Type(const std::vector<const char*>& texts)
{
    for (std::size_t i = 0; i < texts.size(); ++i)
        TypeInto(i, texts[i]);
}

void DemoTour::TypeInto(std::size_t setting, const char* text)
{
    QLineEdit* edit = SettingControl<QComboBox>(form_, setting, "configure")->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, QLatin1String(text));
}

QString DemoTour::AwaitTaken(const Payload& expected)
{
    const QString verdict = AwaitMessage();
    Expect(verdict == QStringLiteral("Modify Sucess!"), QStringLiteral("the reply check said ") + verdict);
    Expect(ports_.Gyro().StoredPayload() == expected, QStringLiteral("the gyro does not hold what was sent"));
    return verdict;
}

QString DemoTour::AwaitMessage()
{
    Expect(Await([this] { return !dialogs_.shown.empty(); }),
           QStringLiteral("no message came"));
    const QString text = ShownTexts().front();
    dialogs_.shown.erase(dialogs_.shown.begin());
    return text;
}

QStringList DemoTour::ShownTexts() const
{
    QStringList texts;
    for (const ShownMessage& message : dialogs_.shown) {
        if (message.title == QStringLiteral("Information"))
            texts << message.text;
        else
            texts << QStringLiteral("error box \"%1\": %2").arg(message.title, message.text);
    }
    return texts;
}

QString DemoTour::StateSection() const
{
    QStringList texts;
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        texts << SettingControl<QLineEdit>(form_, i, "state")->text();
    return texts.join(QLatin1Char(' '));
}

QString DemoTour::Screenshot(int number, const char* name)
{
    QString fileName =
        QStringLiteral("%1-%2.png").arg(number, 2, 10, QLatin1Char('0')).arg(QString::fromLatin1(name).simplified());
    fileName = fileName.toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString path = QDir(folder_).filePath(fileName);
    if (!form_.grab().save(path))
        return QStringLiteral("no screenshot");
    return QDir::toNativeSeparators(path);
}
