// State behind the main window: the watcher's cards split by support, the
// selected card kept by identity across rescans, and the page to show.
#pragma once

#include "device.h"
#include "devicemodel.h"
#include "viewmodel.h"

#include <QMetaType>
#include <memory>

class DeviceModelFactory;
class DeviceWatcher;

using DeviceModelPtr = std::shared_ptr<DeviceModel>;
Q_DECLARE_METATYPE(DeviceModelPtr)

class MainViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(MainView activeView READ activeView WRITE setActiveView NOTIFY activeViewChanged)
    Q_PROPERTY(
        DeviceList availableDevices READ availableDevices WRITE setAvailableDevices NOTIFY availableDevicesChanged)
    Q_PROPERTY(DeviceList unsupportedDevices READ unsupportedDevices WRITE setUnsupportedDevices NOTIFY
                   unsupportedDevicesChanged)
    Q_PROPERTY(Device selectedDevice READ selectedDevice WRITE setSelectedDevice NOTIFY selectedDeviceChanged)

public:
    // Takes ownership of both; starts the watcher.
    MainViewModel(DeviceModelFactory* factory, DeviceWatcher* watcher, QObject* parent = nullptr);
    ~MainViewModel() override;

    MainView activeView() const { return activeView_; }
    DeviceList availableDevices() const { return availableDevices_; }
    DeviceList unsupportedDevices() const { return unsupportedDevices_; }
    Device selectedDevice() const { return selectedDevice_; }
    // Only on the view model's thread; other threads get it from selectionChanged.
    DeviceModelPtr selectedDeviceModel() const { return selectedDeviceModel_; }

    // Registers the types that cross threads in this class's signals.
    static void registerMetaTypes();

signals:
    void activeViewChanged(MainView activeView);
    void availableDevicesChanged(DeviceList availableDevices);
    void unsupportedDevicesChanged(DeviceList unsupportedDevices);
    void selectedDeviceChanged(Device selectedDevice);
    void selectedDeviceRemoved();
    // The selected record together with the model the dialogs work on, so that
    // another thread can keep a copy where the two always belong together.
    void selectionChanged(Device selectedDevice, DeviceModelPtr model);

public slots:
    void setActiveView(MainView activeView);
    void setAvailableDevices(DeviceList availableDevices);
    void setUnsupportedDevices(DeviceList unsupportedDevices);
    void setSelectedDevice(Device selectedDevice);
    void updateDisplayedView();
    void reinitialize(bool goBackToMainView);
    void reinitialize();

private:
    void onRecognizedDevicesChanged(const DeviceList& devices);
    void openSelectedDevice(const Device& device);

    MainView activeView_ = MainView::Searching;
    DeviceList availableDevices_;
    DeviceList unsupportedDevices_;
    Device selectedDevice_;
    DeviceModelPtr selectedDeviceModel_;
    std::unique_ptr<DeviceModelFactory> factory_;
    DeviceWatcher* watcher_;
};
