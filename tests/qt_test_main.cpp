// SPDX-License-Identifier: GPL-3.0-or-later
// main() for the tests that need Qt: the application object must exist before any widget, timer
// or serial port. Test discovery runs the binary without the test's environment, so the headless
// platform is the default here.
#include "window/Application.h"
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KeltApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
