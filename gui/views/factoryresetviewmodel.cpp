#include "factoryresetviewmodel.h"

#include "deviceexception.h"

FactoryResetViewModel::FactoryResetViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_deviceModel(std::move(deviceModel)) {}

void FactoryResetViewModel::factoryReset() {
    const UpdatingGuard updating(this);

    try {
        m_deviceModel->factoryReset();
        m_deviceModel->setReadWrite();
        emit factoryResetSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
