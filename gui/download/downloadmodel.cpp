#include "downloadmodel.h"

#include "backupsession.h"
#include "downloaderrors.h"
#include "fileio.h"
#include "readback.h"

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

// A path in its canonical form even where its end does not exist yet: the part that exists resolved (links,
// "..", another spelling of the same folder), the rest as written.
QString resolvedPath(const QString& path) {
    QFileInfo existing(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    QString rest;
    for (int depth = 0; depth < 4096 && !existing.exists() && !existing.isRoot(); ++depth) {
        rest = QLatin1Char('/') + existing.fileName() + rest;
        existing = QFileInfo(existing.absolutePath());
    }
    const QString canonical = existing.canonicalFilePath();
    return QDir::cleanPath((canonical.isEmpty() ? existing.absoluteFilePath() : canonical) + rest);
}

} // namespace

void DownloadModel::checkSeparate(const QString& firstPath, const QString& secondPath) {
    const QString first = resolvedPath(firstPath);
    const QString second = resolvedPath(secondPath);
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const auto within = [cs](const QString& inner, const QString& outer) {
        const QString prefix = outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/');
        return inner.compare(outer, cs) == 0 || inner.startsWith(prefix, cs);
    };
    // Two copies under one folder are one disk's worth of safety, not two.
    if (within(first, second) || within(second, first)) {
        throw std::runtime_error(
            QCoreApplication::translate("QCoreApplication",
                                        "The backup folders %1 and %2 are the same folder or one lies inside the "
                                        "other. Choose two separate folders.")
                .arg(QDir::toNativeSeparators(firstPath), QDir::toNativeSeparators(secondPath))
                .toStdString());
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

// The last steps of one backup folder once every copy has read back intact: the list, then the mark goes once the
// list and every copy's name are durable.
void DownloadModel::completeFolder(const BackupRecord& record, const QString& destinationPath) {
    writeManifest(record);
    if (!makeDurable(record.folder, destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), record.folder);
    }
    const QString mark = download::join(record.folder, QLatin1String(INCOMPLETE_NAME));
    if (!QFile::remove(mark)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), mark);
    }
}

bool DownloadModel::backup(const QString& sourcePath, const QString& destinationPath, const QDateTime& timestamp,
                           const ProgressCallback& callback, QString* backupFolder) {
    record_.clear();
    secondRecord_.clear();
    const bool two = !secondDestination_.isEmpty();
    checkDestination(sourcePath, destinationPath);
    if (two) {
        checkDestination(sourcePath, secondDestination_);
        checkSeparate(destinationPath, secondDestination_);
    }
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
    if (two) {
        secondRecord_.sourceRoot = sourcePath;
        secondRecord_.folder = makeBackupFolder(secondDestination_, timestamp);
        markIncomplete(secondRecord_.folder);
    }

    // Declared before the sessions, which hand them their batches until the end.
    download::Verifier verifier(folder);
    download::Verifier secondVerifier(secondRecord_.folder);
    BackupSession session(sourcePath, &record_);
    BackupSession second(sourcePath, &secondRecord_);
    const auto prepare = [this](BackupSession& s, download::Verifier& v, const BackupRecord& record) {
        s.folder = record.folder;
        s.verifier = &v;
        const QString target = record.folder;
        s.beforeReadBack = [this, target] { aboutToVerify(target); };
    };
    prepare(session, verifier, record_);
    if (two) {
        prepare(second, secondVerifier, secondRecord_);
        session.mirrors.push_back(&second);
    }
    progress.session = &session;
    struct Detach {
        Progress& progress;
        BackupSession& session;
        BackupSession& second;
        ~Detach() {
            // What was completed keeps its name; nothing more is read back.
            for (BackupSession* s : {&session, &second}) {
                s->verifier = nullptr;
                s->flushQuietly();
            }
            progress.session = nullptr;
        }
    } detach{progress, session, second};

    if (!copyDirectory(sourcePath, folder, progress)) {
        return false;
    }
    // The copies' data is durable now; their names and folders become so with the list, before the wipe.
    session.flush();
    second.flush();

    progress.processedBytes = progress.totalBytes;
    progress.percent = 100;
    progress.remainingMs = 0;
    if (!verifyCopies(progress)) {
        return false;
    }
    completeFolder(record_, destinationPath);
    if (two) {
        completeFolder(secondRecord_, secondDestination_);
    }
    // Last, because every new name in a directory, and every name gone, changes its time.
    session.setDirectoryTimes();
    second.setDirectoryTimes();
    // Everything copied, named and made must be on stable storage before the card is wiped.
    if (!makeDurable(folder, destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), folder);
    }
    if (two && !makeDurable(secondRecord_.folder, secondDestination_)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), secondRecord_.folder);
    }
    record_.verified = true;
    secondRecord_.verified = two;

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

std::vector<const BackupRecord*> DownloadModel::backups() const {
    std::vector<const BackupRecord*> all{&record_};
    if (!secondDestination_.isEmpty()) {
        all.push_back(&secondRecord_);
    }
    return all;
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
