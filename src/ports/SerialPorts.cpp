// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/SerialPorts.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include "ports/PortList.h"
#include "ports/RegistrySerialPorts.h"
#else
#include <QSerialPortInfo>
#endif

#ifdef Q_OS_WIN

QStringList ListSerialPorts()
{
    try {
        QStringList ports;
        for (const std::string& port : ListRegistrySerialPorts())
            ports.append(QString::fromStdString(port));
        return BluetoothPortsFirst(ports);
    } catch (const RegistryDataTypeError& error) {
        throw PortListError(error.what());
    }
}

bool IsBluetoothPort(const QString& port)
{
    try {
        const std::vector<std::string> bluetooth = ListRegistryBluetoothPorts();
        return std::find(bluetooth.begin(), bluetooth.end(), port.toStdString()) != bluetooth.end();
    } catch (const RegistryDataTypeError&) {
        return false;
    }
}

#else

QStringList ListSerialPorts()
{
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append(info.portName());
    std::sort(ports.begin(), ports.end(), PortNameLess);
    return BluetoothPortsFirst(ports);
}

bool IsBluetoothPort(const QString& port)
{
    return ShortPortName(port).startsWith(QStringLiteral("rfcomm"));
}

#endif

QStringList BluetoothPortsFirst(QStringList ports)
{
    std::stable_partition(ports.begin(), ports.end(), IsBluetoothPort);
    return ports;
}

QString PortLabel(const QString& port)
{
    const QString name = ShortPortName(port);
    return IsBluetoothPort(port) ? name + QStringLiteral(" (Bluetooth)") : name;
}

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Compares the digit runs starting at a[i] and b[j] by value and moves both indices past them.
// Returns <0, 0 or >0.
int CompareDigitRuns(const QString& a, qsizetype& i, const QString& b, qsizetype& j)
{
    while (i < a.size() && a[i] == u'0')
        ++i;
    while (j < b.size() && b[j] == u'0')
        ++j;
    const qsizetype startA = i;
    const qsizetype startB = j;
    while (i < a.size() && IsDigit(a[i]))
        ++i;
    while (j < b.size() && IsDigit(b[j]))
        ++j;
    const qsizetype lengthA = i - startA;
    const qsizetype lengthB = j - startB;
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    return QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
}

}  // namespace

bool PortNameLess(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            const int order = CompareDigitRuns(a, i, b, j);
            if (order != 0)
                return order < 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // Equal but for leading zeros ("COM01", "COM1"): plain order keeps the sort deterministic.
    return a < b;
}

QString ShortPortName(const QString& name)
{
    const QString devicePrefix = QStringLiteral("/dev/");
    if (name.startsWith(devicePrefix))
        return name.mid(devicePrefix.size());
    return name;
}
