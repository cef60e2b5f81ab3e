#include "download.h"

#include "downloadmodel.h"
#include "downloadviewmodel.h"
#include "ui_download.h"
#include "waitingspinnerwidget.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {
const char* const kProductName = "Lumidra Camera Card";
const char* const kOrganization = "Quorvane";
const char* const kApplication = "Shutterkeep";
const char* const kBackupFolderKey = "BackupFolderPath";

QString headingParagraph(const QString& text) {
    return QStringLiteral("<p><span style=\" font-size:11pt; font-weight:600;\">%1</span></p>")
        .arg(text.toHtmlEscaped());
}
} // namespace

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : Download(rootPath, std::move(deviceModel), new DownloadModel, parent) {}

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, DownloadModel* downloadModel,
                   QWidget* parent)
    : QDialog(parent), ui(new Ui::Download), m_deviceModel(std::move(deviceModel)), m_folderChooser(&chooseFolder) {
    ui->setupUi(this);
    showPage(ui->pickFolder);
    ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    ui->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Download and Wipe Device"));
    ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Keeps this backup folder and goes on to the PIN"));
    ui->loginButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Copies all files to the backup folder, then deletes them from the card"));
    for (QDialogButtonBox* box : {ui->buttonBoxDownloadFolder, ui->loginButtonBox}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog; nothing is copied or deleted"));
    }
    ui->btnBoxCancelDownload->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Stops the download; the card is not wiped"));
    for (QDialogButtonBox* box : {ui->btnBoxError, ui->btnBoxCanceled, ui->btnBoxSuccess}) {
        box->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));
    }
    // Nothing to continue with until a folder is known.
    ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(false);
    ui->lblTitleDownloadFolder->setText(ui->lblTitleDownloadFolder->text().arg(QLatin1String(kProductName)));
    ui->labelAdvice->setText(ui->labelAdvice->text().arg(QLatin1String(kProductName)));
    ui->lblLoginTitle->setText(ui->lblLoginTitle->text().arg(QLatin1String(kProductName)));
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_spinner = new WaitingSpinnerWidget(this, true, true);

    m_viewModel = new DownloadViewModel(rootPath, downloadModel, m_deviceModel, nullptr);
    m_viewModel->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_viewModel, &QObject::deleteLater);
    m_thread.start(QThread::InheritPriority);

    DownloadViewModel* viewModel = m_viewModel;
    const QString folder = QDir::toNativeSeparators(storedBackupFolder());
    QMetaObject::invokeMethod(viewModel, [viewModel, folder] { viewModel->setDestinationPath(folder); });

    connect(viewModel, &DownloadViewModel::isUpdatingChanged, this, [this](bool isUpdating) {
        if (isUpdating) {
            m_spinner->start();
        } else {
            m_spinner->stop();
        }
    });
    connect(viewModel, &DownloadViewModel::destinationPathChanged, this, [this](const QString& path) {
        m_destinationPath = path;
        ui->lineEditDownloadFolder->setText(path);
        ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(!path.trimmed().isEmpty());
    });
    connect(viewModel, &DownloadViewModel::backupProgressChanged, ui->progressBar, &QProgressBar::setValue);
    connect(viewModel, &DownloadViewModel::backupFinished, this, [this] {
        showPage(ui->finishedSuccessfully);
        emit ended(true);
    });
    connect(viewModel, &DownloadViewModel::backupCanceled, this, [this] { showPage(ui->canceled); });
    connect(viewModel, &DownloadViewModel::backupFailed, this, [this] {
        showPage(ui->finishedWithErrors);
        emit ended(false);
    });
    connect(viewModel, &DownloadViewModel::errorMessageChanged, this, [this](const QString& message) {
        ui->plainTextEditErrors->clear();
        ui->plainTextEditErrors->appendPlainText(message);
    });
    connect(viewModel, &DownloadViewModel::titleDownloadingChanged, this,
            [this](const QString& title) { ui->lblTitleDownloading->setText(headingParagraph(title)); });
    connect(viewModel, &DownloadViewModel::downloadMetricsChanged, ui->labelDownloadMetrics, &QLabel::setText);
    connect(viewModel, &DownloadViewModel::loginErrorMessageChanged, ui->lblLoginError, &QLabel::setText);
    connect(viewModel, &DownloadViewModel::backupPathChanged, this,
            [this](const QString& path) { m_backupPath = path; });
    connect(viewModel, &DownloadViewModel::loginSucceeded, this, [this, viewModel] {
        showPage(ui->downloadInProgress);
        QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->startDownload(); });
    });

    connect(ui->btnFolderPicker, &QPushButton::clicked, this, &Download::pickFolder);
    connect(ui->buttonBoxDownloadFolder, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->buttonBoxDownloadFolder, &QDialogButtonBox::accepted, this, [this] {
        if (m_destinationPath.trimmed().isEmpty()) {
            return;
        }
        QSettings(QLatin1String(kOrganization), QLatin1String(kApplication))
            .setValue(QLatin1String(kBackupFolderKey), m_destinationPath);
        showPage(ui->login);
        ui->lineEditPin->setFocus();
    });
    connect(ui->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = ui->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        ui->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(ui->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->btnBoxCancelDownload, &QDialogButtonBox::rejected, this, &Download::raiseCancel);
    connect(ui->btnBoxError, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->btnBoxSuccess, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->btnBoxCanceled, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->btnOpenDownloadFolder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_backupPath)); });

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

Download::~Download() {
    // A running copy stops at its next chunk instead of running to its end and wiping the card.
    raiseCancel();
    m_thread.quit();
    m_thread.wait();
    delete ui;
}

QString Download::chooseFolder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, tr("Open Directory"), QStringLiteral("/home"),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString Download::storedBackupFolder() {
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
    return QSettings(QLatin1String(kOrganization), QLatin1String(kApplication))
        .value(QLatin1String(kBackupFolderKey), pictures)
        .toString();
}

void Download::done(int result) {
    // Escape or the window's close button while the copy runs.
    if (ui->stackedWidget->currentWidget() == ui->downloadInProgress) {
        raiseCancel();
    }
    QDialog::done(result);
}

void Download::raiseCancel() {
    // Written straight from this thread: the worker is inside the copy and reads it at every chunk.
    m_viewModel->setCancelDownload(true);
}

void Download::showPage(QWidget* page) {
    ui->stackedWidget->setCurrentWidget(page);
    // One default button per dialog, but a box of its own on each page: Enter
    // presses the shown page's Ok. A page without a field starts at its button.
    auto* box = page->findChild<QDialogButtonBox*>();
    if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
        ok->setDefault(true);
    }
    if (!page->findChild<QLineEdit*>() && !box->buttons().isEmpty()) {
        box->buttons().first()->setFocus(Qt::OtherFocusReason);
    }
}

void Download::pickFolder() {
    const QString path = m_folderChooser ? m_folderChooser(this) : QString();
    // A dismissed chooser keeps the folder there was.
    if (path.isEmpty()) {
        return;
    }
    DownloadViewModel* viewModel = m_viewModel;
    QMetaObject::invokeMethod(viewModel, [viewModel, path] { viewModel->setDestinationPath(path); });
}
