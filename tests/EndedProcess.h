// SPDX-License-Identifier: GPL-3.0-or-later
// The id of a process that has ended, for lock files whose owner is gone: a child that has exited
// and been waited for.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

inline pid_t EndedProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}
