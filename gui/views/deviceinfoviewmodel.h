// Reads the card's identity and security state once, when the dialog opens.
#pragma once

#include "device.h"
#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class DeviceInfoViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(DeviceInfo deviceInfo READ deviceInfo WRITE setDeviceInfo NOTIFY deviceInfoChanged)

public:
    explicit DeviceInfoViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    DeviceInfo deviceInfo() const { return deviceInfo_; }

signals:
    void deviceInfoChanged(DeviceInfo deviceInfo);

public slots:
    // Records differing only in their serial number count as equal.
    void setDeviceInfo(DeviceInfo deviceInfo);
    void initialize() override;

private:
    DeviceInfo deviceInfo_;
    std::shared_ptr<DeviceModel> deviceModel_;
};
