// Deactivation of a card's security with the user's PIN.
#pragma once

#include "devicemodel.h"
#include "workerdialog.h"

#include <memory>

namespace Ui {
class DeactivateMemory;
}

class DeactivateMemory : public WorkerDialog {
    Q_OBJECT

public:
    explicit DeactivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~DeactivateMemory() override;

private:
    Ui::DeactivateMemory* ui_;
};
