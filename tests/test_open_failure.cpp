// SPDX-License-Identifier: GPL-3.0-or-later
// The notes that the window, the command line and the page show alike: why a port cannot be used
// and what to do about it, no serial port at all, and the gyro unplugged.
#include "link/OpenFailure.h"

#include <gtest/gtest.h>

namespace {

struct NoteCase {
    OpenFailure failure;
    bool bluetooth;
    const char* note;
};

OpenFailure Failure(OpenFailure::Kind kind, const char* group, const char* holder, long long processId,
                    const char* lockFile)
{
    OpenFailure failure(kind);
    failure.group = group;
    failure.holder = holder;
    failure.processId = processId;
    failure.lockFile = lockFile;
    return failure;
}

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, SayWhatHappenedAndWhatToDo)
{
    EXPECT_EQ(OpenFailureNote("ttyUSB0", GetParam().failure, GetParam().bluetooth), GetParam().note);
}

using Kind = OpenFailure::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, Notes,
    ::testing::Values(
        NoteCase{Failure(Kind::NoPermission, "dialout", "", 0, ""), false,
                 "No permission to open ttyUSB0. Run: sudo usermod -aG dialout $USER, then log in again."},
        NoteCase{Failure(Kind::NoPermission, "uucp", "", 0, ""), false,
                 "No permission to open ttyUSB0. Run: sudo usermod -aG uucp $USER, then log in again."},
        NoteCase{Failure(Kind::NoGroupMayOpen, "", "", 0, ""), false,
                 "No permission to open ttyUSB0, and no group can open it on this machine. A udev rule must give "
                 "it a group: see man kelt-setup."},
        NoteCase{Failure(Kind::InUse, "", "minicom", 4242, "/run/lock/LCK..ttyUSB0"), false,
                 "ttyUSB0 is in use by minicom (process 4242). Close it so that ttyUSB0 can be searched."},
        NoteCase{Failure(Kind::InUse, "", "", 4242, "/run/lock/LCK..ttyUSB0"), false,
                 "ttyUSB0 is in use by another program (process 4242). Close it so that ttyUSB0 can be searched."},
        NoteCase{Failure(Kind::InUse, "", "", 0, ""), false,
                 "ttyUSB0 is in use by another program. Close that program so that ttyUSB0 can be searched."},
        NoteCase{Failure(Kind::StaleLock, "", "", 0, "/run/lock/LCK..ttyUSB0"), false,
                 "ttyUSB0 is locked by a program that has ended. Remove the stale lock: sudo rm "
                 "/run/lock/LCK..ttyUSB0"},
        // Only a port known to be a Bluetooth port is said to be one: any driver may be slow.
        NoteCase{Failure(Kind::SlowToOpen, "", "", 0, ""), true,
                 "ttyUSB0 is slow to open (a Bluetooth port connects first): the search goes on and tries it less "
                 "often."},
        NoteCase{Failure(Kind::SlowToOpen, "", "", 0, ""), false,
                 "ttyUSB0 is slow to open: the search goes on and tries it less often."},
        NoteCase{Failure(Kind::Other, "", "", 0, ""), false, ""},
        NoteCase{Failure(Kind::None, "", "", 0, ""), false, ""}));

TEST(SearchNotes, SayThatThereIsNoPortOrThatTheGyroWasUnplugged)
{
    EXPECT_EQ(NoPortsNote(), "No serial port found. Plug in the gyro's USB adapter.");
    EXPECT_EQ(UnpluggedNote("ttyUSB0"), "The gyro on ttyUSB0 was unplugged. The search goes on: plug it in again.");
}

}  // namespace
