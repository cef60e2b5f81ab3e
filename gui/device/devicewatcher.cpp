#include "devicewatcher.h"

#include <QTimer>

DeviceWatcher::DeviceWatcher(int scanInterval, DeviceModelFactory* factory, QObject* parent)
    : QObject(parent), factory_(factory), scanInterval_(scanInterval) {
    // The list crosses threads in queued signals.
    registerDeviceMetaTypes();
}

DeviceWatcher::~DeviceWatcher() {
    scanThread_.quit();
    scanThread_.wait();
    factory_.reset();
}

DeviceList DeviceWatcher::recognizedDevices() const {
    QMutexLocker lock(&listMutex_);
    return recognizedDevices_;
}

bool DeviceWatcher::isEnabled() const {
    return isEnabled_;
}

void DeviceWatcher::setRecognizedDevices(DeviceList devices) {
    {
        QMutexLocker lock(&listMutex_);
        if (recognizedDevices_ == devices) {
            return;
        }
        recognizedDevices_ = devices;
    }
    emit recognizedDevicesChanged(devices);
}

void DeviceWatcher::setEnabled(bool enabled) {
    if (isEnabled_ == enabled) {
        return;
    }
    isEnabled_ = enabled;
    emit isEnabledChanged(enabled);
}

void DeviceWatcher::start() {
    // A second start while running would add a timer whose thread never
    // starts again, and so a second scan schedule.
    if (scanInterval_ < 0 || scanThread_.isRunning()) {
        return;
    }

    auto* timer = new QTimer;
    timer->setInterval(scanInterval_);
    timer->moveToThread(&scanThread_);

    connect(&scanThread_, &QThread::finished, timer, &QObject::deleteLater);
    connect(&scanThread_, &QThread::started, timer, [this, timer] {
        setRecognizedDevices(factory_->scanDevices());
        emit finishedInitialScan();
        timer->start();
    });
    connect(
        timer, &QTimer::timeout, timer, [this] { setRecognizedDevices(factory_->scanDevices()); },
        Qt::DirectConnection);
    // Blocking: the caller returns only once the scan thread is between scans.
    connect(
        this, &DeviceWatcher::isEnabledChanged, timer,
        [timer](bool enabled) {
            if (enabled) {
                timer->start();
            } else {
                timer->stop();
            }
        },
        Qt::BlockingQueuedConnection);

    scanThread_.start(QThread::InheritPriority);
}

void DeviceWatcher::stop() {
    scanThread_.quit();
    scanThread_.wait();
}
