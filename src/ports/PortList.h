// SPDX-License-Identifier: GPL-3.0-or-later
// Where the port scan gets the names of the ports to try, and the lines that open them.
#pragma once

#include "serial/SerialLine.h"

#include <QStringList>

#include <memory>
#include <stdexcept>
#include <utility>

// A port list entry that could not be read. what() is the message the user sees.
class PortListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PortList {
public:
    virtual ~PortList() = default;
    // The port names in a stable order; the scan walks them from the end. May throw
    // PortListError.
    virtual QStringList Read() = 0;
    // The line that opens a port of the list: the system's own, unless the list knows better.
    virtual std::unique_ptr<SerialLine> LineFor(const QString& port)
    {
        (void)port;
        return SerialLine::ForSystem();
    }
};

// A list that holds the ports it was given, and no other: a port the user named.
class FixedPortList : public PortList {
public:
    explicit FixedPortList(QStringList ports) : ports_(std::move(ports)) {}
    QStringList Read() override { return ports_; }

private:
    QStringList ports_;
};
