// Reads the card's identity and security state once, when the dialog opens.
#pragma once

#include "device.h"
#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class DeviceInfoViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(DeviceInfo deviceInfo READ deviceInfo WRITE setDeviceInfo NOTIFY deviceInfoChanged)

public:
    explicit DeviceInfoViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    bool isUpdating() const { return m_isUpdating; }
    QString errorMessage() const { return m_errorMessage; }
    DeviceInfo deviceInfo() const { return m_deviceInfo; }

signals:
    void isUpdatingChanged(bool isUpdating);
    void errorMessageChanged(QString errorMessage);
    void deviceInfoChanged(DeviceInfo deviceInfo);

public slots:
    void setIsUpdating(bool _arg_isUpdating);
    void setErrorMessage(QString _arg_errorMessage);
    // Records differing only in their serial number count as equal.
    void setDeviceInfo(DeviceInfo _arg_deviceInfo);
    void initialize() override;

private:
    bool m_isUpdating = true;
    QString m_errorMessage;
    DeviceInfo m_deviceInfo;
    std::shared_ptr<DeviceModel> m_deviceModel;
};
