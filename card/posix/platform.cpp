// POSIX backend. The mount point is the card's partition device, a directory on
// which its file system is mounted (resolved to the source through
// /proc/self/mountinfo), or a regular file (a card image or a simulated card).
#include "platform.h"

#include "posix/backend.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef O_DIRECT
#define O_DIRECT 0
#endif

namespace posixbackend {

thread_local int lastSystemError = 0;

int fail(int error) {
    lastSystemError = error;
    return error;
}

} // namespace posixbackend

using namespace posixbackend;

namespace {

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
    const bool isBlockDevice = S_ISBLK(info.st_mode);
    const MountedVolume identity{!isBlockDevice, isBlockDevice ? info.st_rdev : info.st_dev,
                                 isBlockDevice ? 0 : info.st_ino};
    Volume probe{-1, canonical(path), isBlockDevice, info.st_rdev, access, identity, {}};
    int flags = (access == FSI_ACCESS_READ ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    // Nobody else may have an unmounted card open while we talk to it.
    if ((access == FSI_ACCESS_EXCLUSIVE || access == FSI_ACCESS_CHANGE) && probe.isBlockDevice && !isMounted(probe)) {
        flags |= O_EXCL;
    }
    // Looked at first without blocking and without claiming it: a FIFO put in
    // the volume's place would hold the open until someone writes to it.
    const int probeFlags = (flags & ~O_EXCL) | O_NONBLOCK | O_NOCTTY;
    int ioFlag = O_DIRECT;
    int fd = open(path.c_str(), probeFlags | ioFlag);
    if (fd < 0 && errno == EINVAL && O_DIRECT != 0) {
        // Some file systems (tmpfs) refuse direct I/O; an image file there has no cache in between anyway.
        ioFlag = O_DSYNC;
        fd = open(path.c_str(), probeFlags | ioFlag);
    }
    if (fd < 0) {
        fail(errno);
        return -1;
    }
    // Only an image or a block device is a medium, and only the one looked at above.
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !(S_ISREG(opened.st_mode) || S_ISBLK(opened.st_mode))) {
        close(fd);
        fail(ENOTBLK);
        return -1;
    }
    if (S_ISBLK(opened.st_mode) != isBlockDevice ||
        (isBlockDevice ? opened.st_rdev != info.st_rdev
                       : opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)) {
        close(fd);
        fail(ESTALE);
        return -1;
    }
    if (isBlockDevice) {
        // Opened again as what it is, the same node: now the driver checks for a medium and O_EXCL claims it.
        const int probe = fd;
        fd = open(("/proc/self/fd/" + std::to_string(probe)).c_str(), flags | O_NOCTTY | ioFlag);
        const int error = errno;
        close(probe);
        if (fd < 0) {
            fail(error);
            return -1;
        }
    } else {
        const int status = fcntl(fd, F_GETFL);
        if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
            fail(errno);
            close(fd);
            return -1;
        }
    }
    if (!trustedVolume(fd)) {
        close(fd);
        fail(EACCES);
        return -1;
    }
    auto* volume = new Volume(probe);
    volume->fd = fd;
    *out = volume;
    return 0;
}

int lockVolume(void*, void* opaque) {
    auto* volume = static_cast<Volume*>(opaque);
    // Advisory, so that two of our processes never work on one card at once.
    if (flock(volume->fd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno);
        return 0;
    }
    if (volume->access == FSI_ACCESS_CHANGE && volume->isBlockDevice && !takeFileSystems(*volume)) {
        const int error = lastSystemError;
        flock(volume->fd, LOCK_UN);
        fail(error);
        return 0;
    }
    return 1;
}

int dismountVolume(void*, void* opaque, int purpose) {
    auto* volume = static_cast<Volume*>(opaque);
    switch (purpose) {
    case FSI_DISMOUNT_AT_OPEN:
        // A refused lock means another process of ours has the card, or its file
        // systems are in use; never take it away. The lock's error stays the reported one.
        return 0;
    case FSI_DISMOUNT_AT_CLOSE:
        fdatasync(volume->fd);
        if (volume->isBlockDevice) {
            dropDeviceCache(volume->fd);
        }
        return 1;
    default:
        break;
    }
    if (volume->fd >= 0) {
        fdatasync(volume->fd);
    }
    // Only a device has kernel file systems to mount again; a view of an image reads through the image's cache.
    const std::vector<PendingMount> pending =
        volume->isBlockDevice ? recordedMounts(volume->rdev) : std::vector<PendingMount>();
    if (!pending.empty()) {
        if (volume->fd >= 0) {
            dropDeviceCache(volume->fd);
            close(volume->fd);
            volume->fd = -1;
        }
        std::vector<PendingMount> mounted;
        ToolResult result = ToolResult::Done;
        for (const PendingMount& mount : pending) {
            result = mountAgain(volume->rdev, mount);
            if (result != ToolResult::Done && result != ToolResult::Unsafe) {
                break;
            }
            // A folder or medium that is no longer the one it was for never will be again: dropped.
            mounted.push_back(mount);
            if (result == ToolResult::Unsafe) {
                break;
            }
        }
        if (!mounted.empty()) {
            const int error = lastSystemError;
            updateRecord(volume->rdev, mounted, true);
            fail(error);
        }
        if (result != ToolResult::Done) {
            // A hanging tool is not asked again and again, nor a check that failed.
            return result == ToolResult::Refused ? 0 : -1;
        }
    }
    // A kernel file system was mounted again only after the change, so it reads
    // the new content; a user-space one reads through the device's cache.
    std::vector<std::string> views;
    for (const MountInfoEntry& entry : readMountInfo()) {
        if (sameDevice(entry, *volume) && isUserSpaceMount(entry)) {
            views.push_back(entry.mountDir);
        }
    }
    if (volume->fd >= 0 && !dropDeviceCache(volume->fd) && !views.empty()) {
        return 0;
    }
    for (const std::string& view : views) {
        // Another user's view is closed to us, and stays so however often we ask.
        if (!dropViewCaches(view)) {
            return -1;
        }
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

long writeAt(void*, void* opaque, uint64_t offset, const void* buffer, uint32_t length) {
    auto* volume = static_cast<Volume*>(opaque);
    if (!volume->isBlockDevice) {
        // A short image is no card: our request must not extend it.
        struct stat info {};
        if (fstat(volume->fd, &info) != 0) {
            fail(errno);
            return -1;
        }
        if (S_ISREG(info.st_mode) && offset + length > uint64_t(info.st_size)) {
            fail(ENOSPC);
            return -1;
        }
    }
    ssize_t moved;
    do {
        moved = pwrite(volume->fd, buffer, length, static_cast<off_t>(offset));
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
        if (!volume->unmounted.empty()) {
            // The content the command left is what the file systems are to show again.
            const std::string volumeId = volumeIdOf(volume->fd);
            for (PendingMount& mount : volume->unmounted) {
                mount.volumeId = volumeId;
            }
            updateRecord(volume->rdev, volume->unmounted, false);
        }
        close(volume->fd);
    }
    // After the close, so that the device's cache is gone before the file systems read it.
    giveBack(*volume);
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
    return nowMs();
}

void sleepMs(void*, uint32_t milliseconds) {
    pause(milliseconds);
}

int lastError(void*) {
    return lastSystemError;
}

FSI_Platform makePosixPlatform() {
    FSI_Platform platform{};
    platform.context = nullptr;
    platform.openVolume = openVolume;
    platform.lockVolume = lockVolume;
    platform.dismountVolume = dismountVolume;
    platform.unlockVolume = unlockVolume;
    platform.readAt = readAt;
    platform.writeAt = writeAt;
    platform.closeVolume = closeVolume;
    platform.allocBlock = allocBlock;
    platform.freeBlock = freeBlock;
    platform.tickMs = tickMs;
    platform.sleepMs = sleepMs;
    platform.lastError = lastError;
    return platform;
}

} // namespace

const FSI_Platform* FSI_SystemPlatform() {
    static const FSI_Platform posixPlatform = makePosixPlatform();
    return &posixPlatform;
}

void FSI_ClearSystemError() {
    lastSystemError = 0;
}
