// Runs the factory's scan on a thread of its own: once at start, then every
// scanInterval milliseconds while enabled, and soon after the system reports
// a volume coming or going.
#pragma once

#include "device.h"
#include "deviceevents.h"
#include "devicemodelfactory.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

class DeviceWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        DeviceList recognizedDevices READ recognizedDevices WRITE setRecognizedDevices NOTIFY recognizedDevicesChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    // Takes ownership of factory. A negative scanInterval means never scan.
    // makeEvents is called on the scan thread at every start; a null maker or
    // a null source leaves the periodic scan alone.
    DeviceWatcher(int scanInterval, DeviceModelFactory* factory, QObject* parent = nullptr,
                  DeviceEventsMaker makeEvents = createSystemDeviceEvents);
    ~DeviceWatcher() override;

    DeviceList recognizedDevices() const;
    bool isEnabled() const;

    void start();
    // Waits without time limit for a running scan to end.
    void stop();

signals:
    void recognizedDevicesChanged(DeviceList recognizedDevices);
    void isEnabledChanged(bool isEnabled);
    void finishedInitialScan();

public slots:
    void setRecognizedDevices(DeviceList devices);
    // Blocks until the scan thread has started or stopped its timer, so after
    // false no scan runs. Never call it from the scan thread.
    void setEnabled(bool enabled);

private:
    DeviceList recognizedDevices_;
    // Read by other threads (the property); written only by setEnabled.
    std::atomic<bool> isEnabled_{true};
    QThread scanThread_;
    std::unique_ptr<DeviceModelFactory> factory_;
    int scanInterval_;
    DeviceEventsMaker makeEvents_;
    // The list is written on the scan thread and may be read from others.
    mutable QMutex listMutex_;
};
