// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a property check that stops the run with the input's story, and the
// entry point libFuzzer calls (the replay program calls it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

// A failed property is a crash to the fuzzer: it keeps the input that caused it.
inline void Require(bool holds, const char* property, const std::string& detail = std::string())
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n%s\n", property, detail.c_str());
    std::abort();
}

// The what() of a caught failure must be exactly the expected message. what() is a C string, so a
// message that quotes a text holding a zero byte ends there, as the error box shows it too.
template <typename Failure>
void RequireMessage(const Failure& failure, const std::string& expected)
{
    const std::string shown = expected.substr(0, expected.find('\0'));
    Require(failure.what() == shown, "failure message", "got: " + std::string(failure.what()) + "\nexpected: " + shown);
}
