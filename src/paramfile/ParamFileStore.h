// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter files on disk: saving them so that a failure never leaves a half-written file, and
// loading them so that nothing larger than a parameter file is ever read whole, and nothing of a
// refused file is taken.
#pragma once

#include "paramfile/ParamFile.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;

// A file that could not be opened, created, read or written. what() names the file and the
// system's reason.
class FileAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the lines, each ended by CR LF, to the file at path. The old file is replaced only once
// the new one is complete; only where no new file can be made beside it (a folder the user may not
// write to) is it overwritten in place. Throws FileAccessError, leaving the old file as it was.
void SaveParamFile(const QString& path, const std::vector<std::string>& lines);

// Writes all of content to the device, in as many writes as the device takes; false as soon as a
// write fails or takes nothing.
bool WriteFully(QIODevice& device, const std::string& content);

struct LoadedParamFile {
    std::vector<std::string> lines;  // the file's lines, as the line buffer holds them
    ParamFileValues values;
};

// Reads the parameter file at path, no further than a parameter file can reach. Throws
// FileAccessError when it cannot be opened or read; ParamFileRejected when it is larger than a
// parameter file can be or is not this tool's; DesError or ConvertError for a damaged value line.
LoadedParamFile LoadParamFile(const QString& path);
