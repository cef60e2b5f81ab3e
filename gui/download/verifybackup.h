// The Verify Backup dialog: a backup folder, read again against its checksum list, and the report.
#pragma once

#include "download.h"
#include "workerdialog.h"

#include <QString>

class VerifyBackupViewModel;

namespace Ui {
class VerifyBackup;
}

class VerifyBackup : public WorkerDialog {
    Q_OBJECT

public:
    explicit VerifyBackup(const QString& folder, QWidget* parent = nullptr);
    ~VerifyBackup() override;

    // Replaces the system's directory chooser (tests, screenshots); the download dialog's seam.
    void setFolderChooser(Download::FolderChooser chooser) { folderChooser_ = std::move(chooser); }

    void done(int result) override;

private:
    void raiseCancel();
    void showPage(QWidget* page);
    void pickFolder();

    Ui::VerifyBackup* ui_;
    VerifyBackupViewModel* viewModel_;
    Download::FolderChooser folderChooser_;
    QString folderPath_;
};
