// The download dialog: backup folder, PIN, progress, and one of three result pages.
#pragma once

#include "devicemodel.h"

#include <QDialog>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class DownloadModel;
class DownloadViewModel;
class WaitingSpinnerWidget;

namespace Ui {
class Download;
}

class Download : public QDialog {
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
    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }
    // The system's directory chooser as the Select button opens it.
    static QString chooseFolder(QWidget* parent);

    // The setting's value, or the user's pictures folder when there is none yet.
    static QString storedBackupFolder();

    void done(int result) override;

signals:
    // The copy has ended on its result page, complete and wiped or with errors; not on a cancel.
    void ended(bool succeeded);

private:
    void raiseCancel();
    void showPage(QWidget* page);
    void pickFolder();

    Ui::Download* ui;
    WaitingSpinnerWidget* m_spinner;
    DownloadViewModel* m_viewModel;
    QThread m_thread;
    std::shared_ptr<DeviceModel> m_deviceModel;
    FolderChooser m_folderChooser;
    QString m_destinationPath;
    QString m_backupPath;
};
