// SPDX-License-Identifier: GPL-3.0-or-later
#include "ports/DeviceWatch.h"

#ifdef KELT_HAVE_LIBUDEV
#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>

namespace {

// Listens to udev's announcements of terminal devices. Where the udev daemon runs, its own
// announcements come once it has set a new device up (permissions included); elsewhere, in a
// container for instance, the kernel's come straight from the kernel.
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

    static std::unique_ptr<DeviceWatch> Create()
    {
        udev* context = udev_new();
        if (context == nullptr)
            return nullptr;
        const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
        if (monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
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
    return UdevWatch::Create();
}

#else

std::unique_ptr<DeviceWatch> DeviceWatch::ForSerialPorts()
{
    return nullptr;
}

#endif
