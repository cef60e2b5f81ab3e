// Per-platform file operations of the backup copy: durability and uncached read-back.
#pragma once

#include <QString>
#include <QtGlobal>

class QFileDevice;

namespace fileio {

// Flushes an open file's data to stable storage.
bool syncFile(QFileDevice& file);
// Makes the directory's entries (new names, renames) durable.
bool syncDirectory(const QString& path);

// Sequential reader that takes the data from the storage device rather than the page cache.
class UncachedReader {
public:
    static constexpr qint64 BufferSize = 1024 * 1024;

    UncachedReader();
    ~UncachedReader();
    UncachedReader(const UncachedReader&) = delete;
    UncachedReader& operator=(const UncachedReader&) = delete;

    bool open(const QString& path);
    // Fills the buffer; bytes read, 0 at the end, -1 on an error.
    qint64 read();
    const char* data() const { return static_cast<const char*>(buffer_); }
    void close();

private:
    bool reopenCached();

    void* buffer_ = nullptr;
    QString path_;
    qintptr handle_ = -1;
    bool direct_ = false;
    bool atEnd_ = false;
    bool firstRead_ = true;
};

} // namespace fileio
