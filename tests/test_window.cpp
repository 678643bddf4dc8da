// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls, the port scan, the gyro commands and the reply check, with the scan
// stepped by hand and a simulated gyro on a pseudo-terminal.
#include "OrdinaryUser.h"
#include "WindowDriver.h"
#include "ports/SerialPorts.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This process's name as the system gives it to other programs.
QString ProcessName()
{
    // The kernel ends this name with a newline, which trimmed() removes so that the name can be
    // compared inside a longer sentence. If the file cannot be opened the result is an empty
    // string.
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

}  // namespace

// Adds nothing to WindowDriver; it gives the tests their suite name and is the base of ModifyTest.
// GoogleTest builds a fresh fixture for each test, so the window, port list, recorded dialogs and
// simulated gyro do not carry over from one test to the next.
class Window : public WindowDriver {};

TEST_F(Window, ShowsEveryControlWithItsTextAndPlace)
{
    OpenWindow();
    EXPECT_EQ(form->windowTitle(), "KELT SETUP");
    EXPECT_EQ(form->size(), QSize(445, 445));
    // Equal minimum and maximum sizes mean the user cannot resize the window, which the fixed
    // control positions below rely on.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());

    // One row type serves buttons, edits and labels. Buttons and edits are compared with the whole
    // rectangle; labels only with its top left corner, which is why their rows give 0 for width
    // and height.
    struct Expected {
        const char* name;
        QRect place;
        const char* text;
    };
    const Expected buttons[] = {
        {"SpeedButton1", {308, 55, 23, 24}, "..."},   {"Button6", {337, 55, 80, 25}, "Transfer  File"},
        {"Button2", {277, 222, 68, 25}, "modify"},    {"Button3", {351, 222, 66, 25}, "save to file"},
        {"Button5", {277, 385, 68, 25}, "read"},      {"Button4", {351, 385, 66, 25}, "Exit"},
    };
    // The name is streamed into each check because a failure inside the loop would otherwise not
    // tell which control it concerns.
    for (const Expected& expected : buttons) {
        auto* button = Find<QPushButton>(expected.name);
        EXPECT_EQ(button->geometry(), expected.place) << expected.name;
        EXPECT_EQ(button->text(), expected.text) << expected.name;
    }
    const Expected edits[] = {
        {"edit3", {97, 30, 59, 21}, ""},    {"Edit2", {97, 57, 212, 21}, ""},
        {"Edit22", {86, 302, 53, 21}, "0"}, {"Edit23", {219, 302, 53, 21}, "0"}, {"Edit24", {359, 302, 53, 21}, "0"},
        {"Edit15", {86, 331, 53, 21}, "0"}, {"Edit18", {219, 329, 53, 21}, "0"}, {"Edit21", {359, 329, 53, 21}, "0"},
        {"Edit1", {85, 358, 53, 21}, "0"},  {"Edit4", {218, 387, 53, 21}, "0"},
    };
    for (const Expected& expected : edits) {
        auto* edit = Find<QLineEdit>(expected.name);
        EXPECT_EQ(edit->geometry(), expected.place) << expected.name;
        EXPECT_EQ(edit->text(), expected.text) << expected.name;
    }
    const Expected labels[] = {
        {"Label1", {3, 33, 0, 0}, "COM SEARCHING:"}, {"Label8", {16, 60, 0, 0}, "SELECT FILE:"},
        {"Label14", {4, 115, 0, 0}, "CONFIGURE:"},   {"Label5", {1, 169, 0, 0}, "STICK PRIORITY"},
        {"Label11", {37, 227, 0, 0}, "Switch gyro  via CH5 ON--1/OFF--0"},
        {"Label9", {145, 198, 0, 0}, "0--Horizontal"}, {"Label10", {213, 198, 0, 0}, "1--Vertical"},
        {"Label7", {9, 276, 0, 0}, "STATE:"},          {"Label36", {51, 332, 0, 0}, "STICK"},
        {"Label13", {37, 390, 0, 0}, "Switch gyro  via CH5 ON--1/OFF--0"},
    };
    for (const Expected& expected : labels) {
        auto* label = Find<QLabel>(expected.name);
        EXPECT_EQ(label->pos(), expected.place.topLeft()) << expected.name;
        EXPECT_EQ(label->text(), expected.text) << expected.name;
    }
    EXPECT_FALSE(Find<QLabel>("Label4")->isVisible());
    // With no port to search, nothing can be transferred (known once the window has read the port
    // list, just after it appeared).
    EXPECT_TRUE(WaitFor([&] { return !Find<QPushButton>("Button6")->isEnabled(); }));
}

TEST_F(Window, OpensCentredAndWholeOnTheScreen)
{
    OpenWindow();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form->frameGeometry())) << form->frameGeometry().x() << "," << form->frameGeometry().y();
    // Within what a window frame's margins may shift.
    const QPoint offCentre = form->frameGeometry().center() - screen.center();
    // manhattanLength adds the horizontal and vertical offsets, so the 8 pixels are a budget for
    // both together: 4 across and 4 down still passes, 5 and 4 does not.
    EXPECT_LE(offCentre.manhattanLength(), 8) << offCentre.x() << "," << offCentre.y();
}

// The window shows the menu's icon wherever it was started from: its pictures are built into the
// program, at each size a desktop asks for, so no plugin is needed to draw it.
TEST_F(Window, CarriesTheMenusIconAtEachDesktopSize)
{
    OpenWindow();
    const QIcon icon = form->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 64, 128}) {
        // QIcon scales a stored picture down when needed but does not enlarge one, so a pixmap
        // smaller than asked for means that no picture of at least that size is built in.
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(image.size(), QSize(size, size)) << "no picture of the icon at " << size;
        // Comparing the centre with a corner tells a drawn picture from one filled with a single
        // colour or left fully transparent. An icon redrawn with the same pixel in both places
        // would fail here without being blank.
        EXPECT_NE(image.pixel(size / 2, size / 2), image.pixel(0, 0)) << "the icon drawn at " << size << " is blank";
    }
}

// The captions are laid out for Tahoma's widths: measured with the window's font, none may reach
// into the control to its right.
TEST_F(Window, EveryCaptionEndsBeforeTheControlToItsRight)
{
    if (!QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")))
        GTEST_SKIP() << "Wine's Tahoma (Debian package fonts-wine) is not installed";
    OpenWindow();
    // QFontInfo reports the font that is really used, while QFont would repeat the name that was
    // asked for. Without this check the widths below could be measured in a substitute font.
    EXPECT_EQ(QFontInfo(form->font()).family(), "Tahoma");
    const std::pair<const char*, const char*> rows[] = {
        {"Label1", "edit3"},       {"Label8", "Edit2"},       {"Label17", "ComboBox11"}, {"Label5", "ComboBox8"},
        {"Label2", "ComboBox2"},   {"Label9", "Label10"},     {"Label11", "ComboBox1"},  {"Label47", "Edit22"},
        {"Label36", "Edit15"},     {"Label6", "Edit1"},       {"Label13", "Edit4"},
    };
    for (const auto& [caption, control] : rows) {
        auto* label = Find<QLabel>(caption);
        // The end is worked out from the text's own width, not from the label widget's, so a
        // caption that is wider than its label is still noticed.
        const int captionEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
        EXPECT_LT(captionEnd, Find<QWidget>(control)->x()) << caption << " \"" << label->text().toStdString() << "\"";
    }
}

TEST_F(Window, SettingControlsCarryNamesThatSayWhatTheyHold)
{
    OpenWindow();
    // The three tables run in parallel: index i stands for the same setting in kConfigureBoxes,
    // kStateEdits and kSettings. Reordering one of them without the others breaks this test.
    for (std::size_t i = 0; i < GyroSettings::kCount; ++i) {
        EXPECT_EQ(Find<QComboBox>(kConfigureBoxes[i])->accessibleName(), QString(kSettings[i].name) + ", configure");
        EXPECT_EQ(Find<QLineEdit>(kStateEdits[i])->accessibleName(), QString(kSettings[i].name) + ", state");
    }
    // The loop takes its expected names from kSettings, so a wrong name there would go unnoticed.
    // These literals pin two of the names independently.
    EXPECT_EQ(Find<QComboBox>("ComboBox11")->accessibleName(), "ELE GAIN, configure");
    EXPECT_EQ(Find<QLineEdit>("Edit4")->accessibleName(), "CH5 SWITCH, state");
}

TEST(MessageBox, IsWideEnoughForItsWholeTitle)
{
    QtDialogs dialogs;
    int width = 0;
    // ShowInformation does not return until the box is closed, so the measuring has to be queued
    // beforehand. The timer fires once the box's own event loop runs, notes the width and closes
    // the box, which lets the call below return.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // Inside a lambda ASSERT leaves only the lambda, not the test. The width then stays 0 and
        // the last check fails as well.
        ASSERT_NE(box, nullptr);
        width = box->width();
        box->close();
    });
    dialogs.ShowInformation(QStringLiteral("Modify Sucess!"));
    // The title needs its own width, plus a title bar's buttons and margins.
    EXPECT_GE(width, QFontMetrics(QGuiApplication::font()).horizontalAdvance("Information") + 150);
}

TEST_F(Window, ConfigureBoxesOfferTheChoicesAndStartAtZero)
{
    OpenWindow();
    struct Box {
        const char* name;
        int choices;
        QString first;
        QString last;
    };
    // Steps of 0.1 give 21 choices from -1 to 1 and 11 choices from 0 to 1; the last two boxes
    // offer just 0 and 1.
    const Box boxes[] = {
        {"ComboBox11", 21, "-1", "1"}, {"ComboBox12", 21, "-1", "1"}, {"ComboBox13", 21, "-1", "1"},
        {"ComboBox8", 11, "0", "1"},   {"ComboBox9", 11, "0", "1"},   {"ComboBox10", 11, "0", "1"},
        {"ComboBox2", 2, "0", "1"},    {"ComboBox1", 2, "0", "1"},
    };
    for (const Box& expected : boxes) {
        auto* box = Find<QComboBox>(expected.name);
        EXPECT_TRUE(box->isEditable()) << expected.name;
        EXPECT_EQ(box->count(), expected.choices) << expected.name;
        EXPECT_EQ(box->itemText(0), expected.first) << expected.name;
        EXPECT_EQ(box->itemText(box->count() - 1), expected.last) << expected.name;
        EXPECT_EQ(box->currentText(), "0") << expected.name;
    }
    // Counting up from -1 in steps of 0.1, index 9 is -1 + 0.9 = -0.1. This also guards against a
    // rounding remainder or a lost minus sign in the choice's text.
    EXPECT_EQ(Find<QComboBox>("ComboBox11")->itemText(9), "-0.1");
    EXPECT_EQ(Find<QComboBox>("ComboBox2")->currentIndex(), 0);
    // This box shows "0" although no choice is selected: text and index are separate in an
    // editable box. Code that needs the value must therefore read the text, not currentIndex.
    EXPECT_EQ(Find<QComboBox>("ComboBox11")->currentIndex(), -1);
}

TEST_F(Window, TypingCompletesToTheFirstChoiceThatBeginsWithIt)
{
    OpenWindow();
    auto* box = Find<QComboBox>("ComboBox11");
    form->activateWindow();
    // A widget gets the keyboard focus only while its window is active, and the completion of
    // typed text depends on that focus, so the test waits before it types.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    box->setFocus();
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "-0.");
    // Index 0 is "-1", which does not begin with "-0."; the next choice, "-0.9" at index 1, is the
    // first that does.
    EXPECT_EQ(box->currentText(), "-0.9");
    EXPECT_EQ(ChoiceIndex(*box), 1);

    box->setEditText("0.50");
    // The match is by text: 0.50 equals the choice 0.5 as a number, but no choice is written that
    // way, so the answer is -1.
    EXPECT_EQ(ChoiceIndex(*box), -1);
}

TEST_F(Window, PortRowShowsEachPortTriedAndTransferWaitsForTheGyro)
{
    ports.ports = {"/nonexistent/A", "/nonexistent/B", "/nonexistent/C"};
    LinkTiming quick;
    // A short tick lets the scan get through three ports well within the wait.
    quick.scanTick = std::chrono::milliseconds(20);
    OpenWindow(QStringLiteral("/tmp"), quick);
    QStringList shown;
    // The row is overwritten at each step of the scan, so polling it could miss a port. Recording
    // every change keeps the whole sequence.
    QObject::connect(Find<QLineEdit>("edit3"), &QLineEdit::textChanged, [&](const QString& text) { shown << text; });
    ASSERT_TRUE(WaitFor([&] { return shown.size() >= 3; }));
    // The scan runs from the end of the list to its start. Only the first three entries are
    // compared, because the scan may already have gone on to further ports.
    EXPECT_EQ(shown.mid(0, 3), QStringList({"/nonexistent/C", "/nonexistent/B", "/nonexistent/A"}));
    EXPECT_FALSE(Find<QPushButton>("Button6")->isEnabled());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The note names the group that may open the device, or says that none may.
TEST_F(Window, PortTheUserMayNotOpenIsToldWithTheFix)
{
    // Root is needed to change the device's owner and mode below and to take on an ordinary user's
    // rights for the search.
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to search as an ordinary user without access to the port";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "this machine has no group dialout";
    struct Case {
        gid_t group;
        mode_t mode;
        const char* note;  // after "No permission to open <port>"
    };
    // The group helps only if it is one a user can be added to and the mode lets it in. Row one
    // meets both conditions. Row two gives the device to group 0, and row three keeps dialout but
    // its mode 0600 grants the group nothing, so joining a group would not help in either.
    const Case cases[] = {
        {dialout->gr_gid, 0660, ". Run: sudo usermod -aG dialout $USER, then log in again."},
        {0, 0660, ", and no group can open it on this machine. A udev rule must give it a group: see man kelt-setup."},
        {dialout->gr_gid, 0600, ", and no group can open it on this machine. A udev rule must give it a group: see man kelt-setup."},
    };
    StartSimulatedGyro();
    const QByteArray device = QFile::encodeName(ports.ports.front());
    const QString port = ShortPortName(ports.ports.front());
    for (const Case& c : cases) {
        ASSERT_EQ(chown(device.constData(), 0, c.group), 0);
        ASSERT_EQ(chmod(device.constData(), c.mode), 0);
        OpenWindow();
        // Looked up again in each round, since OpenWindow has just put up a new window.
        auto* note = Find<QLabel>("PortNote");
        // The scan works from the event loop that WaitFor runs, so the wait is the part that must
        // have the ordinary user's rights. Root may open the device whatever its mode, and the
        // note would never appear.
        AsOrdinaryUser([&] { EXPECT_TRUE(WaitFor([&] { return !note->text().isEmpty(); })); });
        EXPECT_EQ(note->text(), "No permission to open " + port + c.note);
        EXPECT_FALSE(form->Link().GyroFound());
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(Window, NoSerialPortAtAllIsToldAndTransferWaitsForTheGyro)
{
    OpenWindow();
    auto* note = Find<QLabel>("PortNote");
    ASSERT_TRUE(WaitFor([&] { return !note->text().isEmpty(); }));
    EXPECT_EQ(note->text(), "No serial port found. Plug in the gyro's USB adapter.");
    EXPECT_FALSE(Find<QPushButton>("Button6")->isEnabled());
    EXPECT_TRUE(Text("edit3").isEmpty());

    // A port to search takes the note away; the gyro found there allows the transfer.
    StartSimulatedGyro();
    // The window was opened with an empty port list, so this passes only if the list is read again
    // while the window is running.
    ASSERT_TRUE(WaitFor([&] { return !Text("edit3").isEmpty(); }));
    EXPECT_TRUE(note->text().isEmpty());
    ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
    EXPECT_TRUE(Find<QPushButton>("Button6")->isEnabled());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Window, GyroFoundShowsItsPortAndAllowsTransfer)
{
    StartSimulatedGyro();
    // Kept as a copy because the next line replaces the list it comes from.
    const QString gyroPort = ports.ports.front();
    // The gyro sits between two ports that cannot be opened. As the scan starts at the end, it has
    // to get past C and then stay on the gyro's port instead of moving on to A.
    ports.ports = {"/nonexistent/A", gyroPort, "/nonexistent/C"};
    OpenWindow();
    ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
    EXPECT_EQ(Text("edit3"), ShortPortName(gyroPort));
    EXPECT_TRUE(Find<QPushButton>("Button6")->isEnabled());
}

TEST_F(Window, PortThatCannotBeOpenedIsToldOnceWithWhatToDo)
{
    StartSimulatedGyro(With([](GyroSimOptions& o) { o.sendBeacon = false; }));
    // A second Comm in this process plays the other program. It must hold the port before the
    // window opens, or the scan could take the port first. The simulated gyro sends no beacon
    // meanwhile.
    Comm otherProgram;
    otherProgram.SetCommName(ports.ports.front());
    OpenAndWait(otherProgram);
    ASSERT_TRUE(otherProgram.IsOpen());
    const QString port = ShortPortName(ports.ports.front());
    OpenWindow();
    auto* note = Find<QLabel>("PortNote");
    ASSERT_TRUE(WaitFor([&] { return !note->text().isEmpty(); }));
    // The other holder's lock file names it: here, this very process.
    EXPECT_EQ(note->text(), QStringLiteral("%1 is in use by %2 (process %3). Close it so that %1 can be searched.")
                                .arg(port, ProcessName(), QString::number(QCoreApplication::applicationPid())));
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());

    // Once the other program lets go, the gyro is found there and the note goes.
    otherProgram.Close();
    // Default options switch the beacon back on, and the scan needs it to recognise the gyro.
    sim->SetOptions({});
    ASSERT_TRUE(WaitFor([this] { return form->Link().Connected(); }));
    EXPECT_TRUE(note->text().isEmpty());
}

TEST_F(Window, ReadSendsTheReadFrameAndFillsTheStateSection)
{
    ConnectToSimulatedGyro();
    // The first byte packs the two switches, four bits each, so 0x11 reads as 1 and 1. The next
    // three are gains, stored as (value + 1) * 10: 20 is 1, 0 is -1, 15 is 0.5. The last three are
    // priorities, stored as value * 10: 10 is 1, 0 is 0, 3 is 0.3.
    sim->SetStoredPayload({0x11, 20, 0, 15, 10, 0, 3});
    Click("Button5");
    ASSERT_TRUE(WaitFor([this] { return Text("Edit22") == "1"; }));
    // The last byte is the low byte of the sum of those before it: 0xAA + 0x01 = 0xAB. A read
    // carries seven zero bytes where a modify carries the settings.
    EXPECT_EQ(sim->ReceivedFrames().back(), FrameOf({0xAA, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xAB}));
    const std::pair<const char*, const char*> expected[] = {
        {"Edit22", "1"}, {"Edit23", "-1"}, {"Edit24", "0.5"}, {"Edit15", "1"},
        {"Edit18", "0"}, {"Edit21", "0.3"}, {"Edit1", "1"},   {"Edit4", "1"},
    };
    for (const auto& [edit, text] : expected)
        EXPECT_EQ(Text(edit), text) << edit;

    // After a read that was answered the check shows nothing.
    ASSERT_TRUE(WaitFor([this] { return !form->Link().ReplyCheckPending(); }));
    EXPECT_TRUE(dialogs.shown.empty());
}

// One row of the reply check's test: how the simulated gyro behaves, and the message that the
// window must then show.
struct ModifyCase {
    const char* name;
    GyroSimOptions gyro;
    const char* message;
};

// GoogleTest finds this function by the argument's type and uses it to print a row. Without it a
// failure would show the struct as raw bytes.
void PrintTo(const ModifyCase& row, std::ostream* out) { *out << row.name; }

class ModifyTest : public Window, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyTest, ReplyCheckJudgesTheWrite)
{
    ConnectToSimulatedGyro(GetParam().gyro);
    // The order is that of kSettings: three gains, three priorities, PCB POSITION, CH5 SWITCH. In
    // the frame the two switches come first, as the expected bytes below show.
    SetConfigure({"1", "-1", "0.5", "1", "0", "0.3", "1", "1"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", GetParam().message}));
    // Gains 1, -1 and 0.5 become 0x14, 0x00 and 0x0F; priorities 1, 0 and 0.3 become 0x0A, 0x00
    // and 0x03. The sum of the first nine bytes is 237, which is 0xED.
    EXPECT_EQ(sim->ReceivedFrames().back(), FrameOf({0xAA, 0x02, 0x11, 0x14, 0x00, 0x0F, 0x0A, 0x00, 0x03, 0xED}));
    // Holds for the answered row too: once the check has given its verdict the mark is cleared, so
    // an old reply cannot count for the next command.
    EXPECT_FALSE(form->Link().ReplyReceived());
}

// A reply with a bad checksum is treated like no reply at all. The function at the end names each
// test after its row, so these names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Gyro, ModifyTest,
                         ::testing::Values(ModifyCase{"Equal", {}, "Modify Sucess!"},
                                           ModifyCase{"Silent", With([](GyroSimOptions& o) { o.silent = true; }), "No Respond!"},
                                           ModifyCase{"BadChecksum", With([](GyroSimOptions& o) { o.badChecksum = true; }),
                                                      "No Respond!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, FocusedButtonsAnswerEnterAndSpace)
{
    ConnectToSimulatedGyro();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* read = Find<QPushButton>("Button5");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The count is taken before each key press, so the frame sent for the first key cannot
        // satisfy the wait for the second.
        const std::size_t framesBefore = sim->ReceivedFrameCount();
        read->setFocus();
        QTest::keyClick(read, key);
        ASSERT_TRUE(WaitFor([&] { return sim->ReceivedFrameCount() > framesBefore; })) << key;
        EXPECT_EQ(sim->ReceivedFrames().back()[1], kCommandRead);
    }
}

TEST_F(Window, ModifyOutsideTheOfferedRangeStoredClampedIsNoSuccess)
{
    ConnectToSimulatedGyro(With([](GyroSimOptions& o) { o.clampValues = true; }));
    // A gain of 2 is not among the choices, yet it fits in its byte as (2 + 1) * 10 = 30, so it is
    // sent and not refused. The gyro stores the nearest value it allows and reports 1, which
    // differs from the typed 2.
    SetConfigure({"2", "0", "0", "0", "0", "0", "0", "0"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", "No Sucess!"}));
    EXPECT_EQ(Text("Edit22"), "1");
}

TEST_F(Window, TypedValueThatReadsBackInAnotherFormIsNoSuccess)
{
    ConnectToSimulatedGyro();
    // 0.50 is sent as 15 and comes back as "0.5". The check compares texts, not numbers, so the
    // two count as different.
    SetConfigure({"0.50", "0", "0", "0", "0", "0", "0", "0"});
    Click("Button2");
    ASSERT_TRUE(WaitForMessage());
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Information", "No Sucess!"}));
    EXPECT_EQ(Text("Edit22"), "0.5");
}

TEST_F(Window, TextThatCannotGoShowsItsErrorAndSendsNothing)
{
    ConnectToSimulatedGyro();
    struct Case {
        GyroSettings configure;
        QString message;
    };
    // Two rows fail as numbers and two by range. A gain's byte holds 0 to 255, hence -1 to 24.5,
    // and -2 would need -10. PCB POSITION has four bits, so 16 is one too many.
    const Case cases[] = {
        {{"0", "0,5,1", "0", "0", "0", "0", "0", "0"}, "'0,5,1' is not a valid floating point value."},
        {{"0", "0", "0", "0", "0", "0", "0", "one"}, "'one' is not a valid integer value."},
        {{"0", "-2", "0", "0", "0", "0", "0", "0"}, "'-2' is out of range for AIL GAIN: enter a value from -1 to 24.5."},
        {{"0", "0", "0", "0", "0", "0", "16", "0"}, "'16' is out of range for PCB POSITION: enter a value from 0 to 15."},
    };
    for (const Case& c : cases) {
        // Each round must start empty, so that the count of 1 and the front message belong to its
        // own case.
        dialogs.shown.clear();
        SetConfigure(c.configure);
        Click("Button2");
        // There is no wait here: the error box has to appear during the click itself. ASSERT also
        // protects the front() below from an empty list.
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.message.toStdString();
        EXPECT_EQ(dialogs.shown.front(), (ShownMessage{ProgramTitle(), c.message}));
        EXPECT_FALSE(form->Link().ReplyCheckPending());
    }
    // Give a stray frame every chance to arrive before checking that none was sent.
    Click("Button5");
    ASSERT_TRUE(WaitFor([&] { return sim->ReceivedFrameCount() > 0; }));
    ASSERT_TRUE(WaitFor([this] { return !form->Link().ReplyCheckPending(); }));
    EXPECT_EQ(sim->ReceivedFrameCount(), 1u);
    EXPECT_EQ(sim->ReceivedFrames().back()[1], kCommandRead);
    EXPECT_TRUE(form->isVisible());
}

// Under make test-sanitize this test runs in a process of its own, whose leak check at exit fails it
// if the failure's way out stranded what Qt's frames held (the click's event data).
TEST_F(Window, FailureOfAClickLeavesTheClicksOtherReceiversRunning)
{
    OpenWindow();
    auto* modify = Find<QPushButton>("Button2");
    int otherReceiverRuns = 0;
    // Qt calls receivers in the order they were connected, so this one runs after the window's own
    // handler. An exception that escaped from that handler would end the emission before this
    // receiver got its turn.
    QObject::connect(modify, &QPushButton::clicked, [&] { ++otherReceiverRuns; });
    SetConfigure({"x", "0", "0", "0", "0", "0", "0", "0"});
    Click("Button2");
    EXPECT_EQ(otherReceiverRuns, 1);
    // No gyro is connected in this test, and the message is still about the text: the conversion
    // comes before anything that needs the port.
    EXPECT_EQ(dialogs.shown, (std::vector<ShownMessage>{{ProgramTitle(), "'x' is not a valid floating point value."}}));
}

TEST_F(Window, ExitClosesTheWindowAndThePortOfTheGyro)
{
    ConnectToSimulatedGyro();
    Click("Button4");
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Link().PortOpen());
}

TEST_F(Window, ExitBeforeTheGyroIsFoundLeavesThePortAlone)
{
    // Without a beacon the port is opened but the gyro is not recognised, which holds the window
    // in the state this test needs.
    StartSimulatedGyro(With([](GyroSimOptions& o) { o.sendBeacon = false; }));
    OpenWindow();
    // Exit has to come while the port is open; otherwise the last check would say nothing about
    // what Exit does to it.
    ASSERT_TRUE(WaitFor([this] { return form->Link().PortOpen(); }));
    Click("Button4");
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Link().PortOpen());
}

TEST(ErrorBox, TitleComesFromTheProgramFileName)
{
    // The folder is dropped, the name is cut at its first dot, and letters after the first become
    // lower case while the first stays as it is: "KeltSetup.1.2" gives "KeltSetup" and then
    // "Keltsetup".
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/kelt-setup", "kelt-setup"},
        {"/opt/KeltSetup.1.2", "Keltsetup"},
        {"/opt/Project1.exe", "Project1"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ErrorBoxTitle(QString::fromLatin1(path)), title) << path;
}

TEST(ErrorBox, MessageEndsWithAFullStopUnlessItEndsInOneAlready)
{
    // The stop is added after a letter or a digit. Other endings, such as an exclamation mark, a
    // comma or a blank, stay as they are, and an empty message stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
        {"Error: the last char is NULL char.", "Error: the last char is NULL char."},
        {"Data Error!", "Data Error!"},
        {"ends in a blank ", "ends in a blank "},
        {"ends in a comma,", "ends in a comma,"},
        {"ends in a digit 7", "ends in a digit 7."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(WithFullStop(QString::fromLatin1(message)), shown) << message;
}
