#include "deviceevents_linux.h"

#include "deviceevents.h"

#include <QSocketNotifier>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#ifdef OXIV_HAVE_LIBUDEV
#include <cstring>
#include <libudev.h>
#endif

std::vector<std::string> volumeMounts(const std::vector<MountInfoEntry>& entries) {
    std::vector<std::string> keys;
    for (const MountInfoEntry& entry : entries) {
        if (!entry.source.empty() && entry.source[0] == '/') {
            std::string key = entry.source;
            for (const std::string* field : {&entry.root, &entry.mountDir, &entry.fsType}) {
                key += '\0';
                key += *field;
            }
            keys.push_back(std::move(key));
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

namespace {

// The mount table announces every mount and unmount of this namespace as an
// exceptional condition on its open file; polling it re-arms it.
class MountTableEvents : public QObject {
public:
    MountTableEvents(int fd, DeviceEvents* target)
        : QObject(target), fd_(fd), notifier_(fd, QSocketNotifier::Exception, this),
          volumes_(volumeMounts(readMountInfo())) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, target] {
            std::vector<std::string> volumes = volumeMounts(readMountInfo());
            if (volumes != volumes_) {
                volumes_ = std::move(volumes);
                emit target->changed();
            }
        });
    }
    ~MountTableEvents() override {
        notifier_.setEnabled(false);
        close(fd_);
    }

    static bool attach(DeviceEvents* target) {
        const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        new MountTableEvents(fd, target);
        return true;
    }

private:
    int fd_;
    QSocketNotifier notifier_;
    std::vector<std::string> volumes_;
};

#ifdef OXIV_HAVE_LIBUDEV
// Block devices as udev has finished with them (their label links exist by
// then): a card reader's medium arriving or leaving shows here before any
// automounter has mounted it, and a relabelled file system as "change".
class BlockDeviceEvents : public QObject {
public:
    BlockDeviceEvents(udev* context, udev_monitor* monitor, DeviceEvents* target)
        : QObject(target), context_(context), monitor_(monitor),
          notifier_(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, target] {
            // Each readable turn carries one device; take it so the socket
            // does not stay readable.
            udev_device* device = udev_monitor_receive_device(monitor_);
            if (!device) {
                return;
            }
            const char* action = udev_device_get_action(device);
            const bool relevant = action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0 ||
                                             std::strcmp(action, "remove") == 0);
            udev_device_unref(device);
            if (relevant) {
                emit target->changed();
            }
        });
    }
    ~BlockDeviceEvents() override {
        notifier_.setEnabled(false);
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

    static bool attach(DeviceEvents* target) {
        udev* context = udev_new();
        if (!context) {
            return false;
        }
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor) {
                udev_monitor_unref(monitor);
            }
            udev_unref(context);
            return false;
        }
        new BlockDeviceEvents(context, monitor, target);
        return true;
    }

private:
    udev* context_;
    udev_monitor* monitor_;
    QSocketNotifier notifier_;
};
#endif

} // namespace

std::unique_ptr<DeviceEvents> createSystemDeviceEvents() {
    auto events = std::make_unique<DeviceEvents>();
    bool any = MountTableEvents::attach(events.get());
#ifdef OXIV_HAVE_LIBUDEV
    // Without a udev daemon (containers, minimal systems) the socket opens but
    // stays silent; the mount table still tells.
    any = BlockDeviceEvents::attach(events.get()) || any;
#endif
    if (!any) {
        return nullptr;
    }
    return events;
}
