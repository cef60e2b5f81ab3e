// What the operating system says about volumes coming and going, so that the
// watcher scans at once instead of at its next period. One implementation per
// system; CMake picks the file.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class DeviceEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Something may have been plugged, unplugged, mounted or unmounted. Says
    // nothing about what: the scan finds out. Bursts are normal.
    void changed();
};

// Creates the source on the calling thread, whose event loop then delivers
// its signal. Null where the system offers nothing usable: the periodic scan
// alone keeps the list current then.
std::unique_ptr<DeviceEvents> createSystemDeviceEvents();

using DeviceEventsMaker = std::function<std::unique_ptr<DeviceEvents>()>;
