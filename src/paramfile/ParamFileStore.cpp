// SPDX-License-Identifier: GPL-3.0-or-later
#include "paramfile/ParamFileStore.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

[[noreturn]] void ThrowFileError(const char* what, const QString& path, const QString& reason)
{
    throw FileAccessError(QStringLiteral("Cannot %1 file \"%2\". %3")
                              .arg(QLatin1String(what), QDir::toNativeSeparators(path), reason)
                              .toStdString());
}

}  // namespace

bool WriteFully(QIODevice& device, const std::string& content)
{
    for (std::size_t written = 0; written < content.size();) {
        const qint64 count = device.write(content.data() + written, qint64(content.size() - written));
        if (count <= 0)
            return false;
        written += std::size_t(count);
    }
    return true;
}

void SaveParamFile(const QString& path, const std::vector<std::string>& lines)
{
    // Unbuffered, so that a short write (a full disk) is seen here rather than lost in a final
    // flush.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ThrowFileError("create", path, file.errorString());
    if (!WriteFully(file, JoinParamFileLines(lines))) {
        // Cancelling replaces the system's reason with its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        ThrowFileError("write", path, reason);
    }
    if (!file.commit())
        ThrowFileError("write", path, file.errorString());
}

LoadedParamFile LoadParamFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ThrowFileError("open", path, file.errorString());
    // Read no further than a parameter file can reach: anything longer is no parameter file,
    // however large it is.
    const QByteArray content = file.read(qint64(kParamFileSizeLimit) + 1);
    if (file.error() != QFileDevice::NoError)
        ThrowFileError("read", path, file.errorString());
    LoadedParamFile loaded;
    loaded.lines = ParamFileContentLines(content.toStdString());
    loaded.values = ReadParamFileLines(loaded.lines);
    return loaded;
}
