// SPDX-License-Identifier: GPL-3.0-or-later
// The start benchmark's baselines: a Qt Widgets window with nothing in it, or, with --text, one
// line of text, which is what first makes a Qt program read the system's fonts.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(445, 445);
    if (QApplication::arguments().contains(QStringLiteral("--text")))
        (new QLabel(QStringLiteral("COM SEARCHING:"), &window))->move(3, 33);
    window.show();
    return application.exec();
}
