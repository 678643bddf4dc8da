// SPDX-License-Identifier: GPL-3.0-or-later
// Saving, loading and transferring parameter files through the window, with the file dialogs
// answered by a fake and real files in a temporary folder.
#include "OrdinaryUser.h"
#include "TestFiles.h"
#include "WindowDriver.h"
#include "paramfile/DES.h"
#include "paramfile/ParamFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// Drives the window's save, load and transfer buttons and checks the bytes on disk, the configure
// controls, the accepted flag, the file name shown and the messages raised. The fixture opens a
// window on its own temporary folder. Save and Load queue a dialog answer and then click, and
// SavedLines turns a saved file back into bare lines that tests can alter. Most tests save a good
// file, overwrite the controls with different values and load again, so that a restored, kept or
// half-applied section can be told apart. The accepted flag carries over from one load to the next
// within a window, so the order of loads in a test matters.
class ParamFileWindow : public WindowDriver {
protected:
    // The base set-up runs first, and the folder is checked before the window opens on its path.
    // That path is also where the file dialogs are expected to start.
    void SetUp() override
    {
        WindowDriver::SetUp();
        ASSERT_TRUE(folder.isValid());
        OpenWindow(folder.path());
    }

    QString PathOf(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    void Save(const QString& path)
    {
        // The answer has to be in place before the click, because the dialog is answered while the
        // click is handled. A test that clicks without setting one gets a cancelled dialog.
        dialogs.fileAnswers = {path};
        Click("Button3");
    }
    void Load(const QString& path)
    {
        dialogs.fileAnswers = {path};
        Click("SpeedButton1");
    }

    int SelectedIndex(const char* box) { return ChoiceIndex(*Find<QComboBox>(box)); }

    // A file saved from the given configure texts, as lines without line ends.
    QList<QByteArray> SavedLines(const GyroSettings& settings, const char* name)
    {
        SetConfigure(settings);
        Save(PathOf(name));
        QList<QByteArray> lines = ReadFile(PathOf(name)).split('\n');
        // The file ends in a line feed, so the split leaves an empty piece after the last line.
        // Removing it makes the list index equal the line number in the file.
        lines.removeLast();
        // Splitting on the line feed leaves the carriage return on each line. It is chopped here
        // and put back by Joined.
        for (QByteArray& line : lines)
            line.chop(1);
        return lines;
    }

    QTemporaryDir folder;
};

TEST_F(ParamFileWindow, SavingTheStartUpValuesWritesFifteenHexLinesEndedByCrLf)
{
    Save(PathOf("start.par"));
    EXPECT_EQ(dialogs.startFolders, QStringList{folder.path()});
    const QByteArray content = ReadFile(PathOf("start.par"));
    const QList<QByteArray> lines = content.split('\n');
    // Fifteen ended lines split into sixteen pieces, the last of them empty.
    ASSERT_EQ(lines.size(), 16);
    EXPECT_TRUE(lines.back().isEmpty());
    for (int i = 0; i < 15; ++i) {
        // One 8-byte DES block gives 16 hex digits, and the carriage return makes 17.
        EXPECT_EQ(lines[i].size(), 17) << i;
        EXPECT_TRUE(lines[i].endsWith('\r')) << i;
        for (char digit : lines[i].chopped(1))
            EXPECT_TRUE((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F')) << i;
    }
    EXPECT_EQ(form->Memo1().size(), 15u);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ParamFileWindow, SavingAndLoadingRestoresEveryConfigureText)
{
    // The texts include an empty one, a non-ASCII letter with a decimal comma, and an exponent, so
    // the file has to carry them as typed rather than as parsed numbers.
    SetConfigure({"-0.3", "1", "", "0.1", "Höhe 0,5", "1.25e0", "1", "1"});
    Save(PathOf("round.par"));
    // Without this overwrite the comparison after loading would pass even if Load did nothing.
    SetConfigure({"0", "0", "0", "0", "0", "0", "0", "0"});

    Load(PathOf("round.par"));
    EXPECT_EQ(ConfigureTexts(), (GyroSettings{"-0.3", "1", "", "0.1", "Höhe 0,5", "1.25e0", "1", "1"}));
    EXPECT_EQ(SelectedIndex("ComboBox2"), 1);
    EXPECT_EQ(SelectedIndex("ComboBox1"), 1);
    EXPECT_TRUE(form->FileAccepted());
    EXPECT_EQ(Text("Edit2"), "round.par");
    EXPECT_EQ(dialogs.startFolders, QStringList({folder.path(), folder.path()}));
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ParamFileWindow, ALongValueIsOneLongLine)
{
    const QList<QByteArray> lines = SavedLines({"0.123456789012", "0", "0", "0", "0", "0", "1", "0"}, "long.par");
    ASSERT_EQ(lines.size(), 15);
    // The value has 14 characters, which do not fit one 8-byte block. Two blocks make 16 bytes, or
    // 32 hex digits, still on a single line.
    EXPECT_EQ(lines[1].size(), 32);
    SetConfigure({"0", "0", "0", "0", "0", "0", "0", "0"});
    Load(PathOf("long.par"));
    EXPECT_EQ(ComboText("ComboBox11"), "0.123456789012");
}

TEST_F(ParamFileWindow, PositionOrSwitchThatMatchesNoChoiceLoadsBackUnselected)
{
    struct Case {
        const char* position;
        const char* channel5;
        const char* line7;
        // Expected selection after loading, where -1 means none. Position "7" matches no choice
        // and counts as -1, so with switch 1 the line holds -1 + 16 * 1 = 15, and the switch comes
        // back as 0 instead of 1. With "1" and "x" it holds 1 + 16 * -1 = -15, and both come back
        // as they were.
        int positionIndex;
        int switchIndex;
    };
    // Line 7 holds position + 16 * switch, so an unselected position borrows from the switch.
    const Case cases[] = {
        {"7", "1", "15", -1, 0}, {"1", "x", "-15", 1, -1}, {"", "", "-17", -1, -1}, {"1", "1", "17", 1, 1},
    };
    for (const Case& c : cases) {
        SetConfigure({"0", "0", "0", "0", "0", "0", c.position, c.channel5});
        Save(PathOf("choice.par"));
        EXPECT_EQ(DesDecryptTextHex(form->Memo1().at(7), ParamFileKey(7)), c.line7) << c.position << "/" << c.channel5;
        SetConfigure({"0", "0", "0", "0", "0", "0", "0", "0"});
        Load(PathOf("choice.par"));
        EXPECT_EQ(SelectedIndex("ComboBox2"), c.positionIndex) << c.position << "/" << c.channel5;
        EXPECT_EQ(SelectedIndex("ComboBox1"), c.switchIndex) << c.position << "/" << c.channel5;
        EXPECT_TRUE(form->FileAccepted());
    }
}

struct RefusedFile {
    const char* name;
    // Builds the refused file from the lines of a good one.
    std::function<QByteArray(const QList<QByteArray>&)> make;
    bool dataError;        // refused as not this tool's file, in a box titled "Error"
    const char* message;   // otherwise the failure shown by the event loop
};

// GoogleTest finds this by its name and argument types and prints the row's name instead of the
// raw bytes of the struct.
void PrintTo(const RefusedFile& row, std::ostream* out) { *out << row.name; }

QByteArray Joined(const QList<QByteArray>& lines)
{
    QByteArray content;
    for (const QByteArray& line : lines)
        content += line + "\r\n";
    return content;
}

// The list is taken by value, so the caller's good lines stay intact.
QList<QByteArray> Replaced(QList<QByteArray> lines, int index, const QByteArray& line)
{
    lines[index] = line;
    return lines;
}

class RefusedFileTest : public ParamFileWindow, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileTest, LeavesTheConfigureSectionUnchangedAndTheFileNotAccepted)
{
    // The good file is accepted first, so the flag is true and a file name is showing when the
    // refused file arrives.
    const QList<QByteArray> good = SavedLines({"1", "-1", "0.5", "1", "0", "0.3", "1", "0"}, "good.par");
    Load(PathOf("good.par"));
    ASSERT_TRUE(form->FileAccepted());
    // These values differ from those in the good file. Several rows keep good lines ahead of the
    // bad one, so a loader that applied lines as it read them would be caught by the later
    // comparison.
    SetConfigure({"0.2", "0.2", "0.2", "0.2", "0.2", "0.2", "0", "1"});
    const GyroSettings before = ConfigureTexts();

    WriteFile(PathOf("refused.par"), GetParam().make(good));
    Load(PathOf("refused.par"));
    // Stops the test here when no message was shown, since front() on an empty list is undefined.
    ASSERT_EQ(dialogs.shown.size(), 1u);
    if (GetParam().dataError)
        EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Error", "Data Error!"}));
    else
        EXPECT_EQ(dialogs.shown.front(), (ShownMessage{ProgramTitle(), GetParam().message}));
    EXPECT_EQ(ConfigureTexts(), before);
    // A refusal clears the flag that the good file had set, whereas a file that cannot be opened
    // leaves it alone.
    EXPECT_FALSE(form->FileAccepted());
    // The file row keeps naming the file that was accepted.
    EXPECT_EQ(Text("Edit2"), "good.par");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        RefusedFile{"AnotherBuildsCheckLine",
                    [](const auto& lines) {
                        // The right check text under a different key is still well-formed hex, so
                        // it is refused as a data error and not with the hex failure.
                        return Joined(Replaced(lines, 0, QByteArray::fromStdString(DesEncryptTextHex(ParamFileCheckText(), "another build"))));
                    },
                    true, ""},
        RefusedFile{"EmptyFile", [](const auto&) { return QByteArray(); }, true, ""},
        RefusedFile{"EmptyFirstLine", [](const auto& lines) { return Joined(Replaced(lines, 0, "")); }, true, ""},
        RefusedFile{"NonHexFirstLine",
                    [](const auto& lines) { return Joined(Replaced(lines, 0, "0123456789ABCDEG")); }, false,
                    "Error: not a Hex String."},
        RefusedFile{"FourLines", [](const auto& lines) { return Joined(lines.mid(0, 4)); }, false,
                    "'' is not a valid integer value."},
        RefusedFile{"BadHexValueLine",
                    [](const auto& lines) { return Joined(Replaced(lines, 3, "12 4")); }, false,
                    "Error: not a Hex String."},
        RefusedFile{"NoLineEnds",
                    [](const auto& lines) { return lines[0] + lines[1] + lines[2]; }, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamFileWindow, FileThatCannotBeOpenedKeepsTheFlagAndTheConfigureSection)
{
    SetConfigure({"1", "1", "1", "1", "1", "1", "1", "1"});
    Save(PathOf("good.par"));
    Load(PathOf("good.par"));
    ASSERT_TRUE(form->FileAccepted());
    SetConfigure({"0.2", "0.2", "0.2", "0.2", "0.2", "0.2", "0", "1"});
    const GyroSettings before = ConfigureTexts();

    Load(PathOf("missing.par"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.front().title, ProgramTitle());
    EXPECT_TRUE(dialogs.shown.front().text.startsWith("Cannot open file")) << dialogs.shown.front().text.toStdString();
    EXPECT_TRUE(dialogs.shown.front().text.contains(PathOf("missing.par")));
    EXPECT_EQ(Text("Edit2"), "good.par");
    // The failed open has already emptied the memo, although the flag, the file name and the
    // configure section stay as the good file and the later edits left them.
    EXPECT_TRUE(form->Memo1().empty());
    EXPECT_TRUE(form->FileAccepted());
    EXPECT_EQ(ConfigureTexts(), before);
}

TEST_F(ParamFileWindow, CancelledDialogsChangeNothing)
{
    Click("Button3");
    Click("SpeedButton1");
    // Both dialogs did open, which shows that the clicks were cancelled rather than ignored.
    EXPECT_EQ(dialogs.startFolders.size(), 2);
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(Text("Edit2"), "");
    EXPECT_FALSE(form->FileAccepted());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(ParamFileWindow, HostileFilesEndInARefusal)
{
    QByteArray noise(32 * 1024, '\0');
    for (char& byte : noise)
        byte = char(QRandomGenerator::global()->bounded(256));
    // Random bytes, one very long line of valid hex digits, and line ends with nothing between
    // them. The noise differs from run to run, so the test counts the messages without comparing
    // their text.
    const QByteArray files[] = {noise, QByteArray(40 * 1024, '7'), "\r\r\n\n\r"};
    for (const QByteArray& content : files) {
        dialogs.shown.clear();
        WriteFile(PathOf("hostile.par"), content);
        Load(PathOf("hostile.par"));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_FALSE(form->FileAccepted());
    }
}

// A parameter file is a few hundred bytes. Anything beyond the limit is refused before it is read
// whole: a device that never ends included.
TEST_F(ParamFileWindow, FileLargerThanAParameterFileCanBeIsRefused)
{
    SetConfigure({"1", "-1", "0.5", "1", "0", "0.3", "1", "0"});
    Save(PathOf("good.par"));
    const QByteArray good = ReadFile(PathOf("good.par"));
    // Lines after the fifteenth are not read, so padding keeps a file good up to the limit.
    const QByteArray padded = good + QByteArray(int(kParamFileSizeLimit) - good.size() - 2, 'A') + "\r\n";
    // The padding leaves room for its own line end: for a good file of 270 bytes it is the limit
    // less 272, and the two bytes of CR LF bring the total to the limit exactly.
    ASSERT_EQ(std::size_t(padded.size()), kParamFileSizeLimit);
    WriteFile(PathOf("limit.par"), padded);
    // One byte more than the limit, with the same good fifteen lines in front.
    WriteFile(PathOf("over.par"), padded + "A");

    struct Case {
        QString path;
        bool accepted;
    };
    // The accepted file must come first: the later rows expect its name to remain in Edit2 and the
    // flag it set to be cleared. "/dev/zero" never reaches an end, so the read itself has to be
    // bounded.
    const Case cases[] = {{PathOf("limit.par"), true}, {PathOf("over.par"), false}, {"/dev/zero", false}};
    for (const Case& c : cases) {
        dialogs.shown.clear();
        SetConfigure({"0", "0", "0", "0", "0", "0", "0", "0"});
        Load(c.path);
        EXPECT_EQ(form->FileAccepted(), c.accepted) << c.path.toStdString();
        if (c.accepted) {
            EXPECT_TRUE(dialogs.shown.empty());
            EXPECT_EQ(ComboText("ComboBox11"), "1");
        } else {
            EXPECT_EQ(dialogs.shown, (std::vector<ShownMessage>{{"Error", "Data Error!"}})) << c.path.toStdString();
            EXPECT_EQ(ComboText("ComboBox11"), "0");
            EXPECT_EQ(Text("Edit2"), "limit.par");
        }
    }
}

TEST_F(ParamFileWindow, SaveIntoAFolderThatCannotBeWrittenChangesNothing)
{
    const QString path = folder.filePath("no-such-folder/x.par");
    Save(path);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.front().title, ProgramTitle());
    EXPECT_TRUE(dialogs.shown.front().text.contains(path)) << dialogs.shown.front().text.toStdString();
    EXPECT_FALSE(QFile::exists(path));

    if (geteuid() != 0) {  // permission bits do not stop the superuser
        QDir(folder.path()).mkdir("locked");
        // Read and search permission remain, so the folder can still be listed to show that
        // nothing was created in it.
        QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
        dialogs.shown.clear();
        Save(folder.filePath("locked/x.par"));
        EXPECT_EQ(dialogs.shown.size(), 1u);
        EXPECT_TRUE(QDir(folder.filePath("locked")).isEmpty());
    }
}

TEST_F(ParamFileWindow, FileDialogsStartInTheProgramsFolderOnlyWhereTheUserMayWrite)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to open the dialogs as an ordinary user";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkdir("Documents"));
    // QTemporaryDir makes folders for their owner alone. Mode 0755 lets the ordinary user enter
    // and read them but still not write, which the third case depends on.
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QByteArray savedHome = qgetenv("HOME");
    // The fallback start folder is looked up under HOME, so it is pointed at the temporary home
    // with its own Documents folder.
    qputenv("HOME", QFile::encodeName(home.path()));
    const QString documents = QDir(home.path()).filePath("Documents");

    struct Case {
        const char* name;
        QString programFolder;
        bool asOrdinaryUser;
        QString startFolder;
    };
    const Case cases[] = {
        {"writable", folder.path(), false, folder.path()},
        {"missing", folder.filePath("no-such-folder"), false, documents},
        {"the system's", folder.path(), true, documents},
    };
    for (const Case& c : cases) {
        // The program folder is given when a window opens, so each case needs a new one. The first
        // and third cases share a folder and differ just in the user who opens the dialogs.
        OpenWindow(c.programFolder);
        dialogs.startFolders.clear();
        const auto openBoth = [this] {
            Click("Button3");
            Click("SpeedButton1");
        };
        if (c.asOrdinaryUser)
            AsOrdinaryUser(openBoth);
        else
            openBoth();
        EXPECT_EQ(dialogs.startFolders, QStringList({c.startFolder, c.startFolder})) << c.name;
    }
    // The environment belongs to the whole process, so later tests would otherwise see a home that
    // has been deleted.
    qputenv("HOME", savedHome);
}

TEST_F(ParamFileWindow, TransferBeforeAnyAcceptedFileShowsDataErrorAndSendsNothing)
{
    // With the link connected, the refusal can only come from the absence of an accepted file.
    ConnectToSimulatedGyro();
    Click("Button6");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown.front(), (ShownMessage{"Error", "Data Error!"}));
    EXPECT_FALSE(form->Link().ReplyCheckPending());
    EXPECT_EQ(sim->ReceivedFrameCount(), 0u);
}
