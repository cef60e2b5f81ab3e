/*
 * Resets the card on the worker thread and reports the outcome by signal.
 */
#include "factoryresetviewmodel.h"

#include "deviceexception.h"

FactoryResetViewModel::FactoryResetViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), deviceModel_(std::move(deviceModel)) {}

void FactoryResetViewModel::factoryReset() {
    const UpdatingGuard updating(this);

    try {
        deviceModel_->factoryReset();
        deviceModel_->setReadWrite();
        // Reached only when both the reset and setReadWrite() went through without throwing.
        emit factoryResetSucceeded();
    } catch (const DeviceException& e) {
        setErrorMessage(QString::fromUtf8(e.what()));
    }
}
