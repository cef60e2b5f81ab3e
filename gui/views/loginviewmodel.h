// Unlocks a locked card with the user's PIN; the card judges the PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class LoginViewModel : public ViewModel {
    Q_OBJECT

public:
    explicit LoginViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    // False when the card is unlocked, or when its state cannot be read.
    bool needsLogin();
    // Worker thread only.
    void login(const QString& pin);

signals:
    void loginSucceeded();

private:
    std::shared_ptr<DeviceModel> deviceModel_;
};
