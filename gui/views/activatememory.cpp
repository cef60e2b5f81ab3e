/*
 * Walks the user through turning a card's security on, over the pages of one stacked widget:
 * confirmation, PIN entry, success. Continue only switches the page; Activate hands both PIN
 * entries to the view model, which runs the card operation and answers by signals. A failure shows
 * in the error label and leaves the PIN page open with empty fields, while success moves on to the
 * last page, which closes once the card is unplugged.
 */
#include "activatememory.h"

#include "activatememoryviewmodel.h"
#include "ui_activatememory.h"

#include <QPushButton>

ActivateMemory::ActivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::ActivateMemory) {
    ui_->setupUi(this);
    ui_->stackedWidget->setCurrentWidget(ui_->activateDialog);

    // The labels are rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui_->lblTitle->setText(ui_->lblTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));
    // Both values go into one arg() call, which fills the markers in a single pass: a mount point
    // that contains %2 stays as it is.
    ui_->lblConfirmation->setText(
        ui_->lblConfirmation->text().arg(mountPoint, QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));
    ui_->lblSuccess->setText(ui_->lblSuccess->text().arg(QLatin1String(OXIV_MAKER_NAME " " OXIV_CARD_NAME)));

    ui_->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    QPushButton* activateButton = ui_->buttonBoxActivate->button(QDialogButtonBox::Ok);
    activateButton->setText(tr("Activate"));
    activateButton->setDefault(true);
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Goes on to choosing the PIN"));
    activateButton->setAccessibleDescription(
        tr("Activates the security with this PIN and deletes all data on the card"));
    for (QDialogButtonBox* box : {ui_->buttonBox, ui_->buttonBoxActivate}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    }
    adjustSize();

    // No close button: the success page ends with the card's removal.
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint & ~Qt::WindowCloseButtonHint) |
                   Qt::CustomizeWindowHint);

    // The pointer is moved away here, so deviceModel is null from this line on; the mount point
    // had to be read before.
    auto* viewModel = start(new ActivateMemoryViewModel(std::move(deviceModel)));
    connect(viewModel, &ActivateMemoryViewModel::errorMessageChanged, ui_->lblError, &QLabel::setText);
    connect(viewModel, &ActivateMemoryViewModel::activateSucceeded, this, [this] {
        adjustSize();
        ui_->stackedWidget->setCurrentWidget(ui_->activateSuccess);
    });
    connect(viewModel, &ActivateMemoryViewModel::deviceWasUnplugged, this, &QDialog::accept);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, [this] {
        ui_->stackedWidget->setCurrentWidget(ui_->setPinAndAdminPin);
        ui_->lineEditPin->setFocus();
    });
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(ui_->buttonBoxActivate, &QDialogButtonBox::rejected, this, &ActivateMemory::reject);
    connect(ui_->buttonBoxActivate, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui_->lineEditPin->text();
        const QString reEnteredPin = ui_->lineEditReEnterPin->text();
        // Left in the fields, the PIN would stay readable in the dialog's memory.
        ui_->lineEditPin->clear();
        ui_->lineEditReEnterPin->clear();
        // The lambda runs on the thread the view model belongs to and carries its own copies of
        // both entries, so clearing the fields first does not affect it.
        QMetaObject::invokeMethod(viewModel,
                                  [viewModel, pin, reEnteredPin] { viewModel->activate(pin, reEnteredPin); });
    });
}

// The view model releases a busy card it still holds as the thread ends.
ActivateMemory::~ActivateMemory() {
    delete ui_;
}

// Both Cancel buttons end up here too. Once the success page shows, the result becomes Accepted,
// so an activated card is not taken for a cancelled run.
void ActivateMemory::reject() {
    if (ui_->stackedWidget->currentWidget() == ui_->activateSuccess) {
        accept();
        return;
    }
    QDialog::reject();
}
