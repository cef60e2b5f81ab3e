#include "login.h"

#include "loginviewmodel.h"
#include "ui_login.h"

#include <QPushButton>

Login::Login(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent) : WorkerDialog(parent), m_ui(new Ui::Login) {
    m_ui->setupUi(this);
    m_ui->stackedWidget->setCurrentWidget(m_ui->LoginWidget);
    m_ui->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Login"));
    m_ui->loginButtonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Unlocks the card with the PIN"));
    m_ui->loginButtonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog; the card stays locked"));
    m_ui->successButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Closes the dialog and shows the card's files"));
    m_ui->lblTitle->setText(m_ui->lblTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->lblSuccess->setText(m_ui->lblSuccess->text().arg(QLatin1String(OXIV_CARD_NAME)));

    LoginViewModel* viewModel = m_viewModel = start(new LoginViewModel(std::move(deviceModel)));
    connect(viewModel, &LoginViewModel::loginSucceeded, this, [this] {
        m_ui->stackedWidget->setCurrentWidget(m_ui->LoginSuccess);
        // The hidden Login button would otherwise stay the one Enter presses.
        m_ui->successButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    });
    connect(viewModel, &LoginViewModel::errorMessageChanged, m_ui->lblError, &QLabel::setText);
    connect(m_ui->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_ui->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = m_ui->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        m_ui->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(m_ui->successButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

Login::~Login() {
    delete m_ui;
}

int Login::exec() {
    // Asked directly: the view model is idle until the dialog shows.
    if (!m_viewModel->needsLogin()) {
        return QDialog::Accepted;
    }
    return QDialog::exec();
}
