/*
 * Reads written copies back on worker threads, hashes them and compares size and hash with the
 * expected values. ReadBack works through a fixed list of record entries that its workers share by
 * an atomic cursor; Verifier takes files as they are added, through two queues, until finish()
 * drains them. Both use verifyCopy(), keep counters and the lowest failed index under a mutex, and
 * report progress on the thread that waits. verifyCopies() finishes the verifiers of a session and
 * its mirrors, then stores the identities in their records.
 */
#include "readback.h"

#include "backupsession.h"
#include "downloaderrors.h"
#include "downloadmodel.h"
#include "xxh128.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>

namespace download {

// One identity slot per record entry from the start, so workers can fill their own slots without
// the vector ever moving.
ReadBack::ReadBack(const BackupRecord& record) : record_(record), identities_(record.count()) {}

// True means only that onChunk did not cancel. A copy that does not match also ends in true and
// shows in failed_.
bool ReadBack::run(const std::vector<quint32>& files, int threads, const std::function<bool(qint64)>& onChunk) {
    std::atomic<size_t> cursor{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before a thread starts, because each worker counts itself down and zero means that
        // all are done.
        running_ = threads;
    }
    for (int t = 0; t < threads; ++t) {
        // The workers hold references to the caller's list and to the local cursor, so both ways
        // out must join them before returning.
        threads_.emplace_back([this, &files, &cursor] { work(files, cursor); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return chunks_ > 0 || running_ == 0; });
        const qint64 chunks = chunks_;
        const qint64 bytes = bytes_;
        chunks_ = 0;
        lock.unlock();
        // Called without the lock, so a slow callback does not hold up the workers. Each chunk of
        // a batch reports the same total: three chunks pending at 3000 bytes give onChunk(3000)
        // three times.
        for (qint64 c = 0; c < chunks; ++c) {
            if (onChunk(bytes)) {
                stopAndJoin();
                return false;
            }
        }
        lock.lock();
        // Chunks may have been counted while the lock was released; leaving on running_ alone
        // would drop their callbacks.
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
        // The atomic increment hands each position to one worker, so no two workers read the same
        // position.
        const size_t k = cursor++;
        if (k >= files.size() || stop_.load()) {
            break;
        }
        const size_t i = files[k];
        if (!verify(reader, i)) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lowest index among the failures found. Other workers may fail before they see
            // the stop flag, and a lower entry may remain unread.
            failed_ = std::min(failed_, i);
            stop_ = true;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
}

// Fails on a read error, a wrong size or hash, or a file that changed meanwhile. The identity is
// filled only after a full match.
bool verifyCopy(fileio::UncachedReader& reader, const QString& path, qint64 size, const BackupRecord::Hash& hash,
                FileIdentity& identity, const std::function<bool(qint64)>& onChunk) {
    FileIdentity before;
    if (!reader.open(path) || !reader.identity(before)) {
        return false;
    }
    HashState state = newHashState();
    qint64 read = 0;
    qint64 n;
    while ((n = reader.read()) > 0) {
        XXH3_128bits_update(state.get(), reader.data(), static_cast<size_t>(n));
        read += n;
        if (onChunk(n)) {
            reader.close();
            // Cancelled, which is not a failed copy. The identity stays unset, so the caller must
            // look at its own stop flag before using it.
            return true;
        }
    }
    // Changed while it was read: what was read may not be what the file holds now.
    FileIdentity after;
    const bool unchanged = reader.identity(after) && after == before;
    reader.close();
    // The loop ends with 0 at the end of the file and with -1 on an error, so a nonzero n means
    // the copy was not read to its end.
    if (n != 0 || !unchanged || read != size || !(digest(state.get()) == hash)) {
        return false;
    }
    identity = before;
    return true;
}

bool ReadBack::verify(fileio::UncachedReader& reader, size_t i) {
    const QString path = QDir::toNativeSeparators(record_.folder + QLatin1Char('/') + record_.path(i));
    FileIdentity identity;
    const bool ok = verifyCopy(reader, path, record_.size(i), record_.hash(i), identity, [this](qint64 n) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++chunks_;
            bytes_ += n;
        }
        changed_.notify_all();
        return stop_.load();
    });
    // A stopped read also returns true but brings no identity. The slot is written without the
    // lock, which holds as long as the list names each entry once.
    if (ok && !stop_.load()) {
        identities_[i] = identity;
    }
    return ok;
}

// Call it without the mutex held: workers need it to count their last chunk and to leave.
void ReadBack::stopAndJoin() {
    stop_ = true;
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
    // Cleared so that run() can be used again. After a failure it stays set, and the workers of a
    // later run() stop before reading anything.
    stop_ = failed_ != NO_FAILURE;
}

// Destroying a thread that is still joinable would end the program.
Verifier::~Verifier() {
    stop();
}

void Verifier::add(size_t index, const QString& relativePath, qint64 size, const BackupRecord::Hash& hash) {
    constexpr qint64 SMALL_FILE = 8 * CHUNK_SIZE;
    constexpr int THREADS = 4;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a failure or stop() new files are dropped; no worker would take them.
        if (stop_.load()) {
            return;
        }
        (size < SMALL_FILE ? small_ : large_).push_back({index, relativePath, size, hash});
    }
    // Threads start with the first file. The mutex does not guard threads_, so add(), finish() and
    // stop() must not run at the same time.
    if (threads_.empty()) {
        for (int t = 0; t < THREADS; ++t) {
            threads_.emplace_back([this, t] { work(t == 0); });
        }
    }
    changed_.notify_all();
}

// Only the first worker reads large files, so at most one is read at a time while the others keep
// small ones moving. With no large file waiting it helps with the small ones.
void Verifier::work(bool takesLarge) {
    fileio::UncachedReader reader;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock,
                      [&] { return stop_.load() || closed_ || !small_.empty() || (takesLarge && !large_.empty()); });
        if (stop_.load()) {
            break;
        }
        std::deque<Item>& queue = takesLarge && !large_.empty() ? large_ : small_;
        if (queue.empty()) {
            // Closed, and nothing left that this thread reads.
            break;
        }
        const Item item = std::move(queue.front());
        queue.pop_front();
        // Counted before the lock is released; otherwise finish() could see empty queues and take
        // a file still being read for done.
        ++busy_;
        lock.unlock();
        FileIdentity identity;
        const QString path = QDir::toNativeSeparators(folder_ + QLatin1Char('/') + item.relativePath);
        const bool ok = verifyCopy(reader, path, item.size, item.hash, identity, [this](qint64 n) {
            {
                // Under the lock, so that a waiting finish() cannot miss it.
                std::lock_guard<std::mutex> guard(mutex_);
                bytes_ += n;
            }
            changed_.notify_all();
            return stop_.load();
        });
        lock.lock();
        --busy_;
        if (!ok) {
            failed_ = std::min(failed_, item.index);
            stop_ = true;
        } else if (!stop_.load()) {
            // Skipped once stopped, because a cancelled read also returns true and its identity is
            // empty.
            verified_.emplace_back(item.index, identity);
        }
        changed_.notify_all();
    }
    changed_.notify_all();
}

// False means cancelled by the callback. True also covers a mismatch, which firstFailure() tells.
// No file may be added afterwards.
bool Verifier::finish(const std::function<bool(qint64)>& onProgress) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    // No real count is -1, so the callback runs at least once, even with nothing read.
    qint64 reported = -1;
    for (;;) {
        const auto over = [this] { return stop_.load() || (small_.empty() && large_.empty() && busy_ == 0); };
        const qint64 now = bytes_.load();
        if (now != reported) {
            reported = now;
            // Released because the callback may take long and stop() locks the same mutex.
            // Progress may have moved meanwhile, so the loop looks again before it waits.
            lock.unlock();
            if (onProgress(now)) {
                stop();
                return false;
            }
            lock.lock();
            continue;
        }
        if (over()) {
            break;
        }
        changed_.wait(lock, [&] { return bytes_.load() != reported || over(); });
    }
    lock.unlock();
    join();
    return true;
}

void Verifier::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    join();
}

qint64 Verifier::firstFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_ == static_cast<size_t>(-1) ? -1 : static_cast<qint64>(failed_);
}

// The mutex must be free here, as each worker takes it once more before it ends.
void Verifier::join() {
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    threads_.clear();
}

} // namespace download

using download::CHUNK_SIZE;
using download::failure;

// Returns false when the user's callback cancels and throws when a copy in a record was not
// verified.
bool DownloadModel::verifyCopies(Progress& progress) {
    progress.verifying = true;
    progress.phase = Progress::Phase::Verifying;
    progress.phasePercent = 0;
    if (!progress.session) {
        return true;
    }
    std::vector<BackupSession*> sessions{progress.session};
    sessions.insert(sessions.end(), progress.session->mirrors.begin(), progress.session->mirrors.end());
    qint64 total = 0;
    for (BackupSession* s : sessions) {
        for (size_t i = 0; s->record && i < s->record->count(); ++i) {
            total += s->record->size(i);
        }
    }
    const auto readSoFar = [&] {
        qint64 done = 0;
        for (BackupSession* s : sessions) {
            done += s->verifier ? s->verifier->bytesRead() : 0;
        }
        return done;
    };
    // Most of it was read during the copy: speed and time left count what this phase reads.
    const qint64 before = readSoFar();
    QElapsedTimer timer;
    timer.start();
    const auto onProgress = [&](qint64) {
        const qint64 done = readSoFar();
        progress.elapsedMs = progress.elapsed();
        const qint64 ms = timer.elapsed();
        if (ms > 0 && done > before) {
            // In chunks per second, counting whole chunks only.
            progress.speed = static_cast<float>((done - before) / CHUNK_SIZE) / (static_cast<float>(ms) / 1000.0f);
            // With total 400, done 300 and before 200 after 1000 ms, 100 were read and 100 remain,
            // so 1000 ms are left. The check above keeps the divisor from being zero.
            progress.remainingMs = (total - done) * ms / (done - before);
        }
        // Nothing to read back, nothing to report.
        if (total == 0) {
            return false;
        }
        // Capped at 100, since bytes read can exceed the recorded total if a file turns out longer
        // than its record says.
        progress.phasePercent = static_cast<qint32>(std::min(done, total) * 100 / total);
        return progress.callback && progress.callback(progress);
    };

    bool complete = true;
    for (BackupSession* s : sessions) {
        if (s->verifier && !s->verifier->finish(onProgress)) {
            complete = false;
            break;
        }
    }
    for (BackupSession* s : sessions) {
        s->checkReadBack();
    }
    if (!complete) {
        return false;
    }
    for (BackupSession* s : sessions) {
        if (!s->verifier || !s->record) {
            continue;
        }
        // Read without a lock: finish() has joined the workers by now.
        const auto& verified = s->verifier->verified();
        // Every copy of the record, each read back once: anything else is a copy nobody checked.
        std::vector<bool> seen(s->record->count(), false);
        for (const auto& v : verified) {
            // Indexes outside the record and repeats are ignored, so they cannot make up for a
            // missing entry.
            if (v.first < seen.size() && !seen[v.first]) {
                seen[v.first] = true;
                s->record->setIdentity(v.first, v.second);
            }
        }
        // The first gap names the file in the error. With entries 0 and 2 seen out of three, it is
        // entry 1.
        const auto missing = std::find(seen.begin(), seen.end(), false);
        if (missing != seen.end()) {
            throw failure(QT_TRANSLATE_NOOP("QCoreApplication", "Verification failed for %1."),
                          s->pathOf(s->record->path(static_cast<size_t>(missing - seen.begin()))));
        }
    }
    return true;
}
