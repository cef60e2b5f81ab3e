// Read-only table of the selected card's identity and security state.
#pragma once

#include "device.h"
#include "devicemodel.h"

#include <QDialog>
#include <QThread>
#include <memory>

class DeviceInfoViewModel;
class WaitingSpinnerWidget;

namespace Ui {
class DeviceInfoDialog;
}

class DeviceInfoDialog : public QDialog {
    Q_OBJECT

public:
    explicit DeviceInfoDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~DeviceInfoDialog() override;

private:
    void showDeviceInfo(const DeviceInfo& info);

    Ui::DeviceInfoDialog* ui;
    QThread m_thread;
    WaitingSpinnerWidget* m_spinner;
    DeviceInfoViewModel* m_viewModel;
};
