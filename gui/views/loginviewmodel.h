// Unlocks a locked card with the user's PIN; the card judges the PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class LoginViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(
        QString loginErrorMessage READ loginErrorMessage WRITE setLoginErrorMessage NOTIFY loginErrorMessageChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)

public:
    explicit LoginViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    QString loginErrorMessage() const { return m_loginErrorMessage; }
    bool isUpdating() const { return m_isUpdating; }

    // False when the card is unlocked, or when its state cannot be read.
    bool needsLogin();
    // Worker thread only.
    void login(const QString& pin);

signals:
    void loginErrorMessageChanged(QString loginErrorMessage);
    void isUpdatingChanged(bool isUpdating);
    void loginSucceeded();

public slots:
    void setLoginErrorMessage(QString _arg_loginErrorMessage);
    void setIsUpdating(bool _arg_isUpdating);

private:
    QString m_loginErrorMessage;
    bool m_isUpdating = false;
    std::shared_ptr<DeviceModel> m_deviceModel;
};
