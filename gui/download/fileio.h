// Per-platform file operations of the backup copy: listing that reports its errors, durability and uncached
// read-back.
#pragma once

#include "fileidentity.h"

#include <QString>
#include <QtGlobal>
#include <vector>

class QFileDevice;

namespace fileio {

enum class EntryType { File, Directory, Other };

struct Entry {
    QString name;
    EntryType type = EntryType::Other;
    qint64 size = 0;
    // False on POSIX when the name's bytes are not in the locale's encoding: the decoded name stands for another
    // file or none, and two such names may even decode alike.
    bool exactName = true;
};

// Every entry of a directory, hidden and system ones included, without following links (a link, device, pipe or
// socket is Other). False when the directory cannot be opened or not be listed to its end: a listing cut short
// must never pass for a smaller folder.
bool listDirectory(const QString& path, std::vector<Entry>& entries);
// One entry as the listing reports it, links not followed (a Windows shortcut is a file). False when it is not there.
bool entryOf(const QString& path, Entry& entry);

// The identity of the regular file at path, links not followed. False when there is none.
bool identityOf(const QString& path, FileIdentity& identity);

// Whether path is the root of its file system (a mount point, a drive), and which file system holds it.
struct Volume {
    quint64 id = 0;
    bool isRoot = false;
};
bool volumeOf(const QString& path, Volume& volume);

enum class MakeResult { Made, Exists, Failed };
// Creates a directory that was not there; an existing entry of that name (a folder or anything else) is Exists
// and is left as it is, so that a folder is never shared with another run. The backup holds the card's unlocked
// recordings: on POSIX the folder is its owner's alone; on Windows it inherits its parent's access list.
MakeResult makeDirectory(const QString& path);

// Flushes an open file's data to stable storage.
bool syncFile(QFileDevice& file);
// Makes the directory's entries (new names, renames) durable.
bool syncDirectory(const QString& path);
// Starts writing a range of the file back to its storage without waiting for it.
void startWriteBack(QFileDevice& file, qint64 offset, qint64 length);
// Makes everything written so far to the file system holding the open file durable, and reports any write-back
// error seen there since the file was opened. False where the platform has no such call; callers then sync each
// file on its own.
bool canSyncFileSystem();
bool syncFileSystem(QFileDevice& file);
// The same for the file system that holds the directory.
bool syncFileSystemOf(const QString& directory);
// Gives the open target the source's modification time (and creation time where the platform keeps one).
bool copyFileTimes(const QString& sourcePath, QFileDevice& target);
// How many more files this process may open, roughly.
size_t openFileBudget();
// Hints that the file is read once from start to end.
void adviseSequential(QFileDevice& file);

// Sequential reader that takes the data from the storage device rather than the page cache.
class UncachedReader {
public:
    static constexpr qint64 BUFFER_SIZE = 1024 * 1024;

    UncachedReader();
    ~UncachedReader();
    UncachedReader(const UncachedReader&) = delete;
    UncachedReader& operator=(const UncachedReader&) = delete;

    bool open(const QString& path);
    // Fills the buffer; bytes read, 0 at the end, -1 on an error.
    qint64 read();
    const char* data() const { return static_cast<const char*>(buffer_); }
    // The identity of the open file: what was read is what that file held.
    bool identity(FileIdentity& identity) const;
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
