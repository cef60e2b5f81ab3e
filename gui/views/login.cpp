/*
 * Asks for the PIN of a locked card and shows a success page once the login goes through. The
 * caller enters through exec(), which may answer without opening a window. Otherwise the Login
 * button sends the PIN to the view model's thread, and a signal brings back either success, which
 * switches the page, or an error text, which leaves the PIN page open with an emptied field for
 * another try.
 */
#include "login.h"

#include "loginviewmodel.h"
#include "ui_login.h"

#include <QPushButton>

Login::Login(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent) : WorkerDialog(parent), ui_(new Ui::Login) {
    ui_->setupUi(this);
    ui_->stackedWidget->setCurrentWidget(ui_->LoginWidget);
    ui_->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Login"));
    ui_->loginButtonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Unlocks the card with the PIN"));
    ui_->loginButtonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog; the card stays locked"));
    ui_->successButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Closes the dialog and shows the card's files"));
    ui_->lblTitle->setText(ui_->lblTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->lblSuccess->setText(ui_->lblSuccess->text().arg(QLatin1String(OXIV_CARD_NAME)));

    // The member is there for exec(), the local copy for the lambda below to capture.
    LoginViewModel* viewModel = viewModel_ = start(new LoginViewModel(std::move(deviceModel)));
    connect(viewModel, &LoginViewModel::loginSucceeded, this, [this] {
        ui_->stackedWidget->setCurrentWidget(ui_->LoginSuccess);
        // The hidden Login button would otherwise stay the one Enter presses.
        ui_->successButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    });
    connect(viewModel, &LoginViewModel::errorMessageChanged, ui_->lblError, &QLabel::setText);
    connect(ui_->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui_->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui_->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(ui_->successButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

Login::~Login() {
    delete ui_;
}

int Login::exec() {
    // Asked directly: the view model is idle until the dialog shows.
    if (!viewModel_->needsLogin()) {
        // Accepted does not prove an unlocked card, since needsLogin() also answers false when
        // reading the state fails.
        return QDialog::Accepted;
    }
    return QDialog::exec();
}
