// Brings a card back to its factory state; needs no PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class FactoryResetViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)

public:
    explicit FactoryResetViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    bool isUpdating() const { return m_isUpdating; }
    QString errorMessage() const { return m_errorMessage; }

signals:
    void isUpdatingChanged(bool isUpdating);
    void errorMessageChanged(QString errorMessage);
    void factoryResetSucceeded();

public slots:
    void setIsUpdating(bool _arg_isUpdating);
    void setErrorMessage(QString _arg_errorMessage);
    void factoryReset();

private:
    bool m_isUpdating = false;
    QString m_errorMessage;
    std::shared_ptr<DeviceModel> m_deviceModel;
};
