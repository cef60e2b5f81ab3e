#include "downloadmodel.h"

#include "cardtree.h"
#include "fileio.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <xxhash.h>

const char* const DownloadModel::MANIFEST_NAME = "Oxiv-checksums.xxh128";

namespace {

constexpr qint64 CHUNK_SIZE = 1024 * 1024;
constexpr char PROTECTED_MARKER[] = "*PROTECTED DATA*";
constexpr int PROTECTED_MARKER_LENGTH = 16;
// Completed copies wait under their temporary names until a batch is durable; then they are renamed together.
constexpr qint64 BATCH_BYTES = 1024 * CHUNK_SIZE;

// Every waiting copy holds an open file: a batch takes at most half of what the process may still open.
size_t batchFiles() {
    static const size_t files = std::clamp<size_t>(fileio::openFileBudget() / 2, 16, 1024);
    return files;
}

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
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
        throw std::bad_alloc();
    }
    return state;
}

BackupRecord::Hash digest(XXH3_state_t* state) {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {h.low64, h.high64};
}

// The hash as xxhsum writes it: the canonical big-endian bytes in hex.
QByteArray hexOf(const BackupRecord::Hash& hash) {
    XXH128_hash_t h;
    h.low64 = hash.low;
    h.high64 = hash.high;
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, h);
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex();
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

QString join(const QString& directory, const QString& name) {
    return directory + QDir::separator() + name;
}

// Writes one chunk on a thread of its own while the next one is read from the card.
class ChunkWriter {
public:
    ChunkWriter() = default;
    ~ChunkWriter() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    void start(DownloadModel& model, QFile& file, const char* data, qint64 length, qint64 offset) {
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = Job{&model, &file, data, length, offset};
        hasJob_ = true;
        done_ = false;
        error_ = nullptr;
        wake_.notify_all();
    }

    // Waits for the chunk given to start; a failed write is rethrown here, on the copying thread.
    void finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return done_ || !hasJob_; });
        hasJob_ = false;
        if (error_) {
            std::exception_ptr error = error_;
            error_ = nullptr;
            std::rethrow_exception(error);
        }
    }

private:
    struct Job {
        DownloadModel* model;
        QFile* file;
        const char* data;
        qint64 length;
        qint64 offset;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || (hasJob_ && !done_); });
            if (quit_) {
                return;
            }
            const Job job = job_;
            lock.unlock();
            std::exception_ptr error;
            try {
                job.model->writeData(*job.file, QByteArray::fromRawData(job.data, static_cast<int>(job.length)));
                // Started now, the write-back runs while the copy goes on; the batch's sync only waits for the rest.
                if (job.file->flush()) {
                    fileio::startWriteBack(*job.file, job.offset, job.length);
                }
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            error_ = error;
            done_ = true;
            finished_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Job job_{};
    bool hasJob_ = false;
    bool done_ = false;
    bool quit_ = false;
    std::exception_ptr error_;
};

} // namespace

// State of one copy run: the finished files that wait for a durable batch, the directories whose times are set
// at the end (a rename into a directory would change its time again), the read buffers and the writer.
class BackupSession {
public:
    // A complete copy, still open and without a name where the platform allows (a crash leaves nothing then).
    struct Pending {
        std::unique_ptr<QTemporaryFile> file;
        QString destination;
        QString relative;
        qint64 size;
        BackupRecord::Hash hash;
    };
    struct DirectoryTime {
        QString path;
        qint64 seconds;
    };

    BackupSession(const QString& root, BackupRecord* record) : sourceRoot(root), record(record) {}
    ~BackupSession() { discard(); }
    BackupSession(const BackupSession&) = delete;
    BackupSession& operator=(const BackupSession&) = delete;

    // Makes the pending copies durable with one sync of the file system, then gives them their final names.
    // Each one leaves the batch before its own step, so that after a failure the rest can still be finished.
    void flush() {
        if (pending.empty()) {
            return;
        }
        if (fileio::canSyncFileSystem()) {
            // The sync covers every file of the file system and reports a write-back error seen there.
            if (!fileio::syncFileSystem(*pending.front().file)) {
                const QString name = pending.front().destination;
                discard();
                throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
            }
        }
        std::vector<Pending> batch;
        batch.swap(pending);
        pendingBytes = 0;
        for (size_t i = 0; i < batch.size(); ++i) {
            Pending& p = batch[i];
            try {
                finish(p);
            } catch (...) {
                p.file.reset();
                // What is left goes back, to be finished or removed by the caller.
                pending.insert(pending.end(), std::make_move_iterator(batch.begin() + static_cast<long>(i) + 1),
                               std::make_move_iterator(batch.end()));
                throw;
            }
        }
    }

    // After a stop or a failure what was completed stays; errors here would only hide the first one.
    void flushQuietly() {
        for (int tries = 0; tries < 3 && !pending.empty(); ++tries) {
            try {
                flush();
            } catch (const std::exception&) {
            }
        }
        discard();
    }

    void setDirectoryTimes() {
        std::vector<DirectoryTime> times;
        times.swap(directoryTimes);
        for (const DirectoryTime& d : times) {
            if (!setDirectoryTime(d.path, d.seconds)) {
                throw failure(
                    QT_TRANSLATE_NOOP("QCoreApplication", "Could not change the modification date of directory %1."),
                    d.path);
            }
        }
    }

    QString relativeOf(const QString& sourcePath) const {
        if (sourcePath.size() > sourceRoot.size() && sourcePath.startsWith(sourceRoot)) {
            return QDir::fromNativeSeparators(sourcePath.mid(sourceRoot.size() + 1));
        }
        return QString();
    }

    QString sourceRoot;
    BackupRecord* record;
    std::vector<Pending> pending;
    qint64 pendingBytes = 0;
    std::vector<DirectoryTime> directoryTimes;
    QByteArray buffers[2];
    ChunkWriter writer;

private:
    void finish(Pending& p) {
        // An earlier copy in the same folder goes only once the new one is complete and durable. The rename
        // never replaces (nor copies), and a refused one closes the file, so the way is cleared first.
        if (QFileInfo::exists(p.destination) && !QFile::remove(p.destination)) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not overwrite %1."), p.destination);
        }
        if (!p.file->rename(p.destination)) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not copy to %1."), p.destination);
        }
        p.file->setAutoRemove(false);
        p.file.reset();
        if (record && !p.relative.isEmpty()) {
            record->add(p.relative, p.size, p.hash);
        }
    }

    void discard() {
        pending.clear();
        pendingBytes = 0;
    }
};

namespace {

// Gives a copyFile or copyDirectory called on its own a session, finished when the call returns.
class SessionScope {
public:
    SessionScope(Progress& progress, const QString& root) : progress_(progress) {
        if (!progress.session) {
            own_ = std::make_unique<BackupSession>(root, nullptr);
            progress.session = own_.get();
        }
    }
    ~SessionScope() {
        if (own_) {
            own_->flushQuietly();
            progress_.session = nullptr;
        }
    }
    SessionScope(const SessionScope&) = delete;
    SessionScope& operator=(const SessionScope&) = delete;

    // On a normal return: the pending copies get their names and directories their times, errors reported.
    bool done(bool result) {
        if (own_) {
            own_->flush();
            if (result) {
                own_->setDirectoryTimes();
            }
        }
        return result;
    }

private:
    Progress& progress_;
    std::unique_ptr<BackupSession> own_;
};

} // namespace

void BackupRecord::clear() {
    paths_.clear();
    paths_.shrink_to_fit();
    items_.clear();
    items_.shrink_to_fit();
    sorted_.clear();
    sorted_.shrink_to_fit();
    sourceRoot.clear();
    folder.clear();
    verified = false;
}

void BackupRecord::add(const QString& relativePath, qint64 size, const Hash& hash) {
    const QByteArray utf8 = relativePath.toUtf8();
    items_.push_back({static_cast<quint64>(paths_.size()), static_cast<quint32>(utf8.size()), size, hash});
    paths_.append(utf8.constData(), static_cast<size_t>(utf8.size()));
    sorted_.clear();
}

QString BackupRecord::path(size_t index) const {
    const Item& item = items_[index];
    return QString::fromUtf8(paths_.data() + item.offset, static_cast<int>(item.length));
}

qint64 BackupRecord::find(const QString& relativePath) const {
    const auto view = [this](quint32 index) {
        const Item& item = items_[index];
        return std::string_view(paths_.data() + item.offset, item.length);
    };
    if (sorted_.size() != items_.size()) {
        sorted_.resize(items_.size());
        for (quint32 i = 0; i < sorted_.size(); ++i) {
            sorted_[i] = i;
        }
        std::sort(sorted_.begin(), sorted_.end(), [&](quint32 a, quint32 b) { return view(a) < view(b); });
    }
    const QByteArray key = relativePath.toUtf8();
    const std::string_view wanted(key.constData(), static_cast<size_t>(key.size()));
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), wanted,
                                     [&](quint32 index, std::string_view value) { return view(index) < value; });
    return it != sorted_.end() && view(*it) == wanted ? static_cast<qint64>(*it) : -1;
}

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
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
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

    const QString folder =
        QDir::toNativeSeparators(destinationPath + QStringLiteral("/") + timestamp.toString("yyyy-MM-dd_hh-mm"));
    if (backupFolder) {
        *backupFolder = folder;
    }
    record_.sourceRoot = sourcePath;
    record_.folder = folder;

    BackupSession session(sourcePath, &record_);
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
    writeManifest(folder);
    // Last, because every new name in a directory changes its time.
    session.setDirectoryTimes();
    // Everything copied, named and made must be on stable storage before the card is wiped.
    if (!makeDurable(folder, destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), folder);
    }
    record_.verified = true;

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

    auto temporary = std::make_unique<QTemporaryFile>(destinationPath + QStringLiteral(".XXXXXX"));
    temporary->setAutoRemove(true);
    if (!temporary->open()) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not open %1."), destinationPath);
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
        if (n < CHUNK_SIZE) {
            // The file's last chunk: nothing to read meanwhile; the batch's sync writes it back.
            writeData(*temporary, QByteArray::fromRawData(chunk, static_cast<int>(n)));
            copied += n;
            n = readChunk(source, session.buffers[current ^ 1].data(), CHUNK_SIZE);
        } else {
            session.writer.start(*this, *temporary, chunk, n, copied);
            copied += n;
            n = readChunk(source, session.buffers[current ^ 1].data(), CHUNK_SIZE);
            session.writer.finish();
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
    if (!temporary->flush()) {
        const QString name = temporary->fileName();
        temporary->remove();
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
    }
    // The times go on through the open file before the rename, which keeps them.
    if (!fileio::copyFileTimes(sourcePath, *temporary)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not set the file time of %1."), destinationPath);
    }
    // Without a file-system-wide sync each copy is made durable on its own before it gets its name.
    if (!fileio::canSyncFileSystem() && !fileio::syncFile(*temporary)) {
        const QString name = temporary->fileName();
        temporary->remove();
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), name);
    }
    session.pendingBytes += copied;
    session.pending.push_back({std::move(temporary), destinationPath, relative, copied, digest(hash.get())});
    if (session.pending.size() >= batchFiles() || session.pendingBytes >= BATCH_BYTES) {
        session.flush();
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
    const QFileInfo destinationInfo(destinationPath);
    if (destinationInfo.exists() ? !destinationInfo.isDir() : !QDir().mkdir(destinationPath)) {
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not create directory %1."), destinationPath);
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
        if (atRoot && entry.name.compare(QLatin1String(MANIFEST_NAME), Qt::CaseInsensitive) == 0) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication",
                                            "Could not copy %1: the backup keeps its checksum list under that name."),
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
    }
    return scope.done(true);
}

namespace {

// Reads the copies back on threads of their own. Small files are dominated by the storage's latency, which a few
// requests in flight hide; large ones are read one at a time, so that a spinning disk streams.
class ReadBack {
public:
    explicit ReadBack(const BackupRecord& record) : record_(record) {}
    ~ReadBack() { stopAndJoin(); }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Reads the given copies with that many threads; onChunk runs on the calling thread once for every chunk
    // read, and stops the read-back when it returns true. False when stopped.
    bool run(const std::vector<quint32>& files, int threads, const std::function<bool(qint64)>& onChunk) {
        std::atomic<size_t> cursor{0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = threads;
        }
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, &files, &cursor] { work(files, cursor); });
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return chunks_ > 0 || running_ == 0; });
            const qint64 chunks = chunks_;
            const qint64 bytes = bytes_;
            chunks_ = 0;
            lock.unlock();
            for (qint64 c = 0; c < chunks; ++c) {
                if (onChunk(bytes)) {
                    stopAndJoin();
                    return false;
                }
            }
            lock.lock();
            if (running_ == 0 && chunks_ == 0) {
                break;
            }
        }
        lock.unlock();
        stopAndJoin();
        return true;
    }

    // The first copy in the record's order that did not read back as written, or -1.
    qint64 firstFailure() const { return failed_ == NO_FAILURE ? -1 : static_cast<qint64>(failed_); }

private:
    static constexpr size_t NO_FAILURE = static_cast<size_t>(-1);

    void work(const std::vector<quint32>& files, std::atomic<size_t>& cursor) {
        fileio::UncachedReader reader;
        for (;;) {
            const size_t k = cursor++;
            if (k >= files.size() || stop_.load()) {
                break;
            }
            const size_t i = files[k];
            if (!verify(reader, i)) {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = std::min(failed_, i);
                stop_ = true;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        changed_.notify_all();
    }

    bool verify(fileio::UncachedReader& reader, size_t i) {
        const QString path = QDir::toNativeSeparators(record_.folder + QLatin1Char('/') + record_.path(i));
        if (!reader.open(path)) {
            return false;
        }
        HashState hash = newHashState();
        qint64 size = 0;
        qint64 n;
        while ((n = reader.read()) > 0) {
            XXH3_128bits_update(hash.get(), reader.data(), static_cast<size_t>(n));
            size += n;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++chunks_;
                bytes_ += n;
            }
            changed_.notify_all();
            if (stop_.load()) {
                reader.close();
                return true;
            }
        }
        reader.close();
        return n == 0 && size == record_.size(i) && digest(hash.get()) == record_.hash(i);
    }

    void stopAndJoin() {
        stop_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
        threads_.clear();
        stop_ = failed_ != NO_FAILURE;
    }

    const BackupRecord& record_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    int running_ = 0;
    qint64 chunks_ = 0;
    qint64 bytes_ = 0;
    size_t failed_ = NO_FAILURE;
};

} // namespace

bool DownloadModel::verifyCopies(Progress& progress) {
    progress.verifying = true;
    constexpr qint64 SMALL_FILE = 8 * CHUNK_SIZE;
    qint64 total = 0;
    std::vector<quint32> small;
    std::vector<quint32> large;
    for (size_t i = 0; i < record_.count(); ++i) {
        total += record_.size(i);
        (record_.size(i) < SMALL_FILE ? small : large).push_back(static_cast<quint32>(i));
    }
    QElapsedTimer timer;
    timer.start();
    const auto onChunk = [&](qint64 done) {
        progress.elapsedMs = progress.elapsed();
        const qint64 ms = timer.elapsed();
        if (ms > 0 && done > 0) {
            progress.speed = static_cast<float>(done / CHUNK_SIZE) / (static_cast<float>(ms) / 1000.0f);
            progress.remainingMs = (total - done) * ms / done;
        }
        return progress.callback && progress.callback(progress);
    };

    ReadBack readBack(record_);
    const bool complete = readBack.run(small, small.size() > 1 ? 4 : 1, onChunk) && readBack.firstFailure() < 0 &&
                          readBack.run(large, 1, onChunk);
    if (readBack.firstFailure() >= 0) {
        const size_t i = static_cast<size_t>(readBack.firstFailure());
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."),
                      QDir::toNativeSeparators(record_.folder + QLatin1Char('/') + record_.path(i)));
    }
    return complete;
}

// One line per verified copy, as `xxhsum -c` reads them. A second backup into the same folder keeps the lines of
// files it did not copy again, which are still the files in the folder.
void DownloadModel::writeManifest(const QString& folder) {
    const QString path = QDir::toNativeSeparators(folder + QLatin1Char('/') + QLatin1String(MANIFEST_NAME));
    std::map<QByteArray, QByteArray> kept;
    QFile earlier(path);
    if (earlier.open(QIODevice::ReadOnly)) {
        while (!earlier.atEnd()) {
            QByteArray line = earlier.readLine();
            if (line.endsWith('\n')) {
                line.chop(1);
            }
            if (line.size() > 34 && line.at(32) == ' ' && line.at(33) == ' ') {
                kept[line.mid(34)] = line;
            }
        }
        earlier.close();
    }
    for (size_t i = 0; i < record_.count(); ++i) {
        kept.erase(record_.path(i).toUtf8());
    }

    QSaveFile manifest(path);
    manifest.setDirectWriteFallback(false);
    const auto fail = [&] {
        manifest.cancelWriting();
        return failure(QT_TRANSLATE_NOOP("QCoreApplication", "Could not write data to %1."), path);
    };
    if (!manifest.open(QIODevice::WriteOnly)) {
        throw fail();
    }
    QByteArray text;
    for (size_t i = 0; i < record_.count(); ++i) {
        text += hexOf(record_.hash(i));
        text += "  ";
        text += record_.path(i).toUtf8();
        text += '\n';
        if (text.size() >= CHUNK_SIZE) {
            if (manifest.write(text) != text.size()) {
                throw fail();
            }
            text.clear();
        }
    }
    for (const auto& line : kept) {
        text += line.second;
        text += '\n';
    }
    if (manifest.write(text) != text.size() || !manifest.flush() || !fileio::syncFile(manifest) || !manifest.commit()) {
        throw fail();
    }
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
