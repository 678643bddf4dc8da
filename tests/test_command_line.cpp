// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' command line, run as a user would run them on a machine with no display: --help and
// --version answer without opening a window, an unknown option is refused with where to look next,
// the window is refused with what to do, and the demo's tour runs all the same.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct Invocation {
    const char* program;
    QStringList arguments;
    int exitCode;
    const char* output;  // expected on standard output, or on standard error when exitCode != 0
};

void PrintTo(const Invocation& run, std::ostream* out) { *out << run.program << " " << run.arguments.join(' ').toStdString(); }

class CommandLine : public ::testing::TestWithParam<Invocation> {};

}  // namespace

TEST_P(CommandLine, AnswersWithoutADisplay)
{
    const Invocation& run = GetParam();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromLatin1(run.program), run.arguments);
    // The tour waits for the simulated gyro at each step.
    ASSERT_TRUE(process.waitForFinished(180000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), run.exitCode);
    const QString output = QString::fromUtf8(run.exitCode == 0 ? process.readAllStandardOutput()
                                                               : process.readAllStandardError());
    EXPECT_TRUE(output.contains(QString::fromLatin1(run.output))) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(Invocation{KELT_SETUP_PATH, {"--version"}, 0, "kelt-setup " KELT_VERSION "\n"},
                      Invocation{KELT_SETUP_PATH, {"--help"}, 0, "--version"},
                      Invocation{KELT_SETUP_PATH, {"--port", "x"}, 1,
                                 "Unknown option 'port'.\nTry 'kelt-setup --help' for more information.\n"},
                      Invocation{KELT_SETUP_PATH, {"now"}, 1,
                                 "Unknown command 'now'.\nTry 'kelt-setup --help' for more information.\n"},
                      Invocation{KELT_SETUP_PATH, {}, 1,
                                 "kelt-setup: there is no display to open the window on: run kelt-setup from a "
                                 "desktop session, or see 'kelt-setup --help' for the options.\n"},
                      Invocation{KELT_SETUP_DEMO_PATH, {"--version"}, 0, "kelt-setup-demo " KELT_VERSION "\n"},
                      Invocation{KELT_SETUP_DEMO_PATH, {"-h"}, 0, "--tour <folder>"},
                      Invocation{KELT_SETUP_DEMO_PATH, {"--colour"}, 1,
                                 "Unknown option 'colour'.\nTry 'kelt-setup-demo --help' for more information.\n"},
                      Invocation{KELT_SETUP_DEMO_PATH, {"--port"}, 1, "Missing value after '--port'."},
                      Invocation{KELT_SETUP_DEMO_PATH, {"--system-ports"}, 1,
                                 "kelt-setup-demo: there is no display to open the window on: run kelt-setup-demo "
                                 "from a desktop session, or see 'kelt-setup-demo --help' for the options.\n"},
                      Invocation{KELT_SETUP_DEMO_PATH, {"--tour", "command-line-tour"}, 0, "tour complete"}));
