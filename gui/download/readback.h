// The read-back threads of the verification.
#pragma once

#include "downloadmodel.h"
#include "fileio.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace download {

// Reads one copy back past the cache and compares it with what was written; onChunk runs after every chunk read
// and stops the read (counted as read) when it returns true. The identity of the file read goes to identity.
bool verifyCopy(fileio::UncachedReader& reader, const QString& path, qint64 size, const BackupRecord::Hash& hash,
                FileIdentity& identity, const std::function<bool(qint64)>& onChunk);

// Reads the copies of a whole record back on threads of their own, for a backup that is already complete (the
// backup itself reads its copies back with Verifier, as it goes). Small files are dominated by the storage's latency,
// which a few requests in flight hide; large ones are read one at a time, so that a spinning disk streams.
class ReadBack {
public:
    explicit ReadBack(const BackupRecord& record);
    ~ReadBack() { stopAndJoin(); }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Reads the given copies with that many threads; onChunk runs on the calling thread once for every chunk
    // read, and stops the read-back when it returns true. False when stopped.
    bool run(const std::vector<quint32>& files, int threads, const std::function<bool(qint64)>& onChunk);

    // Of every copy that read back intact, the file that was read.
    const FileIdentity& identity(size_t index) const { return identities_[index]; }

    // The first copy in the record's order that did not read back as written, or -1.
    qint64 firstFailure() const { return failed_ == NO_FAILURE ? -1 : static_cast<qint64>(failed_); }

private:
    static constexpr size_t NO_FAILURE = static_cast<size_t>(-1);
    void work(const std::vector<quint32>& files, std::atomic<size_t>& cursor);
    bool verify(fileio::UncachedReader& reader, size_t i);
    void stopAndJoin();

    const BackupRecord& record_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    int running_ = 0;
    qint64 chunks_ = 0;
    qint64 bytes_ = 0;
    size_t failed_ = NO_FAILURE;
    // Each written by the one thread that reads that copy.
    std::vector<FileIdentity> identities_;
};

// Reads copies back while the copy goes on: each batch of copies, once durable and named, is queued here and read
// on threads of its own, so that the read-back of one file runs while the next is copied. Small files are read a
// few at a time, large ones one at a time, as in ReadBack.
class Verifier {
public:
    explicit Verifier(const QString& folder) : folder_(folder) {}
    ~Verifier();
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;

    // Queues the copy at index of the record (its path relative to the folder).
    void add(size_t index, const QString& relativePath, qint64 size, const BackupRecord::Hash& hash);
    // No more copies come: waits for the queued ones; onProgress(bytes read back so far) runs on the calling thread
    // whenever more was read, and stops the read-back when it returns true. False when stopped.
    bool finish(const std::function<bool(qint64)>& onProgress);
    // Stops at once; what is still queued is not read.
    void stop();

    // The first copy in the record's order seen not to read back as written, or -1; known as soon as it is seen.
    qint64 firstFailure() const;
    qint64 bytesRead() const { return bytes_.load(); }
    // Of every copy that read back intact, its index and the file that was read; complete after finish.
    const std::vector<std::pair<size_t, FileIdentity>>& verified() const { return verified_; }

private:
    struct Item {
        size_t index;
        QString relativePath;
        qint64 size;
        BackupRecord::Hash hash;
    };
    void work(bool takesLarge);
    void join();

    const QString folder_;
    std::vector<std::thread> threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> small_;
    std::deque<Item> large_;
    bool closed_ = false;
    int busy_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> bytes_{0};
    size_t failed_ = static_cast<size_t>(-1);
    std::vector<std::pair<size_t, FileIdentity>> verified_;
};

} // namespace download
