// Read-only table of the selected card's identity and security state.
#pragma once

#include "device.h"
#include "devicemodel.h"
#include "workerdialog.h"

#include <memory>

namespace Ui {
class DeviceInfoDialog;
}

class DeviceInfoDialog : public WorkerDialog {
    Q_OBJECT

public:
    explicit DeviceInfoDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~DeviceInfoDialog() override;

private:
    void showDeviceInfo(const DeviceInfo& info);

    Ui::DeviceInfoDialog* ui_;
};
