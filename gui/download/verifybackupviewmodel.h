// State behind the Verify Backup dialog: the folder, the check's progress and its report.
#pragma once

#include "viewmodel.h"

#include <QString>
#include <atomic>

namespace backupcheck {
struct Result;
}

class VerifyBackupViewModel : public ViewModel {
    Q_OBJECT
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(int checkProgress READ checkProgress WRITE setCheckProgress NOTIFY checkProgressChanged)
    Q_PROPERTY(QString checkMetrics READ checkMetrics WRITE setCheckMetrics NOTIFY checkMetricsChanged)
    Q_PROPERTY(bool cancelCheck READ cancelCheck WRITE setCancelCheck NOTIFY cancelCheckChanged)
    Q_PROPERTY(QString resultText READ resultText WRITE setResultText NOTIFY resultTextChanged)
    Q_PROPERTY(QString findingsText READ findingsText WRITE setFindingsText NOTIFY findingsTextChanged)

public:
    explicit VerifyBackupViewModel(QObject* parent = nullptr);

    QString folderPath() const { return folderPath_; }
    int checkProgress() const { return checkProgress_; }
    QString checkMetrics() const { return checkMetrics_; }
    bool cancelCheck() const { return cancelCheck_.load(); }
    QString resultText() const { return resultText_; }
    QString findingsText() const { return findingsText_; }

    // Only on the view model's thread, through a queued invocation.
    void startCheck();

    // The report of one check: its summary and one line per finding.
    static QString summaryOf(const backupcheck::Result& result, const QString& folder);
    static QString findingsOf(const backupcheck::Result& result);

signals:
    void folderPathChanged(QString folderPath);
    void checkProgressChanged(int checkProgress);
    void checkMetricsChanged(QString checkMetrics);
    void cancelCheckChanged(bool cancelCheck);
    void resultTextChanged(QString resultText);
    void findingsTextChanged(QString findingsText);
    // The report is there; intact only when every listed copy read back as listed and nothing else is there.
    void checkFinished(bool intact);

public slots:
    void setFolderPath(QString folderPath);
    void setCheckProgress(int checkProgress);
    void setCheckMetrics(QString checkMetrics);
    // Safe from any thread: the Cancel button and the closing dialog raise it while the check runs.
    void setCancelCheck(bool cancelCheck);
    void setResultText(QString resultText);
    void setFindingsText(QString findingsText);

private:
    QString folderPath_;
    int checkProgress_ = 0;
    QString checkMetrics_;
    std::atomic<bool> cancelCheck_{false};
    QString resultText_;
    QString findingsText_;
};
