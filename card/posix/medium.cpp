// What a mount is given back to: the same folder (not whatever a path leads to
// by then) and the same medium (not another one that got the device's number).
#include "posix/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_DIRECT
#define O_DIRECT 0
#endif
#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

namespace posixbackend {

namespace {

// Root mounts over the folder: nobody else may be able to swap it, or a folder
// above it, for one of their choosing. A sticky folder's entries of root's
// stay root's.
bool onlyRootChanges(const struct stat& info, bool last) {
    if (info.st_uid != 0) {
        return false;
    }
    return (info.st_mode & 022) == 0 || (!last && (info.st_mode & S_ISVTX) != 0);
}

// The folder, reached one component at a time without following a link.
int openFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    const bool asRoot = geteuid() == 0;
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    size_t start = 1;
    for (;;) {
        if (dir < 0) {
            return -1;
        }
        const size_t slash = path.find('/', start);
        const bool last = slash == std::string::npos || slash + 1 >= path.size();
        struct stat info {};
        if (fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
            close(dir);
            errno = ENOTDIR;
            return -1;
        }
        if (asRoot && !onlyRootChanges(info, start >= path.size())) {
            close(dir);
            errno = EPERM;
            return -1;
        }
        if (start >= path.size()) {
            return dir;
        }
        const std::string name = path.substr(start, last ? std::string::npos : slash - start);
        const std::string part = last && slash != std::string::npos ? name.substr(0, name.size() - 1) : name;
        if (part.empty() || part == "." || part == "..") {
            close(dir);
            errno = EINVAL;
            return -1;
        }
        const int next = openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
        start = last ? path.size() : slash + 1;
    }
}

unsigned littleEndian(const uint8_t* bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

} // namespace

bool folderIdentity(const std::string& path, dev_t* device, ino_t* inode) {
    const int dir = openFolder(path);
    if (dir < 0) {
        return false;
    }
    struct stat info {};
    const bool known = fstat(dir, &info) == 0;
    close(dir);
    if (known) {
        *device = info.st_dev;
        *inode = info.st_ino;
    }
    return known;
}

bool sameFolder(const PendingMount& mount) {
    dev_t device = 0;
    ino_t inode = 0;
    if (!folderIdentity(mount.mountDir, &device, &inode)) {
        fail(errno == EPERM ? EPERM : ESTALE);
        return false;
    }
    if (mount.dirDevice == 0 || device != mount.dirDevice || inode != mount.dirInode) {
        fail(ESTALE);
        return false;
    }
    return true;
}

// The serial a FAT or exFAT boot sector gives its volume, the UUID of an ext
// file system; empty for any other content.
std::string volumeIdOf(int fd) {
    constexpr size_t SIZE = 4096;
    void* block = nullptr;
    if (posix_memalign(&block, SIZE, SIZE) != 0) {
        return {};
    }
    std::string id;
    ssize_t got;
    do {
        got = pread(fd, block, SIZE, 0);
    } while (got < 0 && errno == EINTR);
    const auto* b = static_cast<const uint8_t*>(block);
    if (got == ssize_t(SIZE)) {
        const bool bootSector = b[510] == 0x55 && b[511] == 0xAA;
        if (bootSector && std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
            id = "exfat:" + hex(b + 100, 4);
        } else if (bootSector && std::memcmp(b + 82, "FAT32   ", 8) == 0) {
            id = "fat:" + hex(b + 67, 4);
        } else if (bootSector && (std::memcmp(b + 54, "FAT1", 4) == 0 || std::memcmp(b + 54, "FAT     ", 8) == 0)) {
            id = "fat:" + hex(b + 39, 4);
        } else if (littleEndian(b + 1024 + 56, 2) == 0xEF53) {
            id = "ext:" + hex(b + 1024 + 104, 16);
        }
    }
    std::free(block);
    return id;
}

std::string volumeIdOfDevice(const std::string& path) {
    // Without blocking, and only a block device: anything else put in its place shows no medium.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_DIRECT);
    if (fd < 0 && errno == EINVAL && O_DIRECT != 0) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    }
    if (fd < 0) {
        return {};
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode)) {
        close(fd);
        return {};
    }
    std::string id = volumeIdOf(fd);
    close(fd);
    return id;
}

} // namespace posixbackend
