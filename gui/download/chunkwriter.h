// The writer thread of the copy: one chunk is written while the next one is read from the card.
#pragma once

#include <QtGlobal>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

class DownloadModel;
class QFile;

namespace download {

class ChunkWriter {
public:
    ChunkWriter() = default;
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    void start(DownloadModel& model, QFile& file, const char* data, qint64 length, qint64 offset);
    // Waits for the chunk given to start; a failed write is rethrown here, on the copying thread.
    void finish();

private:
    struct Job {
        DownloadModel* model;
        QFile* file;
        const char* data;
        qint64 length;
        qint64 offset;
    };

    void run();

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

} // namespace download
