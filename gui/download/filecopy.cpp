#include "backupsession.h"
#include "cardtree.h"
#include "downloaderrors.h"
#include "downloadmodel.h"
#include "fileio.h"
#include "xxh128.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

using download::CHUNK_SIZE;
using download::digest;
using download::failure;
using download::HashState;
using download::join;
using download::newHashState;
using download::SessionScope;

namespace {

constexpr char PROTECTED_MARKER[] = "*PROTECTED DATA*";
constexpr int PROTECTED_MARKER_LENGTH = 16;
// Completed copies wait under their temporary names until a batch is durable; then they are renamed together and
// read back while the copy goes on. Small enough that what is left to read back after the last file is little.
constexpr qint64 BATCH_BYTES = 64 * CHUNK_SIZE;
// From a card a batch fills slowly: after this long it goes all the same, so that what is left to read back after
// the last file stays a moment's worth of copying.
constexpr qint64 BATCH_MS = 250;

// Every waiting copy holds an open file: a batch takes at most half of what the process may still open.
size_t batchFiles() {
    static const size_t files = std::clamp<size_t>(fileio::openFileBudget() / 2, 16, 1024);
    return files;
}

// Reads until the buffer is full or the file ends, so that every chunk but the last starts at a MiB boundary.
qint64 readChunk(QFile& file, char* buffer, qint64 size) {
    qint64 filled = 0;
    while (filled < size) {
        const qint64 n = file.read(buffer + filled, size - filled);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    return filled;
}

} // namespace

void DownloadModel::writeData(QFile& file, const QByteArray& data) {
    const char* bytes = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const qint64 n = file.write(bytes, left);
        if (n <= 0) {
            const QString name = file.fileName();
            file.remove();
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
        }
        bytes += n;
        left -= n;
    }
}

namespace {

// One backup folder's side of a file copy.
struct Target {
    BackupSession* session;
    QString destination;
    std::unique_ptr<QTemporaryFile> file;
};

// Waits for every writer, also after one failed: none may still write into a buffer or file that goes away.
void finishWriters(std::vector<Target>& targets) {
    std::exception_ptr first;
    for (Target& t : targets) {
        try {
            t.session->writer.finish();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

} // namespace

bool DownloadModel::copyFile(const QString& sourcePath, const QString& destinationPath, Progress& progress) {
    SessionScope scope(progress, QFileInfo(sourcePath).path());
    BackupSession& session = *progress.session;

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), sourcePath);
    }
    fileio::adviseSequential(source);
    const qint64 sourceSize = source.size();
    const QString relative = session.relativeOf(sourcePath);
    // The checksum list has one line per file and no way to write a line break inside a name.
    if (relative.contains(QLatin1Char('\n')) || relative.contains(QLatin1Char('\r'))) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy %1: its name contains a line break."),
                      sourcePath);
    }

    // Every backup folder gets the same chunks, each read once from the card.
    std::vector<Target> targets;
    targets.push_back({&session, destinationPath, nullptr});
    for (BackupSession* mirror : session.mirrors) {
        targets.push_back({mirror, mirror->pathOf(relative), nullptr});
    }
    for (Target& t : targets) {
        t.file = std::make_unique<QTemporaryFile>(t.destination + QStringLiteral(".XXXXXX"));
        t.file->setAutoRemove(true);
        if (!t.file->open()) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), t.destination);
        }
    }

    for (QByteArray& buffer : session.buffers) {
        if (buffer.size() != CHUNK_SIZE) {
            buffer = QByteArray(static_cast<int>(CHUNK_SIZE), Qt::Uninitialized);
        }
    }
    HashState hash = newHashState();
    int current = 0;
    qint64 copied = 0;
    qint64 n = readChunk(source, session.buffers[current].data(), CHUNK_SIZE);
    // Each chunk is written while the next one is read; its progress is reported once it is written.
    for (;;) {
        // A read error must not pass for the end of the file: the copy would be cut short.
        if (n < 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), sourcePath);
        }
        if (n == 0) {
            break;
        }
        const char* chunk = session.buffers[current].constData();
        if (n >= PROTECTED_MARKER_LENGTH && std::memcmp(chunk, PROTECTED_MARKER, PROTECTED_MARKER_LENGTH) == 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Memory device is encrypted, cannot copy data"));
        }
        XXH3_128bits_update(hash.get(), chunk, static_cast<size_t>(n));
        if (n < CHUNK_SIZE && targets.size() == 1) {
            // The file's last chunk: nothing to read meanwhile; the batch's sync writes it back.
            writeData(*targets.front().file, QByteArray::fromRawData(chunk, static_cast<int>(n)));
            copied += n;
            n = readChunk(source, session.buffers[current ^ 1].data(), CHUNK_SIZE);
        } else {
            for (Target& t : targets) {
                t.session->writer.start(*this, *t.file, chunk, n, copied);
            }
            copied += n;
            n = readChunk(source, session.buffers[current ^ 1].data(), CHUNK_SIZE);
            finishWriters(targets);
        }
        current ^= 1;

        progress.processedBytes += CHUNK_SIZE;
        progress.update();
        if (progress.callback && progress.callback(progress)) {
            return scope.done(false);
        }
    }
    // Fewer bytes than the file holds: the medium went away or the file changed under us.
    if (copied != sourceSize) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), sourcePath);
    }
    for (Target& t : targets) {
        QTemporaryFile& temporary = *t.file;
        if (!temporary.flush()) {
            const QString name = temporary.fileName();
            temporary.remove();
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
        }
        // The times go on through the open file before the rename, which keeps them.
        if (!fileio::copyFileTimes(sourcePath, temporary)) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not set the file time of %1."), t.destination);
        }
        // Without a file-system-wide sync each copy is made durable on its own before it gets its name.
        if (!fileio::canSyncFileSystem() && !fileio::syncFile(temporary)) {
            const QString name = temporary.fileName();
            temporary.remove();
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
        }
    }
    const BackupRecord::Hash sum = digest(hash.get());
    for (Target& t : targets) {
        BackupSession& s = *t.session;
        if (s.pending.empty()) {
            s.pendingSince.start();
        }
        s.pendingBytes += copied;
        s.pending.push_back({std::move(t.file), t.destination, relative, copied, sum});
        if (s.pending.size() >= batchFiles() || s.pendingBytes >= BATCH_BYTES || s.pendingSince.elapsed() >= BATCH_MS) {
            s.flush();
        }
        // A copy that did not read back fails the backup now rather than after the whole card.
        s.checkReadBack();
    }
    return scope.done(true);
}

bool DownloadModel::copyDirectory(const QString& sourcePath, const QString& destinationPath, Progress& progress) {
    SessionScope scope(progress, sourcePath);
    BackupSession& session = *progress.session;

    const QFileInfo sourceInfo(sourcePath);
    if (!sourceInfo.isDir()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not find %1."), sourcePath);
    }
    // Only the backup folder this run made is there already; any other folder that exists belongs to someone
    // else (an earlier backup, another name of the card's that maps onto the same one here) and is not merged into.
    const bool ownFolder = !session.folder.isEmpty() && destinationPath == session.folder;
    if (!ownFolder && fileio::makeDirectory(destinationPath) != fileio::MakeResult::Made) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), destinationPath);
    }
    // The same folder in every other backup folder; their roots were made with them.
    const QString relative = session.relativeOf(sourcePath);
    std::vector<QString> mirrorPaths;
    for (BackupSession* mirror : session.mirrors) {
        mirrorPaths.push_back(mirror->pathOf(relative));
        if (!relative.isEmpty() && fileio::makeDirectory(mirrorPaths.back()) != fileio::MakeResult::Made) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), mirrorPaths.back());
        }
    }

    std::vector<fileio::Entry> entries;
    if (!fileio::listDirectory(sourcePath, entries)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), sourcePath);
    }
    const bool atRoot = sourcePath == session.sourceRoot;
    // Files first, in the order the file system lists them; then the folders. Hidden entries are data too.
    for (const fileio::Entry& entry : entries) {
        const QString path = join(sourcePath, entry.name);
        if (cardtree::isLeftOut(entry, atRoot)) {
            continue;
        }
        if (entry.type == fileio::EntryType::Other) {
            throw failure(
                QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy %1: it is neither a file nor a folder."), path);
        }
        // Copied through its text, the copy would get another name, perhaps that of another file beside it.
        if (!entry.faithful) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication",
                                            "Could not copy %1: its name cannot be kept as the card stores it."),
                          path);
        }
        if (atRoot && entry.name.compare(QLatin1String(MANIFEST_NAME), Qt::CaseInsensitive) == 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication",
                                            "Could not copy %1: the backup keeps its checksum list under that name."),
                          path);
        }
        if (atRoot && entry.name.compare(QLatin1String(INCOMPLETE_NAME), Qt::CaseInsensitive) == 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy %1: the backup marks an unfinished "
                                                                "copy with a file of that name."),
                          path);
        }
    }
    for (const fileio::Entry& entry : entries) {
        if (entry.type == fileio::EntryType::File && !cardtree::isLeftOut(entry, atRoot)) {
            if (!copyFile(join(sourcePath, entry.name), join(destinationPath, entry.name), progress)) {
                return scope.done(false);
            }
        }
    }
    for (const fileio::Entry& entry : entries) {
        if (entry.type == fileio::EntryType::Directory && !cardtree::isLeftOut(entry, atRoot)) {
            if (!copyDirectory(join(sourcePath, entry.name), join(destinationPath, entry.name), progress)) {
                return scope.done(false);
            }
        }
    }

    // A directory without a valid time (a card's root may have none) keeps the time of its copy.
    const QDateTime modified = sourceInfo.lastModified();
    if (modified.isValid()) {
        session.directoryTimes.push_back({destinationPath, modified.toSecsSinceEpoch()});
        for (size_t m = 0; m < session.mirrors.size(); ++m) {
            session.mirrors[m]->directoryTimes.push_back({mirrorPaths[m], modified.toSecsSinceEpoch()});
        }
    }
    return scope.done(true);
}
