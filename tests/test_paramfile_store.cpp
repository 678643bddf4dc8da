// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter files on disk, without the window: a save that takes as many writes as the disk needs
// and never leaves a half-written file, and a load that reads no further than a parameter file
// can reach.
#include "MemoryBound.h"
#include "OrdinaryUser.h"
#include "TestFiles.h"
#include "paramfile/ParamFileStore.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A device that takes at most `piece` bytes a write, as a disk or a pipe may, and takes nothing
// (or fails) once `room` bytes are in.
class PieceDevice : public QIODevice {
public:
    PieceDevice(qint64 piece, qint64 room, bool failWhenFull) : piece_(piece), room_(room), fail_(failWhenFull)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    QByteArray taken;
    int writes = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        ++writes;
        const qint64 count = std::min({size, piece_, room_ - qint64(taken.size())});
        if (count <= 0)
            return fail_ ? -1 : 0;
        taken.append(data, count);
        return count;
    }

private:
    qint64 piece_;
    qint64 room_;
    bool fail_;
};

struct PieceCase {
    qint64 piece;
    qint64 room;
    bool failWhenFull;
    bool written;
};

void PrintTo(const PieceCase& c, std::ostream* out)
{
    *out << c.piece << " bytes a write, room for " << c.room << (c.failWhenFull ? ", then failing" : ", then taking nothing");
}

class WriteInPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WriteInPieces, WritesEveryByteInOrderOrSaysItCouldNot)
{
    ParamFileValues startUp;
    startUp.texts.fill("0");
    const std::string content = JoinParamFileLines(BuildParamFileLines(startUp));
    ASSERT_EQ(content.size(), 270u);
    const PieceCase& c = GetParam();
    PieceDevice device(c.piece, c.room, c.failWhenFull);
    EXPECT_EQ(WriteFully(device, content), c.written);
    // What was taken is the content's start, in order: all of it when the write went through.
    EXPECT_EQ(device.taken.toStdString(), content.substr(0, std::size_t(device.taken.size())));
    EXPECT_EQ(device.taken.size() == qsizetype(content.size()), c.written);
    if (c.written && c.piece < qint64(content.size())) {
        EXPECT_EQ(device.writes, int((content.size() + std::size_t(c.piece) - 1) / std::size_t(c.piece)));
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, WriteInPieces,
                         ::testing::Values(PieceCase{1, 1 << 20, true, true}, PieceCase{7, 1 << 20, true, true},
                                           PieceCase{100, 1 << 20, true, true},
                                           PieceCase{1 << 20, 1 << 20, true, true},
                                           PieceCase{16, 100, true, false},    // the disk fills up
                                           PieceCase{16, 100, false, false},   // a write that takes nothing
                                           PieceCase{16, 0, true, false}));

class ParamFileStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QString PathOf(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }
    static ParamFileValues Values()
    {
        ParamFileValues values;
        values.texts = {"1", "-1", "0.5", "1", "0", "0.3"};
        values.positionIndex = 1;
        values.switchIndex = 0;
        return values;
    }
    QTemporaryDir folder;
};

TEST_F(ParamFileStore, SavedFileLoadsBackWithItsLinesAndValues)
{
    const std::vector<std::string> lines = BuildParamFileLines(Values());
    SaveParamFile(PathOf("round.par"), lines);
    EXPECT_EQ(ReadFile(PathOf("round.par")).toStdString(), JoinParamFileLines(lines));
    const LoadedParamFile loaded = LoadParamFile(PathOf("round.par"));
    EXPECT_EQ(loaded.lines, lines);
    EXPECT_EQ(loaded.values.texts, Values().texts);
    EXPECT_EQ(loaded.values.positionIndex, 1);
    EXPECT_EQ(loaded.values.switchIndex, 0);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"round.par"});
}

// Anything beyond the limit is refused before it is read whole: a device that never ends
// included.
TEST_F(ParamFileStore, FileLargerThanAParameterFileCanBeIsRefused)
{
    SaveParamFile(PathOf("good.par"), BuildParamFileLines(Values()));
    const QByteArray good = ReadFile(PathOf("good.par"));
    // Lines after the fifteenth are not read, so padding keeps a file good up to the limit.
    const QByteArray padded = good + QByteArray(int(kParamFileSizeLimit) - good.size() - 2, 'A') + "\r\n";
    ASSERT_EQ(std::size_t(padded.size()), kParamFileSizeLimit);
    WriteFile(PathOf("limit.par"), padded);
    WriteFile(PathOf("over.par"), padded + "A");

    EXPECT_EQ(LoadParamFile(PathOf("limit.par")).values.texts, Values().texts);
    EXPECT_THROW(LoadParamFile(PathOf("over.par")), ParamFileRejected);
    EXPECT_THROW(LoadParamFile(QStringLiteral("/dev/zero")), ParamFileRejected);
}

// A file far beyond the limit, such as a disk image picked by mistake, is refused with memory flat:
// it is never read whole. Sparse, so that it takes no room on the disk.
TEST_F(ParamFileStore, HugeFileIsRefusedWithoutBeingRead)
{
    constexpr qint64 kHugeSize = 300LL * 1024 * 1024;
    {
        QFile huge(PathOf("huge.par"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(kHugeSize));
    }
    ResidentPeak memory;
    ASSERT_TRUE(memory.Measuring());
    EXPECT_THROW(LoadParamFile(PathOf("huge.par")), ParamFileRejected);
    EXPECT_LT(memory.GrowthKiB(), 16u * 1024);
}

TEST_F(ParamFileStore, FileThatCannotBeOpenedIsNamedWithTheReason)
{
    try {
        LoadParamFile(PathOf("missing.par"));
        FAIL() << "loaded";
    } catch (const FileAccessError& error) {
        const QString message = QString::fromUtf8(error.what());
        EXPECT_TRUE(message.startsWith("Cannot open file \"" + PathOf("missing.par") + "\". ")) << error.what();
    }
}

// A read that fails after the file opened names the file and the system's reason. The kernel
// refuses to read the first page of a process's own memory, though it lets the file open.
TEST_F(ParamFileStore, FileWhoseReadFailsAfterItOpenedIsNamedWithTheReason)
{
    const QString path = QStringLiteral("/proc/self/mem");
    try {
        LoadParamFile(path);
        FAIL() << "loaded";
    } catch (const FileAccessError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), "Cannot read file \"" + path + "\". Input/output error");
    }
}

TEST_F(ParamFileStore, SaveIntoAFolderThatDoesNotExistIsNamedAndWritesNothing)
{
    const QString path = folder.filePath("no-such-folder/x.par");
    try {
        SaveParamFile(path, BuildParamFileLines(Values()));
        FAIL() << "saved";
    } catch (const FileAccessError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("Cannot create file \"" + path + "\". "))
            << error.what();
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ParamFileStore, FailedSaveOverAnExistingFileLeavesItAsItWas)
{
    const QByteArray old = "an older parameter file\r\n";
    WriteFile(PathOf("keep.par"), old);

    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        SaveParamFile(PathOf("keep.par"), BuildParamFileLines(Values()));
    } catch (const FileAccessError& error) {
        message = QString::fromUtf8(error.what());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    // The user is told which file and the system's reason.
    EXPECT_EQ(message.toStdString(), ("Cannot write file \"" + PathOf("keep.par") + "\". File too large").toStdString());

    EXPECT_EQ(ReadFile(PathOf("keep.par")), old);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"keep.par"});
}

// An ordinary user may keep a writable parameter file in a folder of someone else's: where no
// new file can be made beside it, it is written in place.
TEST_F(ParamFileStore, SaveOverAWritableFileInAFolderTheUserCannotWriteTo)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to save as an ordinary user";
    // Root's folder, which others may open but not write to.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QByteArray path = QFile::encodeName(PathOf("shared.par"));
    WriteFile(PathOf("shared.par"), "an older parameter file\r\n");
    ASSERT_EQ(chown(path.constData(), kNobody, kNobody), 0);

    AsOrdinaryUser([&] { EXPECT_NO_THROW(SaveParamFile(PathOf("shared.par"), BuildParamFileLines(Values()))); });
    EXPECT_EQ(ReadFile(PathOf("shared.par")).count("\r\n"), 15);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"shared.par"});
}

// In a folder that everyone may write to, sticky as /tmp is, an ordinary user may make the new
// file beside a writable file of another user, but not put it in that file's place: the save says
// so, and leaves the file as it was and nothing of the new one behind.
TEST_F(ParamFileStore, SaveThatCannotTakeTheFilesPlaceSaysSoAndLeavesItAsItWas)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to save as an ordinary user over another user's file";
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    const QByteArray old = "root's parameter file\r\n";
    WriteFile(PathOf("root.par"), old);
    ASSERT_EQ(chmod(QFile::encodeName(PathOf("root.par")).constData(), 0666), 0);

    QString message;
    AsOrdinaryUser([&] {
        try {
            SaveParamFile(PathOf("root.par"), BuildParamFileLines(Values()));
        } catch (const FileAccessError& error) {
            message = QString::fromUtf8(error.what());
        }
    });
    // The system's reason is the refused rename's.
    EXPECT_EQ(message.toStdString(), ("Cannot write file \"" + PathOf("root.par") + "\". Operation not permitted").toStdString());
    EXPECT_EQ(ReadFile(PathOf("root.par")), old);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"root.par"});
}

}  // namespace
