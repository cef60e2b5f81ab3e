#include "mainviewmodel.h"

#include "devicemodelfactory.h"
#include "devicewatcher.h"

#include <QThread>
#include <algorithm>
#include <stdexcept>

MainViewModel::MainViewModel(DeviceModelFactory* factory, DeviceWatcher* watcher, QObject* parent)
    : ViewModel(true, parent), factory_(factory), watcher_(watcher) {
    registerMetaTypes();
    // As a child the watcher follows us onto our thread, where it is switched
    // and finally deleted.
    watcher_->setParent(this);

    connect(watcher_, &DeviceWatcher::recognizedDevicesChanged, this, &MainViewModel::onRecognizedDevicesChanged);
    connect(watcher_, &DeviceWatcher::finishedInitialScan, this, [this] { setIsUpdating(false); });
    watcher_->start();

    connect(this, &MainViewModel::selectedDeviceChanged, this, &MainViewModel::openSelectedDevice);
    connect(this, &MainViewModel::isUpdatingChanged, this, &MainViewModel::updateDisplayedView);
    connect(this, &MainViewModel::selectedDeviceChanged, this, &MainViewModel::updateDisplayedView);
    connect(this, &MainViewModel::availableDevicesChanged, this, &MainViewModel::updateDisplayedView);

    connect(this, &MainViewModel::isUpdatingChanged, this, &MainViewModel::schedulePublish);
    connect(this, &MainViewModel::activeViewChanged, this, &MainViewModel::schedulePublish);
    connect(this, &MainViewModel::availableDevicesChanged, this, &MainViewModel::schedulePublish);
    connect(this, &MainViewModel::unsupportedDevicesChanged, this, &MainViewModel::schedulePublish);
    connect(this, &MainViewModel::selectedDeviceChanged, this, &MainViewModel::schedulePublish);
}

MainViewModel::~MainViewModel() {
    // The watcher first: it stops the scan thread before anything it uses goes.
    delete watcher_;
    factory_.reset();
    selectedDeviceModel_.reset();
}

void MainViewModel::registerMetaTypes() {
    registerDeviceMetaTypes();
    qRegisterMetaType<DeviceModelPtr>("DeviceModelPtr");
    qRegisterMetaType<MainViewSnapshot>("MainViewSnapshot");
}

MainViewSnapshot MainViewModel::snapshot() const {
    return {isUpdating(), activeView_, availableDevices_, unsupportedDevices_, selectedDevice_, selectedDeviceModel_};
}

// One snapshot for all the changes of this turn, taken after the last of them.
void MainViewModel::schedulePublish() {
    if (publishPending_) {
        return;
    }
    publishPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            publishPending_ = false;
            emit stateChanged(snapshot());
        },
        Qt::QueuedConnection);
}

void MainViewModel::setActiveView(MainView activeView) {
    assign(activeView_, activeView, &MainViewModel::activeViewChanged);
}

void MainViewModel::setAvailableDevices(DeviceList availableDevices) {
    assign(availableDevices_, std::move(availableDevices), &MainViewModel::availableDevicesChanged);
}

void MainViewModel::setUnsupportedDevices(DeviceList unsupportedDevices) {
    assign(unsupportedDevices_, std::move(unsupportedDevices), &MainViewModel::unsupportedDevicesChanged);
}

void MainViewModel::setSelectedDevice(Device selectedDevice) {
    assign(selectedDevice_, std::move(selectedDevice), &MainViewModel::selectedDeviceChanged);
}

void MainViewModel::onRecognizedDevicesChanged(const DeviceList& devices) {
    DeviceList supported;
    DeviceList unsupported;
    for (const Device& device : devices) {
        (device.isSupported ? supported : unsupported).append(device);
    }
    setAvailableDevices(supported);
    setUnsupportedDevices(unsupported);
}

// Runs nested inside the setters it is connected to, so it works on copies
// and gives the same result when it runs again.
void MainViewModel::updateDisplayedView() {
    const DeviceList available = availableDevices_;
    const Device selected = selectedDevice_;

    if (!selected.path.isEmpty()) {
        const auto found = std::find_if(available.begin(), available.end(),
                                        [&](const Device& device) { return device.isSameDevice(selected); });
        if (found == available.end()) {
            setSelectedDevice(Device());
            emit selectedDeviceRemoved();
        } else {
            setSelectedDevice(*found);
        }
    }

    MainView view;
    if (isUpdating()) {
        view = MainView::Searching;
    } else if (available.contains(selectedDevice_)) {
        view = MainView::SelectedDevice;
    } else if (available.isEmpty()) {
        view = MainView::NoDevices;
    } else {
        view = MainView::DevicesList;
    }
    setActiveView(view);
}

void MainViewModel::openSelectedDevice(const Device& device) {
    if (!device.path.isEmpty()) {
        try {
            DeviceModel* created = factory_->createDeviceModel(device.path.toUtf8());
            if (!created) {
                throw std::runtime_error("no model");
            }
            DeviceModelPtr model(created, [](DeviceModel* m) {
                // The last holder may be a dialog's thread; a QObject goes on
                // the thread it belongs to while that thread still runs.
                QThread* home = m->thread();
                if (home && home != QThread::currentThread() && home->isRunning()) {
                    m->deleteLater();
                } else {
                    delete m;
                }
            });
            // Blocking: the card operation may start only once no scan runs.
            connect(
                model.get(), &DeviceModel::deviceIsBusyChanged, this,
                [this](bool busy) { watcher_->setEnabled(!busy); }, Qt::BlockingQueuedConnection);
            selectedDeviceModel_ = model;
        } catch (const std::runtime_error&) {
            // The previous model belongs to another card: the selection goes without.
            selectedDeviceModel_.reset();
        }
        schedulePublish();
    }
}

void MainViewModel::reinitialize(bool goBackToMainView) {
    setIsUpdating(true);
    if (goBackToMainView) {
        setSelectedDevice(Device());
    }
    watcher_->stop();
    watcher_->start();
}

void MainViewModel::reinitialize() {
    reinitialize(false);
}
