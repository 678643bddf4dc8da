// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the machine's serial ports, in a stable order (the port scan walks the list from
// its end).
#pragma once

#include <QString>
#include <QStringList>

// On Windows the string data of every value under HKEY_LOCAL_MACHINE
// "hardware\devicemap\SerialComm", in the registry's order (empty when the key cannot be opened;
// PortListError "Invalid data type for '<name>'" for a value that is not a string). Elsewhere the
// short names of the serial devices the system reports, in natural order of their names
// (ttyUSB2 before ttyUSB10). Either way Bluetooth ports come first, so that the search, which walks
// the list from its end, tries them after the wired ones: their opens take seconds.
QStringList ListSerialPorts();

// Whether a port is a Bluetooth serial port (rfcomm on Linux; one that Windows' Bluetooth stack
// made): the system holds its open up for seconds while it connects.
bool IsBluetoothPort(const QString& port);
// The ports given, Bluetooth ports first, each part in the order given.
QStringList BluetoothPortsFirst(QStringList ports);
// The name a pilot reads for a port: its short name, and that it is a Bluetooth port where it is.
QString PortLabel(const QString& port);

// Natural order of port names: runs of digits compare by their value.
bool PortNameLess(const QString& a, const QString& b);

// The name shown for a port: a device path under /dev loses that prefix.
QString ShortPortName(const QString& name);
