// SPDX-License-Identifier: GPL-3.0-or-later
// gyro-sim: a simulated gyro on a pseudo-terminal. Prints the device path to open and runs until
// SIGINT, SIGTERM or SIGHUP.
#include "GyroSim.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include <pthread.h>

namespace {

constexpr long kLongestLateMs = 600000;

struct Flag {
    const char* name;
    bool GyroSimOptions::*setting;
    bool value;
};

const Flag kFlags[] = {
    {"--silent", &GyroSimOptions::silent, true},
    {"--bad-checksum", &GyroSimOptions::badChecksum, true},
    {"--split", &GyroSimOptions::splitFrame, true},
    {"--clamp", &GyroSimOptions::clampValues, true},
    {"--noise", &GyroSimOptions::noise, true},
    {"--no-beacon", &GyroSimOptions::sendBeacon, false},
};

void PrintUsage(std::ostream& out)
{
    out << "Usage: gyro-sim [--silent] [--bad-checksum] [--late MS] [--split] [--clamp] [--noise]\n"
           "                [--no-beacon]\n"
           "Simulates the gyro on a pseudo-terminal, prints the device path to open and runs\n"
           "until interrupted.\n"
           "  --silent        never answer commands (the beacon still comes)\n"
           "  --bad-checksum  answer with a wrong checksum\n"
           "  --late MS       answer MS milliseconds later than usual\n"
           "  --split         send each answer in two parts, 120 ms apart\n"
           "  --clamp         store every setting clamped to the offered range\n"
           "  --noise         send random bytes between beacons\n"
           "  --no-beacon     do not send the beacon AA BB 55\n"
           "  --help          show this text\n";
}

bool ParseMilliseconds(const std::string& text, long& milliseconds)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 6)
        return false;
    milliseconds = std::stol(text);
    return milliseconds <= kLongestLateMs;
}

int UsageError(const std::string& message)
{
    std::cerr << "gyro-sim: " << message << '\n';
    PrintUsage(std::cerr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    GyroSimOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&](const Flag& known) { return argument == known.name; });
        if (flag != std::end(kFlags)) {
            options.*(flag->setting) = flag->value;
        } else if (argument == "--help" || argument == "-h") {
            PrintUsage(std::cout);
            return 0;
        } else if (argument == "--late") {
            long milliseconds = 0;
            if (i + 1 >= argc || !ParseMilliseconds(argv[i + 1], milliseconds))
                return UsageError("--late needs a number of milliseconds from 0 to 600000");
            options.lateBy = std::chrono::milliseconds(milliseconds);
            ++i;
        } else {
            return UsageError("unknown option '" + argument + "'");
        }
    }

    // Blocked before the simulation thread starts, so that it inherits the mask and the signals
    // reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    GyroSim sim(options);
    try {
        sim.Start();
    } catch (const std::exception& failure) {
        std::cerr << "gyro-sim: " << failure.what() << '\n';
        return 1;
    }
    std::cout << sim.DevicePath() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    sim.Stop();
    return 0;
}
