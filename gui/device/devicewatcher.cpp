#include "devicewatcher.h"

#include <QTimer>

DeviceWatcher::DeviceWatcher(int scanInterval, DeviceModelFactory* factory, QObject* parent)
    : QObject(parent), m_factory(factory), m_scanInterval(scanInterval) {
    // The list crosses threads in queued signals.
    registerDeviceMetaTypes();
}

DeviceWatcher::~DeviceWatcher() {
    m_scanThread.quit();
    m_scanThread.wait();
    m_factory.reset();
}

DeviceList DeviceWatcher::recognizedDevices() const {
    QMutexLocker lock(&m_listMutex);
    return m_recognizedDevices;
}

bool DeviceWatcher::isEnabled() const {
    return m_isEnabled;
}

void DeviceWatcher::setRecognizedDevices(DeviceList _arg_recognizedDevices) {
    {
        QMutexLocker lock(&m_listMutex);
        if (m_recognizedDevices == _arg_recognizedDevices) {
            return;
        }
        m_recognizedDevices = _arg_recognizedDevices;
    }
    emit recognizedDevicesChanged(_arg_recognizedDevices);
}

void DeviceWatcher::setEnabled(bool _arg_isEnabled) {
    if (m_isEnabled == _arg_isEnabled) {
        return;
    }
    m_isEnabled = _arg_isEnabled;
    emit isEnabledChanged(_arg_isEnabled);
}

void DeviceWatcher::start() {
    // A second start while running would add a timer whose thread never
    // starts again, and so a second scan schedule.
    if (m_scanInterval < 0 || m_scanThread.isRunning()) {
        return;
    }

    auto* timer = new QTimer;
    timer->setInterval(m_scanInterval);
    timer->moveToThread(&m_scanThread);

    connect(&m_scanThread, &QThread::finished, timer, &QObject::deleteLater);
    connect(&m_scanThread, &QThread::started, timer, [this, timer] {
        setRecognizedDevices(m_factory->scanDevices());
        emit finishedInitialScan();
        timer->start();
    });
    connect(
        timer, &QTimer::timeout, timer, [this] { setRecognizedDevices(m_factory->scanDevices()); },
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

    m_scanThread.start(QThread::InheritPriority);
}

void DeviceWatcher::stop() {
    m_scanThread.quit();
    m_scanThread.wait();
}
