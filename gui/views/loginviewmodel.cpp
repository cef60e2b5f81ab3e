#include "loginviewmodel.h"

#include "deviceexception.h"
#include "pinbytes.h"

LoginViewModel::LoginViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_deviceModel(std::move(deviceModel)) {}

void LoginViewModel::setLoginErrorMessage(QString _arg_loginErrorMessage) {
    if (m_loginErrorMessage == _arg_loginErrorMessage) {
        return;
    }
    m_loginErrorMessage = _arg_loginErrorMessage;
    emit loginErrorMessageChanged(m_loginErrorMessage);
}

void LoginViewModel::setIsUpdating(bool _arg_isUpdating) {
    if (m_isUpdating == _arg_isUpdating) {
        return;
    }
    m_isUpdating = _arg_isUpdating;
    emit isUpdatingChanged(m_isUpdating);
}

bool LoginViewModel::needsLogin() {
    try {
        return !m_deviceModel->isUnlocked();
    } catch (const DeviceException&) {
        // Go on as if unlocked; opening the folder shows what is readable.
        return false;
    }
}

void LoginViewModel::login(const QString& pin) {
    setIsUpdating(true);
    struct UpdatingGuard {
        LoginViewModel* self;
        ~UpdatingGuard() { self->setIsUpdating(false); }
    } guard{this};

    try {
        const PinBytes bytes(pin);
        m_deviceModel->login(bytes.bytes());
        emit loginSucceeded();
    } catch (const DeviceException& e) {
        setLoginErrorMessage(QString::fromUtf8(e.what()));
    }
}
