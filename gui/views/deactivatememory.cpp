/*
 * Asks for the PIN and has the view model turn the card's security off with it. The PIN travels as
 * a call on the view model's thread, and the answer comes back as a signal: an error text goes
 * into the label and the dialog stays open for another try, while success shows a message box and
 * then closes the dialog as accepted.
 */
#include "deactivatememory.h"

#include "deactivatememoryviewmodel.h"
#include "messagebox.h"
#include "ui_deactivatememory.h"

#include <QMessageBox>
#include <QPushButton>

DeactivateMemory::DeactivateMemory(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::DeactivateMemory) {
    ui_->setupUi(this);

    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui_->lblTitle->setText(ui_->lblTitle->text().arg(mountPoint, QLatin1String(OXIV_CARD_NAME)));
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Deactivate"));
    ui_->buttonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Deactivates the security; the recordings become readable without the PIN"));
    ui_->buttonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog without changing the card"));

    // Copied, not moved: the success handler below captures the pointer and reads the mount point
    // from it after the view model has done its work.
    auto* viewModel = start(new DeactivateMemoryViewModel(deviceModel));
    connect(viewModel, &DeactivateMemoryViewModel::deactivateSucceeded, this, [this, deviceModel] {
        const QString drive = QString::fromUtf8(deviceModel->mountPoint());
        QMessageBox box(QMessageBox::Information, tr("Security Deactivated"),
                        tr("Successfully deactivated Security for drive [%1]").arg(drive), QMessageBox::Ok, this);
        // The drive goes in unescaped here, so the box must not read it as rich text.
        box.setTextFormat(Qt::PlainText);
        messagebox::exec(box);
        accept();
    });
    connect(viewModel, &DeactivateMemoryViewModel::errorMessageChanged, ui_->lblError, &QLabel::setText);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui_->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui_->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->deactivate(pin); });
    });
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

DeactivateMemory::~DeactivateMemory() {
    delete ui_;
}
