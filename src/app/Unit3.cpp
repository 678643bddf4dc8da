#include "app/Unit3.h"

#include "app/Dialogs.h"
#include "device/SerialPorts.h"
#include "paramfile/ParamFile.h"

#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QThread>

#include <array>
#include <utility>

namespace {

constexpr int kReplyCheckMs = 500;
constexpr int kScanTickMs = 700;
constexpr int kScanReadSize = 10;
constexpr int kConnectedReadSize = 20;

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

// The port is given a moment between close and open, as the serial driver expects.
void SettlePort() { QThread::msleep(1); }

class FileAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void ThrowFileError(const char* what, const QString& path, const QString& reason)
{
    throw FileAccessError(QStringLiteral("Cannot %1 file \"%2\". %3")
                              .arg(QLatin1String(what), QDir::toNativeSeparators(path), reason)
                              .toStdString());
}

// The eight texts in the order elevator, aileron, rudder gain, the three stick priorities in the
// same order, board position, channel-5 switch.
GyroSettings SettingsOf(const std::array<QString, 8>& texts)
{
    GyroSettings settings;
    std::string* fields[] = {&settings.elevatorGain, &settings.aileronGain, &settings.rudderGain,
                             &settings.elevatorStick, &settings.aileronStick, &settings.rudderStick,
                             &settings.position, &settings.channel5};
    for (std::size_t i = 0; i < texts.size(); ++i)
        *fields[i] = ToBytes(texts[i]);
    return settings;
}

}  // namespace

int ChoiceIndex(const QComboBox& box)
{
    const QString text = box.currentText();
    for (int i = 0; i < box.count(); ++i) {
        if (box.itemText(i).compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

TForm3::TForm3(Dialogs& dialogs, PortLister listPorts, QString programFolder, QWidget* parent)
    : QWidget(parent),
      dialogs_(dialogs),
      listPorts_(std::move(listPorts)),
      programFolder_(std::move(programFolder))
{
    BuildControls();

    timer1_.setInterval(kReplyCheckMs);
    timer2_.setInterval(kScanTickMs);
    connect(&timer1_, &QTimer::timeout, this, &TForm3::Timer1Timer);
    connect(&timer2_, &QTimer::timeout, this, &TForm3::Timer2Timer);
    connect(&comm1_, &Comm::ReceiveData, this, &TForm3::Comm1ReceiveData);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm3::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm3::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm3::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm3::Button6Click);
    connect(SpeedButton1, &QPushButton::clicked, this, &TForm3::SpeedButton1Click);

    FormCreate();
}

TForm3::~TForm3() = default;

void TForm3::BuildControls()
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("KELT SETUP"));
    setFixedSize(445, 445);
    // Tahoma where it exists, else a sans-serif of similar width, so the captions fit their places.
    QFont tahoma;
    tahoma.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto label = [this](const char* name, int left, int top, const char* text) {
        auto* widget = new QLabel(QString::fromLatin1(text), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->move(left, top);
        widget->adjustSize();
        return widget;
    };
    auto edit = [this](const char* name, int left, int top, int width, const char* text) {
        auto* widget = new QLineEdit(QString::fromLatin1(text), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, width, 21);
        return widget;
    };
    auto button = [this](const char* name, int left, int top, int width, int height, const char* text) {
        auto* widget = new QPushButton(QString::fromLatin1(text), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, width, height);
        widget->setAutoDefault(true);  // Enter clicks the focused button, as Space does
        return widget;
    };
    auto combo = [this](const char* name, int left, int top, const std::vector<std::string>& choices) {
        auto* widget = new QComboBox(this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, 52, 21);
        widget->setEditable(true);
        widget->setInsertPolicy(QComboBox::NoInsert);
        for (const std::string& choice : choices)
            widget->addItem(FromBytes(choice));
        // Typing completes inline to the first choice that begins with the typed text.
        auto* completer = new QCompleter(widget->model(), widget);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::InlineCompletion);
        widget->setCompleter(completer);
        widget->setEditText(QStringLiteral("0"));
        return widget;
    };

    // Created in tab order: port row, file row, configure section, state section.
    label("Label1", 3, 33, "COM SEARCHING:");
    edit3 = edit("edit3", 97, 30, 59, "");
    label("Label8", 16, 60, "SELECT FILE:");
    Edit2 = edit("Edit2", 97, 57, 212, "");
    SpeedButton1 = button("SpeedButton1", 308, 55, 23, 24, "...");
    Button6 = button("Button6", 337, 55, 80, 25, "Transfer  File");

    label("Label14", 4, 115, "CONFIGURE:");
    label("Label19", 87, 120, "ELE");
    label("Label3", 220, 120, "AIL");
    label("Label23", 361, 120, "RUD");
    label("Label17", 56, 147, "GAIN");
    ComboBox11 = combo("ComboBox11", 87, 139, GainChoices());
    ComboBox12 = combo("ComboBox12", 220, 139, GainChoices());
    ComboBox13 = combo("ComboBox13", 361, 139, GainChoices());
    label("Label5", 1, 169, "STICK PRIORITY");
    ComboBox8 = combo("ComboBox8", 87, 166, StickChoices());
    ComboBox9 = combo("ComboBox9", 220, 166, StickChoices());
    ComboBox10 = combo("ComboBox10", 361, 166, StickChoices());
    label("Label2", 10, 201, "PCB POSITION");
    ComboBox2 = combo("ComboBox2", 87, 193, SwitchChoices());
    label("Label9", 145, 198, "0--Horizontal");
    label("Label10", 213, 198, "1--Vertical");
    label("Label11", 37, 227, "Switch gyro  via CH5 ON--1/OFF--0");
    ComboBox1 = combo("ComboBox1", 219, 224, SwitchChoices());
    Button2 = button("Button2", 277, 222, 68, 25, "modify");
    Button3 = button("Button3", 351, 222, 66, 25, "save to file");
    // The gain and stick boxes start with no selected choice, the two-choice boxes on "0".
    for (QComboBox* box : {ComboBox11, ComboBox12, ComboBox13, ComboBox8, ComboBox9, ComboBox10}) {
        box->setCurrentIndex(-1);
        box->setEditText(QStringLiteral("0"));
    }

    label("Label7", 9, 276, "STATE:");
    label("Label37", 86, 283, "ELE");
    label("Label31", 219, 283, "AIL");
    label("Label43", 370, 283, "RUD");
    label("Label47", 55, 305, "GAIN");
    Edit22 = edit("Edit22", 86, 302, 53, "0");
    Edit23 = edit("Edit23", 219, 302, 53, "0");
    Edit24 = edit("Edit24", 359, 302, 53, "0");
    label("Label36", 51, 332, "STICK");
    Edit15 = edit("Edit15", 86, 331, 53, "0");
    Edit18 = edit("Edit18", 219, 329, 53, "0");
    Edit21 = edit("Edit21", 359, 329, 53, "0");
    label("Label6", 8, 361, "PCB POSITION");
    Edit1 = edit("Edit1", 85, 358, 53, "0");
    label("Label13", 37, 390, "Switch gyro  via CH5 ON--1/OFF--0");
    Edit4 = edit("Edit4", 218, 387, 53, "0");
    Button5 = button("Button5", 277, 385, 68, 25, "read");
    Button4 = button("Button4", 351, 385, 66, 25, "Exit");
    label("Label4", 418, 339, "0000")->hide();
}

void TForm3::FormCreate()
{
    replyReceived_ = false;
    fileAccepted_ = false;
}

void TForm3::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TForm3::FormShow()
{
    gyroFound_ = false;
    portOpen_ = false;
    portCountdown_ = 0;
    timer2_.start();
    comm1_.SetInBufferSize(kScanReadSize);
    ReadPortList();
}

void TForm3::ReadPortList()
{
    portList_.clear();
    portCountdown_ = 0;
    try {
        portList_ = listPorts_();
        reportedPortListFailure_.clear();
    } catch (const PortListError& failure) {
        // The scan retries every tick; the same failure is reported once, not every 700 ms.
        const QString message = QString::fromUtf8(failure.what());
        if (message == reportedPortListFailure_)
            return;
        reportedPortListFailure_ = message;
        throw;
    }
    portCountdown_ = uint8_t(portList_.size());
}

void TForm3::Timer2Timer()
{
    if (portCountdown_ == 0) {
        ReadPortList();
        return;
    }
    if (gyroFound_) {
        timer2_.stop();
        Button6->setEnabled(true);
        comm1_.Close();
        comm1_.SetInBufferSize(kConnectedReadSize);
        comm1_.SetInputLen(kConnectedReadSize);
        SettlePort();
        comm1_.Open();
        edit3->setText(ShortPortName(comm1_.CommName()));
        portList_.clear();
        return;
    }
    if (portOpen_) {
        comm1_.Close();
        SettlePort();
        portOpen_ = false;
    }
    comm1_.SetCommName(portList_.value(portCountdown_ - 1));
    SettlePort();
    comm1_.Open();
    portOpen_ = true;
    edit3->setText(ShortPortName(comm1_.CommName()));
    if (portCountdown_ <= 1)
        ReadPortList();
    else
        --portCountdown_;
    Button6->setEnabled(false);
}

void TForm3::Comm1ReceiveData(const QByteArray& chunk)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.constData());
    const auto size = std::size_t(chunk.size());
    if (!gyroFound_) {
        if (ContainsBeacon(bytes, size))
            gyroFound_ = true;
        return;
    }
    if (const std::optional<GyroSettings> state = ParseStateFrame(bytes, size)) {
        ShowState(*state);
        replyReceived_ = true;
    }
}

void TForm3::Button5Click()
{
    SendCommand(BuildReadFrame(), CommandKind::Read);
}

void TForm3::Button2Click()
{
    SendCommand(BuildModifyFrame(ConfigureSettings()), CommandKind::Modify);
}

void TForm3::SendCommand(const Frame& frame, CommandKind kind)
{
    commandFrame_ = frame;
    // Each command is judged only by a reply that came after it: a state frame that arrived
    // earlier must not pass for this command's answer.
    replyReceived_ = false;
    comm1_.Write(reinterpret_cast<const char*>(commandFrame_.data()), int(commandFrame_.size()));
    lastCommand_ = kind;
    timer1_.start(kReplyCheckMs);
}

void TForm3::Timer1Timer()
{
    timer1_.stop();
    if (!replyReceived_) {
        dialogs_.ShowInformation(QStringLiteral("No Respond!"));
    } else if (lastCommand_ == CommandKind::Modify) {
        const bool taken = ConfigureSettings() == StateSettings();
        dialogs_.ShowInformation(taken ? QStringLiteral("Modify Sucess!") : QStringLiteral("No Sucess!"));
    }
    replyReceived_ = false;
}

void TForm3::Button4Click()
{
    if (gyroFound_)
        comm1_.Close();
    close();
}

void TForm3::Button3Click()
{
    memo1_ = BuildParamFileLines(ConfigureValues());
    const QString path = dialogs_.AskSaveFileName(programFolder_);
    if (path.isEmpty())
        return;
    // The old file is replaced only once the new one is complete. Unbuffered, so that a short
    // write (a full disk) is seen here rather than lost in a final flush.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ThrowFileError("create", path, file.errorString());
    const std::string content = JoinParamFileLines(memo1_);
    for (std::size_t written = 0; written < content.size();) {
        const qint64 count = file.write(content.data() + written, qint64(content.size() - written));
        if (count <= 0) {
            file.cancelWriting();
            ThrowFileError("write", path, file.errorString());
        }
        written += std::size_t(count);
    }
    if (!file.commit())
        ThrowFileError("write", path, file.errorString());
}

void TForm3::SpeedButton1Click()
{
    const QString path = dialogs_.AskOpenFileName(programFolder_);
    if (path.isEmpty())
        return;
    Edit2->setText(QFileInfo(path).fileName());
    memo1_.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ThrowFileError("open", path, file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        ThrowFileError("read", path, file.errorString());
    memo1_ = SplitParamFileText(content.toStdString());
    fileAccepted_ = false;
    ParamFileValues values;
    try {
        values = ReadParamFileLines(memo1_);
    } catch (const ParamFileRejected& refusal) {
        dialogs_.ShowError(QStringLiteral("Error"), QString::fromUtf8(refusal.what()));
        return;
    }
    ShowConfigureValues(values);
    fileAccepted_ = true;
}

void TForm3::Button6Click()
{
    if (fileAccepted_)
        Button2Click();
    else
        dialogs_.ShowError(QStringLiteral("Error"), QStringLiteral("Data Error!"));
}

GyroSettings TForm3::ConfigureSettings() const
{
    return SettingsOf({ComboBox11->currentText(), ComboBox12->currentText(), ComboBox13->currentText(),
                       ComboBox8->currentText(), ComboBox9->currentText(), ComboBox10->currentText(),
                       ComboBox2->currentText(), ComboBox1->currentText()});
}

GyroSettings TForm3::StateSettings() const
{
    return SettingsOf({Edit22->text(), Edit23->text(), Edit24->text(), Edit15->text(), Edit18->text(),
                       Edit21->text(), Edit1->text(), Edit4->text()});
}

void TForm3::ShowState(const GyroSettings& settings)
{
    Edit1->setText(FromBytes(settings.position));
    Edit4->setText(FromBytes(settings.channel5));
    Edit22->setText(FromBytes(settings.elevatorGain));
    Edit23->setText(FromBytes(settings.aileronGain));
    Edit24->setText(FromBytes(settings.rudderGain));
    Edit15->setText(FromBytes(settings.elevatorStick));
    Edit18->setText(FromBytes(settings.aileronStick));
    Edit21->setText(FromBytes(settings.rudderStick));
}

ParamFileValues TForm3::ConfigureValues() const
{
    ParamFileValues values;
    int i = 0;
    for (const QComboBox* box : {ComboBox11, ComboBox12, ComboBox13, ComboBox8, ComboBox9, ComboBox10})
        values.texts[i++] = ToBytes(box->currentText());
    values.positionIndex = ChoiceIndex(*ComboBox2);
    values.switchIndex = ChoiceIndex(*ComboBox1);
    return values;
}

void TForm3::ShowConfigureValues(const ParamFileValues& values)
{
    int i = 0;
    for (QComboBox* box : {ComboBox11, ComboBox12, ComboBox13, ComboBox8, ComboBox9, ComboBox10})
        box->setEditText(FromBytes(values.texts[i++]));
    ComboBox2->setCurrentIndex(values.positionIndex);
    ComboBox1->setCurrentIndex(values.switchIndex);
}
