#include "devicewatcher.h"

#include <QTimer>
#include <functional>

namespace {

// Long enough to take in the several events of one plug (block device,
// partition, mount), short against the time a user waits for the card.
constexpr int BURST_MS = 30;

// Lives on the scan thread next to the periodic timer. Turns the system's
// change events into scans: one scan for a burst, none while the watcher is
// switched off; a change seen while off is scanned for once at switch-on.
class ChangeScans : public QObject {
public:
    ChangeScans(bool enabled, std::function<void()> scan, QObject* parent)
        : QObject(parent), enabled_(enabled), burst_(this) {
        burst_.setSingleShot(true);
        burst_.setInterval(BURST_MS);
        connect(&burst_, &QTimer::timeout, this, std::move(scan));
    }

    void listen(std::unique_ptr<DeviceEvents> events) {
        events_ = std::move(events);
        if (events_) {
            connect(events_.get(), &DeviceEvents::changed, this, &ChangeScans::onChange);
        }
    }

    void setEnabled(bool enabled) {
        enabled_ = enabled;
        if (!enabled && burst_.isActive()) {
            burst_.stop();
            pending_ = true;
        } else if (enabled && pending_) {
            pending_ = false;
            burst_.start();
        }
    }

private:
    void onChange() {
        if (!enabled_) {
            pending_ = true;
        } else if (!burst_.isActive()) {
            burst_.start();
        }
    }

    bool enabled_;
    bool pending_ = false;
    QTimer burst_;
    std::unique_ptr<DeviceEvents> events_;
};

} // namespace

DeviceWatcher::DeviceWatcher(int scanInterval, DeviceModelFactory* factory, QObject* parent,
                             DeviceEventsMaker makeEvents)
    : QObject(parent), factory_(factory), scanInterval_(scanInterval), makeEvents_(std::move(makeEvents)) {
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
    // A child of the timer: it moves with it and goes with it.
    auto* changes = new ChangeScans(
        isEnabled_, [this] { setRecognizedDevices(factory_->scanDevices()); }, timer);
    timer->moveToThread(&scanThread_);

    connect(&scanThread_, &QThread::finished, timer, &QObject::deleteLater);
    connect(&scanThread_, &QThread::started, timer, [this, timer, changes] {
        // Before the first scan, so that a card mounted during it is not
        // left to the next period.
        if (makeEvents_) {
            changes->listen(makeEvents_());
        }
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
        [timer, changes](bool enabled) {
            if (enabled) {
                timer->start();
            } else {
                timer->stop();
            }
            changes->setEnabled(enabled);
        },
        Qt::BlockingQueuedConnection);

    scanThread_.start(QThread::InheritPriority);
}

void DeviceWatcher::stop() {
    scanThread_.quit();
    scanThread_.wait();
}
