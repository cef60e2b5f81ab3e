#include "downloadviewmodel.h"

#include "deviceexception.h"
#include "downloadmodel.h"
#include "fileio.h"
#include "pinbytes.h"
#include "wipegate.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <stdexcept>

namespace {
constexpr qint64 MINUTE_MS = 60000;
constexpr const char* EXPORT_PREFIX = "lumidra_camera";
constexpr const char* EXPORT_INFIX = "_export_";
} // namespace

DownloadViewModel::DownloadViewModel(const QString& sourcePath, DownloadModel* downloadModel,
                                     std::shared_ptr<DeviceModel> deviceModel, QObject* parent)
    : ViewModel(parent), downloadModel_(downloadModel), deviceModel_(std::move(deviceModel)), sourcePath_(sourcePath) {
    setErrorMessage(tr("Important: Do not unplug the device!"));
}

DownloadViewModel::~DownloadViewModel() = default;

void DownloadViewModel::setBackupProgress(int backupProgress) {
    assign(backupProgress_, backupProgress, &DownloadViewModel::backupProgressChanged);
}

void DownloadViewModel::setCancelDownload(bool cancelDownload) {
    if (cancelDownload_.exchange(cancelDownload) == cancelDownload) {
        return;
    }
    emit cancelDownloadChanged(cancelDownload);
}

void DownloadViewModel::setDestinationPath(QString destinationPath) {
    assign(destinationPath_, std::move(destinationPath), &DownloadViewModel::destinationPathChanged);
}

void DownloadViewModel::setSecondDestinationPath(QString secondDestinationPath) {
    assign(secondDestinationPath_, std::move(secondDestinationPath), &DownloadViewModel::secondDestinationPathChanged);
}

void DownloadViewModel::setLoginErrorMessage(QString loginErrorMessage) {
    assign(loginErrorMessage_, std::move(loginErrorMessage), &DownloadViewModel::loginErrorMessageChanged);
}

void DownloadViewModel::setTitleDownloading(QString titleDownloading) {
    assign(titleDownloading_, std::move(titleDownloading), &DownloadViewModel::titleDownloadingChanged);
}

void DownloadViewModel::setDownloadMetrics(QString downloadMetrics) {
    assign(downloadMetrics_, std::move(downloadMetrics), &DownloadViewModel::downloadMetricsChanged);
}

void DownloadViewModel::setBackupPath(QString backupPath) {
    assign(backupPath_, std::move(backupPath), &DownloadViewModel::backupPathChanged);
}

void DownloadViewModel::login(const QString& pin) {
    const UpdatingGuard updating(this);
    try {
        const PinBytes bytes(pin);
        deviceModel_->login(bytes.bytes());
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
    if (cancelDownload_.load()) {
        emit backupCanceled();
        return;
    }
    // An empty folder would put the export at the root of the drive.
    if (destinationPath_.trimmed().isEmpty()) {
        fail(tr("No backup folder has been selected."));
        return;
    }
    const bool two = !secondDestinationPath_.trimmed().isEmpty();
    try {
        // Before anything is made: a folder on the card would be wiped together with the card.
        DownloadModel::checkDestination(sourcePath_, destinationPath_);
        if (two) {
            DownloadModel::checkDestination(sourcePath_, secondDestinationPath_);
            DownloadModel::checkSeparate(destinationPath_, secondDestinationPath_);
        }
        const QByteArray serialNumber = deviceModel_->deviceInfo().serialNumber;
        const auto exportFolderIn = [&serialNumber](const QString& folder) {
            return QDir::toNativeSeparators(folder + QStringLiteral("/") + QLatin1String(EXPORT_PREFIX) +
                                            QLatin1String(EXPORT_INFIX) + QString::fromUtf8(serialNumber));
        };
        const QString exportFolder = exportFolderIn(destinationPath_);
        // A failure here surfaces from the copy, which names the folder.
        fileio::makeDirectory(exportFolder);
        const QString secondExportFolder = two ? exportFolderIn(secondDestinationPath_) : QString();
        if (two) {
            fileio::makeDirectory(secondExportFolder);
        }
        downloadModel_->setSecondDestination(secondExportFolder);

        QString backupFolder;
        const bool complete = downloadModel_->backup(
            sourcePath_, exportFolder, QDateTime::currentDateTime(),
            [this](const Progress& progress) { return onProgress(progress); }, &backupFolder);
        // A cancel that came after the last chunk still keeps the card as it is.
        if (!complete || cancelDownload_.load()) {
            emit backupCanceled();
            return;
        }
        // The wipe cannot be undone: check again, on a walk of its own, that every file has its verified copy,
        // and that the card in the reader is still the one that was copied.
        std::vector<const BackupRecord*> backups = downloadModel_->backups();
        // Each folder asked for must be there to be checked: a backup that lost one is not the one asked for.
        if (backups.size() != (two ? 2u : 1u)) {
            backups.clear();
        }
        wipegate::check(sourcePath_, backups);
        if (deviceModel_->deviceInfo().serialNumber != serialNumber) {
            fail(tr("The card in the reader is not the card that was copied; nothing was deleted."));
            return;
        }
        deviceModel_->wipeContent();
        setBackupProgress(100);
        setBackupPath(backupFolder);
        emit backupFinished();
    } catch (const DeviceException& e) {
        fail(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

namespace {
// Milliseconds the remaining work takes at the copy's speed so far; before the read-back the estimate adds the
// read-back of every byte at that speed (the copies usually read back faster, so it errs on the long side).
qint64 copyRemainingMs(const Progress& progress) {
    if (progress.speed <= 0.0f) {
        return 0;
    }
    const float readBackMs = static_cast<float>(progress.totalBytes) / (progress.speed * 1024 * 1024) * 1000;
    return progress.remainingMs + static_cast<qint64>(readBackMs);
}
} // namespace

QString DownloadViewModel::metricsText(const Progress& progress) {
    const bool verifying = progress.phase == Progress::Phase::Verifying;
    const qint64 left = verifying ? progress.remainingMs : copyRemainingMs(progress);
    const qint64 remaining = qMax(left, MINUTE_MS);
    const QString remainingText = progress.started && left != 0
                                      ? tr("Remaining time: <%1min").arg(remaining / MINUTE_MS)
                                      : tr("Remaining time: calculating...");
    const qint64 elapsed = qMax<qint64>(progress.elapsedMs, 0);
    // One multi-argument call, so that a translated part cannot feed a later placeholder.
    return tr("%1, Elapsed time: %2min %3s, Speed: %4 MB/s")
        .arg(remainingText, QString::number(elapsed / MINUTE_MS), QString::number(elapsed / 1000 % 60),
             QLocale().toString(static_cast<double>(progress.speed), 'f', 1));
}

bool DownloadViewModel::onProgress(const Progress& progress) {
    // The read-back has a bar of its own: the copy's percent stays at 100 while it runs.
    const bool verifying = progress.phase == Progress::Phase::Verifying;
    setTitleDownloading(verifying ? tr("Verifying the backup ...") : tr("Downloading ..."));
    const qint32 percent = verifying ? progress.phasePercent : progress.percent;
    // 100 only once the card has been wiped.
    setBackupProgress(percent == 100 ? 99 : percent);
    setDownloadMetrics(metricsText(progress));
    return cancelDownload_.load();
}
