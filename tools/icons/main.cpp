// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the tool's icon, drawn as SVG, into the pictures the programs carry: PNGs at the sizes the
// window hands the desktop, and a Windows icon file holding each size as a PNG. The programs then
// need no SVG renderer to show their icon. Run by `make icons` after the SVG changes; what it
// writes is kept in the source tree.
// Usage: render-icons SVG OUTPUT_FOLDER
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <cstdio>
#include <vector>

namespace {

QByteArray RenderPng(const QIcon& icon, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect());
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void AppendLittleEndian16(QByteArray& bytes, int value)
{
    const quint16 little = qToLittleEndian(quint16(value));
    bytes.append(reinterpret_cast<const char*>(&little), 2);
}

void AppendLittleEndian32(QByteArray& bytes, qint64 value)
{
    const quint32 little = qToLittleEndian(quint32(value));
    bytes.append(reinterpret_cast<const char*>(&little), 4);
}

// An icon file whose images are PNGs, as Windows takes them since Vista: a header, one directory
// entry a size, then the images.
QByteArray IconFile(const std::vector<std::pair<int, QByteArray>>& images)
{
    QByteArray file;
    AppendLittleEndian16(file, 0);  // reserved
    AppendLittleEndian16(file, 1);  // an icon, not a cursor
    AppendLittleEndian16(file, int(images.size()));
    qint64 offset = 6 + 16 * qint64(images.size());
    for (const auto& [size, png] : images) {
        file.append(char(size >= 256 ? 0 : size));  // 0 stands for 256
        file.append(char(size >= 256 ? 0 : size));
        file.append(char(0));  // no palette
        file.append(char(0));
        AppendLittleEndian16(file, 1);   // colour planes
        AppendLittleEndian16(file, 32);  // bits a pixel
        AppendLittleEndian32(file, png.size());
        AppendLittleEndian32(file, offset);
        offset += png.size();
    }
    for (const auto& image : images)
        file.append(image.second);
    return file;
}

bool Write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        std::fprintf(stderr, "render-icons: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "Usage: render-icons SVG OUTPUT_FOLDER\n");
        return 1;
    }
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    if (icon.isNull()) {
        std::fprintf(stderr, "render-icons: cannot read %s (Qt's SVG plugins, Debian's libqt6svg6, draw it)\n", argv[1]);
        return 1;
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    // The window's sizes: title bars, task bars and switchers, at one and two times scale.
    for (int size : {16, 32, 48, 64, 128}) {
        if (!Write(output.filePath(QStringLiteral("kelt-setup-%1.png").arg(size)), RenderPng(icon, size)))
            return 1;
    }
    std::vector<std::pair<int, QByteArray>> images;
    for (int size : {16, 24, 32, 48, 64, 256})
        images.emplace_back(size, RenderPng(icon, size));
    return Write(output.filePath(QStringLiteral("kelt-setup.ico")), IconFile(images)) ? 0 : 1;
}
