// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port would not open, told from what the system shows afterwards: the device's owner and
// mode, the lock file and whether its process still runs.
#include "EndedProcess.h"
#include "OrdinaryUser.h"
#include "serial/PortAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

struct ProcessIdCase {
    const char* content;
    long long processId;
};

class LockFileContent : public ::testing::TestWithParam<ProcessIdCase> {};

TEST_P(LockFileContent, GivesTheProcessIdItHolds)
{
    EXPECT_EQ(LockFileProcessId(GetParam().content), GetParam().processId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockFileContent,
    ::testing::Values(ProcessIdCase{"4242\nminicom\nhost\n", 4242},  // Qt's lock files
                      ProcessIdCase{"      4242\n", 4242},             // UUCP's, right-aligned
                      ProcessIdCase{"4242", 4242}, ProcessIdCase{"", 0}, ProcessIdCase{"\n\n", 0},
                      ProcessIdCase{"-5\n", 0}, ProcessIdCase{"42x\n", 0},
                      ProcessIdCase{"\x92\x10\x00\x00", 0},  // a binary process id: not told
                      ProcessIdCase{"99999999999999999999999\n", 0}));

struct PathCase {
    const char* port;
    const char* devicePath;
};

class PortDevicePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortDevicePath, NamesLieUnderDevAndPathsStay)
{
    EXPECT_EQ(DevicePathOf(GetParam().port), GetParam().devicePath);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortDevicePath,
                         ::testing::Values(PathCase{"ttyUSB0", "/dev/ttyUSB0"}, PathCase{"pts/3", "/dev/pts/3"},
                                           PathCase{"/dev/ttyS1", "/dev/ttyS1"},
                                           PathCase{"./ttyUSB0", "./ttyUSB0"}, PathCase{"../x", "../x"}));

// A device (a plain file serves: only its rights and name count) and a lock folder of its own.
class RefusedOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("lock")));
        device = folder.filePath(QStringLiteral("ttyUSB0")).toStdString();
        std::ofstream(device).put('\n');
        lockFolder = folder.filePath(QStringLiteral("lock")).toStdString();
        // The lock file's name: the device path with each "/" as "_".
        std::string name = device;
        std::replace(name.begin(), name.end(), '/', '_');
        lockFile = lockFolder + "/LCK.." + name;
    }
    void Lock(const std::string& content) { std::ofstream(lockFile) << content; }
    OpenFailure Explain() { return ExplainRefusedOpen(device, {lockFolder}); }

    QTemporaryDir folder;
    std::string device;
    std::string lockFolder;
    std::string lockFile;
};

TEST_F(RefusedOpen, WithoutALockFileTheHolderIsUnknown)
{
    EXPECT_EQ(Explain(), OpenFailure(OpenFailure::Kind::InUse));
}

TEST_F(RefusedOpen, ALiveLockHolderIsNamed)
{
    Lock(std::to_string(getpid()) + "\nsomething\nhost\n");
    const OpenFailure failure = Explain();
    EXPECT_EQ(failure.kind, OpenFailure::Kind::InUse);
    EXPECT_EQ(failure.processId, getpid());
    EXPECT_EQ(failure.holder, "test_port_acces");  // the system keeps 15 characters of a name
    EXPECT_EQ(failure.lockFile, lockFile);
}

TEST_F(RefusedOpen, ALockOfAnEndedProgramIsStaleAndStays)
{
    Lock(std::to_string(EndedProcessId()) + "\nkelt-setup\n");
    const OpenFailure failure = Explain();
    EXPECT_EQ(failure.kind, OpenFailure::Kind::StaleLock);
    EXPECT_EQ(failure.lockFile, lockFile);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(lockFile)));
}

TEST_F(RefusedOpen, ALockWithoutAProcessIdNamesNoOne)
{
    Lock("nonsense\n");
    OpenFailure expected(OpenFailure::Kind::InUse);
    expected.lockFile = lockFile;
    EXPECT_EQ(Explain(), expected);
}

TEST_F(RefusedOpen, ADeviceThatIsGoneIsNothingTheUserCanMend)
{
    ASSERT_EQ(unlink(device.c_str()), 0);
    EXPECT_EQ(Explain().kind, OpenFailure::Kind::Other);
}

TEST_F(RefusedOpen, RightsTellWhichGroupMayOpenTheDevice)
{
    if (!CanActAsOrdinaryUser())
        GTEST_SKIP() << "needs root to look at a device as an ordinary user";
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "this machine has no group dialout";
    // A lock file would tell "in use"; rights come first.
    Lock(std::to_string(getpid()) + "\n");
    struct Case {
        gid_t group;
        mode_t mode;
        OpenFailure::Kind kind;
        const char* groupName;
    };
    const Case cases[] = {
        {dialout->gr_gid, 0660, OpenFailure::Kind::NoPermission, "dialout"},
        {dialout->gr_gid, 0640, OpenFailure::Kind::NoGroupMayOpen, ""},  // the group may only read
        {dialout->gr_gid, 0600, OpenFailure::Kind::NoGroupMayOpen, ""},
        {0, 0660, OpenFailure::Kind::NoGroupMayOpen, ""},  // root's group is no advice
    };
    // The folder must let the ordinary user reach the device.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(chown(device.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
        OpenFailure failure;
        AsOrdinaryUser([&] { failure = Explain(); });
        EXPECT_EQ(failure.kind, c.kind) << std::oct << c.mode;
        EXPECT_EQ(failure.group, c.groupName) << std::oct << c.mode;
    }
}

TEST(RefusedOpenByName, AShortNameIsLookedAtUnderDev)
{
    // /dev/null may be opened by everyone, so only a lock could keep it: there is none.
    EXPECT_EQ(ExplainRefusedOpen("null", {"/nonexistent"}), OpenFailure(OpenFailure::Kind::InUse));
    EXPECT_EQ(ExplainRefusedOpen("kelt-no-such-port", {"/nonexistent"}).kind, OpenFailure::Kind::Other);
}

}  // namespace
