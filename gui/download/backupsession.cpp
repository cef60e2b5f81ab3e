/*
 * Turns finished temporary files into durable, named copies, a batch at a time. A flush syncs,
 * renames each file, enters it in the record and only then hands it to the verifier, whose
 * failures checkReadBack turns into an exception. SessionScope lends a session to a call that has
 * none: done() reports errors, while the destructor only cleans up quietly.
 */
#include "backupsession.h"

#include "downloaderrors.h"
#include "fileio.h"
#include "readback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>
#include <iterator>

using download::failure;

void BackupSession::flush() {
    if (pending.empty()) {
        return;
    }
    if (fileio::canSyncFileSystem()) {
        // The sync covers every file of the file system and reports a write-back error seen there.
        if (!fileio::syncFileSystem(*pending.front().file)) {
            // The name is copied first because discard destroys the entry it comes from.
            const QString name = pending.front().destination;
            discard();
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
        }
    }
    std::vector<Pending> batch;
    batch.swap(pending);
    pendingBytes = 0;
    // Items from this index on are the ones this batch adds, and only they go to the verifier
    // below.
    const size_t first = record ? record->count() : 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        Pending& p = batch[i];
        try {
            finish(p);
        } catch (...) {
            // The failed file is dropped and not put back, so a repeated flush starts with the one
            // after it.
            p.file.reset();
            // What is left goes back, to be finished or removed by the caller.
            pending.insert(pending.end(), std::make_move_iterator(batch.begin() + static_cast<long>(i) + 1),
                           std::make_move_iterator(batch.end()));
            throw;
        }
    }
    // Durable and named: read back while the next ones are copied.
    if (verifier && record) {
        if (!readBackStarted_) {
            readBackStarted_ = true;
            if (beforeReadBack) {
                beforeReadBack();
            }
        }
        for (size_t i = first; i < record->count(); ++i) {
            verifier->add(i, record->path(i), record->size(i), record->hash(i));
        }
    }
}

void BackupSession::checkReadBack() const {
    const qint64 failed = verifier && record ? verifier->firstFailure() : -1;
    if (failed >= 0) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."),
                      pathOf(record->path(static_cast<size_t>(failed))));
    }
}

QString BackupSession::pathOf(const QString& relative) const {
    return relative.isEmpty() ? folder : folder + QDir::separator() + QDir::toNativeSeparators(relative);
}

void BackupSession::flushQuietly() {
    // A failed rename costs one file and the next try goes on with the rest; after three tries
    // whatever still waits is discarded.
    for (int tries = 0; tries < 3 && !pending.empty(); ++tries) {
        try {
            flush();
        } catch (const std::exception&) {
        }
    }
    discard();
}

void BackupSession::setDirectoryTimes() {
    std::vector<DirectoryTime> times;
    // Emptying the member first means a second call does not set the same times again.
    times.swap(directoryTimes);
    for (const DirectoryTime& d : times) {
        if (!setDirectoryTime(d.path, d.seconds)) {
            throw failure(
                QT_TRANSLATE_NOOP("QCoreApplication", "Could not change the modification date of directory %1."),
                d.path);
        }
    }
}

QString BackupSession::relativeOf(const QString& sourcePath) const {
    // With the root "/mnt/card", "/mnt/card/A/1.jpg" becomes "A/1.jpg"; the extra 1 skips the
    // separator. The root itself gives an empty string.
    if (sourcePath.size() > sourceRoot.size() && sourcePath.startsWith(sourceRoot)) {
        return QDir::fromNativeSeparators(sourcePath.mid(sourceRoot.size() + 1));
    }
    return QString();
}

void BackupSession::finish(Pending& p) {
    // The rename never replaces: whatever holds the name already stays as it is.
    if (!p.file->rename(p.destination)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy to %1."), p.destination);
    }
    // From here the file has its final name, and auto-removal would delete the finished copy when
    // the object goes.
    p.file->setAutoRemove(false);
    p.file.reset();
    if (record && !p.relative.isEmpty()) {
        record->add(p.relative, p.size, p.hash);
    }
}

void BackupSession::discard() {
    pending.clear();
    pendingBytes = 0;
}

namespace download {

SessionScope::SessionScope(Progress& progress, const QString& root) : progress_(progress) {
    if (!progress.session) {
        own_ = std::make_unique<BackupSession>(root, nullptr);
        progress.session = own_.get();
    }
}

SessionScope::~SessionScope() {
    if (own_) {
        own_->flushQuietly();
        progress_.session = nullptr;
    }
}

// Must be called before the scope ends for errors to be seen. Directory times come after the
// flush, because renames into a directory change its time.
bool SessionScope::done(bool result) {
    if (own_) {
        own_->flush();
        if (result) {
            own_->setDirectoryTimes();
        }
    }
    return result;
}

} // namespace download
