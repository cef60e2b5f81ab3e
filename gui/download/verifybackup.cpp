/*
 * Drives a dialog of three pages: choosing a folder, checking it, and showing the result. The
 * reading is left to a view model that works on its own thread; the dialog reaches it with lambdas
 * queued through invokeMethod and hears back through signals. A chosen path therefore makes a
 * round trip, and folderPath_ changes only when folderPathChanged returns it. Cancelling is the
 * exception: the flag is set directly from the dialog's thread, since a queued call would wait
 * until the running check had ended.
 */
#include "verifybackup.h"

#include "ui_verifybackup.h"
#include "verifybackupviewmodel.h"

#include <QDir>
#include <QPushButton>

VerifyBackup::VerifyBackup(const QString& folder, QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::VerifyBackup), folderChooser_(&Download::chooseFolder) {
    ui_->setupUi(this);
    showPage(ui_->pickFolder);
    QPushButton* verify = ui_->buttonBoxPickFolder->button(QDialogButtonBox::Ok);
    verify->setText(tr("Verify"));
    verify->setAccessibleDescription(tr("Reads every file of the backup again and compares it with the checksum list"));
    // Stays off until the view model reports a path that is more than blanks.
    verify->setEnabled(false);
    ui_->buttonBoxPickFolder->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Closes the dialog; nothing is read"));
    ui_->btnBoxCancelCheck->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Stops the verification; the backup is not verified"));
    ui_->btnBoxResult->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));

    VerifyBackupViewModel* viewModel = viewModel_ = start(new VerifyBackupViewModel);
    const QString initial = QDir::toNativeSeparators(folder);
    QMetaObject::invokeMethod(viewModel, [viewModel, initial] { viewModel->setFolderPath(initial); });

    connect(viewModel, &VerifyBackupViewModel::folderPathChanged, this, [this](const QString& path) {
        folderPath_ = path;
        ui_->lineEditFolder->setText(path);
        ui_->buttonBoxPickFolder->button(QDialogButtonBox::Ok)->setEnabled(!path.trimmed().isEmpty());
    });
    connect(viewModel, &VerifyBackupViewModel::checkProgressChanged, ui_->progressBar, &QProgressBar::setValue);
    connect(viewModel, &VerifyBackupViewModel::checkMetricsChanged, ui_->lblCheckMetrics, &QLabel::setText);
    connect(viewModel, &VerifyBackupViewModel::resultTextChanged, ui_->lblResult, &QLabel::setText);
    connect(viewModel, &VerifyBackupViewModel::findingsTextChanged, this, [this](const QString& findings) {
        ui_->plainTextEditFindings->setPlainText(findings);
        ui_->plainTextEditFindings->setVisible(!findings.isEmpty());
    });
    connect(viewModel, &VerifyBackupViewModel::checkFinished, this, [this](bool intact) {
        ui_->lblResult->setStyleSheet(intact ? QString() : QStringLiteral("color: rgb(170, 0, 0);"));
        showPage(ui_->result);
    });

    connect(ui_->btnFolderPicker, &QPushButton::clicked, this, &VerifyBackup::pickFolder);
    connect(ui_->buttonBoxPickFolder, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->buttonBoxPickFolder, &QDialogButtonBox::accepted, this, [this, viewModel] {
        // Repeats the button's own test, so that accepting with a blank path leaves the page as it
        // is.
        if (folderPath_.trimmed().isEmpty()) {
            return;
        }
        // The page changes before the check is queued, so done() already sees the checking page
        // and cancels even a check that has yet to start.
        showPage(ui_->checking);
        QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->startCheck(); });
    });
    // Only raises the flag; the dialog stays open until checkFinished brings up the result page.
    connect(ui_->btnBoxCancelCheck, &QDialogButtonBox::rejected, this, &VerifyBackup::raiseCancel);
    connect(ui_->btnBoxResult, &QDialogButtonBox::accepted, this, &QDialog::accept);

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

VerifyBackup::~VerifyBackup() {
    // A running check stops at its next chunk instead of reading the whole backup to its end.
    raiseCancel();
    delete ui_;
}

// QDialog sends both accept() and reject() through here, so every such way of closing passes this
// test.
void VerifyBackup::done(int result) {
    // Escape or the window's close button while the check runs.
    if (ui_->stackedWidget->currentWidget() == ui_->checking) {
        raiseCancel();
    }
    QDialog::done(result);
}

void VerifyBackup::raiseCancel() {
    // Written straight from this thread: the worker is inside the check and reads it at every chunk.
    viewModel_->setCancelCheck(true);
}

void VerifyBackup::showPage(QWidget* page) {
    ui_->stackedWidget->setCurrentWidget(page);
    // Each page passed in must hold a button box, because the result is used without a null test.
    auto* box = page->findChild<QDialogButtonBox*>();
    if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
        ok->setDefault(true);
    }
    if (!box->buttons().isEmpty()) {
        box->buttons().first()->setFocus(Qt::OtherFocusReason);
    }
}

void VerifyBackup::pickFolder() {
    // An unset chooser gives an empty path and so counts as dismissed.
    const QString path = folderChooser_ ? folderChooser_(this) : QString();
    // A dismissed chooser keeps the folder there was.
    if (path.isEmpty()) {
        return;
    }
    // Copied to a local so that the queued lambda holds the view model itself and not the dialog.
    VerifyBackupViewModel* viewModel = viewModel_;
    const QString native = QDir::toNativeSeparators(path);
    QMetaObject::invokeMethod(viewModel, [viewModel, native] { viewModel->setFolderPath(native); });
}
