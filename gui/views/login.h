// PIN login for a locked card; shown only when the card needs it.
#pragma once

#include "devicemodel.h"

#include <QDialog>
#include <QThread>
#include <memory>

class LoginViewModel;
class WaitingSpinnerWidget;

namespace Ui {
class Login;
}

class Login : public QDialog {
    Q_OBJECT

public:
    explicit Login(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~Login() override;

public slots:
    // Accepted at once, without a window, when the card is already unlocked.
    int exec() override;

private:
    Ui::Login* ui;
    QThread m_thread;
    WaitingSpinnerWidget* m_spinner;
    LoginViewModel* m_viewModel;
};
