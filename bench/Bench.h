// SPDX-License-Identifier: GPL-3.0-or-later
// What every benchmark shares: the median of its runs, and a failure that ends the benchmark
// through its own objects' destructors, so that the programs it started end with it.
#pragma once

#include <QString>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace bench {

class BenchFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Fail(const QString& what)
{
    throw BenchFailure(what.toStdString());
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `run`, and tells a failure as "NAME: what" with exit status 1.
inline int RunBench(const char* name, int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const BenchFailure& failure) {
        std::fprintf(stderr, "%s: %s\n", name, failure.what());
        return 1;
    }
}

}  // namespace bench
