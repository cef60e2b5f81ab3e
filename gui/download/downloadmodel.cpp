#include "downloadmodel.h"

#include "fileio.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <xxhash.h>

namespace {

constexpr qint64 ChunkSize = 1024 * 1024;
constexpr char ProtectedMarker[] = "*PROTECTED DATA*";
constexpr int ProtectedMarkerLength = 16;
const QString CommunicationFile = QStringLiteral("__communicationFile");
const QString SystemVolumeInformation = QStringLiteral("System Volume Information");

std::runtime_error failure(const char* text) {
    return std::runtime_error(QCoreApplication::translate("QCoreApplication", text).toStdString());
}

std::runtime_error failure(const char* text, const QString& path) {
    return std::runtime_error(QCoreApplication::translate("QCoreApplication", text).arg(path).toStdString());
}

struct HashStateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using HashState = std::unique_ptr<XXH3_state_t, HashStateDeleter>;

HashState newHashState() {
    HashState state(XXH3_createState());
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK) {
        throw std::bad_alloc();
    }
    return state;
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
    }
    // No time has passed yet: keep the previous speed and estimate rather than divide by zero.
    if (elapsedMs <= 0) {
        return;
    }
    const float mib = static_cast<float>(processedBytes / ChunkSize);
    speed = mib / (static_cast<float>(elapsedMs) / 1000.0f);
    if (speed != 0.0f) {
        remainingMs =
            static_cast<qint64>(static_cast<float>(totalBytes - processedBytes) / (speed * 1024 * 1024) * 1000);
    }
}

DownloadModel::~DownloadModel() = default;

bool DownloadModel::backup(const QString& sourcePath, const QString& destinationPath, const QDateTime& timestamp,
                           const ProgressCallback& callback, QString* backupFolder) {
    Progress progress(directorySize(sourcePath), callback);
    if (progress.callback && progress.callback(progress)) {
        return false;
    }
    progress.timer.start();
    progress.started = true;

    const QString folder =
        QDir::toNativeSeparators(destinationPath + QStringLiteral("/") + timestamp.toString("yyyy-MM-dd_hh-mm"));
    if (backupFolder) {
        *backupFolder = folder;
    }
    if (!copyDirectory(sourcePath, folder, progress)) {
        return false;
    }
    // The timestamped folder's own entry, and best effort the export folder's, which the caller may just have made.
    if (!fileio::syncDirectory(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), destinationPath);
    }
    fileio::syncDirectory(QFileInfo(destinationPath).absolutePath());

    progress.processedBytes = progress.totalBytes;
    progress.percent = 100;
    progress.remainingMs = 0;
    aboutToVerify(folder);
    if (!verifyCopies(progress)) {
        return false;
    }
    progress.verifying = false;
    progress.processedBytes = progress.totalBytes;
    progress.percent = 100;
    progress.remainingMs = 0;
    if (progress.callback) {
        progress.callback(progress);
    }
    return true;
}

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

bool DownloadModel::copyFile(const QString& sourcePath, const QString& destinationPath, Progress& progress) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), sourcePath);
    }
    const qint64 sourceSize = source.size();

    QTemporaryFile temporary(destinationPath + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), destinationPath);
    }

    HashState hash = newHashState();
    QByteArray buffer(static_cast<int>(ChunkSize), Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 n = readChunk(source, buffer.data(), ChunkSize);
        // A read error must not pass for the end of the file: the copy would be cut short.
        if (n < 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), sourcePath);
        }
        if (n == 0) {
            break;
        }
        if (n >= ProtectedMarkerLength &&
            std::memcmp(buffer.constData(), ProtectedMarker, ProtectedMarkerLength) == 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Memory device is encrypted, cannot copy data"));
        }
        writeData(temporary, QByteArray::fromRawData(buffer.constData(), static_cast<int>(n)));
        XXH3_64bits_update(hash.get(), buffer.constData(), static_cast<size_t>(n));
        copied += n;

        progress.processedBytes += ChunkSize;
        progress.update();
        if (progress.callback && progress.callback(progress)) {
            return false;
        }
    }
    // Fewer bytes than the file holds: the medium went away or the file changed under us.
    if (copied != sourceSize) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not read %1."), sourcePath);
    }
    // The card is wiped after the copy, so the data must be on stable storage before it gets its final name.
    if (!temporary.flush() || !fileio::syncFile(temporary)) {
        const QString name = temporary.fileName();
        temporary.remove();
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
    }

    if (QFileInfo::exists(destinationPath) && !QFile::remove(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not overwrite %1."), destinationPath);
    }
    if (!temporary.rename(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy to %1."), destinationPath);
    }

    QFile finished(destinationPath);
    if (!finished.open(QIODevice::ReadWrite)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), destinationPath);
    }
    const QFileInfo sourceInfo(sourcePath);
    bool timesSet = finished.setFileTime(sourceInfo.lastModified(), QFileDevice::FileModificationTime);
#ifdef Q_OS_WIN
    // Only Windows keeps a settable creation time.
    timesSet = timesSet && finished.setFileTime(sourceInfo.birthTime(), QFileDevice::FileBirthTime);
#endif
    finished.close();
    if (!timesSet) {
        temporary.remove();
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not set the file time of %1."), destinationPath);
    }

    temporary.setAutoRemove(false);
    progress.copies.push_back({destinationPath, copied, XXH3_64bits_digest(hash.get())});
    return true;
}

bool DownloadModel::copyDirectory(const QString& sourcePath, const QString& destinationPath, Progress& progress) {
    const QFileInfo sourceInfo(sourcePath);
    if (!sourceInfo.isDir()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not find %1."), sourcePath);
    }
    const QFileInfo destinationInfo(destinationPath);
    if (destinationInfo.exists() ? !destinationInfo.isDir() : !QDir().mkdir(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), destinationPath);
    }

    const QDir source(sourcePath);
    const QString separator = QDir::separator();
    QStringList files = source.entryList(QDir::Files, QDir::NoSort);
    files.removeAll(CommunicationFile);
    for (const QString& name : files) {
        if (!copyFile(sourcePath + separator + name, destinationPath + separator + name, progress)) {
            return false;
        }
    }
    QStringList directories = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    directories.removeAll(SystemVolumeInformation);
    for (const QString& name : directories) {
        if (!copyDirectory(sourcePath + separator + name, destinationPath + separator + name, progress)) {
            return false;
        }
    }

    // A directory without a valid time (a card's root may have none) keeps the time of its copy.
    const QDateTime modified = sourceInfo.lastModified();
    if (modified.isValid() && !setDirectoryTime(destinationPath, modified.toSecsSinceEpoch())) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not change the modification date of directory %1."),
                      destinationPath);
    }
    // Every file here was synced before its rename; now the names themselves.
    if (!fileio::syncDirectory(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), destinationPath);
    }
    return true;
}

bool DownloadModel::verifyCopies(Progress& progress) {
    progress.verifying = true;
    qint64 total = 0;
    for (const Progress::CopiedFile& copy : progress.copies) {
        total += copy.size;
    }
    QElapsedTimer timer;
    timer.start();
    qint64 done = 0;

    fileio::UncachedReader reader;
    for (const Progress::CopiedFile& copy : progress.copies) {
        if (!reader.open(copy.path)) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."), copy.path);
        }
        HashState hash = newHashState();
        qint64 size = 0;
        qint64 n;
        while ((n = reader.read()) > 0) {
            XXH3_64bits_update(hash.get(), reader.data(), static_cast<size_t>(n));
            size += n;
            done += n;

            progress.elapsedMs = progress.elapsed();
            const qint64 ms = timer.elapsed();
            if (ms > 0) {
                progress.speed = static_cast<float>(done / ChunkSize) / (static_cast<float>(ms) / 1000.0f);
                progress.remainingMs = (total - done) * ms / done;
            }
            if (progress.callback && progress.callback(progress)) {
                return false;
            }
        }
        reader.close();
        if (n < 0 || size != copy.size || XXH3_64bits_digest(hash.get()) != copy.hash) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."), copy.path);
        }
    }
    return true;
}

qint64 DownloadModel::directorySize(const QString& path) {
    const QDir dir(path);
    qint64 size = 0;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& file : files) {
        size += file.size();
    }
    const QStringList directories =
        dir.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& name : directories) {
        size += directorySize(path + QDir::separator() + name);
    }
    return size;
}
