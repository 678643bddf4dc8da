// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Unit3.h"

#include "paramfile/ParamFileStore.h"
#include "ports/AdapterWatch.h"
#include "ports/SerialPorts.h"
#include "window/Application.h"
#include "window/Dialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

#include <utility>

namespace {

QString FromBytes(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }
std::string ToBytes(const QString& text) { return text.toUtf8().toStdString(); }

// Where each setting's two controls sit, in GyroSettings order.
struct SettingPlaces {
    const char* configureName;
    QPoint configureAt;
    const char* stateName;
    QPoint stateAt;
};
const SettingPlaces kSettingPlaces[GyroSettings::kCount] = {
    {"ComboBox11", {87, 139}, "Edit22", {86, 302}},  {"ComboBox12", {220, 139}, "Edit23", {219, 302}},
    {"ComboBox13", {361, 139}, "Edit24", {359, 302}}, {"ComboBox8", {87, 166}, "Edit15", {86, 331}},
    {"ComboBox9", {220, 166}, "Edit18", {219, 329}},  {"ComboBox10", {361, 166}, "Edit21", {359, 329}},
    {"ComboBox2", {87, 193}, "Edit1", {85, 358}},     {"ComboBox1", {219, 224}, "Edit4", {218, 387}},
};

// Wine's free Tahoma (Debian's fonts-wine) has Tahoma's widths; the system's font list does not
// include Wine's fonts, so the window loads it itself where it is installed. Windows has Tahoma.
void LoadWineTahoma()
{
#ifndef Q_OS_WIN
    static const bool once = [] {
        for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            if (QFile::exists(QLatin1String(file)))
                QFontDatabase::addApplicationFont(QLatin1String(file));
        }
        return true;
    }();
    Q_UNUSED(once);
#endif
}

// The icon at each size built into the program.
QIcon WindowIcon()
{
    const QDir icons(QStringLiteral(":/icons"));
    QIcon icon;
    for (const QString& file : icons.entryList(QDir::Files))
        icon.addFile(icons.filePath(file));
    return icon;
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

TForm3::TForm3(Dialogs& dialogs, PortList& ports, QString programFolder, LinkTiming timing, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), programFolder_(std::move(programFolder)), link_(ports, timing)
{
    BuildControls();
    ConnectHandlers();
    FormCreate();
}

TForm3::~TForm3() = default;

void TForm3::BuildControls()
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("KELT SETUP"));
    setWindowIcon(WindowIcon());
    setFixedSize(445, 445);
    // Tahoma, for whose widths the captions are laid out; else a sans-serif of similar width.
    LoadWineTahoma();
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
    auto edit = [this](const char* name, QPoint at, int width, const char* text) {
        auto* widget = new QLineEdit(QString::fromLatin1(text), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(QRect(at, QSize(width, 21)));
        return widget;
    };
    auto button = [this](const char* name, int left, int top, int width, int height, const char* text) {
        auto* widget = new QPushButton(QString::fromLatin1(text), this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, width, height);
        widget->setAutoDefault(true);  // Enter clicks the focused button, as Space does
        return widget;
    };
    auto combo = [this](const char* name, QPoint at, const std::vector<std::string>& choices) {
        auto* widget = new QComboBox(this);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(QRect(at, QSize(52, 21)));
        widget->setEditable(true);
        widget->setInsertPolicy(QComboBox::NoInsert);
        for (const std::string& choice : choices)
            widget->addItem(FromBytes(choice));
        // An editable box comes with Qt's own completer, which completes inline to the first choice
        // that begins with the typed text, in any case: as the window's boxes do.
        return widget;
    };

    // Captions first; the controls that take the focus are created in tab order: port row, file
    // row, configure section, state section.
    label("Label1", 3, 33, "COM SEARCHING:");
    label("Label8", 16, 60, "SELECT FILE:");
    label("Label14", 4, 115, "CONFIGURE:");
    label("Label19", 87, 120, "ELE");
    label("Label3", 220, 120, "AIL");
    label("Label23", 361, 120, "RUD");
    label("Label17", 56, 147, "GAIN");
    label("Label5", 1, 169, "STICK PRIORITY");
    label("Label2", 10, 201, "PCB POSITION");
    label("Label9", 145, 198, "0--Horizontal");
    label("Label10", 213, 198, "1--Vertical");
    label("Label11", 37, 227, "Switch gyro  via CH5 ON--1/OFF--0");
    label("Label7", 9, 276, "STATE:");
    label("Label37", 86, 283, "ELE");
    label("Label31", 219, 283, "AIL");
    label("Label43", 370, 283, "RUD");
    label("Label47", 55, 305, "GAIN");
    label("Label36", 51, 332, "STICK");
    label("Label6", 8, 361, "PCB POSITION");
    label("Label13", 37, 390, "Switch gyro  via CH5 ON--1/OFF--0");
    label("Label4", 418, 339, "0000")->hide();
    portNote_ = label("PortNote", 3, 414, "");
    portNote_->setGeometry(3, 414, 439, 28);
    portNote_->setWordWrap(true);

    edit3 = edit("edit3", {97, 30}, 59, "");
    Edit2 = edit("Edit2", {97, 57}, 212, "");
    SpeedButton1 = button("SpeedButton1", 308, 55, 23, 24, "...");
    Button6 = button("Button6", 337, 55, 80, 25, "Transfer  File");

    for (std::size_t i = 0; i < GyroSettings::kCount; ++i) {
        const SettingDescription& setting = kSettings[i];
        configure_[i] = combo(kSettingPlaces[i].configureName, kSettingPlaces[i].configureAt, setting.choices());
        // The gain and stick boxes start with no selected choice, the two-choice boxes on "0".
        configure_[i]->setCurrentIndex(IsDecimal(setting.kind) ? -1 : 0);
        configure_[i]->setEditText(QStringLiteral("0"));
        configure_[i]->setAccessibleName(QString::fromLatin1(setting.name) + QStringLiteral(", configure"));
    }
    Button2 = button("Button2", 277, 222, 68, 25, "modify");
    Button3 = button("Button3", 351, 222, 66, 25, "save to file");

    for (std::size_t i = 0; i < GyroSettings::kCount; ++i) {
        state_[i] = edit(kSettingPlaces[i].stateName, kSettingPlaces[i].stateAt, 53, "0");
        state_[i]->setAccessibleName(QString::fromLatin1(kSettings[i].name) + QStringLiteral(", state"));
    }
    Button5 = button("Button5", 277, 385, 68, 25, "read");
    Button4 = button("Button4", 351, 385, 66, 25, "Exit");
}

void TForm3::ConnectHandlers()
{
    const std::pair<QPushButton*, void (TForm3::*)()> clicks[] = {
        {Button2, &TForm3::Button2Click}, {Button3, &TForm3::Button3Click},
        {Button4, &TForm3::Button4Click}, {Button5, &TForm3::Button5Click},
        {Button6, &TForm3::Button6Click}, {SpeedButton1, &TForm3::SpeedButton1Click},
    };
    for (const auto& [button, handler] : clicks)
        connect(button, &QPushButton::clicked, this, Guarded(dialogs_, [this, handler = handler] { (this->*handler)(); }));

    connect(&link_, &GyroLink::SearchingOn, this, &TForm3::ShowSearching);
    connect(&link_, &GyroLink::ConnectedOn, this, &TForm3::ShowConnected);
    connect(&link_, &GyroLink::Lost, this, &TForm3::ShowLost);
    connect(&link_, &GyroLink::PortUnavailable, this, &TForm3::ShowPortUnavailable);
    connect(&link_, &GyroLink::PortsAbsent, this, &TForm3::ShowPortsAbsent);
    connect(&link_, &GyroLink::StateReceived, this, &TForm3::ShowState);
    connect(&link_, &GyroLink::ReplyChecked, this, &TForm3::ShowReplyVerdict);
    connect(&link_, &GyroLink::Failure, this, [this](const QString& message) { ShowFailure(dialogs_, message); });
}

void TForm3::FormCreate()
{
    // No parameter file is accepted until one is loaded; the link starts with no reply received.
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
    // Once the window is on the screen: reading the port list walks the system's devices, which
    // would hold up the window's first appearance.
    QMetaObject::invokeMethod(this, &TForm3::FormShow, Qt::QueuedConnection);
}

void TForm3::FormShow()
{
    link_.StartSearching();
}

void TForm3::ShowSearching(const QString& port)
{
    edit3->setText(ShortPortName(port));
    Button6->setEnabled(false);
    portsAbsent_ = false;
    // A port to search is there again.
    if (note_ == Note::NoPorts)
        ShowNote(Note::None, {});
}

void TForm3::ShowConnected(const QString& port)
{
    edit3->setText(ShortPortName(port));
    Button6->setEnabled(true);
    ShowNote(Note::None, {});
}

void TForm3::ShowLost(const QString& port)
{
    // The state section keeps the gyro's last values; the port row shows the search again.
    edit3->clear();
    Button6->setEnabled(false);
    ShowNote(Note::Unplugged, UnpluggedNote(ToBytes(PortLabel(port))));
}

void TForm3::ShowPortsAbsent()
{
    edit3->clear();
    Button6->setEnabled(false);
    portsAbsent_ = true;
    // The note of an unplugged gyro already says what to plug in, and that of an adapter without
    // a port says why there is none.
    if (note_ != Note::Unplugged && note_ != Note::AdapterWithoutPort)
        ShowNote(Note::NoPorts, NoPortsNote());
}

void TForm3::WatchAdapters(AdapterWatch& watch)
{
    connect(&watch, &AdapterWatch::AdapterNote, this,
            [this](const QString& note) { ShowNote(Note::AdapterWithoutPort, note.toStdString()); });
    connect(&watch, &AdapterWatch::AdaptersFine, this, [this] {
        if (note_ != Note::AdapterWithoutPort)
            return;
        if (portsAbsent_)
            ShowNote(Note::NoPorts, NoPortsNote());
        else
            ShowNote(Note::None, {});
    });
}

void TForm3::ShowPortUnavailable(const QString& port, const OpenFailure& reason)
{
    ShowNote(Note::PortProblem, OpenFailureNote(ToBytes(PortLabel(port)), reason, IsBluetoothPort(port)));
}

void TForm3::ShowNote(Note note, const std::string& text)
{
    note_ = note;
    portNote_->setText(FromBytes(text));
}

void TForm3::Button5Click()
{
    link_.Read();
}

void TForm3::Button2Click()
{
    link_.Modify(ConfigureSettings());
}

void TForm3::ShowReplyVerdict(GyroLink::Command command, bool replied)
{
    if (!replied) {
        dialogs_.ShowInformation(QStringLiteral("No Respond!"));
    } else if (command == GyroLink::Command::Modify) {
        const bool taken = ConfigureSettings() == StateSettings();
        dialogs_.ShowInformation(taken ? QStringLiteral("Modify Sucess!") : QStringLiteral("No Sucess!"));
    }
}

void TForm3::Button4Click()
{
    link_.CloseGyroPort();
    close();
}

void TForm3::Button3Click()
{
    memo1_ = BuildParamFileLines(ConfigureValues());
    const QString path = dialogs_.AskSaveFileName(FileDialogFolder());
    if (path.isEmpty())
        return;
    SaveParamFile(path, memo1_);
}

void TForm3::SpeedButton1Click()
{
    const QString path = dialogs_.AskOpenFileName(FileDialogFolder());
    if (path.isEmpty())
        return;
    memo1_.clear();
    LoadedParamFile loaded;
    try {
        loaded = LoadParamFile(path);
    } catch (const FileAccessError&) {
        // A file that cannot be read leaves the one accepted before standing.
        throw;
    } catch (const ParamFileRejected& refusal) {
        fileAccepted_ = false;
        dialogs_.ShowError(QStringLiteral("Error"), QString::fromUtf8(refusal.what()));
        return;
    } catch (...) {
        // A damaged file: no file is accepted, and its failure is shown as any other.
        fileAccepted_ = false;
        throw;
    }
    memo1_ = std::move(loaded.lines);
    ShowConfigureValues(loaded.values);
    fileAccepted_ = true;
    // Named only once accepted: a refused file leaves the row as the rest of the window.
    Edit2->setText(QFileInfo(path).fileName());
}

QString TForm3::FileDialogFolder() const
{
    // An installed program's folder is a system folder, where the user may not save.
    const QFileInfo programFolder(programFolder_);
    if (programFolder.isDir() && programFolder.isWritable())
        return programFolder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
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
    GyroSettings settings;
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        settings[i] = ToBytes(configure_[i]->currentText());
    return settings;
}

GyroSettings TForm3::StateSettings() const
{
    GyroSettings settings;
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        settings[i] = ToBytes(state_[i]->text());
    return settings;
}

void TForm3::ShowState(const GyroSettings& settings)
{
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i)
        state_[i]->setText(FromBytes(settings[i]));
}

ParamFileValues TForm3::ConfigureValues() const
{
    ParamFileValues values;
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        values.texts[i] = ToBytes(configure_[i]->currentText());
    values.positionIndex = ChoiceIndex(*configure_[SettingIndexOf(SettingKind::Position)]);
    values.switchIndex = ChoiceIndex(*configure_[SettingIndexOf(SettingKind::Channel5Switch)]);
    return values;
}

void TForm3::ShowConfigureValues(const ParamFileValues& values)
{
    for (std::size_t i = 0; i < values.texts.size(); ++i)
        configure_[i]->setEditText(FromBytes(values.texts[i]));
    configure_[SettingIndexOf(SettingKind::Position)]->setCurrentIndex(values.positionIndex);
    configure_[SettingIndexOf(SettingKind::Channel5Switch)]->setCurrentIndex(values.switchIndex);
}
