#include "activatememory.h"

#include "activatememoryviewmodel.h"
#include "ui_activatememory.h"
#include "waitingspinnerwidget.h"

#include <QIcon>
#include <QPushButton>

namespace {

const char* const kProductName = "Lumidra Camera Card";
const char* const kFullProductName = "Quorvane Lumidra Camera Card";

} // namespace

ActivateMemory::ActivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : QDialog(parent), ui(new Ui::ActivateMemory) {
    ui->setupUi(this);
    ui->stackedWidget->setCurrentWidget(ui->activateDialog);

    // The labels are rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui->lblTitle->setText(ui->lblTitle->text().arg(QLatin1String(kProductName)));
    ui->lblConfirmation->setText(ui->lblConfirmation->text().arg(mountPoint, QLatin1String(kFullProductName)));
    ui->lblSuccess->setText(ui->lblSuccess->text().arg(QLatin1String(kFullProductName)));

    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    QPushButton* activateButton = ui->buttonBoxActivate->button(QDialogButtonBox::Ok);
    activateButton->setText(tr("Activate"));
    activateButton->setDefault(true);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Goes on to choosing the PIN"));
    activateButton->setAccessibleDescription(
        tr("Activates the security with this PIN and deletes all data on the card"));
    for (QDialogButtonBox* box : {ui->buttonBox, ui->buttonBoxActivate}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    }
    adjustSize();
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));

    // No close button: the success page ends with the card's removal.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint) |
                   Qt::CustomizeWindowHint);

    m_spinner = new WaitingSpinnerWidget(this, true, true);

    auto* viewModel = new ActivateMemoryViewModel(std::move(deviceModel), nullptr);
    viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    connect(viewModel, &ActivateMemoryViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &ActivateMemoryViewModel::errorMessageChanged, ui->lblError, &QLabel::setText);
    connect(viewModel, &ActivateMemoryViewModel::activateSucceeded, this, [this] {
        adjustSize();
        ui->stackedWidget->setCurrentWidget(ui->activateSuccess);
    });
    connect(viewModel, &ActivateMemoryViewModel::deviceWasUnplugged, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] {
        ui->stackedWidget->setCurrentWidget(ui->setPinAndAdminPin);
        ui->lineEditPin->setFocus();
    });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(ui->buttonBoxActivate, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(ui->buttonBoxActivate, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui->lineEditPin->text();
        const QString reEnteredPin = ui->lineEditReEnterPin->text();
        // Left in the fields, the PIN would stay readable in the dialog's memory.
        ui->lineEditPin->clear();
        ui->lineEditReEnterPin->clear();
        QMetaObject::invokeMethod(viewModel,
                                  [viewModel, pin, reEnteredPin] { viewModel->activate(pin, reEnteredPin); });
    });
}

ActivateMemory::~ActivateMemory() {
    // The view model releases a busy card it still holds as the thread ends.
    m_thread.quit();
    m_thread.wait();
    delete ui;
}

void ActivateMemory::reject() {
    if (ui->stackedWidget->currentWidget() == ui->activateSuccess) {
        accept();
        return;
    }
    QDialog::reject();
}
