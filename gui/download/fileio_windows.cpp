/*
 * Does file and directory work through Win32 calls: listing, creating and identifying entries,
 * setting times, flushing, and reading files past the system cache. Attributes go through one
 * classifier for listings, lookups and identities, so a link counts there as neither file nor
 * directory. A reader allocates its buffer once, then goes through open(), read() until it gives 0
 * or -1, and close(), keeping the handle and the end flag between calls. Syncing a whole file
 * system reports false here, which leaves flushing files and directories one by one.
 */
#include "downloadmodel.h"
#include "fileio.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <io.h>
#include <windows.h>

namespace {

// The pointer goes into the string's own storage and dies with it. A temporary lasts to the end of
// the full expression, so wrapping one inside the API call works, but the result must not be kept.
const wchar_t* nativePath(const QString& native) {
    return reinterpret_cast<const wchar_t*>(native.utf16());
}

// Links and junctions are reparse points: never followed.
fileio::EntryType typeOf(DWORD attributes) {
    // Tested before the directory bit because a junction carries both: 0x410, directory 0x10 plus
    // reparse point 0x400, gives Other, so it is not taken for a folder to descend into.
    if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return fileio::EntryType::Other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fileio::EntryType::Directory : fileio::EntryType::File;
}

qint64 sizeOf(DWORD high, DWORD low) {
    // Widened before the shift, as shifting a 32-bit DWORD by 32 is undefined. High 1 and low 5
    // give 4294967301.
    return static_cast<qint64>((static_cast<quint64>(high) << 32) | low);
}

} // namespace

bool setDirectoryTime(const QString& path, qint64 secondsSinceEpoch) {
    const QString native = QDir::toNativeSeparators(path);
    // Backup semantics open plain files as well: only an existing directory is one to set.
    const DWORD attributes = ::GetFileAttributesW(nativePath(native));
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so a missing path has to be
    // ruled out first.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    // Backup semantics let CreateFileW open a directory.
    HANDLE handle = ::CreateFileW(nativePath(native), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    // FILETIME counts 100 ns ticks from 1601, hence ten million per second plus the distance to
    // 1970. Second 1 becomes 116444736010000000. Times before 1970 come out right as well, since
    // the unsigned wrap of the product is undone by the addition.
    const quint64 fileTime = static_cast<quint64>(secondsSinceEpoch) * 10000000ULL + 116444736000000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime & 0xFFFFFFFFULL);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    // Creation, access and write time all get the same value.
    const BOOL ok = ::SetFileTime(handle, &ft, &ft, &ft);
    ::CloseHandle(handle);
    return ok != FALSE;
}

namespace fileio {

Qt::CaseSensitivity pathCaseSensitivity() {
    return Qt::CaseInsensitive;
}

QByteArray nameBytes(const QString& name) {
    return name.toUtf8();
}

QString nameFromBytes(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

// On failure the list is left empty, so a listing that was cut short cannot pass for a small
// folder.
bool listDirectory(const QString& path, std::vector<Entry>& entries) {
    entries.clear();
    QString pattern = QDir::toNativeSeparators(path);
    // A drive root already ends in a separator: "C:\" becomes "C:\*", while "C:\data" becomes
    // "C:\data\*".
    if (!pattern.endsWith(QLatin1Char('\\'))) {
        pattern += QLatin1Char('\\');
    }
    pattern += QLatin1Char('*');
    WIN32_FIND_DATAW item;
    HANDLE find = ::FindFirstFileExW(nativePath(pattern), FindExInfoBasic, &item, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // A drive's root has no "." entry, so an empty root finds nothing at all.
        const DWORD attributes = ::GetFileAttributesW(nativePath(QDir::toNativeSeparators(path)));
        return ::GetLastError() == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool ok = true;
    do {
        const QString name = QString::fromWCharArray(item.cFileName);
        if (name == QLatin1String(".") || name == QLatin1String("..")) {
            continue;
        }
        Entry entry;
        entry.name = name;
        // A lone surrogate has no UTF-8, which the checksum list is written in.
        entry.faithful = nameFromBytes(nameBytes(name)) == name;
        entry.type = typeOf(item.dwFileAttributes);
        if (entry.type == EntryType::File) {
            entry.size = sizeOf(item.nFileSizeHigh, item.nFileSizeLow);
        }
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(find, &item));
    // Only "no more files" ends a listing; any other error cuts it short.
    ok = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(find);
    if (!ok) {
        entries.clear();
    }
    return ok;
}

// Looks at the entry itself, not at a link's target. The name is taken from the given path, so its
// upper and lower case are the caller's and may differ from the disk's.
bool entryOf(const QString& path, Entry& entry) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(nativePath(QDir::toNativeSeparators(path)), GetFileExInfoStandard, &data)) {
        return false;
    }
    entry.name = QFileInfo(path).fileName();
    entry.type = typeOf(data.dwFileAttributes);
    entry.size = entry.type == EntryType::File ? sizeOf(data.nFileSizeHigh, data.nFileSizeLow) : 0;
    return true;
}

// Creates one level only: a missing parent gives Failed. The error code must be read right after
// the call, before another API call can replace it.
MakeResult makeDirectory(const QString& path) {
    // No security descriptor: the folder inherits its parent's access list.
    if (::CreateDirectoryW(nativePath(QDir::toNativeSeparators(path)), nullptr)) {
        return MakeResult::Made;
    }
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? MakeResult::Exists : MakeResult::Failed;
}

namespace {

// Gives an identity to regular files only; directories, links and devices fail. On failure the
// output is not touched.
bool identityFrom(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) || typeOf(info.dwFileAttributes) != EntryType::File) {
        return false;
    }
    // The file index is unique only within its volume, so it takes both fields to name a file.
    // Hard links to one file share them.
    identity.device = info.dwVolumeSerialNumber;
    identity.file = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
    const quint64 ticks =
        (static_cast<quint64>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // Ticks of 100 ns since 1601 become nanoseconds since 1970: 116444736010000000 leaves 10000000
    // ticks, which is 1000000000 ns or one second.
    identity.modified = (static_cast<qint64>(ticks) - 116444736000000000LL) * 100;
    return true;
}

} // namespace

bool identityOf(const QString& path, FileIdentity& identity) {
    // The entry itself, a link or shortcut included, never what it points to.
    HANDLE handle = ::CreateFileW(nativePath(QDir::toNativeSeparators(path)), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = identityFrom(handle, identity);
    ::CloseHandle(handle);
    return ok;
}

// Asks the open handle rather than the path, so the answer is about the file being read even if
// the path has come to name another one.
bool UncachedReader::identity(FileIdentity& identity) const {
    return handle_ != -1 && identityFrom(reinterpret_cast<HANDLE>(handle_), identity);
}

bool volumeOf(const QString& path, Volume& volume) {
    // Cleaning resolves "." and ".." and drops doubled separators, which would otherwise spoil the
    // text comparison with the volume root below.
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    wchar_t root[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(nativePath(native), root, MAX_PATH)) {
        return false;
    }
    DWORD serial = 0;
    if (!::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        return false;
    }
    QString rootText = QString::fromWCharArray(root);
    QString self = native;
    // The volume root comes back with a trailing backslash, so the path needs one to match. "D:"
    // plus the backslash equals "D:\" and is a root; "D:\data\" is not. A folder with a volume
    // mounted on it matches its own mount point.
    if (!self.endsWith(QLatin1Char('\\'))) {
        self += QLatin1Char('\\');
    }
    volume.id = serial;
    volume.isRoot = self.compare(rootText, Qt::CaseInsensitive) == 0;
    return true;
}

// Nothing is started early; the data waits for the system's own write-back or for syncFile().
void startWriteBack(QFileDevice&, qint64, qint64) {}

// Agrees with syncFileSystem() and syncFileSystemOf(), which both report false on this platform.
bool canSyncFileSystem() {
    return false;
}

bool syncFileSystem(QFileDevice&) {
    return false;
}

bool copyFileTimes(const QString& sourcePath, QFileDevice& target) {
    // The source's own times: QFileInfo would give a shortcut its target's.
    WIN32_FILE_ATTRIBUTE_DATA source;
    if (!::GetFileAttributesExW(nativePath(QDir::toNativeSeparators(sourcePath)), GetFileExInfoStandard, &source)) {
        return false;
    }
    // Negative when the file is not open.
    const int fd = target.handle();
    if (fd < 0) {
        return false;
    }
    // This handle still belongs to the file's descriptor, so it must not be closed here.
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    // The null argument leaves the target's access time as it is.
    return handle != INVALID_HANDLE_VALUE &&
           ::SetFileTime(handle, &source.ftCreationTime, nullptr, &source.ftLastWriteTime) != FALSE;
}

size_t openFileBudget() {
    // The C runtime's default limit of open files.
    return 512 - 64;
}

bool syncFileSystemOf(const QString&) {
    return false;
}

// Windows takes this hint as a flag to CreateFileW, as in UncachedReader::open(), so there is
// nothing to do for a file that is already open.
void adviseSequential(QFileDevice&) {}

// Flushes what the system holds for the file. Bytes still in Qt's own write buffer are not
// covered, so the caller has to flush those first.
bool syncFile(QFileDevice& file) {
    const int fd = file.handle();
    if (fd < 0) {
        return false;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) != FALSE;
}

bool syncDirectory(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    // NTFS commits directory entries through its journal, so this is best effort: FAT volumes and drive roots
    // may refuse the handle or the flush, which is no failure.
    HANDLE handle = ::CreateFileW(nativePath(native), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    ::FlushFileBuffers(handle);
    ::CloseHandle(handle);
    return true;
}

UncachedReader::UncachedReader() {
    // Unbuffered reads need a sector-aligned address; VirtualAlloc returns page-aligned memory. If
    // it fails the pointer is null, and open() then refuses.
    buffer_ = ::VirtualAlloc(nullptr, static_cast<SIZE_T>(BUFFER_SIZE), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

UncachedReader::~UncachedReader() {
    close();
    if (buffer_) {
        ::VirtualFree(buffer_, 0, MEM_RELEASE);
    }
}

bool UncachedReader::open(const QString& path) {
    close();
    if (!buffer_) {
        return false;
    }
    path_ = QDir::toNativeSeparators(path);
    atEnd_ = false;
    firstRead_ = true;
    // Sharing for reading only: the open fails while another handle has write access, and until
    // close() nobody can open the file for writing or deletion.
    HANDLE handle = ::CreateFileW(nativePath(path_), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    direct_ = true;
    return true;
}

// There is no cached fallback here: a file that cannot be opened unbuffered fails in open()
// already, and read() does not call this.
bool UncachedReader::reopenCached() {
    return false;
}

// Returns the bytes now in the buffer, 0 at the end of the file, or -1 when nothing is open or a
// read fails.
qint64 UncachedReader::read() {
    if (handle_ == -1) {
        return -1;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    char* out = static_cast<char*>(buffer_);
    qint64 filled = 0;
    while (!atEnd_ && filled < BUFFER_SIZE) {
        DWORD n = 0;
        if (!::ReadFile(handle, out + filled, static_cast<DWORD>(BUFFER_SIZE - filled), &n, nullptr)) {
            return -1;
        }
        // Reached when the file's length is a multiple of BUFFER_SIZE: the last full buffer did
        // not show the end, so one more read has to find it.
        if (n == 0) {
            atEnd_ = true;
            break;
        }
        filled += n;
        // Unbuffered reads come in whole sectors; a short one ends at the file's end.
        if (filled < BUFFER_SIZE) {
            // Must stop here, because the next read would start at an unaligned offset and be
            // refused.
            atEnd_ = true;
        }
    }
    firstRead_ = false;
    return filled;
}

void UncachedReader::close() {
    // -1 is INVALID_HANDLE_VALUE as an integer. Resetting to it makes a second close() harmless,
    // which open() and the destructor rely on.
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
    direct_ = false;
}

} // namespace fileio
