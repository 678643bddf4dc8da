// SPDX-License-Identifier: GPL-3.0-or-later
// For tests that need what an ordinary user meets: run as root, they take the identity of the user
// "nobody" for a moment, since permission bits do not stop the superuser.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

inline bool CanActAsOrdinaryUser() { return geteuid() == 0; }

// Runs work as nobody (user, group and supplementary groups: root's group would still open what
// its members may), then takes root's identity back.
template <typename Work>
void AsOrdinaryUser(Work work)
{
    std::vector<gid_t> groups(std::size_t(getgroups(0, nullptr)));
    ASSERT_EQ(getgroups(int(groups.size()), groups.data()), int(groups.size()));
    ASSERT_EQ(setgroups(1, &kNoGroup), 0);
    // Real and effective ids both, as an ordinary user has them; the saved id stays root's.
    ASSERT_EQ(setresgid(kNoGroup, kNoGroup, 0), 0);
    ASSERT_EQ(setresuid(kNobody, kNobody, 0), 0);
    work();
    ASSERT_EQ(setresuid(0, 0, 0), 0);
    ASSERT_EQ(setresgid(0, 0, 0), 0);
    ASSERT_EQ(setgroups(groups.size(), groups.data()), 0);
}
