// PIN login for a locked card; shown only when the card needs it.
#pragma once

#include "devicemodel.h"
#include "workerdialog.h"

#include <memory>

class LoginViewModel;

namespace Ui {
class Login;
}

class Login : public WorkerDialog {
    Q_OBJECT

public:
    explicit Login(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    ~Login() override;

public slots:
    // Accepted at once, without a window, when the card is already unlocked.
    int exec() override;

private:
    Ui::Login* ui_;
    LoginViewModel* viewModel_;
};
