// Deactivation of a card's security with the user's PIN.
#pragma once

#include "devicemodel.h"

#include <QDialog>
#include <QThread>
#include <memory>

class DeactivateMemoryViewModel;
class WaitingSpinnerWidget;

namespace Ui {
class DeactivateMemory;
}

class DeactivateMemory : public QDialog {
    Q_OBJECT

public:
    explicit DeactivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~DeactivateMemory() override;

private:
    DeactivateMemoryViewModel* m_viewModel;
    Ui::DeactivateMemory* ui;
    QThread m_thread;
    WaitingSpinnerWidget* m_spinner;
};
