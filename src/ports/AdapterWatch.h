// SPDX-License-Identifier: GPL-3.0-or-later
// Tells, as USB devices come, go and change drivers, which known USB-serial adapters are plugged
// in without a usable serial port, and why (UsbAdapters.h). Linux only: udev announces the changes.
#pragma once

#include "ports/DeviceWatch.h"
#include "ports/UsbAdapters.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class AdapterWatch : public QObject {
    Q_OBJECT
public:
    // Woken by the system's announcements of USB devices, with the system's own folders; nullptr
    // where the system announces none.
    static std::unique_ptr<AdapterWatch> ForUsbAdapters();

    // Looks at `folders` on Start(), again a moment after each Changed(), and every second while
    // an adapter is without a usable port. A cause that usually ends by itself is told once it
    // has stood for a second.
    explicit AdapterWatch(SystemFolders folders, QObject* parent = nullptr);

    // The first look, at once.
    void Start();
    // USB devices have changed: looks again once the changes have settled.
    void Changed();

signals:
    // An adapter without a usable port, or a new reason for one: told once each.
    void AdapterNote(const QString& note);
    // Every adapter told of has its port now, or is gone.
    void AdaptersFine();

private:
    void Look();

    SystemFolders folders_;
    // The system's announcements that wake the watch, where it has them.
    std::unique_ptr<DeviceWatch> devices_;
    QTimer settle_;
    // While a note stands, the look is made again now and then: some causes end without a sign
    // from udev (ModemManager done probing).
    QTimer lookAgain_;
    std::vector<AdapterWithoutPort> told_;
    // Causes seen that are told only once they have stood a while, and when each was first seen.
    std::vector<std::pair<AdapterWithoutPort, std::chrono::steady_clock::time_point>> waiting_;
};
