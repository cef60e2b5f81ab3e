// Turns a card's security off with the admin PIN derived from the user's PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class DeactivateMemoryViewModel : public ViewModel {
    Q_OBJECT

public:
    explicit DeactivateMemoryViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

    // Worker thread only.
    void deactivate(const QString& pin);

signals:
    void deactivateSucceeded();

public slots:

private:
    std::shared_ptr<DeviceModel> deviceModel_;
};
