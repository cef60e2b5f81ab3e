/*
 * Fetches the card's record on request and announces it, or an error text, to the dialog by
 * signals.
 */
#include "deviceinfoviewmodel.h"

#include "deviceexception.h"

DeviceInfoViewModel::DeviceInfoViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(true, parent), deviceModel_(std::move(deviceModel)) {
    // deviceInfoChanged crosses threads queued.
    registerDeviceMetaTypes();
}

void DeviceInfoViewModel::setDeviceInfo(DeviceInfo deviceInfo) {
    assign(deviceInfo_, std::move(deviceInfo), &DeviceInfoViewModel::deviceInfoChanged);
}

void DeviceInfoViewModel::initialize() {
    ViewModel::initialize();
    const UpdatingGuard updating(this);
    // A DeviceException leaves deviceInfo_ as it was; the message is then all the dialog gets.
    try {
        setDeviceInfo(deviceModel_->deviceInfo());
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
