// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/DeviceWatch.h"

#ifdef KELT_HAVE_LIBUDEV
#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>

namespace {

// Listens to announcements of one subsystem's devices: udev's own, which come once the udev daemon
// has set a new device up (permissions included), or the kernel's, which come at once.
class UdevWatch : public DeviceWatch {
public:
    UdevWatch(udev* context, udev_monitor* monitor) : context_(context), monitor_(monitor)
    {
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &UdevWatch::TakeAnnouncements);
    }
    ~UdevWatch() override
    {
        delete notifier_;
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

    // Udev's announcements where the udev daemon runs and `afterUdev` asks for them; the kernel's
    // otherwise (in a container, for instance).
    static std::unique_ptr<DeviceWatch> Create(const char* subsystem, bool afterUdev)
    {
        udev* context = udev_new();
        if (context == nullptr)
            return nullptr;
        const char* source = afterUdev && access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
        if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            udev_monitor_unref(monitor);
            udev_unref(context);
            return nullptr;
        }
        return std::make_unique<UdevWatch>(context, monitor);
    }

private:
    void TakeAnnouncements()
    {
        // The socket does not block: this empties it, so one burst of announcements is one change.
        while (udev_device* device = udev_monitor_receive_device(monitor_))
            udev_device_unref(device);
        emit DevicesChanged();
    }

    udev* context_;
    udev_monitor* monitor_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

std::unique_ptr<DeviceWatch> DeviceWatch::ForSerialPorts()
{
    return UdevWatch::Create("tty", true);
}

std::unique_ptr<DeviceWatch> DeviceWatch::ForUsbDevices()
{
    // The kernel's: an adapter that has no port is told within a second of the plug, whether or
    // not the udev daemon runs and however long its rules take.
    return UdevWatch::Create("usb", false);
}

#else

std::unique_ptr<DeviceWatch> DeviceWatch::ForSerialPorts()
{
    return nullptr;
}

std::unique_ptr<DeviceWatch> DeviceWatch::ForUsbDevices()
{
    return nullptr;
}

#endif
