// Dropping what the system cached of the card, so that no reader goes on
// seeing its content as it was.
#include "posix/backend.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

namespace posixbackend {

// Makes the system forget what it cached of the device, so that whoever reads
// the card through that cache (a user-space file system) reads its new content.
// The flush needs CAP_SYS_ADMIN; a user given raw access by udev drops the
// device's clean pages instead (written ones were synced before), which needs
// no privilege.
bool dropDeviceCache(int fd) {
#ifdef BLKFLSBUF
    if (ioctl(fd, BLKFLSBUF, 0) == 0) {
        return true;
    }
    if (errno != EACCES && errno != EPERM) {
        fail(errno);
        return false;
    }
#endif
#ifdef POSIX_FADV_DONTNEED
    const int error = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (error != 0) {
        fail(error);
        return false;
    }
    return true;
#else
    fail(EPERM);
    return false;
#endif
}

namespace {

constexpr int MAX_VIEW_DEPTH = 64;

// Drops the cached pages of every file below dir (which it closes), staying on
// the given file system. Best effort: a folder or file that cannot be read (a
// bad block in a worn card's folder, an entry closed to us) holds no pages we
// could reach, and must not keep the rest of the card from being refreshed;
// nor does a tree nesting deeper than any card's (a directory cycle of a
// damaged FAT).
void dropFileCachesBelow(int dir, dev_t fileSystem, int depth) {
    DIR* listing = fdopendir(dir);
    if (!listing) {
        close(dir);
        return;
    }
    while (const dirent* item = readdir(listing)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) {
            continue;
        }
        const int fd = openat(dirfd(listing), item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_dev != fileSystem) {
            // Another file system mounted on top is not the card's.
        } else if (S_ISDIR(info.st_mode)) {
            if (depth < MAX_VIEW_DEPTH) {
                dropFileCachesBelow(fd, fileSystem, depth + 1);
                continue; // the call closed it
            }
        } else if (S_ISREG(info.st_mode)) {
#ifdef POSIX_FADV_DONTNEED
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#endif
        }
        close(fd);
    }
    closedir(listing);
}

} // namespace

// A user-space file system of the card keeps the pages of its files in the
// kernel's cache, where a file held open goes on reading them: after a logout
// that would be the unlocked data. Dropping them needs nothing but access; a
// view closed to us at its root is the one failure.
bool dropViewCaches(const std::string& mountDir) {
    const int root = open(mountDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        fail(errno);
        return false;
    }
    struct stat info {};
    if (fstat(root, &info) != 0) {
        fail(errno);
        close(root);
        return false;
    }
    dropFileCachesBelow(root, info.st_dev, 0);
    return true;
}

} // namespace posixbackend
