#include "login.h"

#include "loginviewmodel.h"
#include "ui_login.h"
#include "waitingspinnerwidget.h"

#include <QIcon>
#include <QPushButton>

namespace {

const char* const kProductName = "Lumidra Camera Card";

} // namespace

Login::Login(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent) : QDialog(parent), ui(new Ui::Login) {
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->LoginWidget);
    ui->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Login"));
    ui->loginButtonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Unlocks the card with the PIN"));
    ui->loginButtonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog; the card stays locked"));
    ui->successButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Closes the dialog and shows the card's files"));
    ui->lblTitle->setText(ui->lblTitle->text().arg(QLatin1String(kProductName)));
    ui->lblSuccess->setText(ui->lblSuccess->text().arg(QLatin1String(kProductName)));
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_spinner = new WaitingSpinnerWidget(this, true, true);

    m_viewModel = new LoginViewModel(std::move(deviceModel), nullptr);
    m_viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    LoginViewModel* viewModel = m_viewModel;
    connect(viewModel, &LoginViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &LoginViewModel::loginSucceeded, this, [this] {
        ui->stackedWidget->setCurrentWidget(ui->LoginSuccess);
        // The hidden Login button would otherwise stay the one Enter presses.
        ui->successButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);
    });
    connect(viewModel, &LoginViewModel::loginErrorMessageChanged, ui->lblError, &QLabel::setText);
    connect(ui->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(ui->successButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

Login::~Login() {
    m_thread.quit();
    m_thread.wait();
    delete ui;
}

int Login::exec() {
    // Asked directly: the view model is idle until the dialog shows.
    if (!m_viewModel->needsLogin()) {
        return QDialog::Accepted;
    }
    return QDialog::exec();
}
