// Runs the factory's scan on a thread of its own: once at start, then every
// scanInterval milliseconds while enabled.
#pragma once

#include "device.h"
#include "devicemodelfactory.h"

#include <QMutex>
#include <QObject>
#include <QThread>
#include <memory>

class DeviceWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        DeviceList recognizedDevices READ recognizedDevices WRITE setRecognizedDevices NOTIFY recognizedDevicesChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)

public:
    // Takes ownership of factory. A negative scanInterval means never scan.
    DeviceWatcher(int scanInterval, DeviceModelFactory* factory, QObject* parent = nullptr);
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
    void setRecognizedDevices(DeviceList _arg_recognizedDevices);
    // Blocks until the scan thread has started or stopped its timer, so after
    // false no scan runs. Never call it from the scan thread.
    void setEnabled(bool _arg_isEnabled);

private:
    DeviceList m_recognizedDevices;
    bool m_isEnabled = true;
    QThread m_scanThread;
    std::unique_ptr<DeviceModelFactory> m_factory;
    int m_scanInterval;
    // The list is written on the scan thread and may be read from others.
    mutable QMutex m_listMutex;
};
