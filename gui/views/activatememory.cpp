#include "activatememory.h"

#include "activatememoryviewmodel.h"
#include "ui_activatememory.h"

#include <QPushButton>

ActivateMemory::ActivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : WorkerDialog(parent), m_ui(new Ui::ActivateMemory) {
    m_ui->setupUi(this);
    m_ui->stackedWidget->setCurrentWidget(m_ui->activateDialog);

    // The labels are rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    m_ui->lblTitle->setText(m_ui->lblTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->lblConfirmation->setText(
        m_ui->lblConfirmation->text().arg(mountPoint, QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    m_ui->lblSuccess->setText(m_ui->lblSuccess->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));

    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    QPushButton* activateButton = m_ui->buttonBoxActivate->button(QDialogButtonBox::Ok);
    activateButton->setText(tr("Activate"));
    activateButton->setDefault(true);
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Goes on to choosing the PIN"));
    activateButton->setAccessibleDescription(
        tr("Activates the security with this PIN and deletes all data on the card"));
    for (QDialogButtonBox* box : {m_ui->buttonBox, m_ui->buttonBoxActivate}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    }
    adjustSize();

    // No close button: the success page ends with the card's removal.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint) |
                   Qt::CustomizeWindowHint);

    auto* viewModel = start(new ActivateMemoryViewModel(std::move(deviceModel)));
    connect(viewModel, &ActivateMemoryViewModel::errorMessageChanged, m_ui->lblError, &QLabel::setText);
    connect(viewModel, &ActivateMemoryViewModel::activateSucceeded, this, [this] {
        adjustSize();
        m_ui->stackedWidget->setCurrentWidget(m_ui->activateSuccess);
    });
    connect(viewModel, &ActivateMemoryViewModel::deviceWasUnplugged, this, &QDialog::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, [this] {
        m_ui->stackedWidget->setCurrentWidget(m_ui->setPinAndAdminPin);
        m_ui->lineEditPin->setFocus();
    });
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(m_ui->buttonBoxActivate, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(m_ui->buttonBoxActivate, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = m_ui->lineEditPin->text();
        const QString reEnteredPin = m_ui->lineEditReEnterPin->text();
        // Left in the fields, the PIN would stay readable in the dialog's memory.
        m_ui->lineEditPin->clear();
        m_ui->lineEditReEnterPin->clear();
        QMetaObject::invokeMethod(viewModel,
                                  [viewModel, pin, reEnteredPin] { viewModel->activate(pin, reEnteredPin); });
    });
}

// The view model releases a busy card it still holds as the thread ends.
ActivateMemory::~ActivateMemory() {
    delete m_ui;
}

void ActivateMemory::reject() {
    if (m_ui->stackedWidget->currentWidget() == m_ui->activateSuccess) {
        accept();
        return;
    }
    QDialog::reject();
}
