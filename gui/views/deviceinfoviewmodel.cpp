#include "deviceinfoviewmodel.h"

#include "deviceexception.h"

DeviceInfoViewModel::DeviceInfoViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_deviceModel(std::move(deviceModel)) {
    // deviceInfoChanged crosses threads queued.
    registerDeviceMetaTypes();
}

void DeviceInfoViewModel::setIsUpdating(bool _arg_isUpdating) {
    if (m_isUpdating == _arg_isUpdating) {
        return;
    }
    m_isUpdating = _arg_isUpdating;
    emit isUpdatingChanged(m_isUpdating);
}

void DeviceInfoViewModel::setErrorMessage(QString _arg_errorMessage) {
    if (m_errorMessage == _arg_errorMessage) {
        return;
    }
    m_errorMessage = _arg_errorMessage;
    emit errorMessageChanged(m_errorMessage);
}

void DeviceInfoViewModel::setDeviceInfo(DeviceInfo _arg_deviceInfo) {
    if (m_deviceInfo == _arg_deviceInfo) {
        return;
    }
    m_deviceInfo = _arg_deviceInfo;
    emit deviceInfoChanged(m_deviceInfo);
}

void DeviceInfoViewModel::initialize() {
    ViewModel::initialize();
    setIsUpdating(true);
    try {
        setDeviceInfo(m_deviceModel->deviceInfo());
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
    setIsUpdating(false);
}
