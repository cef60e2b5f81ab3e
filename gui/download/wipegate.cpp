#include "wipegate.h"

#include "cardtree.h"
#include "downloadmodel.h"
#include "fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <stdexcept>
#include <vector>

namespace {

std::runtime_error failure(const char* text, const QString& path) {
    return std::runtime_error(QCoreApplication::translate("QCoreApplication", text).arg(path).toStdString());
}

// named: the backup folder to name in the message, empty when there is only one.
void checkOne(const QString& sourceRoot, const BackupRecord& record, const QString& named) {
    const auto notInBackup = [&named](const QString& path) {
        if (named.isEmpty()) {
            return failure(QT_TRANSLATE_NOOP("QCoreApplication", "%1 is not in the backup; nothing was deleted."),
                           path);
        }
        return std::runtime_error(
            QCoreApplication::translate("QCoreApplication", "%1 is not in the backup in %2; nothing was deleted.")
                .arg(path, QDir::toNativeSeparators(named))
                .toStdString());
    };
    if (!record.verified || record.sourceRoot != sourceRoot) {
        throw notInBackup(sourceRoot);
    }
    const QString separator = QDir::separator();
    // What the folder itself says: a backup without its checksum list, or still marked unfinished, is none.
    fileio::Entry list;
    fileio::Entry mark;
    if (!fileio::entryOf(record.folder + separator + QLatin1String(DownloadModel::MANIFEST_NAME), list) ||
        list.type != fileio::EntryType::File ||
        fileio::entryOf(record.folder + separator + QLatin1String(DownloadModel::INCOMPLETE_NAME), mark)) {
        throw notInBackup(sourceRoot);
    }
    // Relative folders still to walk; a stack rather than recursion, so the walk's shape owes nothing to the copy.
    std::vector<QString> folders{QString()};
    std::vector<fileio::Entry> entries;
    while (!folders.empty()) {
        const QString relativeFolder = folders.back();
        folders.pop_back();
        const QString folder = relativeFolder.isEmpty() ? sourceRoot : sourceRoot + separator + relativeFolder;
        if (!fileio::listDirectory(folder, entries)) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), folder);
        }
        const bool atRoot = relativeFolder.isEmpty();
        for (const fileio::Entry& entry : entries) {
            if (cardtree::isLeftOut(entry, atRoot)) {
                continue;
            }
            const QString relative = atRoot ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
            const QString onCard = folder + separator + entry.name;
            // Its text may be another entry's name: whatever copy it leads to is not this entry's.
            if (!entry.faithful) {
                throw notInBackup(onCard);
            }
            switch (entry.type) {
            case fileio::EntryType::Directory:
                folders.push_back(relative);
                break;
            case fileio::EntryType::File: {
                const qint64 index = record.find(relative);
                if (index < 0 || record.size(static_cast<size_t>(index)) != entry.size) {
                    throw notInBackup(onCard);
                }
                // The copy itself must still be the file that was verified, not another one (nor a link) put in
                // its place, nor the same one written to since.
                FileIdentity copy;
                if (!fileio::identityOf(record.folder + separator + QDir::toNativeSeparators(relative), copy) ||
                    copy != record.identity(static_cast<size_t>(index)) || copy.size != entry.size) {
                    throw notInBackup(onCard);
                }
                break;
            }
            case fileio::EntryType::Other:
                throw failure(
                    QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy %1: it is neither a file nor a folder."),
                    onCard);
            }
        }
    }
}

} // namespace

namespace wipegate {

void check(const QString& sourceRoot, const BackupRecord& record) {
    checkOne(sourceRoot, record, QString());
}

void check(const QString& sourceRoot, const std::vector<const BackupRecord*>& records) {
    // No folder at all is no backup.
    if (records.empty()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "%1 is not in the backup; nothing was deleted."),
                      sourceRoot);
    }
    for (const BackupRecord* record : records) {
        checkOne(sourceRoot, *record, records.size() > 1 ? record->folder : QString());
    }
}

} // namespace wipegate
