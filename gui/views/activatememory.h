// Security activation: confirmation, PIN entry, then a success page that ends
// when the card is unplugged.
#pragma once

#include "devicemodel.h"
#include "workerdialog.h"

#include <memory>

namespace Ui {
class ActivateMemory;
}

class ActivateMemory : public WorkerDialog {
    Q_OBJECT

public:
    explicit ActivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~ActivateMemory() override;

public slots:
    // Escape on the success page: the card is already activated.
    void reject() override;

private:
    Ui::ActivateMemory* ui_;
};
