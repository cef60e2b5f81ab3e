// The download dialog: backup folder, PIN, progress, and one of three result pages.
#pragma once

#include "devicemodel.h"
#include "workerdialog.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class DownloadModel;
class DownloadViewModel;

namespace Ui {
class Download;
}

class Download : public WorkerDialog {
    Q_OBJECT

public:
    // Asks for a folder; an empty result means the user gave none.
    using FolderChooser = std::function<QString(QWidget* parent)>;

    Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, QWidget* parent = nullptr);
    // With the copy engine of the caller's choice (ownership passes).
    Download(const QString& rootPath, std::shared_ptr<DeviceModel> deviceModel, DownloadModel* downloadModel,
             QWidget* parent = nullptr);
    ~Download() override;

    // Replaces the system's directory chooser (tests, screenshots).
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
    // The system's directory chooser as the Select button opens it.
    static QString chooseFolder(QWidget* parent);

    // The setting's value, or the user's pictures folder when there is none yet.
    static QString storedBackupFolder();
    // The optional second backup folder's setting; empty when there is none.
    static QString storedSecondBackupFolder();

    void done(int result) override;

signals:
    // The copy has ended on its result page, complete and wiped or with errors; not on a cancel.
    void ended(bool succeeded);

private:
    void raiseCancel();
    void showPage(QWidget* page);
    void pickFolder();
    void pickSecondFolder();
    void setSecondFolder(const QString& path);
    void showFolderError(const QString& message);
    void progressArrived();

    Ui::Download* ui_;
    DownloadViewModel* viewModel_;
    std::shared_ptr<DeviceModel> deviceModel_;
    FolderChooser folderChooser_;
    QString destinationPath_;
    QString secondDestinationPath_;
    QString backupPath_;
    // Runs out when the copy has reported nothing for a second (a flush to the
    // disk, the checksum list, the wipe): the bar then shows that work goes on.
    QTimer* stalled_;
};
