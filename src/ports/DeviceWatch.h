// SPDX-License-Identifier: GPL-3.0-or-later
// Announces that devices may have come or gone: serial devices, so that the port list is read again
// only then (reading it walks every terminal device the system knows, which is far too costly to do
// on every tick of the port scan); or USB devices, so that an adapter without a port is told at once.
#pragma once

#include <QObject>

#include <memory>

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The system's own watches (udev's monitor on Linux), or nullptr where the system offers none.
    static std::unique_ptr<DeviceWatch> ForSerialPorts();
    // USB devices and their interfaces as the kernel announces them, drivers binding included.
    static std::unique_ptr<DeviceWatch> ForUsbDevices();

signals:
    void DevicesChanged();
};
