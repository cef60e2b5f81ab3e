// Turns a card's security off with the admin PIN derived from the user's PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class DeactivateMemoryViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating WRITE setIsUpdating NOTIFY isUpdatingChanged)

public:
    explicit DeactivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    QString errorMessage() const { return m_errorMessage; }
    bool isUpdating() const { return m_isUpdating; }

    // Worker thread only.
    void deactivate(const QString& pin);

signals:
    void errorMessageChanged(QString errorMessage);
    void isUpdatingChanged(bool isUpdating);
    void deactivateSucceeded();

public slots:
    void setErrorMessage(QString _arg_errorMessage);
    void setIsUpdating(bool _arg_isUpdating);

private:
    QString m_errorMessage;
    bool m_isUpdating = false;
    std::shared_ptr<DeviceModel> m_deviceModel;
};
