#include "downloadviewmodel.h"

#include "deviceexception.h"
#include "downloadmodel.h"
#include "pinbytes.h"
#include "wipegate.h"

#include <QDateTime>
#include <QDir>
#include <stdexcept>

namespace {
constexpr qint64 kMinuteMs = 60000;
constexpr const char* kExportPrefix = "lumidra_camera";
constexpr const char* kExportInfix = "_export_";
} // namespace

DownloadViewModel::DownloadViewModel(const QString& sourcePath, DownloadModel* downloadModel,
                                     std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), m_downloadModel(downloadModel), m_deviceModel(std::move(deviceModel)),
      m_sourcePath(sourcePath) {
    setErrorMessage(tr("Important: Do not unplug the device!"));
}

DownloadViewModel::~DownloadViewModel() = default;

void DownloadViewModel::setBackupProgress(int backupProgress) {
    assign(m_backupProgress, backupProgress, &DownloadViewModel::backupProgressChanged);
}

void DownloadViewModel::setCancelDownload(bool cancelDownload) {
    if (m_cancelDownload.exchange(cancelDownload) == cancelDownload) {
        return;
    }
    emit cancelDownloadChanged(cancelDownload);
}

void DownloadViewModel::setDestinationPath(QString destinationPath) {
    assign(m_destinationPath, std::move(destinationPath), &DownloadViewModel::destinationPathChanged);
}

void DownloadViewModel::setLoginErrorMessage(QString loginErrorMessage) {
    assign(m_loginErrorMessage, std::move(loginErrorMessage), &DownloadViewModel::loginErrorMessageChanged);
}

void DownloadViewModel::setTitleDownloading(QString titleDownloading) {
    assign(m_titleDownloading, std::move(titleDownloading), &DownloadViewModel::titleDownloadingChanged);
}

void DownloadViewModel::setDownloadMetrics(QString downloadMetrics) {
    assign(m_downloadMetrics, std::move(downloadMetrics), &DownloadViewModel::downloadMetricsChanged);
}

void DownloadViewModel::setBackupPath(QString backupPath) {
    assign(m_backupPath, std::move(backupPath), &DownloadViewModel::backupPathChanged);
}

void DownloadViewModel::login(const QString& pin) {
    const UpdatingGuard updating(this);
    try {
        const PinBytes bytes(pin);
        m_deviceModel->login(bytes.bytes());
        emit loginSucceeded();
    } catch (const DeviceException& e) {
        setLoginErrorMessage(QString::fromUtf8(e.what()));
    }
}

void DownloadViewModel::fail(const QString& message) {
    setErrorMessage(message);
    emit backupFailed();
}

void DownloadViewModel::startDownload() {
    // Closed or canceled before the copy began: leave the card alone.
    if (m_cancelDownload.load()) {
        emit backupCanceled();
        return;
    }
    // An empty folder would put the export at the root of the drive.
    if (m_destinationPath.trimmed().isEmpty()) {
        fail(tr("No backup folder has been selected."));
        return;
    }
    try {
        // Before anything is made: a folder on the card would be wiped together with the card.
        DownloadModel::checkDestination(m_sourcePath, m_destinationPath);
        const QByteArray serialNumber = m_deviceModel->deviceInfo().serialNumber;
        const QString exportFolder =
            QDir::toNativeSeparators(m_destinationPath + QStringLiteral("/") + QLatin1String(kExportPrefix) +
                                     QLatin1String(kExportInfix) + QString::fromUtf8(serialNumber));
        // A failure here surfaces from the copy, which names the folder.
        if (!QDir(exportFolder).exists()) {
            QDir().mkdir(exportFolder);
        }

        QString backupFolder;
        const bool complete = m_downloadModel->backup(
            m_sourcePath, exportFolder, QDateTime::currentDateTime(),
            [this](const Progress& progress) { return onProgress(progress); }, &backupFolder);
        // A cancel that came after the last chunk still keeps the card as it is.
        if (!complete || m_cancelDownload.load()) {
            emit backupCanceled();
            return;
        }
        // The wipe cannot be undone: check again, on a walk of its own, that every file has its verified copy,
        // and that the card in the reader is still the one that was copied.
        wipegate::check(m_sourcePath, m_downloadModel->lastBackup());
        if (m_deviceModel->deviceInfo().serialNumber != serialNumber) {
            fail(tr("The card in the reader is not the card that was copied; nothing was deleted."));
            return;
        }
        m_deviceModel->wipeContent();
        setBackupProgress(100);
        setBackupPath(backupFolder);
        emit backupFinished();
    } catch (const DeviceException& e) {
        fail(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

QString DownloadViewModel::metricsText(const Progress& progress) {
    qint64 remaining = progress.remainingMs;
    if (remaining <= kMinuteMs) {
        remaining = kMinuteMs;
    }
    const QString remainingText = progress.started && progress.remainingMs != 0
                                      ? tr("Remaining time: <%1min").arg(remaining / kMinuteMs)
                                      : tr("Remaining time: calculating...");
    const qint64 elapsed = qMax<qint64>(progress.elapsedMs, 0);
    // One multi-argument call, so that a translated part cannot feed a later placeholder.
    return tr("%1, Elapsed time: %2min %3s, Speed: %4mb/s")
        .arg(remainingText, QString::number(elapsed / kMinuteMs), QString::number(elapsed / 1000 % 60),
             QString::number(static_cast<double>(progress.speed), 'f', 1));
}

bool DownloadViewModel::onProgress(const Progress& progress) {
    if (progress.verifying) {
        m_verificationSeen = true;
    }
    setTitleDownloading(m_verificationSeen ? tr("Verifying the backup ...") : tr("Downloading ..."));
    // 100 only once the card has been wiped.
    setBackupProgress(progress.percent == 100 ? 99 : progress.percent);
    setDownloadMetrics(metricsText(progress));
    return m_cancelDownload.load();
}
