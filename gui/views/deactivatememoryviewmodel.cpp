/*
 * Checks the PIN's length, derives the admin PIN and uses it to switch the card's security off, on
 * the worker thread.
 */
#include "deactivatememoryviewmodel.h"

#include "activatememoryviewmodel.h"
#include "deviceexception.h"
#include "pinbytes.h"

DeactivateMemoryViewModel::DeactivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), deviceModel_(std::move(deviceModel)) {}

void DeactivateMemoryViewModel::deactivate(const QString& pin) {
    const UpdatingGuard updating(this);

    if (!isValidPin(pin)) {
        setErrorMessage(tr("PIN must be 4-15 characters long"));
        return;
    }
    setErrorMessage(QString());
    try {
        // The card checks the admin PIN that activation derived from this PIN.
        const PinBytes adminPin(adminPinFromPin(pin));
        // With PIN 1234 the bytes are those of 12340000. If this call or the next throws a
        // DeviceException, deactivateSucceeded is not emitted and the dialog gets the error text.
        deviceModel_->deactivateSecurity(adminPin.bytes());
        deviceModel_->setReadWrite();
        emit deactivateSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
