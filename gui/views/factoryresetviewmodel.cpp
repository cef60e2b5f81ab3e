#include "factoryresetviewmodel.h"

#include "deviceexception.h"

FactoryResetViewModel::FactoryResetViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_deviceModel(std::move(deviceModel)) {}

void FactoryResetViewModel::setIsUpdating(bool _arg_isUpdating) {
    if (m_isUpdating == _arg_isUpdating) {
        return;
    }
    m_isUpdating = _arg_isUpdating;
    emit isUpdatingChanged(m_isUpdating);
}

void FactoryResetViewModel::setErrorMessage(QString _arg_errorMessage) {
    if (m_errorMessage == _arg_errorMessage) {
        return;
    }
    m_errorMessage = _arg_errorMessage;
    emit errorMessageChanged(m_errorMessage);
}

void FactoryResetViewModel::factoryReset() {
    setIsUpdating(true);
    struct UpdatingGuard {
        FactoryResetViewModel* self;
        ~UpdatingGuard() { self->setIsUpdating(false); }
    } guard{this};

    try {
        m_deviceModel->factoryReset();
        m_deviceModel->setReadWrite();
        emit factoryResetSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
