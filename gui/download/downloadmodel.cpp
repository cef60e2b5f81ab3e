#include "downloadmodel.h"

#include "backupsession.h"
#include "downloaderrors.h"
#include "fileio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using download::CHUNK_SIZE;
using download::failure;

const char* const DownloadModel::INCOMPLETE_NAME = "Oxiv-backup-incomplete";

Progress::Progress(qint64 totalBytes_, ProgressCallback callback_)
    : totalBytes(totalBytes_), callback(std::move(callback_)) {}

Progress::~Progress() = default;

qint64 Progress::elapsed() const {
    return timer.isValid() ? timer.elapsed() : 0;
}

void Progress::update() {
    elapsedMs = elapsed();
    if (totalBytes != 0) {
        percent = static_cast<qint32>(processedBytes * 100 / totalBytes);
        phasePercent = percent;
    }
    // No time has passed yet: keep the previous speed and estimate rather than divide by zero.
    if (elapsedMs <= 0) {
        return;
    }
    const float mib = static_cast<float>(processedBytes / CHUNK_SIZE);
    speed = mib / (static_cast<float>(elapsedMs) / 1000.0f);
    if (speed != 0.0f) {
        remainingMs =
            static_cast<qint64>(static_cast<float>(totalBytes - processedBytes) / (speed * 1024 * 1024) * 1000);
    }
}

DownloadModel::~DownloadModel() = default;

void DownloadModel::checkDestination(const QString& sourcePath, const QString& destinationPath) {
    const QString source = QFileInfo(sourcePath).canonicalFilePath();
    if (source.isEmpty()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not find %1."), sourcePath);
    }
    // The folder may not exist yet: judge by the part of it that does.
    QFileInfo existing(QFileInfo(destinationPath).absoluteFilePath());
    for (int depth = 0; depth < 4096 && !existing.exists(); ++depth) {
        existing = QFileInfo(existing.absolutePath());
    }
    const QString destination = existing.canonicalFilePath();
    const Qt::CaseSensitivity cs = fileio::pathCaseSensitivity();
    const QString sourcePrefix = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
    bool inside =
        destination.isEmpty() || destination.compare(source, cs) == 0 || destination.startsWith(sourcePrefix, cs);
    // A card's root is its file system's root: anything else on that file system (another mount of it, a bind
    // mount) is on the card too.
    fileio::Volume card;
    fileio::Volume target;
    if (!inside && fileio::volumeOf(source, card) && card.isRoot && fileio::volumeOf(destination, target) &&
        target.id == card.id) {
        inside = true;
    }
    if (inside) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication",
                                        "The backup folder %1 is on the card itself, where it would be deleted "
                                        "with the card's files. Choose a folder on this computer."),
                      QDir::toNativeSeparators(destinationPath));
    }
}

namespace {

// The backup folder's names and times on stable storage: one sync of its file system where there is one,
// else the folder and the export folder one by one (and, best effort, the export folder's own entry).
bool makeDurable(const QString& folder, const QString& exportFolder) {
    if (fileio::canSyncFileSystem()) {
        return fileio::syncFileSystemOf(folder);
    }
    if (!fileio::syncDirectory(folder) || !fileio::syncDirectory(exportFolder)) {
        return false;
    }
    fileio::syncDirectory(QFileInfo(exportFolder).absolutePath());
    return true;
}

// A folder of its own for every run: a second download in the same minute, or in the hour that repeats when the
// clocks go back, must not replace the first one's copies, whose card may be wiped already. The folder is made
// here, where finding it taken moves on to the next name.
QString makeBackupFolder(const QString& destinationPath, const QDateTime& timestamp) {
    constexpr int MAX_TRIES = 1000;
    const QString base =
        QDir::toNativeSeparators(destinationPath + QStringLiteral("/") + timestamp.toString("yyyy-MM-dd_hh-mm"));
    QString folder = base;
    for (int n = 2; n <= MAX_TRIES + 1; ++n) {
        switch (fileio::makeDirectory(folder)) {
        case fileio::MakeResult::Made:
            return folder;
        case fileio::MakeResult::Failed:
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), folder);
        case fileio::MakeResult::Exists:
            folder = base + QLatin1Char('_') + QString::number(n);
            break;
        }
    }
    throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), folder);
}

// Made first of all in a new folder, so that until the end a file browser shows an interrupted or failed backup
// for what it is. Durable before any copy is, so that a crash cannot leave copies in a folder without it.
void markIncomplete(const QString& folder) {
    const QString path = download::join(folder, QLatin1String(DownloadModel::INCOMPLETE_NAME));
    QFile mark(path);
    if (!mark.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !mark.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !fileio::syncFile(mark)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), path);
    }
    mark.close();
    if (!fileio::syncDirectory(folder)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), folder);
    }
}

} // namespace

bool DownloadModel::backup(const QString& sourcePath, const QString& destinationPath, const QDateTime& timestamp,
                           const ProgressCallback& callback, QString* backupFolder) {
    record_.clear();
    checkDestination(sourcePath, destinationPath);
    Progress progress(directorySize(sourcePath), callback);
    if (progress.callback && progress.callback(progress)) {
        return false;
    }
    progress.timer.start();
    progress.started = true;

    const QString folder = makeBackupFolder(destinationPath, timestamp);
    if (backupFolder) {
        *backupFolder = folder;
    }
    record_.sourceRoot = sourcePath;
    record_.folder = folder;
    markIncomplete(folder);

    BackupSession session(sourcePath, &record_);
    session.folder = folder;
    progress.session = &session;
    struct Detach {
        Progress& progress;
        BackupSession& session;
        ~Detach() {
            session.flushQuietly();
            progress.session = nullptr;
        }
    } detach{progress, session};

    if (!copyDirectory(sourcePath, folder, progress)) {
        session.flushQuietly();
        return false;
    }
    // The copies' data is durable now; their names and folders become so with the list, before the wipe.
    session.flush();

    progress.processedBytes = progress.totalBytes;
    progress.percent = 100;
    progress.remainingMs = 0;
    aboutToVerify(folder);
    if (!verifyCopies(progress)) {
        return false;
    }
    // The list comes last, once every copy has read back intact; the mark goes only once the list and every
    // copy's name are durable.
    writeManifest(folder);
    if (!makeDurable(folder, destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), folder);
    }
    const QString mark = download::join(folder, QLatin1String(INCOMPLETE_NAME));
    if (!QFile::remove(mark)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), mark);
    }
    // Last, because every new name in a directory, and every name gone, changes its time.
    session.setDirectoryTimes();
    // Everything copied, named and made must be on stable storage before the card is wiped.
    if (!makeDurable(folder, destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), folder);
    }
    record_.verified = true;

    progress.verifying = false;
    progress.phasePercent = 100;
    progress.processedBytes = progress.totalBytes;
    progress.percent = 100;
    progress.remainingMs = 0;
    if (progress.callback) {
        progress.callback(progress);
    }
    return true;
}

qint64 DownloadModel::directorySize(const QString& path) {
    std::vector<fileio::Entry> entries;
    if (!fileio::listDirectory(path, entries)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), path);
    }
    qint64 size = 0;
    for (const fileio::Entry& entry : entries) {
        if (entry.type == fileio::EntryType::File) {
            size += entry.size;
        } else if (entry.type == fileio::EntryType::Directory) {
            size += directorySize(path + QDir::separator() + entry.name);
        }
    }
    return size;
}
