// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for the machine's port list: hands out whatever the test put in it, counts the reads,
// and fails with a port list error when told to.
#pragma once

#include "device/PortList.h"

#include <QStringList>

#include <string>

class FakePortList : public PortList {
public:
    QStringList Read() override
    {
        ++reads;
        if (!failure.empty())
            throw PortListError(failure);
        return ports;
    }

    QStringList ports;
    int reads = 0;
    std::string failure;  // thrown by Read() when not empty
};
