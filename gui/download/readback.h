// The read-back threads of the verification.
#pragma once

#include "fileio.h"

#include <QtGlobal>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class BackupRecord;

namespace download {

// Reads the copies back on threads of their own. Small files are dominated by the storage's latency, which a few
// requests in flight hide; large ones are read one at a time, so that a spinning disk streams.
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

} // namespace download
