// State behind the download dialog: login, the copy into the export folder of
// the card's serial number, its progress texts, and the wipe after a complete copy.
#pragma once

#include "devicemodel.h"
#include "viewmodel.h"

#include <QString>
#include <atomic>
#include <memory>

class DownloadModel;
class Progress;

class DownloadViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(int backupProgress READ backupProgress WRITE setBackupProgress NOTIFY backupProgressChanged)
    Q_PROPERTY(bool cancelDownload READ cancelDownload WRITE setCancelDownload NOTIFY cancelDownloadChanged)
    Q_PROPERTY(QString destinationPath READ destinationPath WRITE setDestinationPath NOTIFY destinationPathChanged)
    Q_PROPERTY(QString secondDestinationPath READ secondDestinationPath WRITE setSecondDestinationPath NOTIFY
                   secondDestinationPathChanged)
    Q_PROPERTY(
        QString loginErrorMessage READ loginErrorMessage WRITE setLoginErrorMessage NOTIFY loginErrorMessageChanged)
    Q_PROPERTY(QString titleDownloading READ titleDownloading WRITE setTitleDownloading NOTIFY titleDownloadingChanged)
    Q_PROPERTY(QString downloadMetrics READ downloadMetrics WRITE setDownloadMetrics NOTIFY downloadMetricsChanged)
    Q_PROPERTY(QString backupPath READ backupPath WRITE setBackupPath NOTIFY backupPathChanged)

public:
    // Takes ownership of downloadModel.
    DownloadViewModel(const QString& sourcePath, DownloadModel* downloadModel, std::shared_ptr<DeviceModel> deviceModel,
                      QObject* parent = nullptr);
    ~DownloadViewModel() override;

    int backupProgress() const { return backupProgress_; }
    bool cancelDownload() const { return cancelDownload_.load(); }
    QString destinationPath() const { return destinationPath_; }
    // An optional second backup folder, written from the same reads of the card; empty for none.
    QString secondDestinationPath() const { return secondDestinationPath_; }
    QString loginErrorMessage() const { return loginErrorMessage_; }
    QString titleDownloading() const { return titleDownloading_; }
    QString downloadMetrics() const { return downloadMetrics_; }
    QString backupPath() const { return backupPath_; }

    // Only on the view model's thread, through queued invocations.
    void login(const QString& pin);
    void startDownload();
    // The copy's progress sink; true asks the copy to stop.
    bool onProgress(const Progress& progress);

    // The metrics line of one progress report, as onProgress shows it.
    static QString metricsText(const Progress& progress);

signals:
    void backupProgressChanged(int backupProgress);
    void cancelDownloadChanged(bool cancelDownload);
    void destinationPathChanged(QString destinationPath);
    void secondDestinationPathChanged(QString secondDestinationPath);
    void loginErrorMessageChanged(QString loginErrorMessage);
    void titleDownloadingChanged(QString titleDownloading);
    void downloadMetricsChanged(QString downloadMetrics);
    void backupPathChanged(QString backupPath);
    void backupFinished();
    void backupCanceled();
    void backupFailed();
    void loginSucceeded();

public slots:
    void setBackupProgress(int backupProgress);
    // Safe from any thread: the Cancel button and the closing dialog raise it while the copy runs.
    void setCancelDownload(bool cancelDownload);
    void setDestinationPath(QString destinationPath);
    void setSecondDestinationPath(QString secondDestinationPath);
    void setLoginErrorMessage(QString loginErrorMessage);
    void setTitleDownloading(QString titleDownloading);
    void setDownloadMetrics(QString downloadMetrics);
    void setBackupPath(QString backupPath);

private:
    void fail(const QString& message);

    int backupProgress_ = 0;
    std::atomic<bool> cancelDownload_{false};
    QString destinationPath_;
    QString secondDestinationPath_;
    QString loginErrorMessage_;
    QString titleDownloading_;
    QString downloadMetrics_;
    QString backupPath_;
    std::unique_ptr<DownloadModel> downloadModel_;
    std::shared_ptr<DeviceModel> deviceModel_;
    QString sourcePath_;
};
