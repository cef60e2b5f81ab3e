// The record of mounts given up and not yet mounted again, kept in this user's
// runtime folder so that the next start can finish them.
#include "card.h"
#include "platform.h"
#include "posix/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace posixbackend {

namespace {

// A folder of ours alone: a directory (not a link) of this user that nobody
// else can enter.
int openPrivateDir(int parent, const char* path, bool create) {
    if (create) {
        mkdirat(parent, path, 0700);
    }
    const int dir = openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
}

// $XDG_CACHE_HOME, else ~/.cache: a folder of this user that nobody else can write.
int openCacheDir(bool create) {
    std::string path;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') {
        path = cache;
    } else {
        const char* home = std::getenv("HOME");
        const passwd* user = home && home[0] == '/' ? nullptr : getpwuid(geteuid());
        path = std::string(home && home[0] == '/' ? home : user && user->pw_dir ? user->pw_dir : "") + "/.cache";
        if (path[0] != '/') {
            errno = ENOENT;
            return -1;
        }
    }
    if (create) {
        mkdir(path.c_str(), 0700);
    }
    const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(dir, &info) != 0 || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    return dir;
}

// The note in the cache folder that names the folder made in place of a taken one.
constexpr const char* FOLDER_NOTE = "oxiv-mounts-folder";

std::string readNote(int cacheDir) {
    const int fd = openat(cacheDir, FOLDER_NOTE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    char text[4096];
    ssize_t got = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0) {
        got = read(fd, text, sizeof text - 1);
    }
    close(fd);
    if (got <= 0 || text[0] != '/' || text[got - 1] != '\n') {
        return {};
    }
    return std::string(text, size_t(got - 1));
}

bool writeNote(int cacheDir, const std::string& folder) {
    const std::string temporary = std::string(".") + FOLDER_NOTE + "." + std::to_string(getpid());
    const int fd = openat(cacheDir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string text = folder + '\n';
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written || renameat(cacheDir, temporary.c_str(), cacheDir, FOLDER_NOTE) != 0) {
        errno = written ? errno : error;
        unlinkat(cacheDir, temporary.c_str(), 0);
        return false;
    }
    return true;
}

// $TMPDIR/oxiv-<uid> (else /tmp). Another user may have made that name first:
// then a folder of our own made by mkdtemp, whose name only we can note down,
// so that the next start finds it.
int openTemporaryDir(bool create) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/oxiv-" + std::to_string(geteuid());
    int dir = openPrivateDir(AT_FDCWD, base.c_str(), create);
    if (dir >= 0) {
        return dir;
    }
    const int cacheDir = openCacheDir(create);
    if (cacheDir < 0) {
        return -1;
    }
    flock(cacheDir, LOCK_EX);
    const std::string noted = readNote(cacheDir);
    dir = noted.empty() ? -1 : openPrivateDir(AT_FDCWD, noted.c_str(), false);
    if (dir < 0 && create) {
        std::string made = base + "-XXXXXX";
        if (mkdtemp(&made[0])) {
            if (writeNote(cacheDir, made)) {
                dir = openPrivateDir(AT_FDCWD, made.c_str(), false);
            } else {
                const int error = errno;
                rmdir(made.c_str());
                errno = error;
            }
        }
    }
    close(cacheDir);
    return dir;
}

// $XDG_RUNTIME_DIR, else /run/user/<uid>, else the temporary folder; -1 when
// none is usable (the system error says why).
int openRecordDir(bool create) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::string> bases;
    if (runtime && runtime[0] == '/') {
        bases.emplace_back(runtime);
    }
    bases.emplace_back("/run/user/" + std::to_string(geteuid()));
    for (size_t i = 0; i <= bases.size(); ++i) {
        const int baseDir =
            i < bases.size() ? openPrivateDir(AT_FDCWD, bases[i].c_str(), false) : openTemporaryDir(create);
        if (baseDir < 0) {
            continue;
        }
        const int dir = openPrivateDir(baseDir, "oxiv-mounts", create);
        close(baseDir);
        if (dir >= 0) {
            return dir;
        }
    }
    // Only where a record is to be written is a missing folder a failure.
    if (create) {
        fail(errno != 0 ? errno : EPERM);
    }
    return -1;
}

std::vector<PendingMount> loadRecord(int dir, const std::string& name) {
    std::vector<PendingMount> mounts;
    const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return mounts;
    }
    struct stat info {};
    std::string text;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0 &&
        info.st_size < 65536) {
        char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) {
            text.append(chunk, size_t(got));
        }
    }
    close(fd);
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            break; // an unfinished line is no record
        }
        std::vector<std::string> fields;
        size_t fieldStart = lineStart;
        for (size_t i = lineStart; i <= lineEnd; ++i) {
            if (i == lineEnd || text[i] == ' ') {
                fields.push_back(mountInfoUnescape(text.substr(fieldStart, i - fieldStart)));
                fieldStart = i + 1;
            }
        }
        if (fields.size() == 8 && (fields[0] == "udisks" || fields[0] == "mount") && fields[1][0] == '/' &&
            fields[4][0] == '/') {
            char* end = nullptr;
            const unsigned long long dirDevice = std::strtoull(fields[5].c_str(), &end, 10);
            const bool deviceRead = !fields[5].empty() && *end == 0;
            const unsigned long long dirInode = std::strtoull(fields[6].c_str(), &end, 10);
            if (deviceRead && !fields[6].empty() && *end == 0) {
                mounts.push_back({fields[0] == "udisks", fields[1], fields[2], fields[3], fields[4],
                                  static_cast<dev_t>(dirDevice), static_cast<ino_t>(dirInode),
                                  fields[7] == "-" ? std::string() : fields[7]});
            }
        }
        lineStart = lineEnd + 1;
    }
    return mounts;
}

// Replaced whole through a new file, so a reader never sees half of it.
bool storeRecord(int dir, const std::string& name, const std::vector<PendingMount>& mounts) {
    if (mounts.empty()) {
        return unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    std::string text;
    for (const PendingMount& mount : mounts) {
        text += std::string(mount.udisks ? "udisks" : "mount") + ' ' + mountInfoEscape(mount.device) + ' ' +
                mountInfoEscape(mount.fsType) + ' ' + mountInfoEscape(mount.options) + ' ' +
                mountInfoEscape(mount.mountDir) + ' ' +
                std::to_string(static_cast<unsigned long long>(mount.dirDevice)) + ' ' +
                std::to_string(static_cast<unsigned long long>(mount.dirInode)) + ' ' +
                (mount.volumeId.empty() ? std::string("-") : mountInfoEscape(mount.volumeId)) + '\n';
    }
    const std::string temporary = "." + name + "." + std::to_string(getpid());
    const int fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(errno);
        return false;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t moved = write(fd, text.data() + done, text.size() - done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        written = moved > 0;
        done += written ? size_t(moved) : 0;
    }
    written = fsync(fd) == 0 && written;
    const int error = errno;
    close(fd);
    if (!written || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
        fail(written ? errno : error);
        unlinkat(dir, temporary.c_str(), 0);
        return false;
    }
    return true;
}

std::string recordName(dev_t device) {
    return std::to_string(major(device)) + "-" + std::to_string(minor(device));
}

} // namespace

// Adds (or with remove, takes out) mounts of a device in its record; false
// when it could not be written.
bool updateRecord(dev_t device, const std::vector<PendingMount>& mounts, bool remove) {
    const int dir = openRecordDir(!remove);
    if (dir < 0) {
        return remove;
    }
    flock(dir, LOCK_EX);
    const std::string name = recordName(device);
    std::vector<PendingMount> kept;
    for (const PendingMount& recorded : loadRecord(dir, name)) {
        bool listed = false;
        for (const PendingMount& mount : mounts) {
            listed = listed || mount.mountDir == recorded.mountDir;
        }
        if (!listed) {
            kept.push_back(recorded);
        }
    }
    if (!remove) {
        kept.insert(kept.end(), mounts.begin(), mounts.end());
    }
    const bool stored = storeRecord(dir, name, kept);
    close(dir);
    return stored;
}

std::vector<PendingMount> recordedMounts(dev_t device) {
    const int dir = openRecordDir(false);
    if (dir < 0) {
        return {};
    }
    flock(dir, LOCK_SH);
    std::vector<PendingMount> mounts = loadRecord(dir, recordName(device));
    close(dir);
    return mounts;
}

} // namespace posixbackend

using namespace posixbackend;

int cardFinishPendingMounts() {
    FSI_ClearSystemError();
    const int dir = openRecordDir(false);
    if (dir < 0) {
        return 0;
    }
    flock(dir, LOCK_EX);
    bool left = false;
    bool unsafe = false;
    DIR* listing = fdopendir(dup(dir));
    std::vector<std::string> names;
    while (listing) {
        const dirent* item = readdir(listing);
        if (!item) {
            break;
        }
        unsigned major = 0, minor = 0;
        char end = 0;
        if (std::sscanf(item->d_name, "%u-%u%c", &major, &minor, &end) == 2) {
            names.emplace_back(item->d_name);
        }
    }
    if (listing) {
        closedir(listing);
    }
    for (const std::string& name : names) {
        unsigned major = 0, minor = 0;
        std::sscanf(name.c_str(), "%u-%u", &major, &minor);
        const dev_t device = makedev(major, minor);
        std::vector<PendingMount> kept;
        for (const PendingMount& mount : loadRecord(dir, name)) {
            struct stat info {};
            // A card taken out meanwhile is mounted by the system when it comes back.
            if (stat(mount.device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != device) {
                continue;
            }
            // Still held by a connection of a running process of ours, which mounts it itself.
            const int held = open(mount.device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool busy = held >= 0 && flock(held, LOCK_SH | LOCK_NB) != 0;
            if (held >= 0) {
                close(held);
            }
            const ToolResult result = busy ? ToolResult::Refused : mountAgain(device, mount);
            // A folder or medium that is no longer the one it was for never will be again: said once, then dropped.
            unsafe = unsafe || result == ToolResult::Unsafe;
            if (result == ToolResult::Refused || result == ToolResult::Hung) {
                kept.push_back(mount);
            }
        }
        storeRecord(dir, name, kept);
        left = left || !kept.empty();
    }
    close(dir);
    return left || unsafe ? FSI_RET_VOLUME_REFRESH_ERR : 0;
}
