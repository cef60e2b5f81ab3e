// POSIX backend. The mount point is the card's partition device, a directory on
// which its file system is mounted (resolved to the source through
// /proc/self/mountinfo), or a regular file (a card image or a simulated card).
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#endif

#ifndef O_DIRECT
#define O_DIRECT 0
#endif

namespace {

thread_local int lastSystemError = 0;

int fail(int error) {
    lastSystemError = error;
    return error;
}

struct MountEntry {
    std::string device; // major:minor of the mounted file system
    std::string mountDir;
    std::string mountOptions;
    std::string fsType;
    std::string source;
    std::string superOptions;
};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* digits = field.c_str() + i + 1;
            if (digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' && digits[1] <= '7' && digits[2] >= '0' &&
                digits[2] <= '7') {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> readMounts() {
    std::vector<MountEntry> mounts;
    FILE* file = std::fopen("/proc/self/mountinfo", "re");
    if (!file) {
        return mounts;
    }
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) > 0) {
        std::vector<std::string> fields;
        const char* p = line;
        while (*p) {
            while (*p == ' ' || *p == '\n') {
                ++p;
            }
            const char* start = p;
            while (*p && *p != ' ' && *p != '\n') {
                ++p;
            }
            if (p > start) {
                fields.emplace_back(start, p);
            }
        }
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") {
            ++separator;
        }
        if (fields.size() < 6 || separator + 2 >= fields.size()) {
            continue;
        }
        MountEntry entry;
        entry.device = fields[2];
        entry.mountDir = unescape(fields[4]);
        entry.mountOptions = fields[5];
        entry.fsType = unescape(fields[separator + 1]);
        entry.source = unescape(fields[separator + 2]);
        entry.superOptions = separator + 3 < fields.size() ? fields[separator + 3] : std::string();
        mounts.push_back(entry);
    }
    std::free(line);
    std::fclose(file);
    return mounts;
}

std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The device or file behind a mount point; empty when it names no volume.
std::string resolveVolume(const char* mountPoint) {
    struct stat info {};
    if (stat(mountPoint, &info) != 0) {
        fail(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        return mountPoint;
    }
    const std::string dir = canonical(mountPoint);
    std::string source;
    // Later entries shadow earlier ones mounted on the same place.
    for (const MountEntry& entry : readMounts()) {
        if (entry.mountDir == dir) {
            source = entry.source;
        }
    }
    struct stat sourceInfo {};
    if (source.empty() || stat(source.c_str(), &sourceInfo) != 0 ||
        !(S_ISBLK(sourceInfo.st_mode) || S_ISREG(sourceInfo.st_mode))) {
        fail(ENODEV);
        return {};
    }
    return source;
}

struct Volume {
    int fd;
    std::string path;
    bool isBlockDevice;
    dev_t rdev;
    // File systems unmounted by a refresh and not yet mounted again.
    std::vector<MountEntry> pendingMounts;
};

bool sameDevice(const MountEntry& entry, const Volume& volume) {
    if (volume.isBlockDevice) {
        unsigned major = 0, minor = 0;
        if (std::sscanf(entry.device.c_str(), "%u:%u", &major, &minor) == 2 && makedev(major, minor) == volume.rdev) {
            return true;
        }
    }
    return canonical(entry.source) == volume.path;
}

bool isMounted(const Volume& volume) {
    for (const MountEntry& entry : readMounts()) {
        if (sameDevice(entry, volume)) {
            return true;
        }
    }
    return false;
}

// Runs a program without a shell, silently; true when it exits with 0.
bool runQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        fail(errno);
        return false;
    }
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return true;
    }
    fail(EBUSY);
    return false;
}

bool isKernelFileSystem(const MountEntry& entry) {
    return entry.fsType.compare(0, 4, "fuse") != 0;
}

bool isUdisksMount(const MountEntry& entry) {
    return entry.mountDir.compare(0, 7, "/media/") == 0 || entry.mountDir.compare(0, 11, "/run/media/") == 0;
}

bool mountPending(Volume& volume) {
    while (!volume.pendingMounts.empty()) {
        const MountEntry& entry = volume.pendingMounts.front();
        bool mounted;
        if (isUdisksMount(entry) && access("/usr/bin/udisksctl", X_OK) == 0) {
            mounted = runQuietly({"udisksctl", "mount", "--no-user-interaction", "-b", volume.path});
        } else {
            const std::string options =
                entry.mountOptions + (entry.superOptions.empty() ? "" : "," + entry.superOptions);
            mounted = runQuietly({"mount", "-t", entry.fsType, "-o", options, entry.source, entry.mountDir});
        }
        if (!mounted) {
            return false;
        }
        volume.pendingMounts.erase(volume.pendingMounts.begin());
    }
    return true;
}

// Unmounts and mounts again every kernel file system on the volume, so that
// the system reads the card's new content instead of its cached view. What
// could be unmounted but not mounted again is retried by the next request.
bool remountKernelFileSystems(Volume& volume) {
    for (const MountEntry& entry : readMounts()) {
        if (!sameDevice(entry, volume) || !isKernelFileSystem(entry)) {
            continue;
        }
        const bool unmounted = isUdisksMount(entry) && access("/usr/bin/udisksctl", X_OK) == 0
                                   ? runQuietly({"udisksctl", "unmount", "--no-user-interaction", "-b", volume.path})
                                   : runQuietly({"umount", entry.mountDir});
        if (!unmounted) {
            return false;
        }
        volume.pendingMounts.push_back(entry);
    }
    return mountPending(volume);
}

int openVolume(void*, const char* mountPoint, int access, void** out) {
    if (!mountPoint || !*mountPoint || !out) {
        fail(EINVAL);
        return -1;
    }
    const std::string path = resolveVolume(mountPoint);
    if (path.empty()) {
        return -1;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        fail(errno);
        return -1;
    }
    Volume probe{-1, canonical(path), S_ISBLK(info.st_mode), info.st_rdev, {}};
    int flags = (access == FSI_ACCESS_READ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    // Nobody else may have an unmounted card open while we talk to it.
    if (access == FSI_ACCESS_EXCLUSIVE && probe.isBlockDevice && !isMounted(probe)) {
        flags |= O_EXCL;
    }
    int fd = open(path.c_str(), flags | O_DIRECT);
    if (fd < 0 && errno == EINVAL && O_DIRECT != 0) {
        // Some file systems (tmpfs) refuse direct I/O; an image file there has no cache in between anyway.
        fd = open(path.c_str(), flags | O_DSYNC);
    }
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    auto* volume = new Volume(probe);
    volume->fd = fd;
    *out = volume;
    return 0;
}

int lockVolume(void*, void* volume) {
    // Advisory, so that two of our processes never work on one card at once.
    if (flock(static_cast<Volume*>(volume)->fd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno);
        return 0;
    }
    return 1;
}

int dismountVolume(void*, void* opaque, int purpose) {
    auto* volume = static_cast<Volume*>(opaque);
    switch (purpose) {
    case FSI_DISMOUNT_AT_OPEN:
        // A refused lock means another process of ours has the card; never take it
        // away. The lock's error stays the reported one.
        return 0;
    case FSI_DISMOUNT_AT_CLOSE:
        fdatasync(volume->fd);
#ifdef BLKFLSBUF
        if (volume->isBlockDevice) {
            // Best effort: without the right to drop the cache, a later refresh reports it.
            ioctl(volume->fd, BLKFLSBUF, 0);
        }
#endif
        return 1;
    default:
        break;
    }
    if (!volume->pendingMounts.empty()) {
        return mountPending(*volume) ? 1 : 0;
    }
    fdatasync(volume->fd);
    if (!volume->isBlockDevice) {
        return 1;
    }
    bool mounted = false, kernelMounted = false;
    for (const MountEntry& entry : readMounts()) {
        if (sameDevice(entry, *volume)) {
            mounted = true;
            kernelMounted = kernelMounted || isKernelFileSystem(entry);
        }
    }
    bool flushed = true;
#ifdef BLKFLSBUF
    // Needs CAP_SYS_ADMIN; a user given raw access by udev may lack it.
    flushed = ioctl(volume->fd, BLKFLSBUF, 0) == 0;
    const int flushError = errno;
#else
    const int flushError = 0;
#endif
    if (kernelMounted) {
        // Mounting again re-reads the card. Our handle is given up first: without
        // the right to flush, only the device's last close drops its cache.
        close(volume->fd);
        volume->fd = -1;
        return remountKernelFileSystems(*volume) ? 1 : 0;
    }
    if (mounted && !flushed) {
        // A user-space file system reads through the device's cache, which only the flush drops.
        fail(flushError);
        return 0;
    }
    return 1;
}

int unlockVolume(void*, void* volume) {
    if (flock(static_cast<Volume*>(volume)->fd, LOCK_UN) != 0) {
        fail(errno);
        return 0;
    }
    return 1;
}

long readAt(void*, void* volume, uint64_t offset, void* buffer, uint32_t length) {
    ssize_t moved;
    do {
        moved = pread(static_cast<Volume*>(volume)->fd, buffer, length, static_cast<off_t>(offset));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        fail(errno);
        return -1;
    }
    return static_cast<long>(moved);
}

long writeAt(void*, void* volume, uint64_t offset, const void* buffer, uint32_t length) {
    ssize_t moved;
    do {
        moved = pwrite(static_cast<Volume*>(volume)->fd, buffer, length, static_cast<off_t>(offset));
    } while (moved < 0 && errno == EINTR);
    if (moved < 0) {
        fail(errno);
        return -1;
    }
    return static_cast<long>(moved);
}

void closeVolume(void*, void* opaque) {
    auto* volume = static_cast<Volume*>(opaque);
    if (volume->fd >= 0) {
        close(volume->fd);
    }
    delete volume;
}

void* allocBlock(void*, size_t size) {
    void* block = nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    if (posix_memalign(&block, page > 0 ? size_t(page) : 4096, size) != 0) {
        fail(ENOMEM);
        return nullptr;
    }
    return block;
}

void freeBlock(void*, void* block, size_t) {
    std::free(block);
}

uint32_t tickMs(void*) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

void sleepMs(void*, uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int lastError(void*) {
    return lastSystemError;
}

const FSI_Platform posixPlatform = {nullptr, openVolume, lockVolume,  dismountVolume, unlockVolume,
                                    readAt,  writeAt,    closeVolume, allocBlock,     freeBlock,
                                    tickMs,  sleepMs,    lastError};

} // namespace

const FSI_Platform* FSI_SystemPlatform() {
    return &posixPlatform;
}
