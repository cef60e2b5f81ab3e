#include "download.h"

#include "downloadmodel.h"
#include "downloadviewmodel.h"
#include "ui_download.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {
constexpr const char* kBackupFolderKey = "BackupFolderPath";

QString headingParagraph(const QString& text) {
    return QStringLiteral("<p><span style=\" font-size:11pt; font-weight:600;\">%1</span></p>")
        .arg(text.toHtmlEscaped());
}
} // namespace

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, QWidget* parent)
    : Download(rootPath, std::move(deviceModel), new DownloadModel, parent) {}

Download::Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, DownloadModel* downloadModel,
                   QWidget* parent)
    : WorkerDialog(parent), m_ui(new Ui::Download), m_deviceModel(std::move(deviceModel)),
      m_folderChooser(&chooseFolder) {
    m_ui->setupUi(this);
    showPage(m_ui->pickFolder);
    m_ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setText(tr("Continue"));
    m_ui->loginButtonBox->button(QDialogButtonBox::Ok)->setText(tr("Download and Wipe Device"));
    m_ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Keeps this backup folder and goes on to the PIN"));
    m_ui->loginButtonBox->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(tr("Copies all files to the backup folder, then deletes them from the card"));
    for (QDialogButtonBox* box : {m_ui->buttonBoxDownloadFolder, m_ui->loginButtonBox}) {
        box->button(QDialogButtonBox::Cancel)
            ->setAccessibleDescription(tr("Closes the dialog; nothing is copied or deleted"));
    }
    m_ui->btnBoxCancelDownload->button(QDialogButtonBox::Cancel)
        ->setAccessibleDescription(tr("Stops the download; the card is not wiped"));
    for (QDialogButtonBox* box : {m_ui->btnBoxError, m_ui->btnBoxCanceled, m_ui->btnBoxSuccess}) {
        box->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));
    }
    // Nothing to continue with until a folder is known.
    m_ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(false);
    m_ui->lblTitleDownloadFolder->setText(m_ui->lblTitleDownloadFolder->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->labelAdvice->setText(m_ui->labelAdvice->text().arg(QLatin1String(OXIV_CARD_NAME)));
    m_ui->lblLoginTitle->setText(m_ui->lblLoginTitle->text().arg(QLatin1String(OXIV_CARD_NAME)));

    DownloadViewModel* viewModel = m_viewModel = start(new DownloadViewModel(rootPath, downloadModel, m_deviceModel));
    const QString folder = QDir::toNativeSeparators(storedBackupFolder());
    QMetaObject::invokeMethod(viewModel, [viewModel, folder] { viewModel->setDestinationPath(folder); });

    connect(viewModel, &DownloadViewModel::destinationPathChanged, this, [this](const QString& path) {
        m_destinationPath = path;
        m_ui->lineEditDownloadFolder->setText(path);
        m_ui->buttonBoxDownloadFolder->button(QDialogButtonBox::Ok)->setEnabled(!path.trimmed().isEmpty());
    });
    connect(viewModel, &DownloadViewModel::backupProgressChanged, m_ui->progressBar, &QProgressBar::setValue);
    connect(viewModel, &DownloadViewModel::backupFinished, this, [this] {
        showPage(m_ui->finishedSuccessfully);
        emit ended(true);
    });
    connect(viewModel, &DownloadViewModel::backupCanceled, this, [this] { showPage(m_ui->canceled); });
    connect(viewModel, &DownloadViewModel::backupFailed, this, [this] {
        showPage(m_ui->finishedWithErrors);
        emit ended(false);
    });
    connect(viewModel, &DownloadViewModel::errorMessageChanged, this, [this](const QString& message) {
        m_ui->plainTextEditErrors->clear();
        m_ui->plainTextEditErrors->appendPlainText(message);
    });
    connect(viewModel, &DownloadViewModel::titleDownloadingChanged, this,
            [this](const QString& title) { m_ui->lblTitleDownloading->setText(headingParagraph(title)); });
    connect(viewModel, &DownloadViewModel::downloadMetricsChanged, m_ui->labelDownloadMetrics, &QLabel::setText);
    connect(viewModel, &DownloadViewModel::loginErrorMessageChanged, m_ui->lblLoginError, &QLabel::setText);
    connect(viewModel, &DownloadViewModel::backupPathChanged, this,
            [this](const QString& path) { m_backupPath = path; });
    connect(viewModel, &DownloadViewModel::loginSucceeded, this, [this, viewModel] {
        showPage(m_ui->downloadInProgress);
        QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->startDownload(); });
    });

    connect(m_ui->btnFolderPicker, &QPushButton::clicked, this, &Download::pickFolder);
    connect(m_ui->buttonBoxDownloadFolder, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_ui->buttonBoxDownloadFolder, &QDialogButtonBox::accepted, this, [this] {
        if (m_destinationPath.trimmed().isEmpty()) {
            return;
        }
        QSettings(QLatin1String(OXIV_MAKER_NAME), QLatin1String(OXIV_SETTINGS_NAME))
            .setValue(QLatin1String(kBackupFolderKey), m_destinationPath);
        showPage(m_ui->login);
        m_ui->lineEditPin->setFocus();
    });
    connect(m_ui->loginButtonBox, &QDialogButtonBox::accepted, this, [this, viewModel] {
        const QString pin = m_ui->lineEditPin->text();
        // Left in the field, the PIN would stay readable in the dialog's memory.
        m_ui->lineEditPin->clear();
        QMetaObject::invokeMethod(viewModel, [viewModel, pin] { viewModel->login(pin); });
    });
    connect(m_ui->loginButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_ui->btnBoxCancelDownload, &QDialogButtonBox::rejected, this, &Download::raiseCancel);
    connect(m_ui->btnBoxError, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->btnBoxSuccess, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->btnBoxCanceled, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->btnOpenDownloadFolder, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_backupPath)); });

    QMetaObject::invokeMethod(viewModel, [viewModel] { viewModel->initialize(); });
}

Download::~Download() {
    // A running copy stops at its next chunk instead of running to its end and wiping the card.
    raiseCancel();
    delete m_ui;
}

QString Download::chooseFolder(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, tr("Open Directory"), QStringLiteral("/home"),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString Download::storedBackupFolder() {
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
    return QSettings(QLatin1String(OXIV_MAKER_NAME), QLatin1String(OXIV_SETTINGS_NAME))
        .value(QLatin1String(kBackupFolderKey), pictures)
        .toString();
}

void Download::done(int result) {
    // Escape or the window's close button while the copy runs.
    if (m_ui->stackedWidget->currentWidget() == m_ui->downloadInProgress) {
        raiseCancel();
    }
    QDialog::done(result);
}

void Download::raiseCancel() {
    // Written straight from this thread: the worker is inside the copy and reads it at every chunk.
    m_viewModel->setCancelDownload(true);
}

void Download::showPage(QWidget* page) {
    m_ui->stackedWidget->setCurrentWidget(page);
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
