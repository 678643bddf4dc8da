// SPDX-License-Identifier: GPL-3.0-or-later
// Announces that serial devices may have come or gone, so that the port list is read again only
// then: reading it walks every terminal device the system knows, which is far too costly to do on
// every tick of the port scan.
#pragma once

#include <QObject>

#include <memory>

class DeviceWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The system's own watch (udev's monitor on Linux), or nullptr where the system offers none.
    static std::unique_ptr<DeviceWatch> ForSerialPorts();

signals:
    void DevicesChanged();
};
