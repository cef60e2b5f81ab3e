/*
 * Writes chunks on one background thread so that the caller can read the next chunk meanwhile. It
 * holds a single job: each start must be followed by finish, which waits for the write and
 * rethrows its error in the caller's thread. The thread is created at the first start and joined
 * by the destructor.
 */
#include "chunkwriter.h"

#include "downloadmodel.h"
#include "fileio.h"

#include <QByteArray>
#include <QFile>

namespace download {

ChunkWriter::~ChunkWriter() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
}

void ChunkWriter::start(DownloadModel& model, QFile& file, const char* data, qint64 length, qint64 offset) {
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

void ChunkWriter::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a job this returns at once, so calling finish with nothing started is harmless.
    finished_.wait(lock, [this] { return done_ || !hasJob_; });
    hasJob_ = false;
    if (error_) {
        std::exception_ptr error = error_;
        error_ = nullptr;
        std::rethrow_exception(error);
    }
}

void ChunkWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || (hasJob_ && !done_); });
        // Quitting comes before a waiting job, which is then not written.
        if (quit_) {
            return;
        }
        const Job job = job_;
        // The write runs unlocked on a copy of the job. The data itself is not copied, so the
        // caller's buffer must stay untouched until finish returns.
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

} // namespace download
