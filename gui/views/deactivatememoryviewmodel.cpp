#include "deactivatememoryviewmodel.h"

#include "activatememoryviewmodel.h"
#include "deviceexception.h"
#include "pinbytes.h"

DeactivateMemoryViewModel::DeactivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_deviceModel(std::move(deviceModel)) {}

void DeactivateMemoryViewModel::setErrorMessage(QString _arg_errorMessage) {
    if (m_errorMessage == _arg_errorMessage) {
        return;
    }
    m_errorMessage = _arg_errorMessage;
    emit errorMessageChanged(m_errorMessage);
}

void DeactivateMemoryViewModel::setIsUpdating(bool _arg_isUpdating) {
    if (m_isUpdating == _arg_isUpdating) {
        return;
    }
    m_isUpdating = _arg_isUpdating;
    emit isUpdatingChanged(m_isUpdating);
}

void DeactivateMemoryViewModel::deactivate(const QString& pin) {
    setIsUpdating(true);
    struct UpdatingGuard {
        DeactivateMemoryViewModel* self;
        ~UpdatingGuard() { self->setIsUpdating(false); }
    } guard{this};

    if (!isValidPin(pin)) {
        setErrorMessage(tr("PIN must be 4-15 characters long"));
        return;
    }
    setErrorMessage(QString());
    try {
        // The card checks the admin PIN that activation derived from this PIN.
        const PinBytes adminPin(adminPinFromPin(pin));
        m_deviceModel->deactivateSecurity(adminPin.bytes());
        m_deviceModel->setReadWrite();
        emit deactivateSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
