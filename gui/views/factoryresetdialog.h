// Factory reset of a card: wipes it and turns its security off, without PIN.
#pragma once

#include "devicemodel.h"

#include <QDialog>
#include <QThread>
#include <memory>

class WaitingSpinnerWidget;

namespace Ui {
class FactoryResetDialog;
}

class FactoryResetDialog : public QDialog {
    Q_OBJECT

public:
    explicit FactoryResetDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~FactoryResetDialog() override;

private:
    Ui::FactoryResetDialog* ui;
    QThread m_thread;
    WaitingSpinnerWidget* m_spinner;
};
