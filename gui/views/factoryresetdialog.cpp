/*
 * Confirms and runs a factory reset of the card. The button starts the reset on the view model's
 * thread, and the dialog waits for one of two signals: an error text, which goes into the label
 * and leaves the dialog open, or success, which brings up a message box before the dialog closes
 * as accepted.
 */
#include "factoryresetdialog.h"

#include "factoryresetviewmodel.h"
#include "messagebox.h"
#include "ui_factoryresetdialog.h"

#include <QMessageBox>
#include <QPushButton>

FactoryResetDialog::FactoryResetDialog(std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::FactoryResetDialog) {
    ui_->setupUi(this);

    ui_->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Factory Reset"));
    ui_->buttonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Deletes all data on the card and deactivates its security"));
    ui_->buttonBox->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog without changing the card"));
    // The title is rich text, so the mount point goes in escaped.
    const QString mountPoint = QString::fromUtf8(deviceModel->mountPoint()).toHtmlEscaped();
    ui_->lblTitle->setText(ui_->lblTitle->text().arg(mountPoint, QLatin1String(OXIV_CARD_NAME)));
    adjustSize();

    // The title above needed the mount point first: deviceModel is null once it has been moved
    // from.
    auto* viewModel = start(new FactoryResetViewModel(std::move(deviceModel)));
    connect(viewModel, &FactoryResetViewModel::errorMessageChanged, ui_->lblError, &QLabel::setText);
    connect(viewModel, &FactoryResetViewModel::factoryResetSucceeded, this, [this] {
        QMessageBox box(QMessageBox::Information, tr("Factory Reset Success"),
                        tr("Successfully reset %1.").arg(QLatin1String(OXIV_CARD_NAME)), QMessageBox::Ok, this);
        // Runs until the user dismisses the box, so the dialog underneath closes only afterwards.
        messagebox::exec(box);
        accept();
    });
    connect(ui_->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->buttonBox, &QDialogButtonBox::accepted, this,
            [viewModel] { QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->factoryReset(); }); });

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

FactoryResetDialog::~FactoryResetDialog() {
    delete ui_;
}
