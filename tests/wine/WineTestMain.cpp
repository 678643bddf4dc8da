// SPDX-License-Identifier: GPL-3.0-or-later
// main() for the tests under tests/wine: those that drive the probes and the Windows programs need
// Qt's event loop for the processes they start, and the Windows serial line's for what its lines
// tell; none needs widgets.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
