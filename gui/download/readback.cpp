#include "readback.h"

#include "downloaderrors.h"
#include "downloadmodel.h"
#include "xxh128.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>

namespace download {

ReadBack::ReadBack(const BackupRecord& record) : record_(record), identities_(record.count()) {}

bool ReadBack::run(const std::vector<quint32>& files, int threads, const std::function<bool(qint64)>& onChunk) {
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

void ReadBack::work(const std::vector<quint32>& files, std::atomic<size_t>& cursor) {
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

bool ReadBack::verify(fileio::UncachedReader& reader, size_t i) {
    const QString path = QDir::toNativeSeparators(record_.folder + QLatin1Char('/') + record_.path(i));
    FileIdentity before;
    if (!reader.open(path) || !reader.identity(before)) {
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
    // Changed while it was read: what was read may not be what the file holds now.
    FileIdentity after;
    const bool unchanged = reader.identity(after) && after == before;
    reader.close();
    if (n != 0 || !unchanged || size != record_.size(i) || !(digest(hash.get()) == record_.hash(i))) {
        return false;
    }
    identities_[i] = before;
    return true;
}

void ReadBack::stopAndJoin() {
    stop_ = true;
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
    stop_ = failed_ != NO_FAILURE;
}

} // namespace download

using download::CHUNK_SIZE;
using download::failure;

bool DownloadModel::verifyCopies(Progress& progress) {
    progress.verifying = true;
    progress.phase = Progress::Phase::Verifying;
    progress.phasePercent = 0;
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
        if (total > 0) {
            progress.phasePercent = static_cast<qint32>(done * 100 / total);
        }
        return progress.callback && progress.callback(progress);
    };

    download::ReadBack readBack(record_);
    const bool complete = readBack.run(small, small.size() > 1 ? 4 : 1, onChunk) && readBack.firstFailure() < 0 &&
                          readBack.run(large, 1, onChunk);
    if (readBack.firstFailure() >= 0) {
        const size_t i = static_cast<size_t>(readBack.firstFailure());
        throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."),
                      QDir::toNativeSeparators(record_.folder + QLatin1Char('/') + record_.path(i)));
    }
    if (complete) {
        for (size_t i = 0; i < record_.count(); ++i) {
            record_.setIdentity(i, readBack.identity(i));
        }
    }
    return complete;
}
