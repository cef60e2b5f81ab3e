// Brings a card back to its factory state; needs no PIN.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <memory>

class FactoryResetViewModel : public ViewModel {
    Q_OBJECT

public:
    explicit FactoryResetViewModel(std::shared_ptr<DeviceModel> deviceModel, QObject* parent = nullptr);

signals:
    void factoryResetSucceeded();

public slots:
    void factoryReset();

private:
    std::shared_ptr<DeviceModel> deviceModel_;
};
