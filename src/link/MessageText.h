// SPDX-License-Identifier: GPL-3.0-or-later
// How the error box words a failure, the window's and the page's alike.
#pragma once

#include <string>

// The message followed by a full stop, unless it is empty or already ends in a byte at or below
// "." (such as ".", "!" or a blank).
std::string WithFullStop(const std::string& message);
