/*
 * Runs one verification and turns its outcome into text for the dialog. startCheck blocks the view
 * model's thread for the whole check, while a callback publishes progress and hands the cancel
 * flag back to it. The result then passes through summaryOf and findingsOf, and checkFinished goes
 * out last. Only the cancel flag is atomic, because it is written from another thread during the
 * check; the other state must be touched on the view model's own thread.
 */
#include "verifybackupviewmodel.h"

#include "backupcheck.h"
#include "downloadmodel.h"

#include <QDir>
#include <QStringList>

namespace {
// Typed as qint64 so that the byte sums below are done in 64 bits.
constexpr qint64 MIB = 1024 * 1024;
} // namespace

VerifyBackupViewModel::VerifyBackupViewModel(QObject* parent) : ViewModel(parent) {}

void VerifyBackupViewModel::setFolderPath(QString folderPath) {
    assign(folderPath_, std::move(folderPath), &VerifyBackupViewModel::folderPathChanged);
}

void VerifyBackupViewModel::setCheckProgress(int checkProgress) {
    assign(checkProgress_, checkProgress, &VerifyBackupViewModel::checkProgressChanged);
}

void VerifyBackupViewModel::setCheckMetrics(QString checkMetrics) {
    assign(checkMetrics_, std::move(checkMetrics), &VerifyBackupViewModel::checkMetricsChanged);
}

void VerifyBackupViewModel::setCancelCheck(bool cancelCheck) {
    // The exchange swaps and tests in one step, so of two threads raising the flag together only
    // one emits. With the flag at false, a first true returns false and signals; a second true
    // returns true and stops here. The signal is emitted on the caller's thread.
    if (cancelCheck_.exchange(cancelCheck) == cancelCheck) {
        return;
    }
    emit cancelCheckChanged(cancelCheck);
}

void VerifyBackupViewModel::setResultText(QString resultText) {
    assign(resultText_, std::move(resultText), &VerifyBackupViewModel::resultTextChanged);
}

void VerifyBackupViewModel::setFindingsText(QString findingsText) {
    assign(findingsText_, std::move(findingsText), &VerifyBackupViewModel::findingsTextChanged);
}

void VerifyBackupViewModel::startCheck() {
    const QString folder = QDir::toNativeSeparators(folderPath_);
    setCheckProgress(0);
    setCheckMetrics(QString());
    const backupcheck::Result result = backupcheck::check(folder, [this](qint64 done, qint64 total) {
        // Whole percent, rounded down: 3 of 8 bytes gives 37. A total of zero shows 100, which
        // also avoids dividing by zero.
        setCheckProgress(total > 0 ? static_cast<int>(done * 100 / total) : 100);
        // Both figures round up, so a single byte counts as 1 MiB and a total of 1.5 MiB reads as
        // 2.
        setCheckMetrics(tr("%1 of %2 MiB read").arg((done + MIB - 1) / MIB).arg((total + MIB - 1) / MIB));
        return cancelCheck_.load();
    });
    setResultText(summaryOf(result, folder));
    setFindingsText(findingsOf(result));
    // Emitted after both texts are set, so the page it brings up finds them filled in. Every
    // outcome but Intact, a cancelled check included, reports false.
    emit checkFinished(result.outcome == backupcheck::Outcome::Intact);
}

QString VerifyBackupViewModel::summaryOf(const backupcheck::Result& result, const QString& folder) {
    using backupcheck::Outcome;
    switch (result.outcome) {
    case Outcome::Intact:
        return tr("The backup is intact. Files checked: %1. Each one reads back as its checksum list says, and "
                  "nothing else is in the folder.")
            .arg(result.listed);
    case Outcome::Differences:
        return tr("The backup does not match its checksum list. These files differ:");
    case Outcome::Unfinished:
        return tr("This backup is unfinished: its download stopped before every copy had been read back and its "
                  "checksum list written. It was not verified; do not rely on it.");
    case Outcome::NoList:
        // Both values go into a single arg call, which replaces in one pass: a folder whose own
        // name contains %2 keeps it, where chained calls would put the list's name there.
        return tr("%1 has no checksum list (%2), so there is nothing to verify it against. Choose the timestamped "
                  "folder of a backup.")
            .arg(folder, QLatin1String(DownloadModel::MANIFEST_NAME));
    case Outcome::BadList:
        return tr("The checksum list cannot be used: line %1 is not a checksum with the name of a file in the "
                  "folder. The backup was not verified.")
            .arg(result.badLine);
    case Outcome::Unreadable:
        return tr("Could not read %1. The backup was not verified.").arg(result.unreadablePath);
    case Outcome::Canceled:
        return tr("The verification was canceled; the backup was not verified.");
    }
    // Reached only by a value outside the cases above, as each of them returns.
    return QString();
}

QString VerifyBackupViewModel::findingsOf(const backupcheck::Result& result) {
    using backupcheck::FindingKind;
    QStringList lines;
    for (const backupcheck::Finding& finding : result.findings) {
        const QString path = QDir::toNativeSeparators(finding.path);
        switch (finding.kind) {
        case FindingKind::Missing:
            lines << tr("Missing: %1").arg(path);
            break;
        case FindingKind::Changed:
            lines << tr("Changed: %1").arg(path);
            break;
        case FindingKind::Extra:
            lines << tr("Not in the list: %1").arg(path);
            break;
        case FindingKind::Unreadable:
            lines << tr("Unreadable: %1").arg(path);
            break;
        }
    }
    // Without findings this is an empty string, on which the dialog hides its findings box.
    return lines.join(QLatin1Char('\n'));
}
