#include "downloadmodel.h"
#include "fileio.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// O_DIRECT wants buffer, offset and length aligned to the logical block size; a page covers the common ones.
constexpr size_t ALIGNMENT = 4096;

int openNoIntr(const QByteArray& path, int flags) {
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

bool setDirectoryTime(const QString& path, qint64 secondsSinceEpoch) {
    // No settable creation time here: access and modification time only.
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    struct stat st;
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
}

namespace fileio {

bool entryOf(const QString& path, Entry& entry) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return false;
    }
    entry.name = QFileInfo(path).fileName();
    entry.type = S_ISREG(st.st_mode) ? EntryType::File : S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::Other;
    entry.size = S_ISREG(st.st_mode) ? static_cast<qint64>(st.st_size) : 0;
    return true;
}

namespace {

bool identityFrom(const struct stat& st, FileIdentity& identity) {
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    identity.device = static_cast<quint64>(st.st_dev);
    identity.file = static_cast<quint64>(st.st_ino);
    identity.size = static_cast<qint64>(st.st_size);
    identity.modified = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + static_cast<qint64>(st.st_mtim.tv_nsec);
    return true;
}

} // namespace

bool identityOf(const QString& path, FileIdentity& identity) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && identityFrom(st, identity);
}

bool UncachedReader::identity(FileIdentity& identity) const {
    struct stat st;
    return handle_ >= 0 && ::fstat(static_cast<int>(handle_), &st) == 0 && identityFrom(st, identity);
}

bool listDirectory(const QString& path, std::vector<Entry>& entries) {
    entries.clear();
    const int fd = openNoIntr(QFile::encodeName(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const struct dirent* item = ::readdir(dir);
        if (!item) {
            // The end and an I/O error both return null; only errno tells them apart.
            ok = errno == 0;
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        struct stat st;
        // An entry that cannot be looked at (or vanished meanwhile) cannot be accounted for either.
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        Entry entry;
        entry.name = QFile::decodeName(item->d_name);
        entry.exactName = QFile::encodeName(entry.name) == item->d_name;
        if (S_ISREG(st.st_mode)) {
            entry.type = EntryType::File;
            entry.size = static_cast<qint64>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = EntryType::Directory;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (!ok) {
        entries.clear();
    }
    return ok;
}

MakeResult makeDirectory(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
        return MakeResult::Made;
    }
    return errno == EEXIST ? MakeResult::Exists : MakeResult::Failed;
}

bool volumeOf(const QString& path, Volume& volume) {
    const QByteArray name = QFile::encodeName(path);
    struct stat self;
    struct stat parent;
    if (::stat(name.constData(), &self) != 0 || ::stat((name + "/..").constData(), &parent) != 0) {
        return false;
    }
    volume.id = static_cast<quint64>(self.st_dev);
    volume.isRoot = self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
    return true;
}

void startWriteBack(QFileDevice& file, qint64 offset, qint64 length) {
#ifdef Q_OS_LINUX
    const int fd = file.handle();
    if (fd >= 0) {
        ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
    }
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

bool canSyncFileSystem() {
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool syncFileSystem(QFileDevice& file) {
#ifdef Q_OS_LINUX
    const int fd = file.handle();
    return fd >= 0 && ::syncfs(fd) == 0;
#else
    Q_UNUSED(file);
    return false;
#endif
}

bool copyFileTimes(const QString& sourcePath, QFileDevice& target) {
    struct stat st;
    const int fd = target.handle();
    if (fd < 0 || ::stat(QFile::encodeName(sourcePath).constData(), &st) != 0) {
        return false;
    }
    // No settable creation time here: access and modification time, to the nanosecond.
    const struct timespec times[2] = {st.st_mtim, st.st_mtim};
    return ::futimens(fd, times) == 0;
}

size_t openFileBudget() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    // What the rest of the program keeps open (sockets, the card, Qt's own) stays well below this margin.
    return limit.rlim_cur > 256 ? static_cast<size_t>(limit.rlim_cur - 256) : 32;
}

bool syncFileSystemOf(const QString& directory) {
#ifdef Q_OS_LINUX
    const int fd = openNoIntr(QFile::encodeName(directory), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
#else
    Q_UNUSED(directory);
    return false;
#endif
}

void adviseSequential(QFileDevice& file) {
    const int fd = file.handle();
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
}

bool syncFile(QFileDevice& file) {
    const int fd = file.handle();
    if (fd < 0) {
        return false;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool syncDirectory(const QString& path) {
    const int fd = openNoIntr(QFile::encodeName(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // Some file systems cannot sync a directory; their entries are then as durable as they get.
    const bool ok = rc == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

UncachedReader::UncachedReader() {
    if (::posix_memalign(&buffer_, ALIGNMENT, BUFFER_SIZE) != 0) {
        buffer_ = nullptr;
    }
}

UncachedReader::~UncachedReader() {
    close();
    std::free(buffer_);
}

// Whether any page of the file is in memory; a read would take those from there instead of the storage. Unknown
// counts as yes.
bool anyPageResident(int fd, off_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    constexpr off_t WINDOW = 256 * 1024 * 1024;
    std::vector<unsigned char> resident;
    for (off_t offset = 0; offset < size; offset += WINDOW) {
        const size_t length = static_cast<size_t>(std::min<off_t>(WINDOW, size - offset));
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset);
        if (map == MAP_FAILED) {
            return true;
        }
        resident.resize((length + static_cast<size_t>(page) - 1) / static_cast<size_t>(page));
        const int rc = ::mincore(map, length, resident.data());
        ::munmap(map, length);
        if (rc != 0) {
            return true;
        }
        for (const unsigned char r : resident) {
            if (r & 1) {
                return true;
            }
        }
    }
    return false;
}

bool UncachedReader::open(const QString& path) {
    close();
    if (!buffer_) {
        return false;
    }
    path_ = path;
    atEnd_ = false;
    firstRead_ = true;
    const QByteArray name = QFile::encodeName(path);
    // A durable copy's pages are clean: dropped, the kernel's read-ahead fetches the file from the storage at its
    // full speed. Pages that stay (mapped by someone, still dirty) are read past with O_DIRECT instead.
    int fd = openNoIntr(name, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (!anyPageResident(fd, st.st_size)) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            handle_ = fd;
            direct_ = false;
            return true;
        }
    }
    ::close(fd);
    fd = openNoIntr(name, O_RDONLY | O_DIRECT);
    if (fd >= 0) {
        handle_ = fd;
        direct_ = true;
        return true;
    }
    // tmpfs and some others refuse O_DIRECT.
    return errno == EINVAL && reopenCached();
}

// Without O_DIRECT: the copy was synced before its rename, so its pages are clean and can be dropped; the reads
// then go to the storage. On a file system without storage behind it (tmpfs) the pages are the data itself.
bool UncachedReader::reopenCached() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    const int fd = openNoIntr(QFile::encodeName(path_), O_RDONLY);
    if (fd < 0) {
        return false;
    }
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    handle_ = fd;
    direct_ = false;
    return true;
}

qint64 UncachedReader::read() {
    if (handle_ < 0) {
        return -1;
    }
    char* out = static_cast<char*>(buffer_);
    qint64 filled = 0;
    while (!atEnd_ && filled < BUFFER_SIZE) {
        const ssize_t n = ::read(static_cast<int>(handle_), out + filled, static_cast<size_t>(BUFFER_SIZE - filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Accepted at open but refused on the first transfer: read through the cache instead.
            if (errno == EINVAL && direct_ && firstRead_ && filled == 0) {
                if (!reopenCached()) {
                    return -1;
                }
                firstRead_ = false;
                continue;
            }
            return -1;
        }
        firstRead_ = false;
        if (n == 0) {
            atEnd_ = true;
            break;
        }
        filled += n;
        // A short direct transfer ends at the file's end; reading on from an unaligned offset would fail.
        if (direct_ && filled < BUFFER_SIZE) {
            atEnd_ = true;
        }
    }
    return filled;
}

void UncachedReader::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    direct_ = false;
}

} // namespace fileio
