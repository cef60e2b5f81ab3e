// Factory reset of a card: wipes it and turns its security off, without PIN.
#pragma once

#include "devicemodel.h"
#include "workerdialog.h"

#include <memory>

namespace Ui {
class FactoryResetDialog;
}

class FactoryResetDialog : public WorkerDialog {
    Q_OBJECT

public:
    explicit FactoryResetDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~FactoryResetDialog() override;

private:
    Ui::FactoryResetDialog* ui_;
};
