/*
 * Drives the backup dialog on the GUI side: a folder page leads to a PIN page, then to a progress
 * page and one of three result pages. The copying itself belongs to a view model living on a
 * worker thread. Requests go to it as functors posted with invokeMethod, and its answers come back
 * as signals that update the widgets and the path members. The one exception is cancelling, which
 * is written directly into the view model. Paths take the same round trip: a picked folder is sent
 * off first and appears in the dialog only when the view model reports it changed.
 */
#include "download.h"

#include "downloadmodel.h"
#include "downloadviewmodel.h"
#include "ui_download.h"
#include "verifybackup.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <stdexcept>

namespace {
// These keys are where the user's earlier choices are found again; a renamed key makes the stored
// folder look unset.
constexpr const char* BACKUP_FOLDER_KEY = "BackupFolderPath";
constexpr const char* SECOND_BACKUP_FOLDER_KEY = "SecondBackupFolderPath";

// The title lands in a rich-text label, so it is escaped first: "A<B" goes in as "A&lt;B" and
// shows as typed instead of being read as a tag.
QString headingParagraph(const QString& text) {
    return QStringLiteral("<p><span style=\" font-size:11pt; font-weight:600;\">%1</span></p>")
        .arg(text.toHtmlEscaped());
}
} // namespace

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : Download(rootPath, std::move(deviceModel), new DownloadModel, parent) {}

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, DownloadModel* downloadModel,
                   QWidget* parent)
    : WorkerDialog(parent), ui_(new Ui::Download), deviceModel_(std::move(deviceModel)), folderChooser_(&chooseFolder) {
    ui_->setupUi(this);
    showPage(ui_->pickFolder);
    ui_->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    ui_->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Download and Wipe Device"));
    ui_->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Keeps this backup folder and goes on to the PIN"));
    ui_->loginButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Copies all files to the backup folder, then deletes them from the card"));
    for (QDialogButtonBox* box : {ui_->buttonBoxDownloadFolder, ui_->loginButtonBox}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog; nothing is copied or deleted"));
    }
    ui_->btnBoxCancelDownload->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Stops the download; the card is not wiped"));
    for (QDialogButtonBox* box : {ui_->btnBoxError, ui_->btnBoxCanceled, ui_->btnBoxSuccess}) {
        box->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));
    }
    // Nothing to continue with until a folder is known.
    ui_->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Stays off until a non-empty second folder is reported, as there is nothing to clear before
    // that.
    ui_->btnSecondFolderClear->setEnabled(false);
    // The texts in the form carry a %1 for the card's name. Filling it in uses the placeholder up,
    // so this can be done only once per label.
    ui_->lblTitleDownloadFolder->setText(ui_->lblTitleDownloadFolder->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->labelAdvice->setText(ui_->labelAdvice->text().arg(QLatin1String(OXIV_CARD_NAME)));
    ui_->lblLoginTitle->setText(ui_->lblLoginTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));

    // The local pointer is what the posted functors capture: they run on the worker's side and so
    // never reach through the dialog's this.
    DownloadViewModel* viewModel = viewModel_ = start(new DownloadViewModel(rootPath, downloadModel, deviceModel_));
    const QString folder = QDir::toNativeSeparators(storedBackupFolder());
    QMetaObject::invokeMethod(viewModel, [viewModel, folder] { viewModel->setDestinationPath(folder); });
    const QString secondFolder = QDir::toNativeSeparators(storedSecondBackupFolder());
    QMetaObject::invokeMethod(viewModel,
                              [viewModel, secondFolder] { viewModel->setSecondDestinationPath(secondFolder); });
    showFolderError(QString());

    // destinationPath_ is a copy of what the view model last reported, and is the value checked
    // and stored on Continue. A path of blanks only counts as none. An earlier refusal is cleared
    // because it spoke of the previous pair of folders.
    connect(viewModel, &DownloadViewModel::destinationPathChanged, this, [this](const QString& path) {
        destinationPath_ = path;
        ui_->lineEditDownloadFolder->setText(path);
        ui_->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(!path.trimmed().isEmpty());
        showFolderError(QString());
    });
    connect(viewModel, &DownloadViewModel::secondDestinationPathChanged, this, [this](const QString& path) {
        secondDestinationPath_ = path;
        ui_->lineEditSecondFolder->setText(path);
        ui_->btnSecondFolderClear->setEnabled(!path.isEmpty());
        showFolderError(QString());
    });
    stalled_ = new QTimer(this);
    stalled_->setSingleShot(true);
    stalled_->setInterval(1000);
    // A range of 0 to 0 turns the bar into Qt's busy indicator. The page is tested because the
    // timer may still run out after a result page has replaced the progress page.
    connect(stalled_, &QTimer::timeout, this, [this] {
        if (ui_->stackedWidget->currentWidget() == ui_->downloadInProgress) {
            ui_->progressBar->setRange(0, 0);
        }
    });
    connect(viewModel, &DownloadViewModel::backupProgressChanged, this, [this](int percent) {
        progressArrived();
        ui_->progressBar->setValue(percent);
    });
    connect(viewModel, &DownloadViewModel::backupFinished, this, [this] {
        showPage(ui_->finishedSuccessfully);
        emit ended(true);
    });
    connect(viewModel, &DownloadViewModel::backupCanceled, this, [this] { showPage(ui_->canceled); });
    connect(viewModel, &DownloadViewModel::backupFailed, this, [this] {
        showPage(ui_->finishedWithErrors);
        emit ended(false);
    });
    // Cleared first, since appendPlainText would otherwise leave the previous message standing
    // above the new one.
    connect(viewModel, &DownloadViewModel::errorMessageChanged, this, [this](const QString& message) {
        ui_->plainTextEditErrors->clear();
        ui_->plainTextEditErrors->appendPlainText(message);
    });
    connect(viewModel, &DownloadViewModel::titleDownloadingChanged, this,
            [this](const QString& title) { ui_->lblTitleDownloading->setText(headingParagraph(title)); });
    connect(viewModel, &DownloadViewModel::downloadMetricsChanged, this, [this](const QString& text) {
        progressArrived();
        ui_->labelDownloadMetrics->setText(text);
    });
    connect(viewModel, &DownloadViewModel::loginErrorMessageChanged, ui_->lblLoginError, &QLabel::setText);
    connect(viewModel, &DownloadViewModel::backupPathChanged, this,
            [this](const QString& path) { backupPath_ = path; });
    // The page changes before the copy is requested, so from here on done() treats closing the
    // dialog as a cancel.
    connect(viewModel, &DownloadViewModel::loginSucceeded, this, [this, viewModel] {
        showPage(ui_->downloadInProgress);
        QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->startDownload(); });
    });

    connect(ui_->btnFolderPicker, &QPushButton::clicked, this, &Download::pickFolder);
    connect(ui_->btnSecondFolderPicker, &QPushButton::clicked, this, &Download::pickSecondFolder);
    connect(ui_->btnSecondFolderClear, &QPushButton::clicked, this, [this] { setSecondFolder(QString()); });
    connect(ui_->buttonBoxDownloadFolder, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui_->buttonBoxDownloadFolder, &QDialogButtonBox::accepted, this, [this] {
        if (destinationPath_.trimmed().isEmpty()) {
            return;
        }
        // Refused here, before the PIN: the download would refuse the pair all the same.
        if (!secondDestinationPath_.trimmed().isEmpty()) {
            // what() holds UTF-8, because the model builds its messages with toStdString; fromUtf8
            // keeps accented folder names intact. Returning here also leaves the settings
            // untouched, so a refused pair is not offered again next time.
            try {
                DownloadModel::checkSeparate(destinationPath_, secondDestinationPath_);
            } catch (const std::runtime_error& e) {
                showFolderError(QString::fromUtf8(e.what()));
                return;
            }
        }
        QSettings settings(QLatin1String(OXIV_MAKER_NAME), QLatin1String(OXIV_SETTINGS_NAME));
        settings.setValue(QLatin1String(BACKUP_FOLDER_KEY), destinationPath_);
        settings.setValue(QLatin1String(SECOND_BACKUP_FOLDER_KEY), secondDestinationPath_);
        showPage(ui_->login);
        ui_->lineEditPin->setFocus();
    });
    connect(ui_->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui_->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui_->lineEditPin->clear();
        // The PIN travels by value: the field is already empty when the functor runs.
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(ui_->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This only raises the flag. The dialog stays on the progress page until the view model
    // reports how the copy ended.
    connect(ui_->btnBoxCancelDownload, &QDialogButtonBox::rejected, this, &Download::raiseCancel);
    // All three result pages close with accept, the canceled one too, so the dialog's result code
    // does not tell how the copy went; ended does.
    connect(ui_->btnBoxError, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->btnBoxSuccess, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->btnBoxCanceled, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->btnOpenDownloadFolder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(backupPath_)); });
    // Hands on the current chooser, so a replaced one also serves the verification dialog.
    connect(ui_->btnVerifyBackup, &QPushButton::clicked, this, [this] {
        VerifyBackup verify(backupPath_, this);
        verify.setFolderChooser(folderChooser_);
        verify.exec();
    });

    // Posted last, when the connections above exist, so that a signal it leads to finds its slot.
    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

Download::~Download() {
    // A running copy stops at its next chunk instead of running to its end and wiping the card.
    raiseCancel();
    delete ui_;
}

QString Download::chooseFolder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, tr("Open Directory"), QStringLiteral("/home"),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// value(0) yields an empty string if the platform names no pictures folder, where indexing the
// list would be out of range. The default applies only while the key is missing.
QString Download::storedBackupFolder() {
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
    return QSettings(QLatin1String(OXIV_MAKER_NAME), QLatin1String(OXIV_SETTINGS_NAME))
        .value(QLatin1String(BACKUP_FOLDER_KEY), pictures)
        .toString();
}

// A cleared second folder is stored as an empty string and reads back just like a key never
// written.
QString Download::storedSecondBackupFolder() {
    return QSettings(QLatin1String(OXIV_MAKER_NAME), QLatin1String(OXIV_SETTINGS_NAME))
        .value(QLatin1String(SECOND_BACKUP_FOLDER_KEY), QString())
        .toString();
}

// accept, reject and the close button all end up here, which makes it the one place to catch a
// dialog closed in mid-copy. On the other pages no cancel is raised.
void Download::done(int result) {
    // Escape or the window's close button while the copy runs.
    if (ui_->stackedWidget->currentWidget() == ui_->downloadInProgress) {
        raiseCancel();
    }
    QDialog::done(result);
}

// A posted call, as used for the other requests, would wait in the worker's queue until the copy
// had returned, too late to stop it.
void Download::raiseCancel() {
    // Written straight from this thread: the worker is inside the copy and reads it at every chunk.
    viewModel_->setCancelDownload(true);
}

// Each page passed in must contain a QDialogButtonBox, as the box is used without a null check.
void Download::showPage(QWidget* page) {
    ui_->stackedWidget->setCurrentWidget(page);
    // One default button per dialog, but a box of its own on each page: Enter
    // presses the shown page's Ok. A page without a field starts at its button.
    auto* box = page->findChild<QDialogButtonBox*>();
    // A box without an Ok leaves the default button as it was.
    if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
        ok->setDefault(true);
    }
    // Only a QLineEdit counts as a field here, not a multi-line text box. For a page with one,
    // focus is left to the caller, as the PIN page does.
    if (!page->findChild<QLineEdit*>() && !box->buttons().isEmpty()) {
        box->buttons().first()->setFocus(Qt::OtherFocusReason);
    }
}

void Download::pickFolder() {
    // An empty std::function would throw when called, so a missing chooser is treated like a
    // dismissed one.
    const QString path = folderChooser_ ? folderChooser_(this) : QString();
    // A dismissed chooser keeps the folder there was.
    if (path.isEmpty()) {
        return;
    }
    DownloadViewModel* viewModel = viewModel_;
    QMetaObject::invokeMethod(viewModel, [viewModel, path] { viewModel->setDestinationPath(path); });
}

void Download::pickSecondFolder() {
    const QString path = folderChooser_ ? folderChooser_(this) : QString();
    // A dismissed chooser keeps the folder there was; Clear removes it.
    if (!path.isEmpty()) {
        setSecondFolder(path);
    }
}

// An empty path is valid and means no second backup; the Clear button sends one.
void Download::setSecondFolder(const QString& path) {
    DownloadViewModel* viewModel = viewModel_;
    QMetaObject::invokeMethod(viewModel, [viewModel, path] { viewModel->setSecondDestinationPath(path); });
}

// The label is hidden when empty; passing an empty string is how the other methods withdraw an
// error.
void Download::showFolderError(const QString& message) {
    ui_->lblFolderError->setText(message);
    ui_->lblFolderError->setVisible(!message.isEmpty());
}

// A maximum of 0 marks the busy state, which any report ends by restoring the percent scale.
// start() restarts a running timer: with reports at 0 and 800 ms it runs out at 1800 ms, not at
// 1000.
void Download::progressArrived() {
    if (ui_->progressBar->maximum() == 0) {
        ui_->progressBar->setRange(0, 100);
    }
    stalled_->start();
}
