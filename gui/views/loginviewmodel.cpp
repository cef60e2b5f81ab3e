/*
 * Tells whether the card is locked and passes the user's PIN on to it, answering with
 * loginSucceeded or an error text.
 */
#include "loginviewmodel.h"

#include "deviceexception.h"
#include "pinbytes.h"

LoginViewModel::LoginViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), deviceModel_(std::move(deviceModel)) {}

bool LoginViewModel::needsLogin() {
    try {
        return !deviceModel_->isUnlocked();
    } catch (const DeviceException&) {
        // Go on as if unlocked; opening the folder shows what is readable.
        return false;
    }
}

void LoginViewModel::login(const QString& pin) {
    const UpdatingGuard updating(this);

    try {
        // Unlike activation, no length check comes first: a PIN of any length is handed on.
        const PinBytes bytes(pin);
        deviceModel_->login(bytes.bytes());
        emit loginSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
