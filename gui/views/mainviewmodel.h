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

// Everything the main window shows, taken at one moment on the view model's
// thread: the window never puts together parts of different moments.
struct MainViewSnapshot {
    bool isUpdating = true;
    MainView activeView = MainView::Searching;
    DeviceList availableDevices;
    DeviceList unsupportedDevices;
    Device selectedDevice;
    // Made for selectedDevice; empty where that failed or nothing is selected.
    DeviceModelPtr selectedDeviceModel;
};
Q_DECLARE_METATYPE(MainViewSnapshot)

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
    // Only on the view model's thread; other threads get it from stateChanged.
    DeviceModelPtr selectedDeviceModel() const { return selectedDeviceModel_; }
    MainViewSnapshot snapshot() const;

    // Registers the types that cross threads in this class's signals.
    static void registerMetaTypes();

signals:
    void activeViewChanged(MainView activeView);
    void availableDevicesChanged(DeviceList availableDevices);
    void unsupportedDevicesChanged(DeviceList unsupportedDevices);
    void selectedDeviceChanged(Device selectedDevice);
    void selectedDeviceRemoved();
    // The whole state, once the changes of one turn of the thread's event loop
    // are done. A setter may correct its own value inside its change signal,
    // so the queued copies of a property's signal can arrive newest first; the
    // last of these snapshots is always the state the view model holds.
    void stateChanged(MainViewSnapshot state);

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
    void schedulePublish();

    MainView activeView_ = MainView::Searching;
    DeviceList availableDevices_;
    DeviceList unsupportedDevices_;
    Device selectedDevice_;
    DeviceModelPtr selectedDeviceModel_;
    std::unique_ptr<DeviceModelFactory> factory_;
    DeviceWatcher* watcher_;
    bool publishPending_ = false;
};
